/*
 * Tests Registry, which keeps keys and typed values in the registry editor's export text, one file
 * per hive inside a chosen folder. The checks cover round-trips of every value type, lookups that
 * ignore case, and reading hand-made or UTF-16 exports. They also check that two processes saving
 * at once merge rather than overwrite, and that a save killed midway leaves the old file. A
 * damaged file is set aside with a message, and a cut value is dropped with a single message. A
 * process opens the file again only after someone else changed it. The problem sink and open hook
 * are cleared when their test ends, and the replace hook is set only in a forked child.
 */
#include "platform/Registry.h"

#include "platform/Diagnostics.h"
#include "support/TempDir.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::Hive;
using platform::Registry;
using platform::RegValue;

// A deep key used by most tests; saving it makes every parent key appear in the file as well.
constexpr const char* kKey =
    "Software\\Kelvo Electronics Inc.\\Corvane-ServiceTool\\M500 Tool\\General";

std::string ReadFile(const std::filesystem::path& file) {
    // Binary mode, so CRLF line ends and byte-order marks compare as stored.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& file, const std::string& text) {
    // Replaces any file there with the text as given; used to plant hand-made hive files.
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::filesystem::path> FilesStartingWith(const std::filesystem::path& folder,
                                                     const std::string& prefix) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // rfind from position 0 can only match at the start, which makes this a prefix test.
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Each test gets its own temporary folder and a Registry rooted in it; dir is declared first, so
// it exists before registry is built.
class RegistryTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    Registry registry{dir.path()};
};

TEST_F(RegistryTest, ValuesOfEveryTypeSurviveAFreshRead) {
    const struct {
        const char* name;
        RegValue value;
    } rows[] = {
        {"positive dword", RegValue::Dword(10)},
        {"negative dword", RegValue::Dword(static_cast<uint32_t>(-5))},
        {"largest dword", RegValue::Dword(0xFFFFFFFF)},
        {"plain text", RegValue::String("C:\\Scans\\last.tif")},
        {"quotes", RegValue::String("say \"hi\" \\ bye")},
        {"empty text", RegValue::String("")},
        {"line ends", RegValue::String("two\r\nlines\ttab")},
        {"unicode", RegValue::String("Grüße 日本")},
        {"expandable", RegValue::String("%TEMP%\\x", platform::kRegExpandSz)},
        {"binary", RegValue::Raw(platform::kRegBinary, {0, 1, 0xfe, 0xff})},
        {"multi", RegValue::Raw(platform::kRegMultiSz, {'a', 0, 0, 0})},
        {"qword", RegValue::Raw(platform::kRegQword, {1, 2, 3, 4, 5, 6, 7, 8})},
    };
    for (const auto& row : rows) {
        // 0 is the success code throughout.
        ASSERT_EQ(registry.SetValue(Hive::CurrentUser, kKey, row.name, row.value), 0) << row.name;
    }
    // A second Registry on the same folder must return values equal to those written, type and
    // bytes included.
    Registry fresh(dir.path());
    for (const auto& row : rows) {
        RegValue read;
        ASSERT_EQ(fresh.QueryValue(Hive::CurrentUser, kKey, row.name, read), 0) << row.name;
        EXPECT_EQ(read, row.value) << row.name;
    }
    RegValue read;
    fresh.QueryValue(Hive::CurrentUser, kKey, "negative dword", read);
    // -5 was stored as the unsigned 32-bit pattern 0xFFFFFFFB; casting back gives -5.
    EXPECT_EQ(static_cast<int32_t>(read.Number()), -5);
}

TEST_F(RegistryTest, FileIsInTheEditorsExportFormat) {
    registry.SetValue(Hive::CurrentUser, kKey, "WRITELOG", RegValue::Dword(10));
    registry.SetValue(Hive::CurrentUser, kKey, "Key", RegValue::String("a\"b"));
    // An empty value name is the key's default value, written as @ in the file.
    registry.SetValue(Hive::CurrentUser, kKey, "", RegValue::String("default"));
    const std::string text = ReadFile(dir / "HKEY_CURRENT_USER.reg");
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u) << text;
    // 10 appears as eight lowercase hex digits, 0000000a, the inner quote is escaped with a
    // backslash, and every line ends in CRLF.
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Kelvo Electronics Inc.\\Corvane-ServiceTool"
                        "\\M500 Tool\\General]\r\n"
                        "\"WRITELOG\"=dword:0000000a\r\n"
                        "\"Key\"=\"a\\\"b\"\r\n"
                        "@=\"default\"\r\n"),
              std::string::npos)
        << text;
    // Every parent key is listed, as the editor lists them.
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software]\r\n"), std::string::npos);
    // No file is made for a hive that was never written.
    EXPECT_FALSE(std::filesystem::exists(dir / "HKEY_LOCAL_MACHINE.reg"));
}

TEST_F(RegistryTest, ReadsAnEditorExportWithCommentsAndWrappedHex) {
    // A UTF-8 byte-order mark, a blank line, a comment line and a hex list continued by a trailing
    // backslash must all be accepted, and the two hex lines join into one value.
    WriteFile(dir / "HKEY_LOCAL_MACHINE.reg",
              "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
              "; exported by hand\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvo Electronics Inc.\\Shared Files]\r\n"
              "\"Path\"=hex(2):25,00,54,00,\\\r\n"
              "  4d,00,50,00,25,00,00,00\r\n"
              "\"Count\"=dword:7FFFFFFF\r\n");
    RegValue value;
    // Key path and value name both match without regard to case.
    ASSERT_EQ(registry.QueryValue(Hive::LocalMachine,
                                  "software\\KELVO ELECTRONICS INC.\\shared files", "path", value),
              0);
    EXPECT_EQ(value.type, platform::kRegExpandSz);
    EXPECT_EQ(value.Text(), "%TMP%");
    ASSERT_EQ(registry.QueryValue(Hive::LocalMachine,
                                  "SOFTWARE\\Kelvo Electronics Inc.\\Shared Files", "Count", value),
              0);
    // Uppercase hex digits in a dword are read too.
    EXPECT_EQ(value.Number(), 0x7FFFFFFFu);
}

TEST_F(RegistryTest, ReadsTheEditorsUtf16Export) {
    const std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n"
                                u"[HKEY_CURRENT_USER\\Software\\Kelvo]\r\n"
                                u"\"Name\"=\"Grüße\"\r\n";
    // FF FE marks little-endian UTF-16, and the loop stores each code unit low byte first.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    WriteFile(dir / "HKEY_CURRENT_USER.reg", bytes);
    RegValue value;
    ASSERT_EQ(registry.QueryValue(Hive::CurrentUser, "Software\\Kelvo", "Name", value), 0);
    // The UTF-16 text reads back equal to the narrow literal.
    EXPECT_EQ(value.Text(), "Grüße");
}

TEST_F(RegistryTest, CreateKeyTellsWhetherTheKeyExisted) {
    bool created = false;
    // created reports whether this call made the key.
    ASSERT_EQ(registry.CreateKey(Hive::LocalMachine, "SOFTWARE\\A\\B", &created), 0);
    EXPECT_TRUE(created);
    // The same path in other case names the existing key.
    ASSERT_EQ(registry.CreateKey(Hive::LocalMachine, "software\\a\\b", &created), 0);
    EXPECT_FALSE(created);
    // A parent exists once a child does.
    ASSERT_EQ(registry.CreateKey(Hive::LocalMachine, "SOFTWARE\\A", &created), 0);
    EXPECT_FALSE(created);
    EXPECT_TRUE(registry.KeyExists(Hive::LocalMachine, "SOFTWARE\\A\\B"));
    EXPECT_FALSE(registry.KeyExists(Hive::CurrentUser, "SOFTWARE\\A\\B"));
    // The child keeps the spelling it was first made with, A rather than a.
    EXPECT_EQ(registry.SubKeys(Hive::LocalMachine, "SOFTWARE"), std::vector<std::string>{"A"});
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
    RegValue value;
    // Both a missing key and, once the key exists, a missing value give kErrorFileNotFound.
    EXPECT_EQ(registry.QueryValue(Hive::CurrentUser, kKey, "WRITELOG", value),
              platform::kErrorFileNotFound);
    registry.SetValue(Hive::CurrentUser, kKey, "Other", RegValue::Dword(1));
    EXPECT_EQ(registry.QueryValue(Hive::CurrentUser, kKey, "WRITELOG", value),
              platform::kErrorFileNotFound);
    EXPECT_EQ(registry.DeleteValue(Hive::CurrentUser, kKey, "Other"), 0);
    // Deleting again finds nothing to delete.
    EXPECT_EQ(registry.DeleteValue(Hive::CurrentUser, kKey, "Other"), platform::kErrorFileNotFound);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceKeepEachOthersValues) {
    // Each child writes 40 names of its own, so 80 values must survive if saves merge instead of
    // overwriting.
    constexpr int kWrites = 40;
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            // Each child uses its own Registry and leaves through _exit, which skips the exit
            // handlers and destructors copied from the parent; code 1 marks a failed write.
            Registry own(dir.path());
            for (int i = 0; i < kWrites; ++i) {
                const std::string name = std::string(child == 0 ? "A" : "B") + std::to_string(i);
                if (own.SetValue(Hive::CurrentUser, kKey, name, RegValue::Dword(i)) != 0) {
                    _exit(1);
                }
            }
            _exit(0);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Each child must end normally with code 0, meaning all of its writes succeeded.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto values = registry.Values(Hive::CurrentUser, kKey);
    // 2 × 40 = 80: no value was lost while the two children saved at once.
    EXPECT_EQ(values.size(), 2u * kWrites);
    for (const char* prefix : {"A", "B"}) {
        for (int i = 0; i < kWrites; ++i) {
            RegValue value;
            EXPECT_EQ(
                registry.QueryValue(Hive::CurrentUser, kKey, prefix + std::to_string(i), value), 0)
                << prefix << i;
        }
    }
}

TEST_F(RegistryTest, ProcessKilledInTheMiddleOfASaveLeavesTheOldFile) {
    ASSERT_EQ(registry.SetValue(Hive::CurrentUser, kKey, "Value", RegValue::String("old")), 0);
    const std::string before = ReadFile(registry.HiveFile(Hive::CurrentUser));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The hook runs just before the new file replaces the old one, and SIGKILL ends the child
        // there with no cleanup.
        Registry::SetBeforeReplaceHook([] { raise(SIGKILL); });
        Registry(dir.path()).SetValue(Hive::CurrentUser, kKey, "Value", RegValue::String("new"));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child must have died from the signal, not reached _exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadFile(registry.HiveFile(Hive::CurrentUser)), before);
    // The killed writer leaves exactly one temporary file beside the hive file.
    EXPECT_EQ(FilesStartingWith(dir.path(), "HKEY_CURRENT_USER.reg.tmp").size(), 1u);

    // The next save works and clears what the dead writer left.
    ASSERT_EQ(registry.SetValue(Hive::CurrentUser, kKey, "Value", RegValue::String("newer")), 0);
    RegValue value;
    ASSERT_EQ(registry.QueryValue(Hive::CurrentUser, kKey, "Value", value), 0);
    EXPECT_EQ(value.Text(), "newer");
    // The next save removes the leftover temporary file and does not treat it as damage.
    EXPECT_TRUE(FilesStartingWith(dir.path(), "HKEY_CURRENT_USER.reg.tmp").empty());
    EXPECT_TRUE(FilesStartingWith(dir.path(), "HKEY_CURRENT_USER.reg.damaged").empty());
}

TEST_F(RegistryTest, DamagedFileIsSetAsideWithAMessageNotEmptied) {
    std::vector<std::string> messages;
    // Collects each reported problem so the test can count and read them.
    platform::SetProblemSink([&](std::string_view text) { messages.emplace_back(text); });
    // A file cut inside a key line; a cut value costs only itself (see below).
    const std::string damaged =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n"
        "\"Half\"=dword:00000000\r\n[HKEY_CURRENT_USER\\Softw";
    // Three unreadable files: one cut inside a key header, plain text with no header, and a header
    // cut after 20 characters; each also gets an unclosed value name appended.
    const std::string cases[] = {damaged, "garbage", damaged.substr(0, 20)};
    for (const std::string& content : cases) {
        messages.clear();
        // Removes the copies set aside by the previous case, so each case expects exactly one.
        for (const auto& old : FilesStartingWith(dir.path(), "HKEY_CURRENT_USER.reg.damaged")) {
            std::filesystem::remove(old);
        }
        WriteFile(registry.HiveFile(Hive::CurrentUser), content + "\"Broken");
        RegValue value;
        // Nothing is read from a damaged file, so even Half, a complete value, is not found.
        EXPECT_EQ(registry.QueryValue(Hive::CurrentUser, "Software", "Half", value),
                  platform::kErrorFileNotFound);
        const auto aside = FilesStartingWith(dir.path(), "HKEY_CURRENT_USER.reg.damaged-");
        ASSERT_EQ(aside.size(), 1u) << content;
        // The set-aside copy keeps the damaged bytes exactly.
        EXPECT_EQ(ReadFile(aside[0]), content + "\"Broken");
        ASSERT_EQ(messages.size(), 1u);
        // The single message names the copy's path and says the file was damaged.
        EXPECT_NE(messages[0].find(aside[0].string()), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find("damaged"), std::string::npos);
        // Writing starts a new file beside the kept one.
        ASSERT_EQ(registry.SetValue(Hive::CurrentUser, "Software", "New", RegValue::Dword(1)), 0);
        // Saving makes a new hive file and leaves the set-aside copy alone.
        EXPECT_EQ(FilesStartingWith(dir.path(), "HKEY_CURRENT_USER.reg.damaged-").size(), 1u);
    }
    platform::SetProblemSink(nullptr);
}

TEST_F(RegistryTest, WriteIntoAnImpossibleFolderFailsAndIsReported) {
    WriteFile(dir / "file", "x");
    // A folder below a regular file can never be made, so saving must fail.
    Registry broken(dir / "file" / "sub");
    EXPECT_EQ(broken.SetValue(Hive::CurrentUser, kKey, "X", RegValue::Dword(1)),
              platform::kErrorAccessDenied);
    bool created = true;
    EXPECT_NE(broken.CreateKey(Hive::LocalMachine, "SOFTWARE\\X", &created), 0);
    // created started true, so a failed CreateKey must set it to false rather than leave it.
    EXPECT_FALSE(created);
}

TEST(RegistryFolder, ComesFromTheEnvironment) {
    const std::string saved = std::getenv("M500_REGISTRY_DIR");
    // The environment variable chooses the folder; when it is unset, the default is a subfolder of
    // XDG_CONFIG_HOME.
    setenv("M500_REGISTRY_DIR", "/some/where", 1);
    EXPECT_EQ(Registry().HiveFile(Hive::LocalMachine), "/some/where/HKEY_LOCAL_MACHINE.reg");
    unsetenv("M500_REGISTRY_DIR");
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Registry::DefaultFolder(), std::filesystem::path(config) / "kelvo");
    // Restores the value the variable had at the start.
    setenv("M500_REGISTRY_DIR", saved.c_str(), 1);
}

TEST_F(RegistryTest, ACutOrMalformedValueReadsAsAbsentIsToldOnceAndTheFileStays) {
    std::vector<std::string> messages;
    platform::SetProblemSink([&](std::string_view text) { messages.emplace_back(text); });
    // The header, a blank line, the key and Good take the file's first four lines, so each row's
    // line is the fifth, as the message must say.
    const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_CURRENT_USER\\Software\\K]\r\n"
                             "\"Good\"=dword:00000005\r\n";
    // Each row but the last stops without a line end; the last is complete but holds a letter that
    // is no hex digit.
    const struct {
        const char* name;
        std::string line; // the file's last line, cut or malformed
    } rows[] = {
        {"dword cut short", "\"WRITELOG\"=dword:0000"},
        {"text without its closing quote", "\"WRITELOG\"=\"C:\\\\Scans"},
        {"binary cut inside a byte", "\"WRITELOG\"=hex:01,0"},
        {"binary cut after a comma", "\"WRITELOG\"=hex:01,02,"},
        {"continued binary cut", "\"WRITELOG\"=hex(2):25,00,\\"},
        {"dword with a letter that is no digit", "\"WRITELOG\"=dword:0000000g\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        const auto file = registry.HiveFile(Hive::CurrentUser);
        std::filesystem::remove(file);
        WriteFile(file, head + row.line);
        RegValue value;
        // Three rounds of reads still give one message: the problem is told once for this file.
        for (int read = 0; read < 3; ++read) {
            // Value names ignore case, so writelog would find WRITELOG if it were readable.
            EXPECT_EQ(registry.QueryValue(Hive::CurrentUser, "Software\\K", "writelog", value),
                      platform::kErrorFileNotFound);
            ASSERT_EQ(registry.QueryValue(Hive::CurrentUser, "Software\\K", "Good", value), 0);
            EXPECT_EQ(value, RegValue::Dword(5));
        }
        // Only Good is listed; the bad value shows up in no form.
        EXPECT_EQ(registry.Values(Hive::CurrentUser, "Software\\K").size(), 1u);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("line 5"), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find("\"WRITELOG\""), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find("Software\\K]"), std::string::npos) << messages[0];
        // Unlike a damaged file, the file stays unchanged and is not set aside.
        EXPECT_EQ(ReadFile(file), head + row.line);
        EXPECT_TRUE(FilesStartingWith(dir.path(), "HKEY_CURRENT_USER.reg.damaged").empty());

        // A change saves the readable values and says that the other one is left out.
        ASSERT_EQ(registry.SetValue(Hive::CurrentUser, "Software\\K", "New", RegValue::Dword(1)),
                  0);
        // The save adds a second message saying that the unreadable value was left out.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_NE(messages[1].find("left out"), std::string::npos) << messages[1];
        // A new Registry sees only Good and New, in file order; WRITELOG is gone.
        EXPECT_EQ(Registry(dir.path()).Values(Hive::CurrentUser, "Software\\K"),
                  (std::vector<std::pair<std::string, RegValue>>{{"Good", RegValue::Dword(5)},
                                                                 {"New", RegValue::Dword(1)}}));
    }
    platform::SetProblemSink(nullptr);
}

// Counts the opens of the hive file by this process.
class OpenCount {
public:
    // Installs a process-wide hook that counts opens of this one path; the lambda captures this,
    // so the destructor removes the hook before the object goes away.
    explicit OpenCount(std::filesystem::path file) : file_(std::move(file)) {
        Registry::SetOpenHook([this](const std::filesystem::path& opened) {
            if (opened == file_) {
                ++count;
            }
        });
    }
    ~OpenCount() { Registry::SetOpenHook(nullptr); }
    int count = 0;

private:
    std::filesystem::path file_;
};

TEST_F(RegistryTest, AProcessReadsTheFileOnceAndAgainOnlyAfterAnotherChangedIt) {
    // Written before counting starts, so any open made by this write is not counted.
    ASSERT_EQ(registry.SetValue(Hive::CurrentUser, kKey, "Count", RegValue::Dword(1)), 0);
    OpenCount opens(registry.HiveFile(Hive::CurrentUser));
    RegValue value;
    for (int i = 0; i < 50; ++i) {
        // Fifty separate Registry objects read without opening the file, because what was read
        // once is shared within the process.
        Registry fresh(dir.path()); // each call of the program makes its own
        ASSERT_EQ(fresh.QueryValue(Hive::CurrentUser, kKey, "Count", value), 0);
        EXPECT_EQ(fresh.SubKeys(Hive::CurrentUser, "Software").size(), 1u);
    }
    // Its own write needs no read: it keeps what it wrote.
    ASSERT_EQ(registry.SetValue(Hive::CurrentUser, kKey, "Count", RegValue::Dword(2)), 0);
    ASSERT_EQ(registry.QueryValue(Hive::CurrentUser, kKey, "Count", value), 0);
    EXPECT_EQ(value, RegValue::Dword(2));
    // Even this process's own write did not open the file again.
    EXPECT_EQ(opens.count, 0);

    // Another process replaces the file: the next read sees its value.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's SetValue result becomes its exit code, so 0 means success.
        _exit(Registry(dir.path()).SetValue(Hive::CurrentUser, kKey, "Count", RegValue::Dword(3)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(registry.QueryValue(Hive::CurrentUser, kKey, "Count", value), 0);
    EXPECT_EQ(value, RegValue::Dword(3));
    ASSERT_EQ(registry.QueryValue(Hive::CurrentUser, kKey, "Count", value), 0);
    // The replaced file was opened once, and the second query used what was read then.
    EXPECT_EQ(opens.count, 1);

    // The file edited in place (same inode, another size) is read again too.
    std::string text = ReadFile(registry.HiveFile(Hive::CurrentUser));
    text += "\"Added\"=\"by hand\"\r\n";
    WriteFile(registry.HiveFile(Hive::CurrentUser), text);
    // Same inode but a new size: the change is noticed and the file is opened again.
    ASSERT_EQ(registry.QueryValue(Hive::CurrentUser, kKey, "Added", value), 0);
    EXPECT_EQ(value.Text(), "by hand");
    EXPECT_EQ(opens.count, 2);

    // Removed: nothing is left of it.
    std::filesystem::remove(registry.HiveFile(Hive::CurrentUser));
    // Once the file is removed, no remembered value is returned.
    EXPECT_EQ(registry.QueryValue(Hive::CurrentUser, kKey, "Count", value),
              platform::kErrorFileNotFound);
}

TEST_F(RegistryTest, AWriteKeepsWhatAnotherProcessWroteSinceThisOneRead) {
    RegValue value;
    ASSERT_EQ(registry.SetValue(Hive::CurrentUser, kKey, "Mine", RegValue::Dword(1)), 0);
    ASSERT_EQ(registry.QueryValue(Hive::CurrentUser, kKey, "Mine", value), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        _exit(Registry(dir.path()).SetValue(Hive::CurrentUser, kKey, "Theirs", RegValue::Dword(2)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // This save must keep Theirs, written since this process last read, instead of saving its
    // older copy.
    ASSERT_EQ(registry.SetValue(Hive::CurrentUser, kKey, "Mine", RegValue::Dword(3)), 0);
    EXPECT_EQ(Registry(dir.path()).Values(Hive::CurrentUser, kKey),
              (std::vector<std::pair<std::string, RegValue>>{{"Mine", RegValue::Dword(3)},
                                                             {"Theirs", RegValue::Dword(2)}}));
}

} // namespace

namespace {

TEST_F(RegistryTest, EveryByteOfNamesAndDataReadsBack) {
    // Names: a control character would split the file's lines, so it is refused and nothing
    // is written; every other byte (the backslash separates keys) is kept.
    for (int b = 1; b < 0x80; ++b) {
        // Only control bytes are tried here: 1 to 0x1F, and 0x7F.
        if (b >= 0x20 && b != 0x7F) {
            continue;
        }
        SCOPED_TRACE(b);
        // The bad byte sits inside a name, between n and m.
        const std::string bad = std::string("n") + static_cast<char>(b) + "m";
        EXPECT_EQ(registry.SetValue(Hive::CurrentUser, kKey, bad, RegValue::Dword(1)),
                  platform::kErrorInvalidParameter);
        EXPECT_EQ(registry.SetValue(Hive::CurrentUser, std::string(kKey) + "\\" + bad, "v",
                                    RegValue::Dword(1)),
                  platform::kErrorInvalidParameter);
        bool created = true;
        EXPECT_EQ(registry.CreateKey(Hive::CurrentUser, std::string(kKey) + "\\" + bad, &created),
                  platform::kErrorInvalidParameter);
        EXPECT_FALSE(created);
    }
    // Every refusal wrote nothing, so the hive file was never made.
    EXPECT_FALSE(std::filesystem::exists(registry.HiveFile(Hive::CurrentUser)));

    std::string printable; // every byte a name may hold
    std::string everyByte; // every byte value, zero included
    for (int b = 0; b < 256; ++b) {
        everyByte += static_cast<char>(b);
        // The backslash is left out because in a key path it separates keys.
        if (b >= 0x20 && b != 0x7F && b != '\\') {
            printable += static_cast<char>(b);
        }
    }
    const std::string key = std::string(kKey) + "\\k" + printable;
    // Names hold every allowed byte, and the data holds every byte value, zeros included; all of
    // it must come back byte for byte.
    const std::vector<std::pair<std::string, RegValue>> written = {
        {"v" + printable, RegValue::Dword(7)},
        {"all bytes", RegValue::String(everyByte)},
        {"no control bytes", RegValue::String(printable)},
        {"ends in zero", RegValue::String(std::string("z\0\0", 3))},
        {"expandable", RegValue::String("%x%\n\xFF\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0\x80",
                                        platform::kRegExpandSz)},
        {"binary", RegValue::Raw(platform::kRegBinary,
                                 std::vector<uint8_t>(everyByte.begin(), everyByte.end()))},
    };
    for (const auto& [name, value] : written) {
        ASSERT_EQ(registry.SetValue(Hive::CurrentUser, key, name, value), 0) << name;
    }
    Registry fresh(dir.path());
    // Values returns the entries in the order they were written.
    EXPECT_EQ(fresh.Values(Hive::CurrentUser, key), written);
    EXPECT_EQ(fresh.SubKeys(Hive::CurrentUser, kKey), std::vector<std::string>{"k" + printable});
}

TEST_F(RegistryTest, AHiveOfManyKeysAndValuesKeepsEachEntry) {
    // Written as one file, as a large export would be; then read and changed entry by entry.
    std::string text = "Windows Registry Editor Version 5.00\r\n";
    // 20000 keys under Many, and one key under Wide holding 20000 values.
    constexpr int kKeys = 20000;
    for (int i = 0; i < kKeys; ++i) {
        text += "\r\n[HKEY_CURRENT_USER\\Software\\Many\\Key" + std::to_string(i) + "]\r\n";
        // Pads i % 10 to eight digits: for i = 12347 the digit is 7, so the line is
        // dword:00000007.
        text += "\"Value\"=dword:" + std::string(8 - std::to_string(i % 10).size(), '0') +
                std::to_string(i % 10) + "\r\n";
    }
    text += "\r\n[HKEY_CURRENT_USER\\Software\\Wide]\r\n";
    for (int i = 0; i < kKeys; ++i) {
        text += "\"V" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\r\n";
    }
    WriteFile(registry.HiveFile(Hive::CurrentUser), text);

    RegValue value;
    // KEY12347 matches Key12347 because lookups ignore case, and 12347 % 10 is 7.
    ASSERT_EQ(registry.QueryValue(Hive::CurrentUser, "software\\many\\KEY12347", "value", value),
              0);
    EXPECT_EQ(value, RegValue::Dword(7));
    ASSERT_EQ(registry.QueryValue(Hive::CurrentUser, "Software\\Wide", "v19999", value), 0);
    EXPECT_EQ(value, RegValue::String("19999"));
    ASSERT_EQ(
        registry.SetValue(Hive::CurrentUser, "Software\\Many\\Key5", "Value", RegValue::Dword(55)),
        0);
    ASSERT_EQ(registry.DeleteValue(Hive::CurrentUser, "Software\\Wide", "V3"), 0);
    // Changing one entry keeps all 20000 keys.
    EXPECT_EQ(registry.SubKeys(Hive::CurrentUser, "Software\\Many").size(), size_t{kKeys});
    Registry fresh(dir.path());
    ASSERT_EQ(fresh.QueryValue(Hive::CurrentUser, "Software\\Many\\Key5", "Value", value), 0);
    EXPECT_EQ(value, RegValue::Dword(55));
    EXPECT_EQ(fresh.QueryValue(Hive::CurrentUser, "Software\\Wide", "V3", value),
              platform::kErrorFileNotFound);
    ASSERT_EQ(fresh.QueryValue(Hive::CurrentUser, "Software\\Wide", "V4", value), 0);
    EXPECT_EQ(value, RegValue::String("4"));
    const auto values = fresh.Values(Hive::CurrentUser, "Software\\Wide");
    // Removing V3 leaves 19999 values.
    ASSERT_EQ(values.size(), size_t{kKeys - 1});
    EXPECT_EQ(values[3].first, "V4"); // file order kept after the removal
}

} // namespace
