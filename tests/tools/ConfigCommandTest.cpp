#include "tools/m500ctl/Commands.h"

#include "config/RegistrySettings.h"
#include "platform/Registry.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using platform::RegValue;

// Each test parses command lines against a registry folder of its own.
class ConfigCommandTest : public ::testing::Test {
protected:
    // Runs "m500ctl <args>" and returns what it printed on stdout.
    std::string Run(std::vector<std::string> args) {
        CLI::App app("m500ctl");
        tools::AddConfigCommand(app);
        args.insert(args.begin(), "m500ctl");
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        testing::internal::CaptureStdout();
        try {
            app.parse(static_cast<int>(argv.size()), argv.data());
        } catch (...) {
            testing::internal::GetCapturedStdout();
            throw;
        }
        return testing::internal::GetCapturedStdout();
    }
    int ExitCode(std::vector<std::string> args) {
        try {
            Run(std::move(args));
        } catch (const CLI::Error& error) {
            return error.get_exit_code();
        }
        return 0;
    }
    std::optional<RegValue> Stored(const char* section, const char* entry) {
        RegValue value;
        return QueryProfileValue(section, entry, value) == 0 ? std::optional(value) : std::nullopt;
    }

    testsupport::TempDir registry;
    testsupport::ScopedEnv registryFolder{"M500_REGISTRY_DIR", registry.path().string()};
};

TEST_F(ConfigCommandTest, SetChoosesTheTypeOfTheSetting) {
    const struct {
        std::vector<std::string> args;
        const char* section;
        const char* entry;
        RegValue stored;
    } rows[] = {
        {{"config", "set", "General", "WRITELOG", "1"}, "General", "WRITELOG", RegValue::Dword(1)},
        {{"config", "set", "Scanner", "offsettarget", "0x46"},
         "Scanner",
         "OffsetTarget",
         RegValue::Dword(70)},
        {{"config", "set", "Scanner", "Scan Length", "-2"},
         "Scanner",
         "Scan Length",
         RegValue::Dword(0xFFFFFFFE)},
        {{"config", "set", "DumpDialog", "Start Address", "4000"},
         "DumpDialog",
         "Start Address",
         RegValue::String("4000")},
        {{"config", "set", "Custom", "Plain", "12"}, "Custom", "Plain", RegValue::String("12")},
        {{"config", "set", "Custom", "Forced", "12", "--dword"},
         "Custom",
         "Forced",
         RegValue::Dword(12)},
        {{"config", "set", "Custom", "Forced", "13"}, "Custom", "Forced", RegValue::Dword(13)},
        {{"config", "set", "General", "WRITELOG", "on", "--string"},
         "General",
         "WRITELOG",
         RegValue::String("on")},
        {{"config", "set", "General", "Key", "S E R V I C E"},
         "General",
         "Key",
         RegValue::String("S E R V I C E")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Run(row.args), "") << row.args[3];
        EXPECT_EQ(Stored(row.section, row.entry), row.stored) << row.args[3];
    }
}

TEST_F(ConfigCommandTest, BadInputIsRefusedAndWritesNothing) {
    const std::vector<std::vector<std::string>> rows = {
        {"config", "set", "General", "WRITELOG", "yes"},
        {"config", "set", "General", "WRITELOG", "0x100000000"},
        {"config", "set", "General", "WRITELOG", "-2147483649"},
        {"config", "set", "Custom", "X", "1x", "--dword"},
        {"config", "set", "Custom", "X", "1", "--dword", "--string"},
        {"config", "set", "General", "WRITELOG"},
        {"config", "get", "General"},
        {"config"},
    };
    for (const auto& row : rows) {
        EXPECT_NE(ExitCode(row), 0) << row.size();
        EXPECT_NE(ExitCode(row), 5);
    }
    EXPECT_FALSE(Stored("General", "WRITELOG"));
    EXPECT_FALSE(Stored("Custom", "X"));
}

TEST_F(ConfigCommandTest, GetPrintsValuesAndDefaults) {
    Run({"config", "set", "Scanner", "Scan Length", "-2"});
    Run({"config", "set", "Restore", "InitalDir", "/home/scans"});
    EXPECT_EQ(Run({"config", "get", "Scanner", "Scan Length"}), "-2\n");
    EXPECT_EQ(Run({"config", "get", "restore", "initaldir"}), "/home/scans\n");
    EXPECT_EQ(Run({"config", "get", "Scanner", "GainTarget1"}), "3904\n");
    EXPECT_EQ(Run({"config", "get", "DumpDialog", "Start Address"}), "\n");
    EXPECT_EQ(ExitCode({"config", "get", "Scanner", "NoSuchEntry"}), 5);
}

TEST_F(ConfigCommandTest, ListShowsSectionsAndEntries) {
    Run({"config", "set", "General", "WRITELOG", "1"});
    Run({"config", "set", "Scanner", "Log File", "scan.log"});
    platform::Registry().SetValue(platform::Hive::CurrentUser, ProfileKey("Scanner"), "Blob",
                                  RegValue::Raw(platform::kRegBinary, {1, 2}));
    EXPECT_EQ(Run({"config", "list", "Scanner"}),
              "Log File=scan.log\nBlob=(type 3, not a string)\n");
    EXPECT_EQ(
        Run({"config", "list"}),
        "[General]\nWRITELOG=1\n\n[Scanner]\nLog File=scan.log\nBlob=(type 3, not a string)\n\n");
    const auto json = nlohmann::json::parse(Run({"config", "list", "--json"}));
    EXPECT_EQ(json["General"]["WRITELOG"], 1);
    EXPECT_EQ(json["Scanner"]["Log File"], "scan.log");
    EXPECT_TRUE(json["Scanner"]["Blob"].is_null());
    EXPECT_NE(ExitCode({"config", "list", "Nowhere"}), 0);
}

TEST_F(ConfigCommandTest, UnwritableSettingsGiveTheFileErrorCode) {
    std::ofstream(registry / "file") << "x";
    setenv("M500_REGISTRY_DIR", (registry / "file" / "sub").c_str(), 1);
    EXPECT_EQ(ExitCode({"config", "set", "General", "WRITELOG", "1"}), 5);
}

} // namespace
