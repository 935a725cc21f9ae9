// The scanner object against the simulated KX-M500: what it sends (checked on the simulator's
// record of the commands it received) and what it makes of the answers.

#include "scanner/Scanner.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

#include "config/RegistrySettings.h"
#include "platform/Clock.h"
#include "imaging/AddressData.h"
#include "imaging/MessageQueue.h"
#include "imaging/MessageString.h"
#include "sim/Device.h"
#include "sim/Simulator.h"
#include "sim/Session.h"
#include "sim/SheetReadout.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a big-endian 32-bit value at offset. at() throws std::out_of_range on a short buffer
// rather than reading past it.
uint32_t Be32(const Bytes& bytes, size_t offset) {
    return uint32_t{bytes.at(offset)} << 24 | uint32_t{bytes.at(offset + 1)} << 16 |
           uint32_t{bytes.at(offset + 2)} << 8 | bytes.at(offset + 3);
}

// Each test installs a fresh simulator with its state in a temporary directory, and closes the
// scanner afterwards.
class ScannerTest : public testing::Test {
protected:
    void SetUp() override {
        simulator_ = sim::Simulator::Install(dir_ / "scanner.json");
        scanner_.SetLockTimeout(1000);
    }
    void TearDown() override { scanner_.Close(); }

    void Connect() {
        ASSERT_TRUE(scanner_.ConnectWithNames({"STI\\KELVO KX-M500 USB"})) << scanner_.ConnectError();
        // Clearing the trace after connecting leaves only the commands the test itself sends, so
        // Last() is the test's own command.
        simulator_->device().ClearTrace();
    }
    // The last command the simulator received.
    sim::TracedCommand Last() {
        const auto trace = simulator_->device().Trace();
        // An empty trace gives a default TracedCommand instead of calling back() on an empty
        // vector.
        return trace.empty() ? sim::TracedCommand{} : trace.back();
    }
    // Returns the text of a CCmdError thrown by the command, or "(no error)". Other exceptions
    // pass through.
    std::string TextOf(const std::function<void()>& command) {
        try {
            command();
        } catch (const CCmdError& e) {
            return e.GetText();
        }
        return "(no error)";
    }

    // Members are built in declaration order and destroyed in reverse. The scanner is therefore
    // closed and destroyed before the simulator and the temporary directory it uses.
    platform::InstantClock clock_;
    testsupport::TempDir dir_;
    std::unique_ptr<sim::Simulator> simulator_;
    CScannerCorvane scanner_;
};

TEST_F(ScannerTest, ConnectIdentifiesTheMainFirmwareAndSetsDefaults) {
    Connect();
    EXPECT_EQ(scanner_.OpenedDeviceName(), "STI\\KELVO KX-M500 USB");
    EXPECT_TRUE(scanner_.UseStillImage());
    EXPECT_EQ(scanner_.IdentificationText(), "KELVO   KX-M500         1.00");
    EXPECT_EQ(scanner_.ModelText(), "KX-M500");
    EXPECT_EQ(scanner_.RevisionText(), "1.00");
    EXPECT_FALSE(scanner_.IsBootMode());
    EXPECT_TRUE(scanner_.IsMainFirmware());
    ASSERT_NE(scanner_.FlashMap(), nullptr);

    const tagSETTING& s = scanner_.Settings();
    // After a main-firmware connect the defaults are 600 dpi on a 5184-dot sensor, width 5104,
    // two-sided, 12 bits and one plane.
    EXPECT_EQ(s.baseXResolution, 600);
    EXPECT_EQ(s.maxWidth, 5184);
    EXPECT_EQ(s.xResolution, 600);
    EXPECT_EQ(s.yResolution, 600);
    EXPECT_EQ(s.width, 5104);
    EXPECT_EQ(s.length, 1000);
    EXPECT_EQ(s.twoSided, 1);
    EXPECT_EQ(s.colourCode, 2);
    EXPECT_EQ(s.bitsPerSample, 12);
    EXPECT_EQ(s.planes, 1);
    EXPECT_EQ(s.bytesPerLine, 5104);
    EXPECT_EQ(s.unitCode, 16);
    EXPECT_EQ(s.gain[kGroupLive][0], 15);
    EXPECT_EQ(s.offset[kGroupLive][1], 3);
    EXPECT_EQ(s.offset[kGroupLive][2], 0);
    EXPECT_EQ(s.led[kLedLive][kBack][kLedBlue], 1023);

    // The accepted list does not grow with every unit.
    scanner_.Close();
    ASSERT_TRUE(scanner_.ConnectWithNames({"STI\\KELVO KX-M500 USB"}));
    EXPECT_EQ(scanner_.AcceptedNames().size(), 1u);
}

TEST_F(ScannerTest, BootModeIsDetected) {
    simulator_->SetFirmware(sim::FirmwareMode::Boot);
    ASSERT_TRUE(scanner_.ConnectWithNames({"STI\\KELVO KX-M500 USB"}));
    EXPECT_TRUE(scanner_.IsBootMode());
    EXPECT_FALSE(scanner_.IsMainFirmware());
    // Boot firmware's revision text starts with B. In boot mode no resolution or width is set, and
    // a window command fails with the generic software error.
    EXPECT_EQ(scanner_.RevisionText().substr(0, 1), "B");
    EXPECT_EQ(scanner_.Settings().xResolution, 0);
    EXPECT_EQ(scanner_.MaxWidth(), 0);
    EXPECT_EQ(TextOf([&] { scanner_.SetWindow(0); }), "Software error");
    scanner_.Close();

    // Connect(3) assumes boot mode without asking; Connect(1) assumes main firmware.
    simulator_->device().ClearTrace();
    ASSERT_TRUE(scanner_.Connect(3));
    EXPECT_TRUE(scanner_.IsBootMode());
    for (const auto& c : simulator_->device().Trace()) {
        // 0x12 is the INQUIRY opcode, so no command in Connect(3)'s trace may carry it.
        EXPECT_NE(c.cdb.at(0), 0x12) << "INQUIRY sent";
    }
    scanner_.Close();
    simulator_->SetFirmware(sim::FirmwareMode::Main);
    ASSERT_TRUE(scanner_.Connect(1));
    EXPECT_FALSE(scanner_.IsBootMode());
    // Connect(1) still applies the usual defaults, width 5104 as on a connect by name.
    EXPECT_EQ(scanner_.Settings().width, 5104);
}

TEST_F(ScannerTest, HardwareDiagnosisIsAddedToFailures) {
    Connect();
    struct Case {
        const char* name;
        uint32_t code;
        bool diagnosisFails;
        const char* text;
    };
    const Case cases[] = {
        {"known code", 0xE20, false, "Scanner hardware problem. - Main Motor Error"},
        {"EEPROM", 0xE86, false, "Scanner hardware problem. - EEPROM Error"},
        {"unknown code", 0xE21, false, "Scanner hardware problem. - E21"},
        {"no code", 0, false, "Scanner hardware problem."},
        {"diagnosis fails too", 0xE20, true, "Scanner hardware problem."},
    };
    // A known code adds its name, and an unknown one adds its hex digits (0xE21 gives E21). Code 0
    // adds nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        simulator_->SetDiagnosisCode(c.code);
        // The count 2 also fails the diagnosis query that follows the failed command. The text
        // then falls back to the bare hardware message.
        simulator_->FailNext(c.diagnosisFails ? 2 : 1, sim::Sense::HardwareError(0x80, 0x04));
        EXPECT_EQ(TextOf([&] { scanner_.TestUnitReady(); }), c.text);
        // Faults are cleared between cases, so a leftover failure cannot hit the next case's
        // command.
        simulator_->ClearFaults();
    }
    // Other failures are not diagnosed.
    simulator_->SetDiagnosisCode(0xE20);
    simulator_->FailNext(1, sim::Sense::CoverOpen());
    EXPECT_EQ(TextOf([&] { scanner_.TestUnitReady(); }), "Scanner cover is open.");

    simulator_->SetDiagnosisCode(0xE44);
    // CheckHardwareError throws for 0xE44 with the bare name, and passes 0xE21 without error.
    EXPECT_EQ(TextOf([&] { scanner_.CheckHardwareError(); }), "USS Non Response Error");
    simulator_->SetDiagnosisCode(0xE21);
    EXPECT_EQ(TextOf([&] { scanner_.CheckHardwareError(); }), "(no error)");
}

TEST_F(ScannerTest, CommandBlocksAndData) {
    Connect();
    struct Case {
        const char* name;
        std::function<void()> send;
        Bytes cdb;
        Bytes data; // data-out, when checked
    };
    // Each case sends one command, then compares the command block and data-out recorded last. The
    // scan data depends on both the side count and the mode (mode 0 two-sided gives 00 01, 510
    // gives FE FE). Signed registration words go out big-endian in two's complement, so -2 is FF
    // FE.
    const Case cases[] = {
        {"scan two-sided mode 0", [&] { scanner_.Scan(true, 0); },
         {0x1B, 0, 0, 0, 2, 0}, {0x00, 0x01}},
        {"scan one-sided 509", [&] { scanner_.Scan(false, 509); }, {0x1B, 0, 0, 0, 1, 0}, {0xFD}},
        {"scan two-sided 510", [&] { scanner_.Scan(true, 510); }, {0x1B, 0, 0, 0, 2, 0}, {0xFE, 0xFE}},
        {"main motor", [&] { scanner_.MainMotor(0x1234, true, true); },
         {0xFF, 0, 0x50, 0, 0, 0, 0, 0, 3, 0}, {0x12, 0x34, 0x03}},
        {"pick motor stop", [&] { scanner_.PickMotorStop(); },
         {0xFF, 0, 0x5E, 0, 0, 0, 0, 0, 3, 0}, {0, 0, 0}},
        {"flatbed motor", [&] { scanner_.FlatbedMotor(false, true); },
         {0xFF, 0, 0x5F, 0, 0, 0, 0, 0, 3, 0}, {0, 1, 2}},
        {"lamps", [&] { scanner_.SetLamps(0x45); },
         {0xFF, 0, 0x53, 0, 0, 0, 0, 0, 5, 0}, {0x45, 0, 0, 0, 0}},
        {"A/D monitor", [&] { scanner_.SetAdMonitorMode(true); },
         {0xFF, 0, 0xC9, 0, 0, 0, 0, 0, 1, 0}, {1}},
        {"power LED", [&] { scanner_.SetPowerLedBlink(true); },
         {0x2A, 0, 0x84, 0, 0, 0, 0, 0, 8, 0}, {0, 0, 2, 0, 0, 0, 0, 0}},
        {"object position", [&] { scanner_.ObjectPosition(0x0C); },
         {0x31, 4, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"E9 block 3", [&] { scanner_.SendBlockE9Id3(); },
         {0xE9, 0, 0, 0, 0, 3, 0, 0, 4, 0}, {0, 0, 0, 0}},
        {"factory scale", [&] { scanner_.WriteFactoryScale(0x8123); },
         {0xFF, 0, 0x44, 0, 0, 0, 0, 0, 2, 0}, {0x81, 0x23}},
        {"feeder registration", [&] { scanner_.WriteRegistration(CScanner::FeederRegistration{1, -2, 3}); },
         {0xFF, 0, 0x48, 0, 0, 0, 0, 0, 6, 0}, {0, 1, 0xFF, 0xFE, 0, 3}},
        {"memory write 16", [&] { scanner_.WriteMemory16(0x30000010, 0xBEEF); },
         {0x3C, 0, 0x30, 0, 0, 0x10, 0, 0, 2, 0}, {0xBE, 0xEF}},
        {"initialize FD", [&] { scanner_.InitializeFD(); }, {0xFF, 0, 0xFD, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"clear error log", [&] { scanner_.ClearErrorLog(); },
         {0xFE, 0, 0x80, 0x22, 0, 0, 0, 0, 0, 0}, {}},
    };
    // Windows 0 and 1 are defined before the table runs, so every case runs with both windows in
    // place.
    scanner_.SetWindow(0);
    scanner_.SetWindow(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT stops the loop at the first command that throws.
        ASSERT_EQ(TextOf(c.send), "(no error)");
        const sim::TracedCommand last = Last();
        EXPECT_EQ(last.cdb, c.cdb);
        EXPECT_EQ(last.dataOut, c.data);
    }
}

TEST_F(ScannerTest, WindowAndScanModePages) {
    Connect();
    tagSETTING& s = scanner_.Settings();
    s.xResolution = 600;
    s.yResolution = 300;
    s.width = 5104;
    s.length = 1000;
    s.yOffset = -118;
    s.planes = 3;
    s.bitsPerSample = 8;
    scanner_.SetWindow(1);
    const Bytes window = Last().dataOut;
    ASSERT_EQ(window.size(), 52u);
    const auto be32 = [&window](size_t o) { return Be32(window, o); };
    EXPECT_EQ(window[7], 44);
    EXPECT_EQ(window[8], 1);
    // Width and length go out in 1/1200 inch: 5104 pixels at 600 dpi become 10208, and 1000 lines
    // at 300 dpi become 4000.
    EXPECT_EQ(be32(22), 10208u);
    EXPECT_EQ(be32(18), 0xFFFFFE28u); // -118 lines at 300 dpi is -472/1200 inch
    EXPECT_EQ(be32(26), 4000u);
    EXPECT_EQ(window[33], 5);
    EXPECT_EQ(window[34], 8);
    EXPECT_EQ(window[37], 16);

    s.twoSided = 1;
    s.autoLength = 1;
    s.unitCode = kUnitFlatbed;
    scanner_.DefineScanMode();
    Bytes page = Last().dataOut;
    ASSERT_EQ(page.size(), 20u);
    EXPECT_EQ(page[4], 0x32);
    EXPECT_EQ(page[6], 2);
    EXPECT_EQ(page[10], 0x30);

    // Drop-out entries 0, 3 and 4 are set before the filter page is sent, and its bytes 11, 14, 17
    // and 18 are checked against them.
    s.dropOut[0] = 1;
    s.dropOut[3] = 1;
    s.dropOut[4] = 1;
    scanner_.DefineFilterMode();
    page = Last().dataOut;
    EXPECT_EQ(page[4], 0x36);
    EXPECT_EQ(page[11], 1);
    EXPECT_EQ(page[14], 1);
    EXPECT_EQ(page[17], 64);
    EXPECT_EQ(page[18], 1);
}

TEST_F(ScannerTest, AnalogValuesRoundTrip) {
    Connect();
    tagSETTING written = scanner_.Settings();
    // Only entries 3 to 8 of the live gain and offset groups get distinct values, and only those
    // six are compared after the read-back.
    for (int k = 3; k < 9; ++k) {
        written.gain[kGroupLive][k] = static_cast<uint8_t>(10 + k);
        written.offset[kGroupLive][k] = static_cast<uint8_t>(40 + k);
    }
    for (int c = 0; c < 3; ++c) {
        written.led[kLedLive][kFront][c] = static_cast<uint16_t>(1000 + c);
        written.led[kLedLive][kBack][c] = static_cast<uint16_t>(2000 + c);
    }
    scanner_.WriteAnalogValues(&written);
    const Bytes block = Last().dataOut;
    ASSERT_EQ(block.size(), 40u);
    // In the 40-byte block, byte 0 is gain 3 (13) and byte 6 is offset 5 (45). LED values go high
    // byte first, so 1000 = 0x03E8 gives 0x03, 0xE8.
    EXPECT_EQ(block[0], 13);
    EXPECT_EQ(block[6], 45);
    EXPECT_EQ(block[8], 1000 >> 8);
    EXPECT_EQ(block[9], 1000 & 0xFF);
    EXPECT_EQ(block[22], 18);
    EXPECT_EQ(block[33], (2002 & 0xFF));

    tagSETTING read{};
    scanner_.ReadAnalogValues(&read);
    EXPECT_EQ(std::memcmp(read.gain[kGroupLive] + 3, written.gain[kGroupLive] + 3, 6), 0);
    EXPECT_EQ(std::memcmp(read.offset[kGroupLive] + 3, written.offset[kGroupLive] + 3, 6), 0);
    EXPECT_EQ(read.led[kLedLive][kBack][kLedBlue], 2002);

    // A value above 32767 comes back unchanged.
    scanner_.WriteFactoryScale(33000);
    EXPECT_EQ(scanner_.ReadFactoryScale(), 33000);
    CScanner::ThreePositionRegistration three;
    three.leftFirst = 1;
    three.leftSecond = 2;
    three.centreFirst = 3;
    three.centreSecond = 4;
    three.rightFirst = -5;
    three.rightSecond = 6;
    three.offset = 7;
    scanner_.WriteRegistration(three);
    const Bytes reg = Last().dataOut;
    ASSERT_EQ(reg.size(), 36u);
    // Each value is a big-endian 16-bit word, in the order centre, left, right, first before
    // second. So -5 becomes FF FB, and the offset sits at byte 33.
    EXPECT_EQ(Bytes(reg.begin(), reg.begin() + 12), Bytes({0, 3, 0, 4, 0, 1, 0, 2, 0xFF, 0xFB, 0, 6}));
    EXPECT_EQ(reg[33], 7);
    const auto back = scanner_.ReadThreePositionRegistration();
    EXPECT_EQ(back.rightFirst, -5);
    EXPECT_EQ(back.offset, 7);
}

TEST_F(ScannerTest, ServiceAndUserRecords) {
    Connect();
    const uint8_t serial[16] = {'A', 'B', '1', '2'};
    scanner_.SetSerialNumber(serial);
    EXPECT_EQ(scanner_.GetSerialNumber(), "AB12");
    const auto service = simulator_->ReadState().records.service;
    // The serial fills the 16 bytes at offset 108 of the service record, padded with zeros.
    EXPECT_EQ(Bytes(service.begin() + 108, service.begin() + 124),
              Bytes({'A', 'B', '1', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A full field without a terminating zero stays within its 16 bytes.
    simulator_->SetSerialNumber("0123456789ABCDEF");
    EXPECT_EQ(scanner_.GetSerialNumber(), "0123456789ABCDEF");

    // Each record setter is checked by reading the same field back.
    scanner_.SetTotalCount(123456);
    EXPECT_EQ(scanner_.GetTotalCount(), 123456u);
    scanner_.SetUserScale(0x1234);
    EXPECT_EQ(scanner_.GetUserScale(), 0x1234);
    scanner_.SetSleepSetting(CScanner::SleepOnValue());
    EXPECT_EQ(scanner_.GetSleepSetting(), 10000u);

    scanner_.SetMaxDocumentLength(355600);
    EXPECT_EQ(scanner_.GetMaxDocumentLength(), 355600u);
    // 355599, 1000001 and 0 are refused before any command goes out, and the stored length stays
    // 355600.
    for (uint32_t bad : {355599u, 1000001u, 0u}) {
        SCOPED_TRACE(bad);
        simulator_->device().ClearTrace();
        EXPECT_EQ(TextOf([&] { scanner_.SetMaxDocumentLength(bad); }), "Software error");
        EXPECT_TRUE(simulator_->device().Trace().empty()) << "the record was touched";
    }
    EXPECT_EQ(scanner_.GetMaxDocumentLength(), 355600u);
}

TEST_F(ScannerTest, ErrorLogAndDeviceList) {
    Connect();
    simulator_->AddErrorLogEntry({2008, 3, 5, 14, 7, 9, "J001"});
    simulator_->AddErrorLogEntry({0, 0, 0, 0, 0, 0, "E020"});
    const auto records = scanner_.ReadErrorLog(64);
    ASSERT_EQ(records.size(), 2u); // the scanner sends the newest first
    EXPECT_EQ(records[1].time, "2008/03/05 14:07:09");
    EXPECT_EQ(records[1].code, "J001");
    // An entry whose time fields are all 0 reads as No Time.
    EXPECT_EQ(records[0].time, "No Time");
    EXPECT_EQ(records[0].code, "E020");
    const auto trace = simulator_->device().Trace();
    ASSERT_GE(trace.size(), 2u); // the short answer's sense was fetched after it
    // The read is second to last in the trace. Its two-byte length 0x0300 = 768 is 64 × 12.
    EXPECT_EQ(trace[trace.size() - 2].cdb, Bytes({0xFD, 0, 0x80, 0x22, 0, 0, 0, 0x03, 0x00, 0}));
    // 5462 × 12 = 65,544 would not fit that two-byte length, and the call is refused with the
    // software error.
    EXPECT_EQ(TextOf([&] { scanner_.ReadErrorLog(5462); }), "Software error");
    scanner_.ClearErrorLog();
    EXPECT_TRUE(scanner_.ReadErrorLog(64).empty());

    simulator_->SetDeviceList({{"MAIN", "1.23"}, {"0123456789ABCDEF", "12345678"}});
    std::string name = "x", version = "y";
    // A 16-character name and an 8-character version come back whole. A missing entry returns
    // false and leaves the outputs untouched.
    ASSERT_TRUE(scanner_.ReadDeviceEntry(1, name, version));
    EXPECT_EQ(name, "0123456789ABCDEF");
    EXPECT_EQ(version, "12345678");
    name = "kept";
    EXPECT_FALSE(scanner_.ReadDeviceEntry(2, name, version));
    EXPECT_EQ(name, "kept");
}

TEST_F(ScannerTest, EventsDrainUntilQuiet) {
    Connect();
    for (int i = 1; i <= 3; ++i) {
        simulator_->QueueEvent(sim::Event{static_cast<uint8_t>(i), 0, 0, 0, 0, 0, 0, 0});
    }
    scanner_.DrainEvents();
    EXPECT_EQ(simulator_->device().Trace().size(), 4u); // three events and the empty block
    EXPECT_TRUE(simulator_->ReadState().events.empty());
}

// Scans one page into a queue and returns its bytes (or the error's text).
std::string ReadPage(CScanner& scanner, size_t& bytes, Bytes* page = nullptr) {
    CMessageQueue queue;
    bytes = 0;
    try {
        scanner.DefineScanMode();
        scanner.SetWindow(0);
        scanner.SetWindow(1);
        scanner.ScanWithSettings();
        scanner.ReadImage(queue);
    } catch (const CCmdError& e) {
        return e.GetText();
    }
    // Get(false) drains what ReadImage queued. Only buffer messages add to bytes, and other types
    // are skipped.
    while (auto message = queue.Get(false)) {
        if (message->GetType() == kMessageBuffer) {
            const auto& block = static_cast<CMsgBuffer&>(*message);
            bytes += block.GetSize();
            if (page) {
                page->insert(page->end(), block.Bytes().begin(), block.Bytes().end());
            }
        }
    }
    return "";
}

TEST_F(ScannerTest, ImagePageEndsWithItsResidue) {
    Connect();
    scanner_.Settings().bitsPerSample = 8;
    scanner_.SetResolutionBoth(300);
    scanner_.SetWidth(2000);
    scanner_.SetLength(1500);
    size_t bytes = 0;
    Bytes page;
    ASSERT_EQ(ReadPage(scanner_, bytes, &page), "");
    EXPECT_EQ(bytes, size_t(2) * 2000 * 1500); // both sides, one byte a pixel
    EXPECT_TRUE(scanner_.IsEndOfData());
    // Every byte arrived, the last block's too: the test sheet in the unit's raw order.
    sim::ReadoutFormat format;
    format.width = 2000;
    format.lines = 1500;
    format.sides = 2;
    format.xResolution = format.yResolution = 300;
    Bytes expected(page.size());
    // The expected bytes are the simulator's own readout of the endless sheet at the same
    // geometry, from offset 0.
    sim::SheetReadout(format, sim::Sheet::Endless()).Fill(sim::State{}, sim::Session{}, 0, expected);
    EXPECT_TRUE(page == expected);

    simulator_->JamDuringRead(1, 100000, true);
    // The jam reaches ReadPage as a CCmdError, whose text it returns.
    EXPECT_EQ(ReadPage(scanner_, bytes), "Paper jammed in scanner; clear paper and continue.");
}

TEST_F(ScannerTest, ReadImageStopsAfterTheLargestPossiblePage) {
    Connect();
    scanner_.Settings().bitsPerSample = 8;
    scanner_.SetResolutionBoth(600); // the whole document: about 200 MiB a page
    scanner_.DefineScanMode();
    scanner_.SetWindow(0);
    scanner_.SetWindow(1);
    scanner_.ScanWithSettings();
    // The object believes in a far smaller page than the scanner sends.
    scanner_.Settings().maxLength = 100;
    scanner_.Settings().length = 100;
    CMessageQueue queue;
    try {
        scanner_.ReadImage(queue);
        ADD_FAILURE() << "read on";
    } catch (const CCmdError& e) {
        EXPECT_EQ(e.GetText(), "The scanner sent more image data than a page can hold.");
    }
    // The queue holds no more than three blocks when the read stops.
    EXPECT_LE(queue.BufferedBytes(), size_t{3} * CScanner::kImageBlockSize);
}

TEST_F(ScannerTest, ReadImageBlockCutsTheResidue) {
    Connect();
    scanner_.Settings().bitsPerSample = 8;
    scanner_.Settings().twoSided = 0;
    scanner_.SetResolutionBoth(300);
    scanner_.SetWidth(1000);
    scanner_.SetLength(100);
    scanner_.DefineScanMode();
    scanner_.SetWindow(0);
    scanner_.ScanWithSettings();
    // The block is allocated at full block size; ReadImageBlock cuts it down to what arrived.
    CMsgBuffer block(CScanner::kImageBlockSize);
    scanner_.ReadImageBlock(block);
    // 100 one-sided 8-bit lines of 1000 pixels make 100,000 bytes, and one block read gets all of
    // them and reaches the end of data.
    EXPECT_EQ(block.GetSize(), 100000u);
    EXPECT_TRUE(scanner_.IsEndOfData());
}

class FlashTest : public ScannerTest {
protected:
    // Drains the status queue without blocking; each message becomes its text.
    std::vector<std::string> StatusTexts() {
        std::vector<std::string> texts;
        while (auto message = scanner_.StatusQueue().Get(false)) {
            texts.push_back(static_cast<CMessageString&>(*message));
        }
        return texts;
    }
    // Byte i of the file is (i × 31 + 7) mod 256. Neighbouring bytes always differ, by 31, so a
    // misplaced piece shows in the read-back.
    std::filesystem::path AdjustmentFile(size_t size) {
        const auto path = dir_ / "Dozivid.dat";
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < size; ++i) {
            out.put(static_cast<char>(i * 31 + 7));
        }
        return path;
    }
};

TEST_F(FlashTest, WriteInStepsWithProgress) {
    Connect();
    scanner_.EnterBootMode();
    Bytes data(2500);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    const CAddressData piece(0x10060000, data);
    // A 2500-byte write reports at offsets 0, 1024 and 2048, with the address advancing by the
    // same steps.
    scanner_.EraseAndWriteFlash(piece);
    const auto texts = StatusTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Write Flash :addres 0x10060000 , write 0/2500[byte]");
    EXPECT_EQ(texts[1], "Write Flash :addres 0x10060400 , write 1024/2500[byte]");
    EXPECT_EQ(texts[2], "Write Flash :addres 0x10060800 , write 2048/2500[byte]");

    CAddressData back(0x10060000, size_t{2500});
    scanner_.ReadFlash(back);
    EXPECT_EQ(back.Data(), data);
}

TEST_F(FlashTest, AdjustmentDataTouchesOnlyItsBlocks) {
    Connect();
    // 70,000 bytes fill the 65,536-byte block at 0x10080000 and 4,464 bytes of the next. The last
    // piece, 4464 − 4096 = 368 bytes, goes to 0x10090000 + 4096.
    scanner_.WriteAdjustDataToScanner(AdjustmentFile(70000));
    // Blocks 9 (65,536 bytes) and 10 (4,464 bytes) were erased and written, nothing else.
    std::vector<std::pair<uint32_t, uint32_t>> erased, written;
    for (const auto& c : simulator_->device().Trace()) {
        // Both erase (0x2C) and write (0x2D) carry the address big-endian in command bytes 2 to 5.
        const uint32_t address = Be32(c.cdb, 2);
        if (c.cdb[0] == 0x2C) {
            erased.push_back({address, 0});
        } else if (c.cdb[0] == 0x2D) {
            written.push_back({address, static_cast<uint32_t>(c.dataOut.size())});
        }
    }
    EXPECT_EQ(erased, (std::vector<std::pair<uint32_t, uint32_t>>{{0x10080000, 0}, {0x10090000, 0}}));
    uint32_t total = 0;
    for (const auto& w : written) {
        total += w.second;
    }
    EXPECT_EQ(total, 70000u);
    EXPECT_EQ(written.back(), (std::pair<uint32_t, uint32_t>{0x10090000 + 4096, 368}));
}

TEST_F(FlashTest, LargeFileIsCutAndEmptyFileRefused) {
    Connect();
    scanner_.WriteAdjustDataToScanner(AdjustmentFile(0x90000));
    uint32_t highest = 0;
    for (const auto& c : simulator_->device().Trace()) {
        if (c.cdb[0] == 0x2D) {
            highest = std::max(highest, Be32(c.cdb, 2));
        }
    }
    EXPECT_LT(highest, 0x10100000u); // block 20 receives nothing
    EXPECT_GE(highest, 0x100FC000u); // block 19 does

    // An empty file fails with "no memory", and a missing file fails with some error.
    EXPECT_EQ(TextOf([&] { scanner_.WriteAdjustDataToScanner(AdjustmentFile(0)); }), "no memory");
    EXPECT_NE(TextOf([&] { scanner_.WriteAdjustDataToScanner(dir_ / "missing.dat"); }),
              "(no error)");
}

TEST_F(FlashTest, ReadBackMismatchIsReported) {
    Connect();
    // A stuck bit at 0x10080010 makes the flash read back differently from the file, and the write
    // reports the mismatch.
    simulator_->SetFlashStuckBits(0x10080010, 0x80);
    EXPECT_EQ(TextOf([&] { scanner_.WriteAdjustDataToScanner(AdjustmentFile(4096)); }),
              "adjust data file doesn't correspond with read data");
}

TEST(ScannerGeometry, EffectiveWidthBySensorLayout) {
    struct Case {
        int layout;
        uint16_t dpi;
        int32_t width;
    };
    // Base 600 dpi, 5184 dots wide: 2592 pixels at 300 dpi, 5184 at 600, 3456 at 400.
    const Case cases[] = {
        {2, 300, 2552}, {2, 600, 5104}, {2, 400, 3456}, {3, 300, 2592}, {3, 600, 5184},
        {0, 300, 2336}, {1, 600, 4672}, {0, 400, 3456},
    };
    // Layout 2 keeps 2552 and 5104 at 300 and 600 dpi, 40 and 80 short of the full 2592 and 5184.
    // At 400 dpi layouts 0 and 2 both give the full 3456.
    for (const auto& c : cases) {
        SCOPED_TRACE("layout " + std::to_string(c.layout) + " at " + std::to_string(c.dpi));
        // A fresh, unconnected scanner is used, so the width depends only on base resolution,
        // sensor width, dpi and layout.
        CScannerCorvane scanner;
        auto& s = scanner.Settings();
        s.baseXResolution = s.baseYResolution = 600;
        s.maxWidth = 5184;
        s.xResolution = c.dpi;
        scanner.SetSensorLayoutType(c.layout);
        EXPECT_EQ(scanner.EffectiveWidth(), c.width);
    }
}

TEST_F(ScannerTest, RegistrySettingsFeedTheDefaultsAndOnlyChangesAreSaved) {
    WriteProfileLong("Scanner", "XResolution", 300);
    WriteProfileLong("Scanner", "Window Width Default", 2000);
    WriteProfileLong("Scanner", "DFD Default Paper", 999);
    // The profile is loaded before connecting, and the connect then applies the stored resolution
    // and window width. 2000 pixels at one byte each gives 2000 bytes a line.
    scanner_.LoadScannerSettings();
    EXPECT_EQ(scanner_.SettingValue("XResolution"), 300);
    EXPECT_EQ(scanner_.SettingValue("Gain Max"), 255); // absent: its default
    Connect();
    EXPECT_EQ(scanner_.Settings().xResolution, 300);
    EXPECT_EQ(scanner_.Settings().width, 2000);
    EXPECT_EQ(scanner_.Settings().bytesPerLine, 2000);

    scanner_.Settings().yResolution = 200;
    scanner_.Settings().twoSided = 0;
    scanner_.Settings().unitCode = kUnitFlatbed;
    WriteProfileLong("Scanner", "DFD Default Paper", 5); // another program's change
    // Only values that differ from those loaded or defaulted are written. DFD Default Paper is
    // never written, so the other program's 5 stays.
    scanner_.SaveScanDefaults();
    EXPECT_EQ(GetProfileLong("Scanner", "YResolution", -1), 200);
    EXPECT_EQ(GetProfileLong("Scanner", "Scanning Side", -1), 0);
    EXPECT_EQ(GetProfileLong("Scanner", "RGB Defalut Value", -1), 32);
    EXPECT_EQ(GetProfileLong("Scanner", "Gain Max", -1), -1) << "unchanged values are not written";
    EXPECT_EQ(GetProfileLong("Scanner", "DFD Default Paper", -1), 5) << "never saved";
}

TEST_F(ScannerTest, StoredAdjustmentRecordLayout) {
    Connect();
    tagSETTING& own = scanner_.Settings();
    own.led[kLedRedDropOut][kFront][kLedRed] = 0x0111;
    own.led[kLedBlueDropOut][kBack][kLedBlue] = 0x0222;
    tagSETTING given = own;
    given.led[kLedGray][kFront][kLedGreen] = 0x0333;
    given.led[kLedGray][kBack][kLedYG] = 0x1244;
    given.gain[kGroupGray][1] = 0x55;
    given.offset[kGroupBlue][0] = 0x66;
    given.led[kLedEmboss][kFront][kLedBlue] = 0x0777;
    given.gain[kGroupEmboss][0] = 0x88;
    given.led[kLedRedEmphasis][kFront][kLedYG] = 0x0199;
    given.led[kLedRedDropOut][kFront][kLedRed] = 0x0FFF; // ignored: drop-out values are our own
    // The drop-out LEDs come from the scanner's own settings. So the record holds 0x0111 and
    // 0x0222, not the given 0x0FFF.
    scanner_.WriteLightAdjustData(&given);

    const auto record = simulator_->ReadState().adjustment;
    // Record fields are single bytes or big-endian 16-bit words.
    const auto be16 = [&record](size_t o) { return record[o] << 8 | record[o + 1]; };
    EXPECT_EQ(Last().cdb, Bytes({0xFF, 0, 0x1F, 0, 0, 0, 0, 0, 0xB0, 0}));
    EXPECT_EQ(be16(2), 0x0333);
    EXPECT_EQ(record[14], 0x55);
    EXPECT_EQ(be16(20), 0x0111);
    EXPECT_EQ(be16(30), 0x0222);
    EXPECT_EQ(record[52], 0x66);
    EXPECT_EQ(be16(120), 0x0777);
    EXPECT_EQ(record[128], 0x88);
    // The YG entries keep one byte, the low one: 0x1244 becomes 0x44 at 146, and 0x0199 becomes
    // 0x99 at 160. Byte 147 stays 0.
    EXPECT_EQ(record[146], 0x44);
    EXPECT_EQ(record[160], 0x99);
    EXPECT_EQ(record[147], 0);
}

TEST_F(ScannerTest, FirmwarePartNames) {
    Connect();
    EXPECT_EQ(scanner_.FirmwarePartName("MAIN"), "MH4-????");
    EXPECT_EQ(scanner_.FirmwarePartName(""), "MG1-????");
}

} // namespace
