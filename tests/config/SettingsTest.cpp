/*
 * Tests the settings layer: numbers and strings stored in a registry folder, archive objects that
 * remember the value they were loaded with and write back only on a change, the settings file
 * found beside the program or copied per user from an installed folder, INI reads, and the
 * program's own path and version details. Registry tests point the registry-folder environment
 * variable at a fresh temporary folder, so each one starts with nothing stored. File tests
 * override the program path with SetProgramPathForTesting and clear that override in TearDown, so
 * later tests see the real path again.
 */
#include "config/Archive.h"
#include "config/IniFile.h"
#include "config/ModulePath.h"
#include "config/RegistrySettings.h"

#include "platform/Profile.h"
#include "platform/ProgramPath.h"
#include "platform/Registry.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <gtest/gtest.h>

namespace {

// Every test gets an empty registry of its own.
class SettingsTest : public ::testing::Test {
protected:
    // Returns the stored value only when the profile query reports status 0, so a test can tell an
    // entry that was never written from one that holds a default-looking value.
    std::optional<platform::RegValue> Stored(const char* section, const char* entry) {
        platform::RegValue value;
        return QueryProfileValue(section, entry, value) == 0 ? std::optional(value) : std::nullopt;
    }

    // Declared before the environment override below, so the folder already exists when the
    // override is built from its path.
    testsupport::TempDir registry;
    testsupport::ScopedEnv registryFolder{"M500_REGISTRY_DIR", registry.path().string()};
};

// WriteProfileLong stores under the current user's hive, below the tool's key, one subkey per
// section; reading it back through the lower-level registry checks both that path and that a long
// is kept as a DWORD.
TEST_F(SettingsTest, ValuesLiveBelowTheToolsKey) {
    ASSERT_TRUE(WriteProfileLong("Scanner", "OffsetTarget", 70));
    platform::RegValue value;
    ASSERT_EQ(platform::Registry().QueryValue(
                  platform::Hive::CurrentUser,
                  "Software\\Kelvo Electronics Inc.\\Corvane-ServiceTool\\M500 Tool\\Scanner",
                  "OffsetTarget", value),
              0);
    EXPECT_EQ(value, platform::RegValue::Dword(70));
}

TEST_F(SettingsTest, RoundTripOfBothTypes) {
    // A negative number and a non-ASCII path must both survive the round trip unchanged.
    ASSERT_TRUE(WriteProfileLong("Scanner", "Negative", -3));
    ASSERT_TRUE(WriteProfileString("Restore", "InitalDir", "/home/scans/Grüße"));
    EXPECT_EQ(GetProfileLong("Scanner", "Negative", 0), -3);
    EXPECT_EQ(GetProfileString("Restore", "InitalDir", ""), "/home/scans/Grüße");
    // Absent entries and entries of the other type give the default.
    EXPECT_EQ(GetProfileLong("Scanner", "Absent", 42), 42);
    // Reading a string entry as a long, or a long entry as a string, gives the default and never
    // converts the stored text or number.
    EXPECT_EQ(GetProfileLong("Restore", "InitalDir", 7), 7);
    EXPECT_EQ(GetProfileString("Scanner", "Negative", "dflt"), "dflt");
}

// The type codes are 0 for the base, 1 for long and 2 for string. Modification is judged against
// the loaded value, not by counting assignments, so changing the text and then setting it back to
// the loaded "abc" clears the flag.
TEST_F(SettingsTest, ArchiveTypeCodesAndModification) {
    CZyrArchive base;
    CZyrArchiveLong number;
    CZyrArchiveString text;
    EXPECT_EQ(base.GetType(), 0);
    EXPECT_FALSE(base.IsModified());
    EXPECT_EQ(number.GetType(), 1);
    EXPECT_EQ(text.GetType(), 2);
    EXPECT_EQ(LoadProfileString(text, "FactoryQAMode", "Selected Application", "abc"), "abc");
    text.value = "ABC";
    EXPECT_TRUE(text.IsModified());
    text.value = "abc";
    EXPECT_FALSE(text.IsModified());
}

// Nothing is stored, so loading gives the default 5 and records section, entry and that loaded
// value; saving while value still equals it writes nothing.
TEST_F(SettingsTest, SavesOnlyModifiedSettings) {
    CZyrArchiveLong setting;
    EXPECT_EQ(LoadProfileLong(setting, "DumpDialog", "Dump Memory Size", 5), 5);
    EXPECT_EQ(setting.Section(), "DumpDialog");
    EXPECT_EQ(setting.Entry(), "Dump Memory Size");
    EXPECT_EQ(setting.LoadedValue(), 5);
    ASSERT_TRUE(SaveProfileLong(setting));
    EXPECT_FALSE(Stored("DumpDialog", "Dump Memory Size")) << "unchanged value was written";

    // A successful save of 6 makes 6 the new baseline for later saves.
    setting.value = 6;
    ASSERT_TRUE(SaveProfileLong(setting));
    EXPECT_EQ(Stored("DumpDialog", "Dump Memory Size"), platform::RegValue::Dword(6));

    // Saved once: a second save without a change writes nothing (the 9 written meanwhile stays).
    ASSERT_TRUE(WriteProfileLong("DumpDialog", "Dump Memory Size", 9));
    ASSERT_TRUE(SaveProfileLong(setting));
    EXPECT_EQ(Stored("DumpDialog", "Dump Memory Size"), platform::RegValue::Dword(9));
}

// The comparison is against the value last saved, not the one first loaded: after saving 6,
// changing back to 5 is a change, so the second save writes it. Without that rule 6 would stay
// stored.
TEST_F(SettingsTest, ValueChangedBackAfterASaveReachesTheRegistry) {
    CZyrArchiveLong number;
    LoadProfileLong(number, "Scanner", "Scan Length", 5);
    number.value = 6;
    ASSERT_TRUE(SaveProfileLong(number));
    number.value = 5;
    ASSERT_TRUE(SaveProfileLong(number));
    EXPECT_EQ(GetProfileLong("Scanner", "Scan Length", -1), 5);

    // The same holds for strings, down to an empty text over a non-empty one; the default "unset"
    // tells a stored empty string apart from an absent entry.
    CZyrArchiveString text;
    LoadProfileString(text, "DumpDialog", "Start Address", "");
    text.value = "0x4000";
    ASSERT_TRUE(SaveProfileString(text));
    text.value = "";
    ASSERT_TRUE(SaveProfileString(text));
    EXPECT_EQ(GetProfileString("DumpDialog", "Start Address", "unset"), "");
}

// Pointing the registry folder below a plain file makes the write fail, because no folder can be
// made there. A failed save must not move the baseline, so the setting stays modified and the
// retry after the folder is restored stores 6.
TEST_F(SettingsTest, FailedWriteKeepsTheSettingModified) {
    CZyrArchiveLong number;
    LoadProfileLong(number, "Scanner", "Scan Length", 5);
    number.value = 6;
    std::ofstream(registry / "file") << "x";
    setenv("M500_REGISTRY_DIR", (registry / "file" / "sub").c_str(), 1);
    EXPECT_FALSE(SaveProfileLong(number));
    EXPECT_TRUE(number.IsModified());
    // Set back to this test's folder so that the retry writes where the read below looks.
    setenv("M500_REGISTRY_DIR", registry.path().c_str(), 1);
    ASSERT_TRUE(SaveProfileLong(number));
    EXPECT_EQ(GetProfileLong("Scanner", "Scan Length", -1), 6);
}

class IniFileTest : public ::testing::Test {
protected:
    // Clears the program-path override so that tests run later see the real program path again.
    void TearDown() override { platform::SetProgramPathForTesting({}); }
    testsupport::TempDir dir;
};

// The settings file sits in the program's folder and takes the program's name, with ".ini" in
// place of any ".EXE" or ".exe" ending.
TEST_F(IniFileTest, SettingsFileIsBesideTheProgram) {
    const struct {
        const char* program;
        const char* settings;
    } rows[] = {
        {"M500Tool", "M500Tool.ini"},
        {"M500Tool.EXE", "M500Tool.ini"},
        {"M500Tool.exe", "M500Tool.ini"},
    };
    for (const auto& row : rows) {
        platform::SetProgramPathForTesting(dir / row.program);
        EXPECT_EQ(SettingsFilePath(), (dir / row.settings).string()) << row.program;
    }
}

// An installed program has no settings file beside it: the user's copy of the installed file.
class InstalledSettingsTest : public IniFileTest {
protected:
    // Base and member initialisers run before this body, so dir exists and the environment already
    // points the installed-files folder at share and the config home at config. The body lays out
    // an installed tree: the program in bin, the installed settings in share, and no file beside
    // the program.
    InstalledSettingsTest() {
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::create_directories(dir / "share");
        std::ofstream(dir / "share/M500Tool.ini") << kInstalled;
        platform::SetProgramPathForTesting(dir / "bin/M500Tool");
    }
    // A file that cannot be opened reads as an empty string; the table test below relies on that
    // when the installed file has been removed.
    static std::string Contents(const std::filesystem::path& file) {
        std::ifstream in(file);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static constexpr const char* kInstalled = "[Feeder]\nWaitTime=2500\n";
    testsupport::ScopedEnv windows{"M500_WINDOWS_DIR", (dir / "share").c_str()};
    testsupport::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    const std::filesystem::path copy = dir / "config/kelvo/M500Tool.ini";
};

TEST_F(InstalledSettingsTest, FirstUseCopiesTheInstalledFileForTheUserAlone) {
    EXPECT_EQ(SettingsFilePath(), copy.string());
    EXPECT_EQ(Contents(copy), kInstalled);
    // Only the owner's read and write bits may be set on the copy; group and other get nothing.
    EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(ReadIniInt("Feeder", "WaitTime", 2000), 2500);

    // The user's changes are read from then on; the installed file is never touched again.
    std::ofstream(copy) << "[Feeder]\nWaitTime=3000\n";
    std::ofstream(dir / "share/M500Tool.ini") << "[Feeder]\nWaitTime=4000\n";
    EXPECT_EQ(ReadIniInt("Feeder", "WaitTime", 2000), 3000);

    // m500ctl finds the tool's file the same way.
    EXPECT_EQ(SettingsFilePathFor(dir / "bin/M500Tool"), copy.string());
}

// The rows show the order of choice: a file beside the program first; with no installed file, that
// same path beside the program; otherwise the user's copy, and the installed file itself when no
// copy can be made because config is a plain file or the copy's place already holds a link.
TEST_F(InstalledSettingsTest, WhereTheSettingsAreRead) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& dir)> prepare;
        const char* expected; // below dir
    } rows[] = {
        {"a file beside the program wins",
         [](const auto& d) { std::ofstream(d / "bin/M500Tool.ini") << "[Feeder]\n"; },
         "bin/M500Tool.ini"},
        {"no installed file: the path beside the program",
         [](const auto& d) { std::filesystem::remove(d / "share/M500Tool.ini"); },
         "bin/M500Tool.ini"},
        {"no place for a copy: the installed file, read only",
         [](const auto& d) { std::ofstream(d / "config") << "a file, not a folder"; },
         "share/M500Tool.ini"},
        {"a link in the copy's place is not written through",
         [](const auto& d) {
             // A dangling link in the copy's place. Writing the copy through it would create
             // elsewhere.ini, which the check after each row rules out.
             std::filesystem::create_directories(d / "config/kelvo");
             std::filesystem::create_symlink(d / "elsewhere.ini", d / "config/kelvo/M500Tool.ini");
         },
         "share/M500Tool.ini"},
    };
    // Each row gets its own temporary tree and its own environment overrides, so one row's
    // leftovers never reach the next.
    for (const auto& row : rows) {
        testsupport::TempDir other;
        std::filesystem::create_directories(other.path() / "bin");
        std::filesystem::create_directories(other.path() / "share");
        std::ofstream(other.path() / "share/M500Tool.ini") << kInstalled;
        testsupport::ScopedEnv windowsHere{"M500_WINDOWS_DIR", (other.path() / "share").c_str()};
        testsupport::ScopedEnv configHere{"XDG_CONFIG_HOME", (other.path() / "config").c_str()};
        platform::SetProgramPathForTesting(other.path() / "bin/M500Tool");
        // The row spoils the tree after the overrides and program path are set, and before the
        // first lookup, so that lookup sees the spoiled state.
        row.prepare(other.path());
        EXPECT_EQ(SettingsFilePath(), (other.path() / row.expected).string()) << row.name;
        EXPECT_FALSE(std::filesystem::exists(other.path() / "elsewhere.ini")) << row.name;
        // The installed file, when a row has not removed it, must still hold exactly its original
        // text.
        EXPECT_EQ(Contents(other.path() / "share/M500Tool.ini"),
                  std::filesystem::exists(other.path() / "share/M500Tool.ini") ? kInstalled : "")
            << row.name;
    }
}

// The buffer holds 8 chars, so the 13-char value is cut to 7 plus the terminator, giving
// "CRVLONG". A missing key copies the default "CRV". A zero-length span writes nothing, so the
// buffer keeps "CRV" from the call before.
TEST_F(IniFileTest, ReadsStringsIntoBuffersAndNumbers) {
    platform::SetProgramPathForTesting(dir / "M500Tool");
    std::ofstream(dir / "M500Tool.ini") << "[Serial Number]\nKX-M500=CRVLONGPREFIX\n"
                                           "[Feeder]\nWaitTime=2500\n";
    char buffer[8] = "unset";
    EXPECT_EQ(ReadIniString("Serial Number", "KX-M500", "CRV", buffer), 1);
    EXPECT_STREQ(buffer, "CRVLONG");
    EXPECT_EQ(ReadIniString("Serial Number", "KX-M300", "CRV", buffer), 1);
    EXPECT_STREQ(buffer, "CRV");
    EXPECT_EQ(ReadIniString("Serial Number", "KX-M500", "CRV", std::span<char>(buffer, 0)), 1);
    EXPECT_STREQ(buffer, "CRV");
    EXPECT_EQ(ReadIniInt("Feeder", "WaitTime", 2000), 2500);
    EXPECT_EQ(ReadIniInt("Feeder", "Missing", 2000), 2000);
    std::filesystem::remove(dir / "M500Tool.ini");
    // With no settings file at all, integer reads fall back to the default.
    EXPECT_EQ(ReadIniInt("Feeder", "WaitTime", 2000), 2000);
}

// Every key the tool reads must be in the settings file found for the built program, with this
// default text. Values are compared as strings, so "276.5" must match exactly.
TEST_F(IniFileTest, ShippedSettingsFileHoldsEveryKeyWithItsDefault) {
    platform::SetProgramPathForTesting(testsupport::BuildPath("bin/M500Tool"));
    const platform::Profile profile(SettingsFilePath());
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } rows[] = {
        {"CheckAnalog", "CheckTrial", "3"},
        {"CheckAnalog", "RegiMidAnalogMin", "0"},
        {"CheckAnalog", "RegiLeftAnalogMin", "0"},
        {"CheckAnalog", "RegiRightAnalogMin", "0"},
        {"CheckAnalog", "RegiMidAnalogMax", "255"},
        {"CheckAnalog", "RegiLeftAnalogMax", "255"},
        {"CheckAnalog", "RegiRightAnalogMax", "255"},
        {"CheckAnalog", "UssNoiseMin", "0"},
        {"CheckAnalog", "UssNoiseMax", "255"},
        {"Feeder", "WaitTime", "2000"},
        {"Serial Number", "KX-M500", "CRV"},
        {"ScaleAdjust", "MesurementLength", "276.5"},
        {"ScaleAdjust", "EdgeSearchType", "1"},
        {"ScaleAdjust", "EdgeSearchSlice", "50"},
        {"ScaleAdjust", "EdgeSearchStartLine", "30"},
        {"ScaleAdjust", "EdgeSearchEndLine", "50"},
        {"ScaleAdjust", "EdgeSearchSpanLine", "2"},
        {"Sensor Check", "WaitTime", "1000"},
        {"Sensor Check", "MonitoringTime", "500"},
        {"Sensor Check", "ChataCount", "5"},
        {"Sensor Check", "PspMotorLoopLimitTime", "10"},
        {"USS Check", "MonitoringTime", "2000"},
        {"USS Check", "ChataCount", "10"},
        {"USS Check", "NgMonitoringTime", "5000"},
        {"USS Check", "NgChataCount", "50"},
        {"USS Check", "Level.Min", "118"},
        {"USS Check", "Level.Max", "138"},
        {"USS Check", "Noise.Min", "0"},
        {"USS Check", "Noise.Max", "20"},
        {"Motor Check", "MonitoringTime", "100"},
        {"Motor Check", "ChataCount", "2"},
        {"Motor Check", "PspMotorLoopLimitTime", "10"},
        {"CMOS Check", "BlackLevel.Min", "0"},
        {"CMOS Check", "BlackLevel.Max", "960"},
        {"CMOS Check", "WhiteLevel.Min", "1280"},
        {"CMOS Check", "WhiteLevel.Max", "3680"},
        {"CMOS Check", "NGPixelsRateMax", "5"},
        {"Firmware Version Check", "WaitTime", "1000"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(profile.Find(row.section, row.key), row.value) << row.section << "/" << row.key;
    }
}

TEST(ModulePath, IsTheProgramAndCarriesTheVersion) {
    const std::string path = GetModulePath();
    // The module path must name the running executable, its folder must be that path's parent, and
    // the version text must match the build's. A path that cannot be read gives an empty version.
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
    EXPECT_EQ(GetModuleFolder(), std::filesystem::path(path).parent_path().string());
    EXPECT_EQ(GetFileVersionString(path), PROJECT_VERSION_TEXT);
    EXPECT_NE(GetLegalCopyrightString(path).find("Kelvo Electronics Inc."), std::string::npos);
    EXPECT_EQ(GetFileVersionString("/no/such/file"), "");
}

} // namespace
