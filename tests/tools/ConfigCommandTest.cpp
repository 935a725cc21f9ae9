/*
 * These tests run the config subcommand inside the test process, with no separate program. Run
 * builds a fresh CLI app holding only that command, parses the words and returns what was printed
 * on stdout. ExitCode turns a thrown CLI::Error into its exit code. Stored reads a value back
 * through QueryProfileValue. The fixture points M500_REGISTRY_DIR at a temporary folder, so each
 * test starts from an empty registry and sees only its own writes.
 */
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
        // A new app for each call, so options parsed by one call never carry over into the next.
        CLI::App app("m500ctl");
        tools::AddConfigCommand(app);
        // CLI11 treats argv[0] as the program name and skips it, so the name is put first.
        args.insert(args.begin(), "m500ctl");
        // The pointers refer into args, which this function owns by value, so they stay valid for
        // the whole parse.
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        // Stdout is captured so that Run can return what the command printed.
        testing::internal::CaptureStdout();
        try {
            app.parse(static_cast<int>(argv.size()), argv.data());
        } catch (...) {
            // The capture is ended before the exception is rethrown, so stdout is restored even
            // when the parse fails.
            testing::internal::GetCapturedStdout();
            throw;
        }
        return testing::internal::GetCapturedStdout();
    }
    int ExitCode(std::vector<std::string> args) {
        try {
            Run(std::move(args));
        } catch (const CLI::Error& error) {
            // Usage errors and the command's own failures both arrive as CLI::Error. Any other
            // exception escapes and fails the test.
            return error.get_exit_code();
        }
        return 0;
    }
    std::optional<RegValue> Stored(const char* section, const char* entry) {
        RegValue value;
        // A zero return means the entry exists and value was filled in. Anything else reads as not
        // stored.
        return QueryProfileValue(section, entry, value) == 0 ? std::optional(value) : std::nullopt;
    }

    testsupport::TempDir registry;
    // Declared after registry, so the temporary folder exists before the variable points at it.
    testsupport::ScopedEnv registryFolder{"M500_REGISTRY_DIR", registry.path().string()};
};

// The rows show how the stored type is chosen. Known numeric entries become DWORDs, and their
// names match in any case but are stored with the known spelling (offsettarget becomes
// OffsetTarget). "0x46" is stored as 70, and "-2" as 0xFFFFFFFE in two's complement. Known string
// entries such as Start Address stay strings even when the text is a number. Unknown entries are
// strings unless --dword is given. Once Forced holds a DWORD, a later set without a flag keeps
// that type. --string overrides a known numeric entry, and inner spaces are kept.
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
        // A successful set prints nothing. args[3], the entry name, labels any failure.
        EXPECT_EQ(Run(row.args), "") << row.args[3];
        EXPECT_EQ(Stored(row.section, row.entry), row.stored) << row.args[3];
    }
}

TEST_F(ConfigCommandTest, BadInputIsRefusedAndWritesNothing) {
    // The rows are: a word for a numeric entry, values above 32 bits and below the int32 minimum,
    // trailing text with --dword, both type flags at once, a missing value, control characters in
    // an entry or section name, get without an entry, and config alone.
    const std::vector<std::vector<std::string>> rows = {
        {"config", "set", "General", "WRITELOG", "yes"},
        {"config", "set", "General", "WRITELOG", "0x100000000"},
        {"config", "set", "General", "WRITELOG", "-2147483649"},
        {"config", "set", "Custom", "X", "1x", "--dword"},
        {"config", "set", "Custom", "X", "1", "--dword", "--string"},
        {"config", "set", "General", "WRITELOG"},
        {"config", "set", "General", "WRITE\nLOG", "1"},
        {"config", "set", "Gen\reral", "X", "1"},
        {"config", "get", "General"},
        {"config"},
    };
    for (const auto& row : rows) {
        // Each must fail with a nonzero code that is not 5, the code used when the settings file
        // cannot be written.
        EXPECT_NE(ExitCode(row), 0) << row.size();
        EXPECT_NE(ExitCode(row), 5);
    }
    // Nothing from the refused rows reached the registry.
    EXPECT_FALSE(Stored("General", "WRITELOG"));
    EXPECT_FALSE(Stored("Custom", "X"));
}

TEST_F(ConfigCommandTest, GetPrintsValuesAndDefaults) {
    Run({"config", "set", "Scanner", "Scan Length", "-2"});
    Run({"config", "set", "Restore", "InitalDir", "/home/scans"});
    // A stored 0xFFFFFFFE prints as signed -2. Section and entry names match in any case, and
    // unset entries print their defaults: 3904 for GainTarget1, and an empty line for a string
    // entry whose default is empty.
    EXPECT_EQ(Run({"config", "get", "Scanner", "Scan Length"}), "-2\n");
    EXPECT_EQ(Run({"config", "get", "restore", "initaldir"}), "/home/scans\n");
    EXPECT_EQ(Run({"config", "get", "Scanner", "GainTarget1"}), "3904\n");
    EXPECT_EQ(Run({"config", "get", "DumpDialog", "Start Address"}), "\n");
    // An entry nobody knows is a usage error, not a file error.
    EXPECT_NE(ExitCode({"config", "get", "Scanner", "NoSuchEntry"}), 0);
    EXPECT_NE(ExitCode({"config", "get", "Scanner", "NoSuchEntry"}), 5);
}

// The temporary registry is empty, so this is the fresh-install case. Every known entry appears
// with its default and "(default, not set)".
TEST_F(ConfigCommandTest, ListShowsEveryKnownSettingWithItsDefaultAlsoOnAFreshInstall) {
    EXPECT_EQ(Run({"config", "list", "Firm Load"}),
              "AutoReset=0  (default, not set)\nLastFile=  (default, not set)\n");
    const std::string all = Run({"config", "list"});
    // rfind with position 0 tests for a prefix: the listing must start with [General] and its two
    // entries, followed by [Scanner].
    EXPECT_EQ(all.rfind("[General]\nWRITELOG=0  (default, not set)\nKey=  (default, not set)\n\n"
                        "[Scanner]\n",
                        0),
              0u)
        << all;
    EXPECT_NE(all.find("\n[AD Converter Monitor]\nChata Count=1  (default, not set)\n"),
              std::string::npos);
}

TEST_F(ConfigCommandTest, ListShowsStoredValuesBesideTheDefaults) {
    Run({"config", "set", "General", "WRITELOG", "1"});
    Run({"config", "set", "firm load", "lastfile", "main.s"});
    // The binary value is written straight through platform::Registry, because config set only
    // stores strings and DWORDs.
    platform::Registry().SetValue(platform::Hive::CurrentUser, ProfileKey("Firm Load"), "Blob",
                                  RegValue::Raw(platform::kRegBinary, {1, 2}));
    Run({"config", "set", "Custom", "Plain", "x"});
    // A stored value is shown with its default beside it, a string default in quotes. A value of a
    // type that is not a string shows only its type number.
    EXPECT_EQ(Run({"config", "list", "firm load"}),
              "AutoReset=0  (default, not set)\nLastFile=main.s  (default \"\")\n"
              "Blob=(type 3, not a string)\n");
    const std::string all = Run({"config", "list"});
    EXPECT_NE(all.find("[General]\nWRITELOG=1  (default 0)\n"), std::string::npos) << all;
    // An entry that has no known default prints without any "(default" note.
    EXPECT_NE(all.find("\n[Custom]\nPlain=x\n\n"), std::string::npos) << all;
    const auto json = nlohmann::json::parse(Run({"config", "list", "--json"}));
    // In JSON each entry has a value and a default. Value is null when the entry is unset or is
    // not a string, and default is null for entries the program does not know.
    EXPECT_EQ(json["General"]["WRITELOG"], (nlohmann::json{{"value", 1}, {"default", 0}}));
    EXPECT_EQ(json["General"]["Key"], (nlohmann::json{{"value", nullptr}, {"default", ""}}));
    EXPECT_EQ(json["Firm Load"]["LastFile"]["value"], "main.s");
    EXPECT_TRUE(json["Firm Load"]["Blob"]["value"].is_null());
    EXPECT_EQ(json["Custom"]["Plain"], (nlohmann::json{{"value", "x"}, {"default", nullptr}}));
    // An unknown section is a usage error, not a file error.
    EXPECT_NE(ExitCode({"config", "list", "Nowhere"}), 0);
    EXPECT_NE(ExitCode({"config", "list", "Nowhere"}), 5);
}

TEST_F(ConfigCommandTest, NumbersTakeEveryFormTheHelpNames) {
    const struct {
        const char* text;
        uint32_t stored;
    } rows[] = {{"80", 80},  {"0x50", 80},       {"50h", 80},
                {"50H", 80}, {"-1", 0xFFFFFFFF}, {"0xFFFFFFFF", 0xFFFFFFFF}};
    for (const auto& row : rows) {
        EXPECT_EQ(Run({"config", "set", "General", "WRITELOG", row.text}), "") << row.text;
        EXPECT_EQ(Stored("General", "WRITELOG"), RegValue::Dword(row.stored)) << row.text;
    }
}

TEST_F(ConfigCommandTest, UnwritableSettingsGiveTheFileErrorCode) {
    // A plain file now sits where the registry folder's parent would be, so "file/sub" can never
    // be created and every write must fail.
    std::ofstream(registry / "file") << "x";
    // This setenv replaces the value the fixture set, for the rest of this test.
    setenv("M500_REGISTRY_DIR", (registry / "file" / "sub").c_str(), 1);
    EXPECT_EQ(ExitCode({"config", "set", "General", "WRITELOG", "1"}), 5);
}

} // namespace
