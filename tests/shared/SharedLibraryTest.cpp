/*
 * Checks ReadMachineString, the search LoadSharedLibrary makes for a library, and the platform
 * checks IsWindows2000 and IsNtPlatform. Each fixture points the registry and the program files
 * and common files folders at environment-named places under a temporary folder, so none of them
 * exists until a test writes it. Place copies the probe library into that folder, SetMachine
 * writes machine-wide registry values, and LoadedFrom reports where a loaded library came from.
 */
#include "shared/SharedLibrary.h"

#include "platform/Registry.h"
#include "shared/WindowsVersion.h"
#include "platform/OsVersion.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <array>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

using platform::Hive;
using platform::RegValue;

// Each test: an empty registry and empty program and common files folders of its own.
class SharedLibraryTest : public ::testing::Test {
protected:
    // Puts a copy of the probe library at `relative` below the test folder.
    std::string Place(const std::string& relative) {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file(PROBE_MODULE, path,
                                   std::filesystem::copy_options::overwrite_existing);
        return path.string();
    }
    void SetMachine(std::string_view key, std::string_view name, const RegValue& value) {
        ASSERT_EQ(platform::Registry().SetValue(Hive::LocalMachine, key, name, value), 0);
    }
    // Gives "nothing" for no library, and "?" when the module's file name cannot be read into the
    // 1024-byte buffer.
    static std::string LoadedFrom(const std::unique_ptr<CLibrary>& library) {
        if (!library) {
            return "nothing";
        }
        std::array<char, 1024> name{};
        return library->GetModuleFileName(name) ? std::string(name.data()) : "?";
    }

    testsupport::TempDir root;
    testsupport::ScopedEnv registryFolder{"M500_REGISTRY_DIR", (root / "registry").string()};
    testsupport::ScopedEnv programFiles{"M500_PROGRAM_FILES_DIR", (root / "programs").string()};
    testsupport::ScopedEnv commonFiles{"M500_COMMON_FILES_DIR", (root / "common").string()};
};

// The return codes traced here: 3 when the key is missing (the key is then created), 2 for a
// missing value, 0 on success, -1 for a value that is not a plain string, 234 for a string too
// long and 5 when the key cannot be created. The first three failures leave value as it was.
TEST_F(SharedLibraryTest, ReadMachineStringAnswers) {
    std::string value = "unchanged";
    EXPECT_EQ(ReadMachineString(kSharedFilesKey, "Probe.dll", value), 3);
    EXPECT_TRUE(platform::Registry().KeyExists(Hive::LocalMachine, kSharedFilesKey));
    EXPECT_EQ(ReadMachineString(kSharedFilesKey, "Probe.dll", value), 2);
    EXPECT_EQ(ReadMachineString(kSharedFilesKey, std::nullopt, value), 2);

    SetMachine(kSharedFilesKey, "Probe.dll", RegValue::String("/opt/x/Probe.dll"));
    SetMachine(kSharedFilesKey, "", RegValue::String("/opt/shared"));
    SetMachine(kSharedFilesKey, "Expand", RegValue::String("/opt", platform::kRegExpandSz));
    SetMachine(kSharedFilesKey, "Number", RegValue::Dword(1));
    SetMachine(kSharedFilesKey, "Longest", RegValue::String(std::string(259, 'a')));
    SetMachine(kSharedFilesKey, "TooLong", RegValue::String(std::string(260, 'a')));
    EXPECT_EQ(value, "unchanged");
    // Value names match without regard to case.
    EXPECT_EQ(ReadMachineString(kSharedFilesKey, "probe.DLL", value), 0);
    EXPECT_EQ(value, "/opt/x/Probe.dll");
    // Passing no name reads the key's unnamed default value.
    EXPECT_EQ(ReadMachineString(kSharedFilesKey, std::nullopt, value), 0);
    EXPECT_EQ(value, "/opt/shared");
    EXPECT_EQ(ReadMachineString(kSharedFilesKey, "Expand", value), -1);
    EXPECT_EQ(ReadMachineString(kSharedFilesKey, "Number", value), -1);
    EXPECT_EQ(ReadMachineString(kSharedFilesKey, "Longest", value), 0);
    EXPECT_EQ(ReadMachineString(kSharedFilesKey, "TooLong", value), 234);

    // A key that cannot be created gives the platform's error.
    std::ofstream(root / "file") << "x";
    // Pointing the registry folder below a plain file makes the key impossible to create.
    setenv("M500_REGISTRY_DIR", (root / "file" / "sub").c_str(), 1);
    EXPECT_EQ(ReadMachineString(kSharedFilesKey, "Probe.dll", value), 5);
}

// The rows follow the search from its first step to its last: the key's own value naming the
// library, the folder in the key's default value, Shared Files below the shell's program files
// folder, the same below ProgramFilesDir, the folder one level up from Shared Files below the
// shell's common files folder, and the same below CommonFilesDir. Most rows also place a copy
// where a later step would find it, so the expected path shows that the earlier step wins.
TEST_F(SharedLibraryTest, SearchOrder) {
    const std::string programs = (root / "programs").string();
    const struct {
        const char* what;
        std::function<void()> setUp;
        std::string expected; // relative to the test folder, or "nothing"
    } rows[] = {
        {"own value in Shared Files",
         [&] {
             SetMachine(kSharedFilesKey, "Probe.dll", RegValue::String(Place("own/Probe.dll")));
             Place("shared/Probe.dll");
             SetMachine(kSharedFilesKey, "", RegValue::String((root / "shared").string()));
             Place("programs/Kelvo Electronics/Shared Files/Probe.dll");
         },
         "own/Probe.dll"},
        {"own value of another type is ignored",
         [&] {
             // An expandable string does not count as the library's own value, so the search falls
             // through to the default value's folder.
             SetMachine(kSharedFilesKey, "Probe.dll",
                        RegValue::String(Place("own/Probe.dll"), platform::kRegExpandSz));
             Place("shared/Probe.dll");
             SetMachine(kSharedFilesKey, "", RegValue::String((root / "shared").string()));
         },
         "shared/Probe.dll"},
        {"own value naming a missing file",
         [&] {
             // A value naming a file that does not exist is passed over in the same way.
             SetMachine(kSharedFilesKey, "Probe.dll", RegValue::String("/no/such/Probe.dll"));
             Place("shared/Probe.dll");
             SetMachine(kSharedFilesKey, "", RegValue::String((root / "shared").string()));
         },
         "shared/Probe.dll"},
        {"own value too long for the buffer",
         [&] {
             // A path longer than the read buffer is skipped too; with no default value set, the
             // search reaches the program files folder.
             SetMachine(kSharedFilesKey, "Probe.dll",
                        RegValue::String("/" + std::string(300, 'x') + "/Probe.dll"));
             Place("programs/Kelvo Electronics/Shared Files/Probe.dll");
         },
         "programs/Kelvo Electronics/Shared Files/Probe.dll"},
        {"program files folder of the shell",
         [&] {
             Place("programs/Kelvo Electronics/Shared Files/Probe.dll");
             Place("common/Kelvo Electronics/Probe.dll");
         },
         "programs/Kelvo Electronics/Shared Files/Probe.dll"},
        {"ProgramFilesDir when the shell's folder has none",
         [&] {
             Place("regprograms/Kelvo Electronics/Shared Files/Probe.dll");
             SetMachine(kCurrentVersionKey, "ProgramFilesDir",
                        RegValue::String((root / "regprograms").string()));
             Place("common/Kelvo Electronics/Probe.dll");
         },
         "regprograms/Kelvo Electronics/Shared Files/Probe.dll"},
        {"common files folder of the shell, directly below Kelvo Electronics",
         [&] {
             // The copy in Shared Files below common files is not the one taken; the copy one
             // level up wins.
             Place("common/Kelvo Electronics/Shared Files/Probe.dll");
             Place("common/Kelvo Electronics/Probe.dll");
         },
         "common/Kelvo Electronics/Probe.dll"},
        {"CommonFilesDir",
         [&] {
             Place("regcommon/Kelvo Electronics/Probe.dll");
             SetMachine(kCurrentVersionKey, "CommonFilesDir",
                        RegValue::String((root / "regcommon").string()));
         },
         "regcommon/Kelvo Electronics/Probe.dll"},
    };
    // Only the registry and the programs and common folders are reset. Copies under own, shared
    // and the reg folders stay on disk from earlier rows, but no registry value points to them in
    // later rows.
    for (const auto& row : rows) {
        testsupport::TempDir registry;
        setenv("M500_REGISTRY_DIR", registry.path().c_str(), 1);
        std::filesystem::remove_all(root / "programs");
        std::filesystem::remove_all(root / "common");
        row.setUp();
        const auto library = LoadSharedLibrary("Probe.dll");
        const std::string expected =
            row.expected == "nothing" ? row.expected : (root / row.expected).string();
        EXPECT_EQ(LoadedFrom(library), expected) << row.what;
    }
}

// The search creates the Shared Files key when it is missing, leaves the key without values, and
// still finds the library in the program files folder.
TEST_F(SharedLibraryTest, MissingSharedFilesKeyIsCreatedAndTheSearchGoesOn) {
    Place("programs/Kelvo Electronics/Shared Files/Probe.dll");
    EXPECT_FALSE(platform::Registry().KeyExists(Hive::LocalMachine, kSharedFilesKey));
    const auto library = LoadSharedLibrary("Probe.dll");
    EXPECT_EQ(LoadedFrom(library),
              (root / "programs/Kelvo Electronics/Shared Files/Probe.dll").string());
    EXPECT_TRUE(platform::Registry().KeyExists(Hive::LocalMachine, kSharedFilesKey));
    EXPECT_TRUE(platform::Registry().Values(Hive::LocalMachine, kSharedFilesKey).empty());
}

// A name that contains a path is loaded from that path alone; when that path is missing, the
// registry value and the program files copy are not used.
TEST_F(SharedLibraryTest, NameWithAPathIsLoadedAsGivenAndNothingElse) {
    SetMachine(kSharedFilesKey, "Probe.dll", RegValue::String(Place("own/Probe.dll")));
    Place("programs/Kelvo Electronics/Shared Files/Probe.dll");
    EXPECT_EQ(LoadedFrom(LoadSharedLibrary((root / "elsewhere/Probe.dll").string())), "nothing");
    const std::string direct = Place("direct/Probe.dll");
    EXPECT_EQ(LoadedFrom(LoadSharedLibrary(direct)), direct);
}

TEST_F(SharedLibraryTest, LibraryFoundNowhereGivesNothing) {
    EXPECT_EQ(LoadedFrom(LoadSharedLibrary("Absent.dll")), "nothing");
}

TEST_F(SharedLibraryTest, BareNameIsLastSearchedTheSystemsWay) {
    // Nothing in the registry or the folders: the system's own search finds its C math library.
    const auto library = LoadSharedLibrary("libm.so.6");
    ASSERT_TRUE(library);
    EXPECT_NE(LoadedFrom(library).find("libm.so.6"), std::string::npos);
    EXPECT_NE(library->GetProcAddress("cos"), nullptr);
}

// IsWindows2000 holds only for version 5.0 with the fourth field 2, and IsNtPlatform holds for
// fourth field 2 at any version. A failed query makes both false.
TEST(WindowsVersion, FollowsTheVersionQuery) {
    const struct {
        const char* what;
        std::optional<platform::OsVersionInfo> answer;
        bool windows2000;
        bool nt;
    } rows[] = {
        {"Windows 2000", platform::OsVersionInfo{5, 0, 2195, 2, {}}, true, true},
        {"Windows XP", platform::OsVersionInfo{5, 1, 2600, 2, {}}, false, true},
        {"later NT", platform::OsVersionInfo{6, 0, 0, 2, {}}, false, true},
        {"consumer platform 5.0", platform::OsVersionInfo{5, 0, 0, 1, {}}, false, false},
        {"query fails", std::nullopt, false, false},
    };
    for (const auto& row : rows) {
        platform::SetOsVersionAnswer(row.answer);
        EXPECT_EQ(IsWindows2000(), row.windows2000) << row.what;
        EXPECT_EQ(IsNtPlatform(), row.nt) << row.what;
    }
    // With the answer reset, the checks expect not Windows 2000 but an NT platform.
    platform::ResetOsVersionAnswer();
    EXPECT_FALSE(IsWindows2000());
    EXPECT_TRUE(IsNtPlatform());
}

} // namespace
