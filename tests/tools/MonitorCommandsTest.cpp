// m500ctl's monitor, eeprom and serial commands, parsed and run in this process against the
// test's simulated scanner, their output captured.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "sim/Device.h"
#include "sim/Session.h"
#include "tools/m500ctl/Commands.h"
#include "../app/AppFixture.h"

namespace {

// Fixture for the monitor, eeprom and serial commands: each Run call parses one command line in
// this process and leaves its standard output in `out`, which Lines then splits.
class MonitorCommandsTest : public apptest::ToolFixture {
protected:
    // Parses and runs one command line as m500ctl does; the exit code, the output in `out`.
    int Run(std::vector<std::string> words) {
        // A fresh CLI::App and Options on each call, so no flag or option set by an earlier run
        // carries into the next.
        CLI::App app;
        app.require_subcommand(1);
        app.fallthrough();
        tools::Options options;
        options.acceptedNames = {kAcceptedDeviceName};
        app.add_flag("--json", options.json);
        tools::AddMonitorCommands(app, options);
        std::reverse(words.begin(), words.end()); // CLI11 takes the arguments last first
        // Capture starts before parsing and is read back only after both catch blocks, so the
        // output of a command that fails is still collected and the capture is always ended.
        testing::internal::CaptureStdout();
        int code = tools::kExitOk;
        try {
            app.parse(words);
        } catch (const CLI::ParseError&) {
            code = tools::kExitSyntax;
        } catch (const tools::Failure& e) {
            // A tools::Failure carries its own exit code, which is returned unchanged; parse
            // errors all become kExitSyntax.
            code = e.Code();
        }
        out = testing::internal::GetCapturedStdout();
        return code;
    }
    // getline drops each newline and adds no empty entry at the end, so an `out` of "a\nb\n" gives
    // two lines, not three.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The fixture's clock; tests read Skipped() to see how long the commands waited.
    platform::InstantClock clock;
    std::string out;
};

TEST_F(MonitorCommandsTest, AdcPrintsOneLinePerSampleAveragedOverTheCount) {
    // Only channel 15 is changed, so 0Ah appears as the sixteenth and last value on the line.
    simulator->ChangeState([](sim::State& s) { s.adChannels[15] = 0x0A; });
    ASSERT_EQ(Run({"monitor", "adc", "--count", "3"}), 0);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "80h 7Eh 40h 20h 9Ah 9Ah 9Ah 9Ah 55h 55h 10h 10h 00h 00h FFh 0Ah");
    // Three samples have two gaps between them: 2 × 100 ms gives the 200.
    EXPECT_EQ(clock.Skipped().count(), 200); // 100 ms between samples

    // With noise on every reading, averaging 30 samples should bring channel 0 back to within 1 of
    // its 80h level; sample numbers count from 0, so the 30th line reports 29.
    simulator->ChangeState([](sim::State& s) { s.adNoise = 4; });
    ASSERT_EQ(Run({"--json", "monitor", "adc", "--count", "30", "--average", "30"}), 0);
    const auto last = nlohmann::json::parse(Lines().back());
    EXPECT_EQ(last["sample"], 29);
    EXPECT_LE(std::abs(last["channels"][0].get<int>() - 0x80), 1);
    EXPECT_EQ(Run({"monitor", "adc", "--average", "31"}), tools::kExitSyntax);
}

TEST_F(MonitorCommandsTest, SensorsNameTheKeysThatAreOn) {
    simulator->SetSensor("door", true);
    simulator->SetSensor("start", true);
    ASSERT_EQ(Run({"monitor", "sensors", "--count", "1"}), 0);
    // The sensor word in hex is followed by the names of the keys that are on.
    EXPECT_EQ(out, "0x44000000 start door\n");
}

TEST_F(MonitorCommandsTest, LinesPrintEachSidesLevels) {
    // With noise off, both lines read the same levels, which the last check below relies on.
    simulator->ChangeState([](sim::State& s) { s.analog.noise = 0; });
    ASSERT_EQ(Run({"monitor", "lines", "--count", "2"}), 0);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("front R : Max = ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("; B : Max = "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" | back R : Max = "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0], lines[1]); // no noise: the same levels twice

    // In JSON with --gray, each side reports min, avg and max, and the checks require min ≤ avg ≤
    // max.
    ASSERT_EQ(Run({"--json", "monitor", "lines", "--count", "1", "--gray", "--resolution", "600"}),
              0);
    const auto j = nlohmann::json::parse(out);
    EXPECT_EQ(j["line"], 0);
    const auto& front = j["sides"]["front"]["gray"];
    EXPECT_GT(front["avg"].get<int>(), 0);
    EXPECT_LE(front["min"].get<int>(), front["avg"].get<int>());
    EXPECT_LE(front["avg"].get<int>(), front["max"].get<int>());
    EXPECT_TRUE(j["sides"]["back"].contains("gray"));

    // Only the line scan's resolutions: 100 and 200 dpi are refused, not answered with zeros.
    for (const char* dpi : {"150", "100", "200"}) {
        EXPECT_EQ(Run({"monitor", "lines", "--count", "1", "--resolution", dpi}),
                  tools::kExitSyntax)
            << dpi;
        EXPECT_EQ(out, "") << dpi;
    }
}

TEST_F(MonitorCommandsTest, EepromReadAndSaveGiveTheSimulatorsBytes) {
    const auto eeprom = simulator->ReadState().eeprom;
    ASSERT_EQ(Run({"--json", "eeprom", "read", "--start", "5", "--count", "3"}), 0);
    const auto j = nlohmann::json::parse(out);
    char expected[16];
    // Three bytes as two uppercase hex digits each, space-separated: eight characters and the
    // terminator fit the 16-byte buffer.
    std::snprintf(expected, sizeof expected, "%02X %02X %02X", eeprom[5], eeprom[6], eeprom[7]);
    EXPECT_EQ(j["bytes"], expected);

    const auto path = dir / "eeprom.dat";
    ASSERT_EQ(Run({"eeprom", "save", path.string()}), 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(saved, std::vector<uint8_t>(eeprom.begin(), eeprom.end()));

    const auto failed = dir / "failed.dat";
    // The next READ BUFFER (0x3B) answers with a hardware error, so the save fails and must not
    // leave a partial file behind.
    simulator->FailNext(1, sim::Sense::HardwareError(), 0x3B, 10);
    EXPECT_EQ(Run({"eeprom", "save", failed.string()}), tools::kExitCommandFailed);
    EXPECT_FALSE(std::filesystem::exists(failed));
    // A read from 250 for 7 bytes is refused with the syntax code instead of being sent.
    EXPECT_EQ(Run({"eeprom", "read", "--start", "250", "--count", "7"}), tools::kExitSyntax);
}

// A program that ended with the EEPROM's chip select, clock and data lines high leaves them so
// in the unit's port register; the next program's read starts from those lines and reads the
// same bytes as a fresh unit.
TEST_F(MonitorCommandsTest, EepromReadAfterARunThatLeftTheLinesHighEqualsAFreshRead) {
    const auto eeprom = simulator->ReadState().eeprom;
    {
        // A second Simulator on the same state file plays the program that ran earlier; it writes
        // the port directly, bypassing the tool.
        sim::Simulator earlier(dir / "scanner.json");
        const uint32_t port = sim::kEepromPort;
        // WRITE BUFFER with the port address split into bytes 2 to 5, highest byte first (a port
        // of 0x12345678 gives 12 34 56 78), and a length of 4 in byte 8.
        const std::vector<uint8_t> cdb = {0x3C, // WRITE BUFFER
                                          0,
                                          static_cast<uint8_t>(port >> 24),
                                          static_cast<uint8_t>(port >> 16),
                                          static_cast<uint8_t>(port >> 8),
                                          static_cast<uint8_t>(port),
                                          0,
                                          0,
                                          4,
                                          0};
        // The four data bytes leave the upper three zero and set chip select, clock and data-in
        // together in the last byte.
        const std::vector<uint8_t> high = {
            0, 0, 0, sim::eeprom::kChipSelect | sim::eeprom::kClock | sim::eeprom::kDataIn};
        platform::ScsiRequest request;
        request.cdb = cdb;
        request.direction = platform::DataDirection::Out;
        request.dataOut = high;
        ASSERT_EQ(earlier.device().Execute(request).status, platform::ScsiStatus::Good);
    } // its working memory goes into the state file
    const auto path = dir / "eeprom.dat";
    ASSERT_EQ(Run({"eeprom", "save", path.string()}), 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(saved, std::vector<uint8_t>(eeprom.begin(), eeprom.end()));
    // Only the complete file is left: no temporary beside it.
    size_t files = 0;
    // Any name that begins with "eeprom.dat" counts, so a temporary named after the target would
    // raise the count above one.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        files += entry.path().filename().string().rfind("eeprom.dat", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(MonitorCommandsTest, SerialSetRefusesAnEmptyNumber) {
    ASSERT_EQ(Run({"serial", "set", "KX-1"}), 0);
    // The refused empty set must leave the earlier number, which the get below confirms.
    EXPECT_EQ(Run({"serial", "set", ""}), tools::kExitSyntax);
    ASSERT_EQ(Run({"serial", "get"}), 0);
    EXPECT_EQ(out, "KX-1\n");
}

TEST_F(MonitorCommandsTest, SerialSetRefusesWhatCannotBeStored) {
    ASSERT_EQ(Run({"serial", "set", "KX-2026-0001"}), 0);
    ASSERT_EQ(Run({"serial", "get"}), 0);
    EXPECT_EQ(out, "KX-2026-0001\n");
    // Twelve characters are stored above; sixteen are refused.
    EXPECT_EQ(Run({"serial", "set", "ABCDEFGHIJKLMNOP"}), tools::kExitSyntax); // 16 characters
    // Bytes above 0x7F are refused, and the JSON get below still shows the number set before.
    EXPECT_EQ(Run({"serial", "set", "K\xC3\x84"}), tools::kExitSyntax);
    ASSERT_EQ(Run({"--json", "serial", "get"}), 0);
    EXPECT_EQ(nlohmann::json::parse(out)["serialNumber"], "KX-2026-0001");
}

} // namespace

namespace {

// A command run as a process of its own: how often it opens the settings file (the registry's
// hive) over everything it does.
class SettingsReadsTest : public apptest::ToolFixture {
protected:
    // The hive holds the tool's own key among 2000 unrelated ones, and the hook counts only opens
    // of the current hive path, ignoring any other file.
    SettingsReadsTest() {
        // A hive that is there to be read, with settings of the tool and many others.
        std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_CURRENT_USER\\Software\\Kelvo Electronics Inc.\\"
                           "Corvane-ServiceTool\\M500 Tool\\Scanner]\r\n"
                           "\"GainTarget\"=dword:00000bb8\r\n";
        for (int i = 0; i < 2000; ++i) {
            text += "\r\n[HKEY_CURRENT_USER\\Software\\Other\\Key" + std::to_string(i) +
                    "]\r\n\"Value\"=dword:00000001\r\n";
        }
        std::ofstream(hive, std::ios::binary) << text;
        platform::Registry::SetOpenHook([this](const std::filesystem::path& file) {
            if (file == hive) {
                ++opens;
            }
        });
    }
    // Clears the hook, whose lambda holds this fixture's `this`, so no later open can reach a
    // destroyed fixture.
    ~SettingsReadsTest() override { platform::Registry::SetOpenHook(nullptr); }

    // Runs one command and returns how often it opened the hive. Unlike Run, it catches every
    // CLI::Error and takes its exit code, and it requires that code to be 0.
    int Opens(std::vector<std::string> words) {
        CLI::App app;
        app.require_subcommand(1);
        app.fallthrough();
        tools::Options options;
        options.acceptedNames = {kAcceptedDeviceName};
        tools::AddScannerCommands(app, options);
        tools::AddSimCommands(app, options); // the scan command adds "sim sheet"
        tools::AddScanCommands(app, options);
        tools::AddMonitorCommands(app, options);
        std::reverse(words.begin(), words.end());
        // Reset before parsing, so the count covers this command alone.
        opens = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int code = tools::kExitOk;
        try {
            app.parse(words);
        } catch (const CLI::Error& e) {
            code = e.get_exit_code();
        } catch (const tools::Failure& e) {
            code = e.Code();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 0) << out << err;
        // The next command starts as a new process would: with a hive it has not read yet.
        const auto next = registry.path() / std::to_string(++runs);
        std::filesystem::create_directories(next);
        std::filesystem::copy_file(hive, next / "HKEY_CURRENT_USER.reg");
        hive = next / "HKEY_CURRENT_USER.reg";
        setenv("M500_REGISTRY_DIR", next.c_str(), 1);
        return opens;
    }

    platform::InstantClock clock;
    // Starts in the registry directory the base fixture provides; Opens moves it on after each
    // run.
    std::filesystem::path hive = registry.path() / "HKEY_CURRENT_USER.reg";
    int opens = 0;
    int runs = 0;
};

// Each of the three commands may open the hive at most once, even twenty monitor lines, yet the
// total must be at least one so that a count stuck at zero cannot pass.
TEST_F(SettingsReadsTest, InfoAScanAndTwentyMonitorLinesEachOpenTheSettingsAtMostOnce) {
    const struct {
        const char* name;
        std::vector<std::string> words;
    } rows[] = {
        {"info", {"info"}},
        {"one page scanned", {"scan", "-o", (dir.path() / "page.tif").string()}},
        {"20 monitor lines", {"monitor", "lines", "--count", "20"}},
    };
    int total = 0;
    for (const auto& row : rows) {
        const int opens = Opens(row.words);
        EXPECT_LE(opens, 1) << row.name;
        total += opens;
    }
    EXPECT_GE(total, 1); // they do read the settings (the scanner's, while connecting)
}

} // namespace
