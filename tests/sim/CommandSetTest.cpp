// Every command of the scanner's command set against a fresh simulated unit: its command block,
// data layout and refusals, one table per group, then the values tests can set.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>

#include "sim/Records.h"
#include "sim/Session.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"
#include "tests/sim/SimTestSupport.h"

using platform::ScsiStatus;
using simtest::CodeOf;
using simtest::Execute;
using simtest::Hex;

namespace {

// One row of a command table: the command block and parameter data as hex text, the room the host
// offers for returned data, the expected start of the answer and, for a command that must fail,
// the sense it must fail with.
struct Row {
    const char* name;
    const char* cdb;
    // Room the host offers for data the unit sends back; zero for commands that send nothing.
    size_t dataIn;
    // Parameter data sent to the unit as hex text; empty for commands that take none.
    const char* dataOut;
    const char* answer;                // data the unit sends (data-in commands), "" for none
    std::optional<sim::Sense> refusal; // none: GOOD
};

// Members are built in declaration order, so the temporary directory exists before the simulator
// opens its state file there, and the device reference is taken from an already built simulator;
// each test gets a new directory and so a unit in its power-on state.
class CommandSetTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    sim::Simulator simulator{dir / "kxsim.json"};
    sim::Device& device = simulator.device();

    // Rows run in order against one device, so each row sees what the rows above it changed: every
    // row named "...Stored" reads back what a write row just before it sent.
    void RunTable(std::span<const Row> rows) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const auto result = Execute(device, Hex(row.cdb), row.dataIn, Hex(row.dataOut));
            // A refusal row checks only CHECK CONDITION and the sense code; any data the unit sent
            // is not looked at.
            if (row.refusal) {
                EXPECT_EQ(result.response.status, ScsiStatus::CheckCondition);
                EXPECT_EQ(CodeOf(result.response), CodeOf(*row.refusal));
                continue;
            }
            // ASSERT returns from RunTable, so the first GOOD row that fails skips the rest of the
            // table; the streamed code shows which sense came back instead.
            ASSERT_EQ(result.response.status, ScsiStatus::Good) << CodeOf(result.response);
            const auto answer = Hex(row.answer);
            // Only a prefix is compared. Bytes past the expected answer are ignored, so an empty
            // answer checks nothing but the status, while data shorter than the answer yields a
            // shorter vector and fails the comparison.
            EXPECT_EQ(std::vector<uint8_t>(
                          result.data.begin(),
                          result.data.begin() +
                              static_cast<ptrdiff_t>(std::min(answer.size(), result.data.size()))),
                      answer);
        }
    }

    // A data-in command expected to answer GOOD; the check is EXPECT, so the data is still
    // returned on a wrong status and the caller's own comparison still runs.
    std::vector<uint8_t> Read(const char* cdb, size_t length) {
        const auto result = Execute(device, Hex(cdb), length);
        EXPECT_EQ(result.response.status, ScsiStatus::Good)
            << cdb << " " << CodeOf(result.response);
        return result.data;
    }
};

TEST_F(CommandSetTest, IdentificationAndState) {
    // Both vendor-page rows expect the same first 30 bytes, and the 48-byte row shows the extra
    // room filled with zeros. DeviceEntry3 and DeviceEntryPastTheEnd show that a fresh unit
    // answers entries 0 through 3 and refuses 4; the 20-byte answer for entry 3 leaves its last
    // four bytes unchecked. ReadWithQualifier differs from EventBlockNothingPending only in its
    // sixth byte, and that nonzero byte alone makes the read fail.
    const Row rows[] = {
        {"VendorPage30", "12 01 F0 00 1E 00", 30, "",
         "06 F0 00 2C 01 02 58 02 58 04 B0 04 B0 00 32 00 32 02 00 00 00 00 14 40 00 00 4F B0 00 "
         "01",
         std::nullopt},
        {"VendorPage48", "12 01 F0 00 30 00", 48, "",
         "06 F0 00 2C 01 02 58 02 58 04 B0 04 B0 00 32 00 32 02 00 00 00 00 14 40 00 00 4F B0 00 "
         "01 "
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         std::nullopt},
        {"OtherVitalProductPage", "12 01 F1 00 1E 00", 30, "", "", sim::Sense::InvalidField()},
        {"MeasurementUnit", "15 10 00 00 0C 00", 0, "00 00 00 00 03 06 00 00 04 B0 00 00", "",
         std::nullopt},
        {"MeasurementUnitShortList", "15 10 00 00 0C 00", 0, "00 00 00 00 03 06 00 00 04 B0", "",
         sim::Sense::ParameterListLength()},
        {"MeasurementUnitNotInch", "15 10 00 00 0C 00", 0, "00 00 00 00 03 06 01 00 04 B0 00 00",
         "", sim::Sense::InvalidFieldInParameterList()},
        {"ModeSelectOtherPage", "15 10 00 00 0C 00", 0, "00 00 00 00 04 06 00 00 04 B0 00 00", "",
         sim::Sense::InvalidFieldInParameterList()},
        {"ModeSelectSavePages", "15 11 00 00 0C 00", 0, "00 00 00 00 03 06 00 00 04 B0 00 00", "",
         sim::Sense::InvalidField()},
        {"ReceiveDiagnostic", "1C 00 00 00 08 00", 8, "", "00 00 00 04 00 00 00 00", std::nullopt},
        {"DeviceEntry0", "FF 00 CF 00 00 00 00 00 18 00", 24, "",
         "4D 41 49 4E 00 00 00 00 00 00 00 00 00 00 00 00 31 2E 30 30 00 00 00 00", std::nullopt},
        {"DeviceEntry3", "FF 00 CF 00 00 03 00 00 18 00", 24, "",
         "44 46 44 20 53 55 42 00 00 00 00 00 00 00 00 00 31 2E 30 32", std::nullopt},
        {"DeviceEntryPastTheEnd", "FF 00 CF 00 00 04 00 00 18 00", 24, "", "",
         sim::Sense::InvalidField()},
        {"SensorWord", "FF 00 52 00 00 00 00 00 04 00", 4, "", "00 00 00 00", std::nullopt},
        {"EventBlockNothingPending", "28 00 84 00 00 00 00 00 08 00", 8, "",
         "00 00 00 00 00 00 00 00", std::nullopt},
        {"PageEndStatusBeforeAnyPage", "28 00 80 00 00 00 00 00 10 00", 16, "",
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", std::nullopt},
        {"EjectedWithoutSheet", "28 00 A1 00 00 00 00 00 01 00", 1, "", "01", std::nullopt},
        {"AdChannels", "FF 00 55 00 00 00 00 00 10 00", 16, "",
         "80 7E 40 20 9A 9A 9A 9A 55 55 10 10 00 00 FF 0A", std::nullopt},
        {"UnknownVendorFunction", "FF 00 54 00 00 00 00 00 00 00", 0, "", "",
         sim::Sense::InvalidField()},
        {"ReadWithQualifier", "28 00 84 00 00 01 00 00 08 00", 8, "", "",
         sim::Sense::InvalidField()},
    };
    // The mode-select rows each change one thing from MeasurementUnit: a 10-byte list under a
    // block that declares 12 fails on the list length, a changed byte inside the list fails in the
    // list, and 11 instead of 10 in the second block byte fails in the block.
    RunTable(rows);
}

TEST_F(CommandSetTest, ScanSetUp) {
    const auto window = simtest::WindowList({});
    // Spells each window byte as two upper-case hex digits and a space, so the list fits a Row's
    // text field; the string lives until the end of the test, which the c_str pointers in the rows
    // need.
    const std::string list = [&] {
        std::string text;
        for (const uint8_t byte : window) {
            // Three characters plus the terminating zero fill the buffer exactly.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", byte);
            text += hex;
        }
        return text;
    }();
    // The good SetWindow row declares 0x34 bytes; the same list under 0x33 is refused in the
    // block, not on the list.
    const Row rows[] = {
        {"SetWindow", "24 00 00 00 00 00 00 00 34 00", 0, list.c_str(), "", std::nullopt},
        {"SetWindowListShorterThanSaid", "24 00 00 00 00 00 00 00 34 00", 0, "00 00 00", "",
         sim::Sense::ParameterListLength()},
        {"SetWindowOddLength", "24 00 00 00 00 00 00 00 33 00", 0, list.c_str(), "",
         sim::Sense::InvalidField()},
        {"SetWindowThreeWindows", "24 00 00 00 00 00 00 00 8C 00", 0, "", "",
         sim::Sense::TooManyWindows()},
        {"GetScanMode32", "D5 10 32 00 14 00", 20, "",
         "00 00 00 00 32 0E 00 01 00 00 00 00 00 00 00 00 00 00 00 00", std::nullopt},
        {"GetScanModeImprinter", "D5 10 34 00 5A 00", 90, "", "00 00 00 00 34 54 00 00",
         std::nullopt},
        {"GetUnknownScanMode", "D5 10 33 00 14 00", 20, "", "", sim::Sense::InvalidField()},
        {"DefineScanMode32", "D6 10 00 00 14 00", 0,
         "00 00 00 00 32 0E 02 01 00 00 20 00 00 00 00 00 00 00 00 00", "", std::nullopt},
        {"ScanModeStored", "D5 10 32 00 14 00", 20, "",
         "00 00 00 00 32 0E 02 01 00 00 20 00 00 00 00 00 00 00 00 00", std::nullopt},
        {"DefineFilterMode", "D6 10 00 00 14 00", 0,
         "00 00 00 00 36 0E 00 03 00 00 00 01 00 01 00 00 00 40 00 00", "", std::nullopt},
        {"DefineAddMode", "D6 10 00 00 14 00", 0,
         "00 00 00 00 30 0E 01 00 00 00 00 00 00 00 00 00 00 00 00 00", "", std::nullopt},
        {"DefineTimeDateMode", "D6 10 00 00 14 00", 0,
         "00 00 00 00 37 0E 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "", std::nullopt},
        {"DefineWrongPageLength", "D6 10 00 00 14 00", 0,
         "00 00 00 00 32 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "",
         sim::Sense::InvalidFieldInParameterList()},
        {"DefineUnknownPage", "D6 10 00 00 14 00", 0,
         "00 00 00 00 31 0E 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "",
         sim::Sense::InvalidFieldInParameterList()},
        {"ScanOneSide", "1B 00 00 00 01 00", 0, "00", "", std::nullopt},
        {"ScanSideWithoutWindow", "1B 00 00 00 02 00", 0, "00 01", "",
         sim::Sense::CommandSequenceError()},
        {"ScanBadWindowByte", "1B 00 00 00 01 00", 0, "07", "",
         sim::Sense::InvalidFieldInParameterList()},
        {"ScanAdjustmentMode", "1B 00 00 00 01 00", 0, "FD", "", std::nullopt},
        {"ScanThreeSides", "1B 00 00 00 03 00", 0, "00 01 00", "", sim::Sense::InvalidField()},
        {"ObjectPositionUnload", "31 00 00 00 00 00 00 00 00 00", 0, "", "", std::nullopt},
        {"ObjectPositionLoad", "31 01 00 00 00 00 00 00 00 00", 0, "", "", std::nullopt},
        {"ObjectPositionPaperOut", "31 04 00 00 00 00 00 00 00 00", 0, "", "", std::nullopt},
        {"ObjectPositionFeed", "31 05 00 00 00 00 00 00 00 00", 0, "", "", std::nullopt},
        {"ObjectPositionUnknown", "31 02 00 00 00 00 00 00 00 00", 0, "", "",
         sim::Sense::InvalidField()},
    };
    // DefineScanMode32 changes two bytes of the 20 that GetScanMode32 answered fresh, and
    // ScanModeStored reads the changed bytes back. DefineWrongPageLength differs from a good
    // define only in its sixth byte, 0E to 0F. In the scan rows the block's length byte counts the
    // window bytes sent: one and two are taken, three are refused. ObjectPosition accepts 00, 01,
    // 04 and 05 in the second block byte and refuses 02.
    RunTable(rows);
}

TEST_F(CommandSetTest, AnalogAndAdjustmentValues) {
    // The write sends 40 bytes as two 20-byte halves and AnalogValuesStored reads them back
    // unchanged. Selector 03 in the sixth block byte is taken and 02 refused. The write that
    // declares 0x27 is refused in the block rather than on its one-byte list.
    const Row rows[] = {
        // At power-on the live values are the gray values of the stored adjustment record.
        {"ReadAnalogValuesAtPowerOn", "E0 00 00 00 00 03 00 00 28 00", 40, "",
         "0F 0F 0F 00 03 03 03 00 02 BC 02 8A 02 58 00 00 00 00 00 00 "
         "0F 0F 0F 00 03 03 03 00 02 BC 02 8A 02 58 00 00 00 00 00 00",
         std::nullopt},
        {"WriteAnalogValues", "E1 00 00 00 00 03 00 00 28 00", 0,
         "01 02 03 00 04 05 06 00 03 FF 03 FE 03 FD 00 00 00 00 00 00 "
         "07 08 09 00 0A 0B 0C 00 01 00 01 01 01 02 00 00 00 00 00 00",
         "", std::nullopt},
        {"AnalogValuesStored", "E0 00 00 00 00 03 00 00 28 00", 40, "",
         "01 02 03 00 04 05 06 00 03 FF 03 FE 03 FD 00 00 00 00 00 00 "
         "07 08 09 00 0A 0B 0C 00 01 00 01 01 01 02 00 00 00 00 00 00",
         std::nullopt},
        {"AnalogValuesWrongSelector", "E0 00 00 00 00 02 00 00 28 00", 40, "", "",
         sim::Sense::InvalidField()},
        {"WriteAnalogValuesWrongLength", "E1 00 00 00 00 03 00 00 27 00", 0, "00", "",
         sim::Sense::InvalidField()},
        {"Waveform", "FF 00 29 00 00 00 00 00 80 00", 128, "",
         "00 00 00 00 00 00 00 80 10 00 30 00", std::nullopt},
        {"FactoryScale", "FF 00 43 00 00 00 00 00 02 00", 2, "", "80 00", std::nullopt},
        {"WriteFactoryScale", "FF 00 44 00 00 00 00 00 02 00", 0, "7C 28", "", std::nullopt},
        {"FactoryScaleStored", "FF 00 43 00 00 00 00 00 02 00", 2, "", "7C 28", std::nullopt},
        {"WriteFactoryScaleOneByte", "FF 00 44 00 00 00 00 00 02 00", 0, "7C", "",
         sim::Sense::ParameterListLength()},
        {"WriteFeederRegistration", "FF 00 48 00 00 00 00 00 06 00", 0, "00 0A 00 14 FF F6", "",
         std::nullopt},
        {"FeederRegistration", "FF 00 47 00 00 00 00 00 06 00", 6, "", "00 0A 00 14 FF F6",
         std::nullopt},
        {"ThreePositionRegistration", "FF 00 47 00 02 00 00 00 24 00", 36, "",
         "00 00 00 00 00 00 00 00 00 00 00 00", std::nullopt},
        {"RegistrationWrongLength", "FF 00 47 00 02 00 00 00 06 00", 6, "", "",
         sim::Sense::InvalidField()},
        {"RegistrationUnknownBlock", "FF 00 48 00 01 00 00 00 06 00", 0, "00 00 00 00 00 00", "",
         sim::Sense::InvalidField()},
        {"StoredAdjustmentShort", "FF 00 1F 00 00 00 00 00 B0 00", 0, "00 00", "",
         sim::Sense::ParameterListLength()},
        {"BlockE9Id3", "E9 00 00 00 00 03 00 00 04 00", 0, "00 00 00 00", "", std::nullopt},
        {"BlockE9LengthMismatch", "E9 00 00 00 00 03 00 00 04 00", 0, "00 00", "",
         sim::Sense::ParameterListLength()},
    };
    // The fresh factory scale is 80 00 until the write replaces it. One byte sent where two are
    // declared fails on length. With 02 in the fifth block byte the registration read takes 0x24
    // bytes and refuses 6, so each block has a length of its own; 01 there is refused on the
    // write.
    RunTable(rows);
}

TEST_F(CommandSetTest, MechanismAndLamps) {
    // MainMotor takes 01 or 00 in its last parameter byte and refuses 04, and two bytes where
    // three are declared fail on length. The flatbed motor refuses 02 in the middle byte, the
    // lamps refuse 80 in the first, the A/D monitor takes 01 and refuses 02, and the power LED
    // takes 02 and refuses 01 in the third byte.
    const Row rows[] = {
        {"MainMotorStart", "FF 00 50 00 00 00 00 00 03 00", 0, "00 C8 01", "", std::nullopt},
        {"MainMotorStop", "FF 00 50 00 00 00 00 00 03 00", 0, "00 00 00", "", std::nullopt},
        {"MainMotorUnknownFlag", "FF 00 50 00 00 00 00 00 03 00", 0, "00 C8 04", "",
         sim::Sense::InvalidFieldInParameterList()},
        {"MainMotorShortData", "FF 00 50 00 00 00 00 00 03 00", 0, "00 C8", "",
         sim::Sense::ParameterListLength()},
        {"PickMotorReverseGray", "FF 00 5E 00 00 00 00 00 03 00", 0, "01 00 02", "", std::nullopt},
        {"FlatbedMotorRun", "FF 00 5F 00 00 00 00 00 03 00", 0, "00 01 03", "", std::nullopt},
        {"FlatbedMotorSpeed", "FF 00 5F 00 00 00 00 00 03 00", 0, "00 02 01", "",
         sim::Sense::InvalidFieldInParameterList()},
        {"LampsFrontRedBlue", "FF 00 53 00 00 00 00 00 05 00", 0, "50 00 00 00 00", "",
         std::nullopt},
        {"LampsAllOff", "FF 00 53 00 00 00 00 00 05 00", 0, "00 00 00 00 00", "", std::nullopt},
        {"LampsUnknownBit", "FF 00 53 00 00 00 00 00 05 00", 0, "80 00 00 00 00", "",
         sim::Sense::InvalidFieldInParameterList()},
        {"AdMonitorOn", "FF 00 C9 00 00 00 00 00 01 00", 0, "01", "", std::nullopt},
        {"AdMonitorBadValue", "FF 00 C9 00 00 00 00 00 01 00", 0, "02", "",
         sim::Sense::InvalidFieldInParameterList()},
        {"PowerLedBlink", "2A 00 84 00 00 00 00 00 08 00", 0, "00 00 02 00 00 00 00 00", "",
         std::nullopt},
        {"PowerLedBadValue", "2A 00 84 00 00 00 00 00 08 00", 0, "00 00 01 00 00 00 00 00", "",
         sim::Sense::InvalidFieldInParameterList()},
        {"InitializeFC", "FF 00 FC 00 00 00 00 00 00 00", 0, "", "", std::nullopt},
        {"InitializeFD", "FF 00 FD 00 00 00 00 00 00 00", 0, "", "", std::nullopt},
        {"InitializeWithLength", "FF 00 FD 00 00 00 00 00 01 00", 0, "", "",
         sim::Sense::InvalidField()},
        {"DoubleFeedWave", "FF 00 80 00 00 FF 00 04 00 00", 1024, "", "", std::nullopt},
        {"DoubleFeedWaveTooLong", "FF 00 80 00 00 FF 00 04 01 00", 1025, "", "",
         sim::Sense::InvalidField()},
        {"UnknownSendType", "2A 00 85 00 00 00 00 00 08 00", 0, "00 00 00 00 00 00 00 00", "",
         sim::Sense::InvalidField()},
    };
    // An initialize block with a nonzero length is refused. DoubleFeedWave carries its length in
    // the eighth and ninth bytes: 04 00, 1024, is taken and 04 01, 1025, refused. The send with 85
    // in the third byte is refused where 84 is taken.
    RunTable(rows);
}

TEST_F(CommandSetTest, MemoryMap) {
    // WriteRam and ReadRam use the same block apart from the opcode, so the read returns what was
    // written; the register rows work the same way.
    const Row rows[] = {
        {"WriteRam", "3C 00 30 01 8D E8 00 00 04 00", 0, "DE AD BE EF", "", std::nullopt},
        {"ReadRam", "3B 00 30 01 8D E8 00 00 04 00", 4, "", "DE AD BE EF", std::nullopt},
        {"RamLastByte", "3B 00 30 03 FF FF 00 00 01 00", 1, "", "00", std::nullopt},
        {"RamPastItsEnd", "3B 00 30 03 FF FF 00 00 02 00", 2, "", "", sim::Sense::InvalidField()},
        {"FlashPastTheMapIsErased", "3B 00 10 1F FF FE 00 00 02 00", 2, "", "FF FF", std::nullopt},
        {"FlashChipEnd", "3B 00 10 1F FF FF 00 00 02 00", 2, "", "", sim::Sense::InvalidField()},
        {"FlashNotWritableAsMemory", "3C 00 10 00 00 00 00 00 01 00", 0, "00", "",
         sim::Sense::InvalidField()},
        {"Register", "3C 00 FF F0 B0 10 00 00 04 00", 0, "12 34 56 78", "", std::nullopt},
        {"RegisterRead", "3B 00 FF F0 B0 10 00 00 04 00", 4, "", "12 34 56 78", std::nullopt},
        {"NothingThere", "3B 00 20 00 00 00 00 00 04 00", 4, "", "", sim::Sense::InvalidField()},
        {"WriteLengthMismatch", "3C 00 30 00 00 00 00 00 04 00", 0, "01 02", "",
         sim::Sense::ParameterListLength()},
    };
    // RamLastByte and RamPastItsEnd differ only in length: one byte is answered and two refused,
    // so a read may not run past the end of a region. The flash rows show the same rule one byte
    // further on, and that flash accepts reads but refuses memory writes.
    RunTable(rows);
}

TEST_F(CommandSetTest, SerialEepromAnswersThroughItsRegisterPort) {
    // Clocks the read instruction for word 65 (byte index 130) into the port and reads the
    // sixteen data bits back, as the service tool drives it.
    const auto port = [&](uint8_t bits) {
        // The port value is four bytes with the control bits in the last one; ASSERT inside the
        // lambda returns only from the lambda, so a failed write is reported and the bit sequence
        // carries on.
        std::vector<uint8_t> value{0, 0, 0, bits};
        ASSERT_EQ(Execute(device, Hex("3C 00 FF F0 B0 04 00 00 04 00"), 0, value).response.status,
                  ScsiStatus::Good);
    };
    // Every later write starts from bits, so chip select stays set for the whole exchange.
    uint8_t bits = sim::eeprom::kChipSelect;
    port(bits);
    const auto clockOut = [&](bool bit) {
        // Clock low, then the data bit, then clock high: three port writes per bit, so the data
        // line has settled before the clock rises.
        bits = static_cast<uint8_t>(bits & ~sim::eeprom::kClock);
        port(bits);
        bits =
            static_cast<uint8_t>(bit ? bits | sim::eeprom::kDataIn : bits & ~sim::eeprom::kDataIn);
        port(bits);
        bits |= sim::eeprom::kClock;
        port(bits);
    };
    // The two instruction bytes go out most significant bit first, sixteen clocks in all.
    for (const uint8_t byte : {uint8_t{0x06}, uint8_t{0xC1}}) {
        for (int b = 7; b >= 0; --b) {
            clockOut((byte >> b) & 1);
        }
    }
    unsigned word = 0;
    // Each of the sixteen further clocks sends a zero and then reads the port; the data-out bit of
    // the last register byte is shifted in most significant first.
    for (int i = 0; i < 16; ++i) {
        clockOut(false);
        const auto reg = Read("3B 00 FF F0 B0 04 00 00 04 00", 4);
        word = (word << 1) | ((reg[3] & sim::eeprom::kDataOut) ? 1 : 0);
    }
    const auto eeprom = simulator.ReadState().eeprom;
    // The word clocked out must equal bytes 130 and 131 of the stored image, high byte first.
    EXPECT_EQ(word, (unsigned{eeprom[130]} << 8) | eeprom[131]);
}

TEST_F(CommandSetTest, SetValuesReachTheirCommands) {
    // The read differs from the word set only in its top byte, FA becoming FE, so setting "door"
    // raised bit 0x04000000; "window" is not accepted as a sensor name.
    simulator.SetSensorWord(0xFA000007);
    EXPECT_TRUE(simulator.SetSensor("door", true));
    EXPECT_FALSE(simulator.SetSensor("window", true));
    EXPECT_EQ(Read("FF 00 52 00 00 00 00 00 04 00", 4), Hex("FE 00 00 07"));

    simulator.SetDiagnosisCode(0xE20);
    // The diagnosis code comes back in the last two of the eight bytes.
    EXPECT_EQ(Read("1C 00 00 00 08 00", 8), Hex("00 00 00 04 00 00 0E 20"));

    // A 19-character name and a 9-character version are cut to their 16- and 8-byte fields:
    // "ABCDEFGHIJKLMNOP" and "12345678".
    simulator.SetDeviceList({{"ABCDEFGHIJKLMNOPQRS", "123456789"}});
    EXPECT_EQ(Read("FF 00 CF 00 00 00 00 00 18 00", 24),
              Hex("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 31 32 33 34 35 36 37 38"))
        << "texts fill their fields without a terminating zero";
    // The list now holds one entry, so index 1 is past its end.
    EXPECT_EQ(CodeOf(Execute(device, Hex("FF 00 CF 00 00 01 00 00 18 00"), 24).response),
              CodeOf(sim::Sense::InvalidField()));

    simulator.QueueEvent({1, 2, 3, 4, 5, 6, 7, 8});
    simulator.QueueEvent({9, 0, 0, 0, 0, 0, 0, 0});
    // Queued events come back oldest first, one per read; once the queue is empty the read answers
    // eight zeros.
    EXPECT_EQ(Read("28 00 84 00 00 00 00 00 08 00", 8), Hex("01 02 03 04 05 06 07 08"));
    EXPECT_EQ(Read("28 00 84 00 00 00 00 00 08 00", 8), Hex("09 00 00 00 00 00 00 00"));
    EXPECT_EQ(Read("28 00 84 00 00 00 00 00 08 00", 8), Hex("00 00 00 00 00 00 00 00"));
    EXPECT_TRUE(simulator.ReadState().events.empty());
}

TEST_F(CommandSetTest, DiagnosisCodeFailsTheMechanismWithAHardwareError) {
    simulator.SetDiagnosisCode(0xE20);
    // The loop runs over a single block, the load position command, which the diagnosis code turns
    // into a mechanism error.
    for (const char* cdb : {"31 01 00 00 00 00 00 00 00 00"}) {
        const auto result = Execute(device, Hex(cdb));
        EXPECT_EQ(CodeOf(result.response), CodeOf(sim::Sense::MechanismError())) << cdb;
    }
    // Starting the main motor fails under the diagnosis code, while the stop below still answers
    // GOOD.
    const auto motor = Execute(device, Hex("FF 00 50 00 00 00 00 00 03 00"), 0, Hex("00 C8 01"));
    EXPECT_EQ(CodeOf(motor.response), CodeOf(sim::Sense::MechanismError()));
    const auto stop = Execute(device, Hex("FF 00 50 00 00 00 00 00 03 00"), 0, Hex("00 00 00"));
    EXPECT_EQ(stop.response.status, ScsiStatus::Good) << "a motor can always be stopped";
}

TEST_F(CommandSetTest, RecordsAndStoredValuesSurviveAPowerCycle) {
    // Record 0 of the 128-byte records, selected by the sixth block byte.
    auto service = Read("28 00 8C 00 00 00 00 00 80 00", 128);
    EXPECT_EQ(sim::LoadBE(service, sim::service::kTotalCount, 4), 12345u);
    EXPECT_EQ(sim::LoadBE(service, sim::service::kRollerCount, 4), 2345u);
    // An 11-character text at bytes 108 to 118, followed by a zero at 119.
    EXPECT_EQ(std::string(service.begin() + 108, service.begin() + 119), "KXM5-000001");
    EXPECT_EQ(service[119], 0);
    // Record 1 holds the user values; record 2 is refused below.
    const auto user = Read("28 00 8C 00 00 01 00 00 80 00", 128);
    EXPECT_EQ(sim::LoadBE(user, sim::user::kMaxDocumentLength, 4), 355600u);
    EXPECT_EQ(CodeOf(Execute(device, Hex("28 00 8C 00 00 02 00 00 80 00"), 128).response),
              CodeOf(sim::Sense::InvalidField()));

    // Clears the roller count and writes the whole record back, so after the power cycle the read
    // must return exactly this buffer.
    sim::StoreBE(service, sim::service::kRollerCount, 4, 0);
    ASSERT_EQ(Execute(device, Hex("2A 00 8C 00 00 00 00 00 80 00"), 0, service).response.status,
              ScsiStatus::Good);
    // 176 bytes, the 0xB0 the block declares, with the first and last bytes marked so a shifted or
    // cut copy shows.
    std::vector<uint8_t> adjustment(176);
    adjustment[0] = 0x03;
    adjustment[175] = 0x5A;
    ASSERT_EQ(Execute(device, Hex("FF 00 1F 00 00 00 00 00 B0 00"), 0, adjustment).response.status,
              ScsiStatus::Good);
    ASSERT_EQ(
        Execute(device, Hex("FF 00 44 00 00 00 00 00 02 00"), 0, Hex("81 02")).response.status,
        ScsiStatus::Good);

    // Switching the unit off and on, then reading through a second simulator built on the same
    // state path, shows the values came from the file and not from the first simulator's memory.
    simulator.SetPresent(false);
    simulator.SetPresent(true);
    sim::Simulator again(simulator.StatePath());
    sim::Device& other = again.device();
    EXPECT_EQ(Execute(other, Hex("28 00 8C 00 00 00 00 00 80 00"), 128).data, service);
    EXPECT_EQ(Execute(other, Hex("FF 00 43 00 00 00 00 00 02 00"), 2).data, Hex("81 02"));
    const auto state = again.ReadState();
    // Compares only the first 176 bytes of the stored adjustment with what was sent.
    EXPECT_TRUE(std::equal(adjustment.begin(), adjustment.end(), state.adjustment.begin()));
    // The serial number taken from the state matches the text read from the service record.
    EXPECT_EQ(sim::SerialNumber(state), "KXM5-000001");
}

TEST_F(CommandSetTest, ErrorLogAnswersTheRecordsHeldAndTheResidue) {
    simulator.AddErrorLogEntry({2008, 3, 5, 14, 7, 9, "E201"});
    simulator.AddErrorLogEntry({0, 0, 0, 0, 0, 0, "J010"});

    // 64 records asked for, two held: newest first, then NO SENSE with the residue.
    const auto result = Execute(device, Hex("FD 00 80 22 00 00 00 03 00 00"), 768);
    // Two 12-byte records fill 24 of the 768 bytes, so both the information field in sense bytes 3
    // to 6 and the residue are 744.
    ASSERT_EQ(result.response.status, ScsiStatus::CheckCondition);
    EXPECT_EQ(CodeOf(result.response), (simtest::SenseCode{0, 0, 0}));
    EXPECT_TRUE(result.response.sense[2] & 0x20) << "incorrect length";
    EXPECT_EQ(sim::LoadBE(result.response.sense, 3, 4), 768u - 24u);
    EXPECT_EQ(result.response.residue, 768u - 24u);
    // Each record holds the first number of its entry in two big-endian bytes, the next five in
    // one byte each, a zero byte and the four code characters; the entry added last comes first.
    EXPECT_EQ(std::vector<uint8_t>(result.data.begin(), result.data.begin() + 24),
              Hex("00 00 00 00 00 00 00 00 4A 30 31 30 "
                  "07 D8 03 05 0E 07 09 00 45 32 30 31"));

    // Twelve bytes asked and one record sent: an exact fit, so the status is GOOD with no sense.
    const auto one = Execute(device, Hex("FD 00 80 22 00 00 00 00 0C 00"), 12);
    EXPECT_EQ(one.response.status, ScsiStatus::Good);
    EXPECT_EQ(one.data, Hex("00 00 00 00 00 00 00 00 4A 30 31 30"));

    // 23 instead of 22 in the fourth block byte is refused.
    EXPECT_EQ(CodeOf(Execute(device, Hex("FD 00 80 23 00 00 00 00 0C 00"), 12).response),
              CodeOf(sim::Sense::InvalidField()));
    // FE with the same selector empties the log.
    ASSERT_EQ(Execute(device, Hex("FE 00 80 22 00 00 00 00 00 00")).response.status,
              ScsiStatus::Good);
    // With nothing held, all 12 bytes asked are residue.
    const auto empty = Execute(device, Hex("FD 00 80 22 00 00 00 00 0C 00"), 12);
    EXPECT_EQ(empty.response.residue, 12u);
    EXPECT_EQ(sim::LoadBE(empty.response.sense, 3, 4), 12u);
    EXPECT_TRUE(simulator.ReadState().errorLog.empty());
}

TEST_F(CommandSetTest, PlainReadsLeaveTheStateFileAlone) {
    // The modification time is read once before any command runs.
    const auto before = std::filesystem::last_write_time(simulator.StatePath());
    // Catches a file replaced by a new one, which gets a new inode even if its time matched.
    const auto inode = [&] {
        struct stat info {};
        ::stat(simulator.StatePath().c_str(), &info);
        return info.st_ino;
    };
    const auto inodeBefore = inode();
    // Reads of the event block, the service record, the sensor word and the error log, none of
    // which store anything.
    for (const char* cdb : {"28 00 84 00 00 00 00 00 08 00", "28 00 8C 00 00 00 00 00 80 00",
                            "FF 00 52 00 00 00 00 00 04 00", "FD 00 80 22 00 00 00 00 0C 00"}) {
        // Each read is offered 128 bytes and its result is ignored; only the state file is
        // checked.
        Execute(device, Hex(cdb), 128);
    }
    EXPECT_EQ(inode(), inodeBefore) << "the file was replaced";
    EXPECT_EQ(std::filesystem::last_write_time(simulator.StatePath()), before);
}

} // namespace
