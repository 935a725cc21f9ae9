/*
 * Tests the application core. The code word checks cover hashing, case-insensitive matching, the
 * limits on hashes and how settings-file lines are rewritten. Other checks cover the key file's
 * path and bounded reading, the order of role sources and what the log says of the role. Further
 * checks cover device mutex naming and reservation, arrival notices from the simulator, sensor
 * monitor LED settings and the exit of a bad command line. Fixture tests run on
 * apptest::ToolFixture, which provides the simulator, key, log and settings files.
 */
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

#include "app/CorvaneToolApp.h"
#include "app/DeviceMutex.h"
#include "app/KeyFile.h"
#include "app/MainCommands.h"
#include "app/RoleCodes.h"
#include "config/TraceLog.h"
#include "config/IniFile.h"
#include "platform/Profile.h"
#include "platform/DeviceArrival.h"
#include "platform/NamedMutex.h"
#include "platform/OsVersion.h"
#include "AppFixture.h"

namespace {

using apptest::TestWord;

// ---- code words ----

TEST(RoleCodesTest, MatchIgnoresCaseAndKeepsTheRoleOrder) {
    CRoleCodes codes;
    // Minimal strength keeps the hashing cheap enough for tests.
    codes.Add(RoleAdmin, HashRoleCode("alpha", HashStrength::Minimal));
    codes.Add(RoleService, HashRoleCode("Beta", HashStrength::Minimal));
    codes.Add(RoleService, HashRoleCode("gamma", HashStrength::Minimal));
    // The same word for two roles: the earlier role of the table wins.
    codes.Add(RoleFactory, HashRoleCode("shared", HashStrength::Minimal));
    codes.Add(RoleChecker, HashRoleCode("shared", HashStrength::Minimal));
    struct Row {
        const char* candidate;
        UserRole role;
    };
    for (const Row& row :
         {Row{"ALPHA", RoleAdmin}, Row{"beta", RoleService}, Row{"GaMmA", RoleService},
          Row{"shared", RoleFactory}, Row{"alph", RoleNone}, Row{"", RoleNone}}) {
        EXPECT_EQ(codes.Match(row.candidate), row.role) << row.candidate;
    }
}

TEST(RoleCodesTest, HashIsSaltedAndHoldsNoWord) {
    const std::string first = HashRoleCode("codeword", HashStrength::Minimal);
    const std::string second = HashRoleCode("codeword", HashStrength::Minimal);
    // Each hash carries its own salt, so the same word never gives the same text twice.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(first.find("CODEWORD"), std::string::npos);
    // RoleCodeLine writes the role's name, '=' and then the hash.
    EXPECT_EQ(
        RoleCodeLine(RoleSensorMonitor, "x", HashStrength::Minimal).rfind("SensorMonitor=$", 0),
        0u);
}

TEST(RoleCodesTest, DeliveredCodeWordsWorkWithoutASettingsFileAndALineReplacesARole) {
    testsupport::TempDir dir;
    // The program path points into an empty folder, so no settings file exists and only the
    // delivered words apply.
    platform::SetProgramPathForTesting(dir / "M500Tool");
    const CRoleCodes delivered = CRoleCodes::FromSettingsFile();
    EXPECT_EQ(delivered.Match("plovin"), RoleService);
    EXPECT_EQ(delivered.Match("KAPLU"), RoleAdmin);

    // The section name is found in lower case too.
    std::ofstream(dir / "M500Tool.ini")
        << "[role codes]\n"
        << RoleCodeLine(RoleService, "own", HashStrength::Minimal) << "\n";
    const CRoleCodes replaced = CRoleCodes::FromSettingsFile();
    // The path is reset right after reading, so later tests see the real program path.
    platform::SetProgramPathForTesting({});
    EXPECT_EQ(replaced.Match("own"), RoleService);
    EXPECT_EQ(replaced.Match("PLOVIN"), RoleNone);
    // The line replaces only the words of its own role.
    EXPECT_EQ(replaced.Match("wimblet"), RoleFactory); // the other roles keep theirs
}

TEST(RoleCodesTest, OnlyTheFirstFewHashesOfALineAreTried) {
    testsupport::TempDir dir;
    platform::SetProgramPathForTesting(dir / "M500Tool");
    // The code words of hashes past the limit no longer select the role.
    std::string line = "Service=";
    // The loop runs from 0 through kMaxHashesPerRole, which makes one hash more than the limit;
    // only that last word is past it.
    for (size_t i = 0; i <= kMaxHashesPerRole; ++i) {
        line += HashRoleCode("word" + std::to_string(i), HashStrength::Minimal) + " ";
    }
    std::ofstream(dir / "M500Tool.ini") << "[Role Codes]\n" << line << "\n";
    const CRoleCodes codes = CRoleCodes::FromSettingsFile();
    platform::SetProgramPathForTesting({});
    EXPECT_EQ(codes.Match("word0"), RoleService);
    EXPECT_EQ(codes.Match("word" + std::to_string(kMaxHashesPerRole - 1)), RoleService);
    EXPECT_EQ(codes.Match("word" + std::to_string(kMaxHashesPerRole)), RoleNone);
}

TEST(RoleCodesTest, HashesAskingForTooMuchWorkAreRefused) {
    // All rows share this salt and hash part; only the parameters in front of it vary.
    const std::string salt = "$FThnWEoqA7+j9h+Eb7sOzQ$PnREAbl0wuvIBRhHaaNiXNX5Q2ygBMIdBKaJUTSl+9o";
    const struct {
        std::string hash;
        bool accepted;
    } rows[] = {
        {"$argon2id$v=19$m=65536,t=2,p=1" + salt, true},
        {"$argon2id$v=19$m=262144,t=8,p=1" + salt, true},
        {"$argon2id$v=19$m=1048576,t=2,p=1" + salt, false}, // a gigabyte
        {"$argon2id$v=19$m=65536,t=1000,p=1" + salt, false},
        {"$argon2i$v=19$m=4194304,t=3,p=1" + salt, false},
        {"$argon2id$v=19$m=65536,t=2,p=64" + salt, false},
    };
    for (const auto& row : rows) {
        CRoleCodes codes;
        // Add reports whether it took the hash, and a refused hash leaves the table empty. 64 and
        // 256 MiB are taken; 1 GiB of memory, 1000 passes, the argon2i variant and 64 lanes are
        // refused.
        EXPECT_EQ(codes.Add(RoleService, row.hash), row.accepted) << row.hash;
        EXPECT_EQ(codes.IsEmpty(), !row.accepted) << row.hash;
    }
}

TEST(RoleCodesTest, AWrittenLineReplacesEveryLineOfItsRole) {
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } rows[] = {
        {"empty file", "", "[Role Codes]\nAdmin=NEW\n"},
        {"no section", "[Feeder]\nWaitTime=2\n",
         "[Feeder]\nWaitTime=2\n\n[Role Codes]\nAdmin=NEW\n"},
        {"section without the role", "[Role Codes]\nService=S\n\n[Feeder]\nWaitTime=2\n",
         "[Role Codes]\nService=S\nAdmin=NEW\n\n[Feeder]\nWaitTime=2\n"},
        {"two lines of the role, any case",
         "[role codes]\nADMIN = A1\nService=S\n admin=A2\n;Admin=comment\n",
         "[role codes]\nAdmin=NEW\nService=S\n;Admin=comment\n"},
        {"the role in another section stays", "[Other]\nAdmin=X\n[Role Codes]\nAdmin=A\n",
         "[Other]\nAdmin=X\n[Role Codes]\nAdmin=NEW\n"},
        {"CR LF line ends", "[Role Codes]\r\nService=S\r\n",
         "[Role Codes]\r\nService=S\r\nAdmin=NEW\r\n"},
    };
    for (const auto& row : rows) {
        // A missing section is appended after a blank line. A role line goes at the end of its
        // section's entries. Old lines of the role, in any case and spacing, are removed, while
        // comments and other sections stay. CR LF ends are kept.
        EXPECT_EQ(WithRoleCodeLine(row.before, RoleAdmin, "Admin=NEW"), row.after) << row.name;
    }
}

// ---- key file ----

TEST(KeyFileTest, OnlyTheFileNameChanges) {
    struct Row {
        const char* program;
        const char* key;
    };
    for (const Row& row : {Row{"/opt/tool.exe.d/M500Tool", "/opt/tool.exe.d/M500Tool.KEY"},
                           Row{"/opt/A.EXE/M500Tool.exe", "/opt/A.EXE/M500Tool.KEY"},
                           Row{"/opt/bin/M500Tool.EXE", "/opt/bin/M500Tool.KEY"}}) {
        // Only the file name changes: dotted folder names stay as they are, and any case of the
        // extension is replaced.
        EXPECT_EQ(KeyFilePath(row.program), std::filesystem::path(row.key)) << row.program;
    }
}

TEST(KeyFileTest, ReadsTheFirstLineOfABoundedText) {
    testsupport::TempDir dir;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    };
    EXPECT_EQ(ReadKeyFile(write("crlf", "first\r\nsecond\n")), "first");
    EXPECT_EQ(ReadKeyFile(write("plain", "only")), "only");
    // An empty file gives an empty string, not nullopt.
    EXPECT_EQ(ReadKeyFile(write("empty", "")), "");
    const auto big = ReadKeyFile(write("big", std::string(100000, 'A')));
    ASSERT_TRUE(big);
    // A longer text is cut at kKeyFileReadLimit characters.
    EXPECT_EQ(big->size(), kKeyFileReadLimit);
    EXPECT_FALSE(ReadKeyFile(dir / "missing"));
    // A missing path and a folder both give nullopt.
    EXPECT_FALSE(ReadKeyFile(dir.path())) << "a folder is not a key file";
}

// ---- role determination ----

// Answers the password dialog from a list and counts the wrong-code messages.
class ScriptedWindows : public CAppWindows {
public:
    std::vector<std::optional<std::string>> passwords;
    int asked = 0;
    int wrongCodes = 0;
    // Each call counts as one ask. Past the end of the list the dialog counts as cancelled.
    std::optional<std::string> AskPassword() override {
        if (++asked > static_cast<int>(passwords.size())) {
            return std::nullopt; // Cancel
        }
        return passwords[asked - 1];
    }
    void ShowWrongCode() override { ++wrongCodes; }
    bool ConnectWithRescan(CScannerCorvane&, const std::vector<std::string>&) override {
        return false;
    }
    int WaitForDevice(CScannerCorvane&, const std::vector<std::string>&,
                      const std::vector<uint16_t>&) override {
        // No device ever connects, and the wait ends as "&End".
        return 2;
    }
    void ShowMessage(const std::string&, const std::string&) override {}
    int RunMainWindow() override { return 2; }
    int RunFactoryMode() override { return 2; }
    int RunCheckerWizard() override { return 2; }
};

class RoleTest : public apptest::ToolFixture {};

TEST_F(RoleTest, SourcesInOrder) {
    struct Row {
        const char* name;
        std::optional<std::string> keyFile;
        std::string registryKey;
        std::vector<std::optional<std::string>> passwords;
        UserRole role;
        int asked;
        int wrongCodes;
    };
    // The sources are tried in order: key file, registry key, then the password dialog. A wrong
    // word shows the wrong-code message and asks again, so a cancel after one wrong word gives
    // RoleNone after two asks.
    const std::vector<Row> rows = {
        {"key file in lower case", TestWord(RoleFactory), "", {}, RoleFactory, 0, 0},
        {"key file wins over registry",
         TestWord(RoleAdmin) + "\nrest",
         TestWord(RoleService),
         {},
         RoleAdmin,
         0,
         0},
        {"bad key file falls to registry",
         "nonsense",
         TestWord(RoleChecker),
         {},
         RoleChecker,
         0,
         0},
        {"registry alone", std::nullopt, TestWord(RoleSensorMonitor), {}, RoleSensorMonitor, 0, 0},
        {"wrong then right password",
         std::nullopt,
         "",
         {"wrong", TestWord(RoleService)},
         RoleService,
         2,
         1},
        {"cancelled password", std::nullopt, "", {"wrong"}, RoleNone, 2, 1},
    };
    for (const Row& row : rows) {
        // Every row starts without a key file. The registry key is written each time, so an empty
        // value clears the last row's.
        std::filesystem::remove(KeyFile());
        if (row.keyFile) {
            std::ofstream(KeyFile()) << *row.keyFile;
        }
        WriteProfileString("General", "Key", row.registryKey);
        CCorvaneToolApp app;
        ScriptedWindows windows;
        windows.passwords = row.passwords;
        EXPECT_EQ(app.DetermineUserRole(windows), row.role) << row.name;
        // The role found is also what GetUserRole reports afterwards.
        EXPECT_EQ(GetUserRole(), row.role) << row.name;
        EXPECT_EQ(windows.asked, row.asked) << row.name;
        EXPECT_EQ(windows.wrongCodes, row.wrongCodes) << row.name;
    }
}

TEST_F(RoleTest, LogNamesTheRoleNeverTheWord) {
    WriteProfileLong("General", "WRITELOG", 1);
    std::ofstream(KeyFile()) << TestWord(RoleFactory);
    CCorvaneToolApp app;
    ScriptedWindows windows; // no device: the loop ends at once
    // InitInstance returns false because no device connects and WaitForDevice returns 2.
    EXPECT_FALSE(app.InitInstance(windows));
    EXPECT_EQ(app.Role(), RoleFactory);
    std::ifstream in(LogFile());
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    SetLogFile("");
    // The role name in upper case, with a CR LF end, and the test word in neither case.
    EXPECT_NE(log.find("User = FACTORY\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("TEST-WORD"), std::string::npos);
    EXPECT_EQ(log.find("test-word"), std::string::npos);
}

// ---- device reservation ----

TEST(DeviceMutexTest, NamesFromTheOpenedDevice) {
    // The model is the device name's middle word; a name without one gives an empty model.
    EXPECT_EQ(ModelNameFromDevice("STI\\KELVO KX-M500 USB"), "KX-M500");
    EXPECT_EQ(ModelNameFromDevice("STI\\KELVO"), "");
    EXPECT_EQ(DeviceMutexName("KX-M500"), "ZYR_MUTEX_KX-M500-Kelvo KX-M500");
}

class ReservationTest : public apptest::ToolFixture {};

TEST_F(ReservationTest, ModelNameIsTheInquiryProductForBothAcceptedNames) {
    for (const char* name : {kAcceptedDeviceName, kAcceptedAspiName}) {
        CScannerCorvane scanner;
        // Both accepted names open the simulator, and the model comes from the inquiry product
        // either way.
        ASSERT_TRUE(scanner.ConnectWithNames({name})) << name;
        EXPECT_EQ(scanner.OpenedDeviceName(), name);
        EXPECT_EQ(ReservationModelName(scanner), "KX-M500") << name;
        scanner.Close();
    }
}

TEST(DeviceMutexTest, OnlyTheOldSystemReservesAndOneMutexIsKept) {
    const std::string name = DeviceMutexName("KX-M500");
    // On the current system reserving succeeds without holding a mutex.
    EXPECT_TRUE(ReserveDevice(name, "KX-M500", false));
    EXPECT_FALSE(HoldsDeviceMutex()) << "no reservation on this system";

    // An older system version is faked, and on it reservation creates and keeps the mutex.
    platform::SetOsVersionAnswer(
        platform::OsVersionInfo{5, 0, 2195, platform::kPlatformWin32Nt, ""});
    EXPECT_TRUE(ReserveDevice(name, "KX-M500", false));
    EXPECT_TRUE(HoldsDeviceMutex());
    // While one handle is held, a second creation is refused.
    EXPECT_FALSE(CreateDeviceMutex(name)) << "one handle at most";
    // With the last argument true, the reservation is released.
    EXPECT_TRUE(ReserveDevice(name, "KX-M500", true));
    EXPECT_FALSE(HoldsDeviceMutex());
    // The answer is reset so that later tests see the real version.
    platform::ResetOsVersionAnswer();

    // Another holder: not created, not kept.
    platform::NamedMutex other;
    ASSERT_EQ(other.Create("m500-test-held"), platform::NamedMutex::Result::Created);
    // When another object holds the name, nothing is created or kept, and releasing still reports
    // true.
    EXPECT_FALSE(CreateDeviceMutex("m500-test-held"));
    EXPECT_FALSE(HoldsDeviceMutex());
    EXPECT_TRUE(ReleaseDeviceMutex());
}

// ---- device arrival ----

class ArrivalTest : public apptest::ToolFixture {};

TEST_F(ArrivalTest, SimulatorPlugAndUnitChangeAreHeard) {
    std::mutex mutex;
    std::vector<platform::DeviceEvent> events;
    platform::DeviceArrival arrival([&](const platform::DeviceEvent& e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    });
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return events.size();
    };
    // Unplugging gives one removal, and plugging in again gives one arrival.
    simulator->SetPresent(false);
    ASSERT_TRUE(WaitUntil([&] { return count() == 1; }));
    simulator->SetPresent(true);
    ASSERT_TRUE(WaitUntil([&] { return count() == 2; }));
    // Another unit in one step: it leaves and the new one arrives.
    simulator->SetSerialNumber("KXM5-000002");
    ASSERT_TRUE(WaitUntil([&] { return count() == 4; }));
    using Kind = platform::DeviceEvent::Kind;
    std::lock_guard lock(mutex);
    EXPECT_EQ(events[0].kind, Kind::Removal);
    EXPECT_EQ(events[1].kind, Kind::Arrival);
    EXPECT_EQ(events[1].vendorId, 0x7C4B);
    EXPECT_EQ(events[1].productId, kScannerUsbProductId);
    // The name is USB, the vendor and product ids, then the serial number.
    EXPECT_EQ(events[1].name, "USB\\VID_7C4B&PID_1661\\KXM5-000001");
    EXPECT_EQ(events[2].kind, Kind::Removal);
    EXPECT_EQ(events[3].kind, Kind::Arrival);
    EXPECT_EQ(events[3].name, "USB\\VID_7C4B&PID_1661\\KXM5-000002");
}

// ---- main window commands on the simulator ----

class MainCommandsTest : public apptest::ToolFixture {};

TEST_F(MainCommandsTest, SensorMonitorLedsTakeOnlyValidSettings) {
    // The test is skipped while the simulator lacks the vendor commands.
    if (!SimulatorHasVendorCommands()) {
        GTEST_SKIP() << "the simulator does not answer the vendor commands yet";
    }
    // Only whole numbers from 0 to 8191 are taken, with spaces around them allowed. Values above
    // that range, negative values, non-numbers and absent keys leave the LED unchanged.
    AppendSettings("[SensorMonitor]\nFront.Red=100\nFront.Green=8192\nFront.Blue=12abc\n"
                   "Back.Red=-1\nBack.Green= 8191 \n");
    CScannerCorvane scanner;
    ASSERT_TRUE(scanner.ConnectWithNames({kAcceptedDeviceName}));
    tagSETTING before;
    scanner.ReadAnalogValues(&before);
    ApplySensorMonitorLeds(scanner);
    tagSETTING after;
    scanner.ReadAnalogValues(&after);
    const auto led = [](const tagSETTING& s, int side, int colour) {
        return s.led[kLedLive][side][colour];
    };
    EXPECT_EQ(led(after, kFront, kLedRed), 100);
    EXPECT_EQ(led(after, kFront, kLedGreen), led(before, kFront, kLedGreen)) << "above 8191";
    EXPECT_EQ(led(after, kFront, kLedBlue), led(before, kFront, kLedBlue)) << "not a number";
    EXPECT_EQ(led(after, kBack, kLedRed), led(before, kBack, kLedRed)) << "negative";
    EXPECT_EQ(led(after, kBack, kLedGreen), 8191);
    EXPECT_EQ(led(after, kBack, kLedBlue), led(before, kBack, kLedBlue)) << "absent";
}

// ---- command line ----

TEST(ToolCommandLineTest, ABadOptionEndsWithAUsageLineAndCodeOne) {
    // Each entry is a command line the tool refuses.
    for (const char* arguments : {"--bogus", "--role=admin", "--simulate --role=boss"}) {
        const std::string command =
            testsupport::BuildPath("bin/M500Tool").string() + " " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[512];
        // Output is read until the end; stderr is merged in by 2>&1.
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        const int status = pclose(pipe);
        // The tool must exit normally with code 1 and print a usage line that starts a new line.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << arguments << ": " << out;
        EXPECT_NE(out.find("\nUsage: M500Tool "), std::string::npos) << arguments << ": " << out;
    }
}

} // namespace
