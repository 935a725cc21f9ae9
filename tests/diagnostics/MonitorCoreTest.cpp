// The A/D averages, the device list and serial number, the serial EEPROM and the command test
// bench's helpers, against the simulated scanner.

#include <fstream>
#include <gtest/gtest.h>

#include "diagnostics/AdConverter.h"
#include "diagnostics/CommandTest.h"
#include "diagnostics/DeviceCheck.h"
#include "diagnostics/SerialEeprom.h"
#include "platform/Clock.h"
#include "MonitorFixture.h"

namespace {

// Opcode matched against the first CDB byte of traced commands. The serial-number test uses it to
// show that no write reached the simulator after the record read failed.
constexpr int kSend10 = 0x2A;

using MonitorCoreTest = monitortest::MonitorFixture;

// Value-initialises the whole reading, so every channel except 0 is zero and only channel 0
// carries the tested value.
CAdAverager::Reading Channel0(uint8_t value) {
    CAdAverager::Reading r{};
    r[0] = value;
    return r;
}

// The mean is the sum of the readings held plus half their number, divided by that number. With
// count 5 and readings 200, 200, 1, 2, 3, only 1, 2, 3 are held: (6 + 1) / 3 = 2.
TEST(AdAverager, MeansAreRoundedOverTheLastCountReadings) {
    struct Case {
        const char* name;
        int count;
        std::vector<uint8_t> readings; // channel 0, oldest first
        uint8_t mean;
    };
    const Case cases[] = {
        {"latest reading alone by default", 1, {0x20, 0x0A}, 0x0A},
        {"three readings, sum rounded", 3, {10, 11, 13}, 11}, // (34 + 1) / 3
        {"half rounds up", 2, {10, 11}, 11},                  // (21 + 1) / 2
        {"only the last three of five", 3, {200, 200, 1, 2, 3}, 2},
        {"fewer readings than the count", 30, {255, 254}, 255}, // (509 + 1) / 2
    };
    // Each case gets a fresh averager, so no readings carry over from the case before.
    for (const Case& c : cases) {
        CAdAverager averager(c.count);
        for (const uint8_t v : c.readings) {
            averager.Add(Channel0(v));
        }
        // Dereferencing the optional is valid here because every case adds at least one reading.
        EXPECT_EQ((*averager.Means())[0], c.mean) << c.name;
    }
    // With no readings at all, Means gives an empty optional rather than zeros.
    EXPECT_FALSE(CAdAverager().Means().has_value());
}

TEST(AdAverager, CountStaysWithinOneToThirtyAndLoweringItDropsOldReadings) {
    for (const auto& [asked, kept] : std::vector<std::pair<int64_t, int>>{
             {0, 1}, {-5, 1}, {1, 1}, {30, 30}, {31, 30}, {1LL << 40, 30}}) {
        // The constructor takes an int, so 1 << 40 is first clamped into int range. SetCount below
        // is given the unclamped value. Both paths must end inside 1 to 30.
        EXPECT_EQ(
            CAdAverager(static_cast<int>(std::clamp<int64_t>(asked, INT32_MIN, INT32_MAX))).Count(),
            kept)
            << asked;
        CAdAverager averager;
        averager.SetCount(asked);
        EXPECT_EQ(averager.Count(), kept) << asked;
    }
    // The four 100s must leave when the count drops to 1. Otherwise the mean after adding 9 would
    // still include them.
    CAdAverager averager(5);
    for (const uint8_t v : {100, 100, 100, 100, 7}) {
        averager.Add(Channel0(v));
    }
    averager.SetCount(1);
    averager.Add(Channel0(9));
    EXPECT_EQ(averager.Readings(), 1u);
    EXPECT_EQ((*averager.Means())[0], 9);
    // Means are shown as two upper-case hex digits followed by 'h'.
    EXPECT_EQ(AdMeanText(0x0A), "0Ah");
    EXPECT_EQ(AdMeanText(0xFF), "FFh");
}

TEST_F(MonitorCoreTest, NoisyChannelsAverageBackToTheirValues) {
    // Every channel sits at 0x80, and the simulator adds noise of up to 3 to each reading.
    simulator->ChangeState([](sim::State& s) {
        s.adChannels.fill(0x80);
        s.adNoise = 3;
    });
    CAdAverager averager(30);
    bool varied = false;
    for (int i = 0; i < 30; ++i) {
        const auto reading = ReadAdReading(scanner);
        for (const uint8_t v : reading) {
            EXPECT_LE(std::abs(v - 0x80), 3);
            // This confirms the noise actually occurred, so the averaging below is tested on
            // varied input and not on a constant.
            varied = varied || v != 0x80;
        }
        averager.Add(reading);
    }
    EXPECT_TRUE(varied);
    const auto means = averager.Means();
    // Thirty readings within ±3 must average to within ±1 of 0x80 on every channel.
    for (const uint8_t mean : *means) {
        EXPECT_LE(std::abs(mean - 0x80), 1);
    }
}

TEST_F(MonitorCoreTest, DeviceListEndsAtTheFirstRefusedIndex) {
    simulator->SetDeviceList({{"MAIN", "1.01"}, {"DFD SUB", "1.02"}, {"IMAGE", "0.99"}});
    const auto list = ReadDeviceList(scanner);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].name, "DFD SUB");
    EXPECT_EQ(list[2].version, "0.99");
    // With no devices, the first index is already refused and the list comes back empty.
    simulator->SetDeviceList({});
    EXPECT_TRUE(ReadDeviceList(scanner).empty());
}

TEST_F(MonitorCoreTest, SerialNumberKeepsFifteenCharactersAndTheRestOfTheRecord) {
    const auto before = simulator->ReadState().records.service;
    WriteSerialNumber(scanner, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(scanner.GetSerialNumber(), "ABCDEFGHIJKLMNO");
    const auto after = simulator->ReadState().records.service;
    // Only the serial-number field at bytes 108 to 123 may change. Every other byte of the service
    // record must survive the read-modify-write.
    for (size_t i = 0; i < after.size(); ++i) {
        if (i < 108 || i > 123) {
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    // The 15th character sits at 108 + 14 = 122, and byte 123 holds the terminating zero.
    EXPECT_EQ(after[122], 'O');
    EXPECT_EQ(after[123], 0);

    // A record that could not be read is never written back.
    simulator->device().ClearTrace();
    // The next command with opcode 0x28, the record read, fails. WriteSerialNumber must then throw
    // before it sends anything.
    simulator->FailNext(1, sim::Sense::HardwareError(), 0x28);
    EXPECT_THROW(WriteSerialNumber(scanner, "NEW"), CCmdError);
    EXPECT_TRUE(Commands(kSend10).empty());
    EXPECT_EQ(scanner.GetSerialNumber(), "ABCDEFGHIJKLMNO");
}

TEST(SerialNumberText, OnlyPrintableAsciiIsStorable) {
    // Space, hyphen, slash and tilde are all printable ASCII. The empty string is also accepted.
    EXPECT_TRUE(IsStorableSerialNumber("KX-M500 0042/A~"));
    EXPECT_TRUE(IsStorableSerialNumber(""));
    EXPECT_FALSE(IsStorableSerialNumber("K\xC3\x84X")); // UTF-8
    EXPECT_FALSE(IsStorableSerialNumber("KX\t1"));      // control character
    // The length is given explicitly, so the embedded NUL stays inside the string and must be
    // rejected.
    EXPECT_FALSE(IsStorableSerialNumber(std::string("A\0B", 3)));
}

TEST_F(MonitorCoreTest, EepromBytesComeFromTheSimulatorsWordsAtAnyStart) {
    // Skipped() is checked at the end to show that the EEPROM reads waited on this clock.
    platform::InstantClock clock;
    const auto eeprom = simulator->ReadState().eeprom;
    struct Case {
        size_t start, count;
    };
    // Odd starts begin in the middle of a word. The case at 253 reads up to the last byte, index
    // 255.
    for (const Case c : {Case{0, 4}, Case{1, 3}, Case{3, 1}, Case{129, 4}, Case{253, 3}}) {
        const auto bytes = CSerialEeprom(scanner).ReadBytes(c.start, c.count);
        const std::vector<uint8_t> expected(eeprom.begin() + static_cast<ptrdiff_t>(c.start),
                                            eeprom.begin() +
                                                static_cast<ptrdiff_t>(c.start + c.count));
        EXPECT_EQ(bytes, expected) << "from " << c.start;
    }
    // A zero count and a range that runs past byte 255 (250 + 7 = 257) both give an empty result,
    // not a partial one.
    EXPECT_TRUE(CSerialEeprom(scanner).ReadBytes(0, 0).empty());
    EXPECT_TRUE(CSerialEeprom(scanner).ReadBytes(250, 7).empty());
    // Three bytes from index 1 read two words: two chip-select cycles.
    simulator->device().ClearTrace();
    // Bytes 1 to 3 span word 0 (bytes 0 and 1) and word 1 (bytes 2 and 3), so two chip-select
    // cycles are expected.
    CSerialEeprom(scanner).ReadBytes(1, 3);
    int selects = 0;
    bool selected = false;
    for (const auto& c : simulator->device().Trace()) {
        // Only opcode 0x3C commands with four data bytes carry the chip-select bit in byte 3. Each
        // rising edge of that bit counts as one select.
        if (c.cdb[0] == 0x3C && c.dataOut.size() == 4) {
            const bool now = (c.dataOut[3] & CSerialEeprom::kChipSelect) != 0;
            selects += now && !selected;
            selected = now;
        }
    }
    EXPECT_EQ(selects, 2);
    // The last traced state must leave the chip deselected.
    EXPECT_FALSE(selected);
    EXPECT_GT(clock.Skipped().count(), 0);
}

TEST(SerialEeprom, AddressBytes) {
    // Bytes 4 and 5 give the same address byte, as the two bytes of one word must. 130 and 255
    // check the top of the range.
    EXPECT_EQ(CSerialEeprom::AddressByte(130), 0xC1);
    EXPECT_EQ(CSerialEeprom::AddressByte(4), 0x02);
    EXPECT_EQ(CSerialEeprom::AddressByte(5), 0x02);
    EXPECT_EQ(CSerialEeprom::AddressByte(255), 0xFF);
}

TEST_F(MonitorCoreTest, TimedReadsSendNothingElseAndNothingForCountZero) {
    simulator->device().ClearTrace();
    // A count of zero must send no command at all.
    TimeBufferReads(scanner, 4096, 0);
    EXPECT_TRUE(simulator->device().Trace().empty());
    TimeBufferReads(scanner, 512, 3);
    const auto trace = simulator->device().Trace();
    ASSERT_EQ(trace.size(), 3u);
    for (const auto& c : trace) {
        // Bytes 7 and 8 carry the length big-endian: 0x02, 0x00 is 512.
        EXPECT_EQ(c.cdb, (std::vector<uint8_t>{0x3B, 0, 0x10, 0, 0, 0, 0, 0x02, 0x00, 0}));
    }
    EXPECT_EQ(ElapsedText(0), "0 [msec]");
    EXPECT_EQ(ElapsedText(1234), "1234 [msec]");
    // 2^31 milliseconds is shown as "Cannot display" rather than as a number.
    EXPECT_EQ(ElapsedText(int64_t{1} << 31), "Cannot display");
}

TEST(FactoryScale, CheckedBeforeItIsNarrowed) {
    // The accepted range is 31784 to 33752, inclusive at both ends.
    EXPECT_EQ(FactoryScaleToWrite(31784), uint16_t{31784});
    EXPECT_EQ(FactoryScaleToWrite(33752), uint16_t{33752});
    EXPECT_FALSE(FactoryScaleToWrite(31783));
    EXPECT_FALSE(FactoryScaleToWrite(33753));
    // 98304 mod 65536 is 32768, which lies inside the range. Checking after narrowing would
    // therefore wrongly accept it.
    EXPECT_FALSE(FactoryScaleToWrite(65536 + 32768)); // would be 32768 in 16 bits
    EXPECT_FALSE(FactoryScaleToWrite(-32768));
    // FieldNumber trims spaces, takes one sign and saturates at INT64_MAX on overflow. It rejects
    // trailing letters, an empty field and a doubled sign.
    EXPECT_EQ(FieldNumber(" 32768 "), 32768);
    EXPECT_EQ(FieldNumber("-5"), -5);
    EXPECT_EQ(FieldNumber("99999999999999999999999"), INT64_MAX);
    EXPECT_FALSE(FieldNumber("12ab"));
    EXPECT_FALSE(FieldNumber(""));
    EXPECT_FALSE(FieldNumber("--1"));
}

TEST_F(MonitorCoreTest, WaveFileReplacesAnOlderLongerFile) {
    const auto wave = ReadDoubleFeedWave(scanner);
    ASSERT_EQ(wave.size(), 1024u);
    const auto path = dir / "wave.dat";
    // A 5000-byte file already exists. The write must truncate it, so no tail of the old contents
    // remains after the 1024 bytes.
    std::ofstream(path, std::ios::binary) << std::string(5000, 'x');
    ASSERT_TRUE(WriteWholeFile(path, wave));
    EXPECT_EQ(std::filesystem::file_size(path), 1024u);
    // A missing folder is not created; the write just reports failure.
    EXPECT_FALSE(WriteWholeFile(dir / "no-such-folder" / "wave.dat", wave));
}

} // namespace
