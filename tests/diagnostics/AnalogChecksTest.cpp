/*
 * Exercises the analog checks against a simulated unit. A 128-byte block built by Block is fed
 * straight into RegistAnalogCheck and UssAnalogCheck. AnalogCheck reads its own blocks from the
 * unit, and BlockReads counts those reads in the device trace. Options loads the [CheckAnalog]
 * section from the settings file that the tests write beside the program path, collects each
 * reported error as "caption: text" in messages, and points the log folder at the temporary
 * directory, where Log reads the result back. Each test writes its settings before calling
 * Options, because the load reads the file at that call.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "CheckFixture.h"
#include "config/IniFile.h"
#include "diagnostics/AnalogChecks.h"
#include "sim/Device.h"

namespace {

class AnalogChecksTest : public checktest::CheckFixture {
protected:
    AnalogChecksTest() {
        // The serial number is set before Connect so that every log line begins with "SN-0042".
        simulator->SetSerialNumber("SN-0042");
        Connect();
    }
    AnalogCheckOptions Options() {
        auto options =
            AnalogCheckOptions::Load([this](const std::string& text, const std::string& caption) {
                messages.push_back(caption + ": " + text);
            });
        options.logFolder = dir.path();
        return options;
    }
    std::string Log(const char* name) {
        // A missing log file reads back as an empty string, which is how the tests see that
        // nothing was written.
        std::ifstream in(dir.path() / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<uint8_t> Block() {
        // Only bytes 37–43 and the noise byte 8 are filled. The log test reads them back as
        // L(10)=100, C(20)=110, R(30)=120 and 255, so left pairs bytes 38 and 42, middle pairs 37
        // and 41, and right pairs 39 and 43.
        std::vector<uint8_t> block(128, 0);
        block[37] = 20; // luminance middle, left, right
        block[38] = 10;
        block[39] = 30;
        block[41] = 110; // analog value middle, left, right
        block[42] = 100;
        block[43] = 120;
        block[8] = 255;
        return block;
    }
    int BlockReads() {
        int reads = 0;
        for (const auto& command : simulator->device().Trace()) {
            // Counts each traced command whose first CDB byte is 0xFF and whose third is 0x29; the
            // tests use this count as the number of blocks AnalogCheck read.
            reads += command.cdb[0] == 0xFF && command.cdb[2] == 0x29;
        }
        return reads;
    }
    std::vector<std::string> messages;
};

TEST_F(AnalogChecksTest, RangesOfTheSettingsFile) {
    struct Row {
        const char* name;
        const char* settings;
        size_t byte;
        uint8_t value;
        int regist, uss;
        std::vector<std::string> messages;
    };
    const std::vector<Row> rows = {
        {"defaults pass everything", "", 8, 255, 0, 0, {}},
        {"middle below its minimum",
         "RegiMidAnalogMin=96\n",
         41,
         80,
         1,
         0,
         {"Analog Check Error: Mid Regi NG : 80 (96 - 255)"}},
        {"left above its maximum",
         "RegiLeftAnalogMax=99\n",
         42,
         100,
         1,
         0,
         {"Analog Check Error: Left Regi NG : 100 (0 - 99)"}},
        {"right at its maximum", "RegiRightAnalogMax=120\n", 43, 120, 0, 0, {}},
        {"noise above its band",
         "UssNoiseMax=20\n",
         8,
         21,
         0,
         1,
         {"Analog Check Error: USS NG : 21 (0 - 20)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The file is truncated for each row, so only [CheckAnalog] and that row's keys are in
        // force, and an earlier row's limit cannot carry over.
        std::ofstream(dir.path() / "M500Tool.ini", std::ios::trunc) << "[CheckAnalog]\n"
                                                                    << row.settings;
        messages.clear();
        auto block = Block();
        // Each row changes one byte of the default block. For example, 80 in byte 41 against
        // RegiMidAnalogMin=96 fails, while 120 in byte 43 against a maximum of 120 passes, so the
        // bounds are inclusive.
        block[row.byte] = row.value;
        const auto options = Options();
        EXPECT_EQ(RegistAnalogCheck(scanner, block, options), row.regist);
        // Both checks run on every row, so each row also shows that the other check still passes.
        EXPECT_EQ(UssAnalogCheck(scanner, block, options), row.uss);
        EXPECT_EQ(messages, row.messages);
    }
}

TEST_F(AnalogChecksTest, LogLinesAndShortBlocks) {
    const auto options = Options();
    EXPECT_EQ(RegistAnalogCheck(scanner, Block(), options), 0);
    EXPECT_EQ(UssAnalogCheck(scanner, Block(), options), 0);
    EXPECT_EQ(Log(kRegistLogName), "SN-0042\tL(10)=100, C(20)=110, R(30)=120\n");
    EXPECT_EQ(Log(kUssLogName), "SN-0042\t255\n");
    const auto block = Block();
    // A block one byte short of 128 fails, and the unchanged log on the next check shows that the
    // failing call added no line.
    EXPECT_EQ(RegistAnalogCheck(scanner, std::span(block).first(127), options), 1);
    EXPECT_EQ(UssAnalogCheck(scanner, {}, options), 1);
    EXPECT_EQ(Log(kRegistLogName), "SN-0042\tL(10)=100, C(20)=110, R(30)=120\n");

    auto quiet = options;
    quiet.writeLog = false;
    // With writeLog cleared, the check still passes but the log keeps only its earlier line.
    EXPECT_EQ(UssAnalogCheck(scanner, Block(), quiet), 0);
    EXPECT_EQ(Log(kUssLogName), "SN-0042\t255\n");
}

TEST_F(AnalogChecksTest, AFailedSerialReadIsReportedNeverLogged) {
    // One failure is armed on the 0x28 command, which the test name calls the serial read. The
    // check then fails with exactly one message and leaves the log empty.
    simulator->FailNext(1, sim::Sense::HardwareError(), 0x28);
    EXPECT_EQ(UssAnalogCheck(scanner, Block(), Options()), 1);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(Log(kUssLogName), "");
}

TEST_F(AnalogChecksTest, TheLogIsNeverWrittenThroughALink) {
    const auto target = dir.path() / "elsewhere.txt";
    std::ofstream(target) << "keep\n";
    // The log's name is a symbolic link to a file holding "keep". The check's return value is not
    // asserted, only that the link's target stays untouched.
    std::filesystem::create_symlink(target, dir.path() / kUssLogName);
    UssAnalogCheck(scanner, Block(), Options());
    EXPECT_EQ(Log("elsewhere.txt"), "keep\n");
}

TEST_F(AnalogChecksTest, FactoryCheckReadsCheckTrialBlocks) {
    // Settings appends, so the fixture's sections stay, and CheckTrial=3 sits under [CheckAnalog].
    Settings("[CheckAnalog]\nCheckTrial=3\n");
    simulator->device().ClearTrace();
    EXPECT_EQ(AnalogCheck(scanner, Options()), 0);
    EXPECT_EQ(BlockReads(), 3);

    simulator->device().ClearTrace();
    // The comment on the next call marks this failure as hitting the second read, and the count of
    // two shows that no third read is attempted.
    simulator->FailNext(1, sim::Sense::HardwareError(), 0xFF, 1);
    EXPECT_EQ(AnalogCheck(scanner, Options()), 1); // the second read fails
    EXPECT_EQ(BlockReads(), 2);

    simulator->device().ClearTrace();
    SetWaveform(41, 5);
    // Appended after CheckTrial=3, this key still falls in [CheckAnalog]. Byte 41 at 5 is below
    // 10, so the first block fails and the check stops after one read instead of three.
    Settings("RegiMidAnalogMin=10\n");
    EXPECT_EQ(AnalogCheck(scanner, Options()), 1);
    EXPECT_EQ(BlockReads(), 1);
}

TEST_F(AnalogChecksTest, CountsAndRangesOutsideTheirLimitsAreRefusedNamingKeyAndFile) {
    struct Row {
        const char* settings;
        const char* named; // what the refusal names
    };
    // Each value lies outside what its key accepts: zero, a negative, 2^32, the largest 32-bit
    // int, a word, and a noise limit above 255.
    const Row rows[] = {
        {"[CheckAnalog]\nCheckTrial=0\n", "[CheckAnalog] CheckTrial=0 in "},
        {"[CheckAnalog]\nCheckTrial=-1\n", "[CheckAnalog] CheckTrial=-1 in "},
        {"[CheckAnalog]\nCheckTrial=4294967296\n", "[CheckAnalog] CheckTrial=4294967296 in "},
        {"[CheckAnalog]\nCheckTrial=2147483647\n", "[CheckAnalog] CheckTrial=2147483647 in "},
        {"[CheckAnalog]\nCheckTrial=three\n", "[CheckAnalog] CheckTrial=three in "},
        {"[CheckAnalog]\nCheckTrial=3\nUssNoiseMax=256\n", "[CheckAnalog] UssNoiseMax=256 in "},
    };
    const auto replace = [this](const char* text) {
        std::ofstream(dir.path() / "M500Tool.ini", std::ios::trunc) << text;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.settings);
        replace(row.settings);
        simulator->device().ClearTrace();
        try {
            // Loading alone must throw; reaching the next line means the settings were accepted.
            Options();
            ADD_FAILURE() << "accepted";
        } catch (const SettingsValueError& e) {
            const std::string text = e.what();
            EXPECT_TRUE(text.starts_with(row.named)) << text;
            EXPECT_NE(text.find(SettingsFilePath()), std::string::npos) << text;
        }
        // The refusal comes before anything is read from the unit.
        EXPECT_EQ(BlockReads(), 0);
    }
    // A check told to read no block has measured nothing and passes nothing.
    replace("[CheckAnalog]\nCheckTrial=1000\nUssNoiseMax=255\n");
    auto options = Options();
    // Forcing the count to zero after a valid load gets past the refusal, and shows that
    // AnalogCheck fails rather than passing with no block read.
    options.settings.checkTrial = 0;
    EXPECT_EQ(AnalogCheck(scanner, options), 1);
}

TEST_F(AnalogChecksTest, RegistrationValuesFollowTheSensorsOnTheSimulatedUnit) {
    simulator->SetSensor("regiMid", true);
    CMsgBuffer block(128);
    // With the middle sensor on, the simulated unit's block carries 0xC0 in byte 41, bit 0x02 in
    // byte 44 and 0x20 in byte 42.
    scanner.ReadAnalogWaveform(block);
    EXPECT_EQ(block.GetByte(41), 0xC0);
    EXPECT_EQ(block.GetByte(44) & 0x02, 0x02);
    EXPECT_EQ(block.GetByte(42), 0x20);
}

} // namespace
