/*
 * Exercises the platform layer that stands in for operating-system services: settings files read
 * by section and key, the program path and the settings path derived from it, folders and the
 * interface language taken from environment variables, the reported system version, named mutexes
 * across processes, and UTF-16/UTF-8 conversion. Several services keep process-wide state that a
 * test can override, such as the program path and the version answer, and each such test puts it
 * back before it ends. ScopedEnv sets or clears one variable for its scope, and the language tests
 * rely on the earlier value coming back when the scope closes.
 */
#include "platform/Folders.h"
#include "platform/NamedMutex.h"
#include "platform/OsVersion.h"
#include "platform/Profile.h"
#include "platform/ProgramPath.h"
#include "platform/Text.h"
#include "platform/UserUiLanguage.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::ScopedEnv;

TEST(Profile, ReadsTheWayTheSystemReadsSettingsFiles) {
    testsupport::TempDir dir;
    // The file starts with a UTF-8 byte order mark and uses CRLF line ends; it holds a key before
    // any section, padded keys and values, a quoted value, a commented-out key, a repeated key and
    // a padded section name.
    std::ofstream(dir / "M500Tool.ini", std::ios::binary) << "\xEF\xBB\xBF; comment\r\n"
                                                             "orphan=1\r\n"
                                                             "[Feeder]\r\n"
                                                             "  WaitTime =  2500  \r\n"
                                                             "Quoted=\"  padded  \"\r\n"
                                                             "Inline=12 ; not a comment\r\n"
                                                             ";Hidden=9\r\n"
                                                             "WaitTime=1\r\n"
                                                             "[ CheckAnalog ]\r\n"
                                                             "Hex=0x1F\r\n"
                                                             "Negative=-40\r\n"
                                                             "Digits=12abc\r\n"
                                                             "NoDigits=abc\r\n"
                                                             "Empty=\r\n";
    const platform::Profile profile(dir / "M500Tool.ini");
    // The rows show that sections and keys match regardless of case, blanks around keys and values
    // are dropped while quotes keep inner blanks, and a semicolon starts a comment only at the
    // start of a line. A key before any section is not found, and the first of the two WaitTime
    // entries wins. GetInt reads hex, a sign and leading digits, gives 0 when no digits start the
    // text, and gives the default -7 only when the key is missing.
    const struct {
        const char* section;
        const char* key;
        std::optional<std::string> text;
        int number;
    } rows[] = {
        {"Feeder", "WaitTime", "2500", 2500},   {"FEEDER", "waittime", "2500", 2500},
        {"Feeder", "Quoted", "  padded  ", 0},  {"Feeder", "Inline", "12 ; not a comment", 12},
        {"Feeder", "Hidden", std::nullopt, -7}, {"Feeder", "orphan", std::nullopt, -7},
        {"CheckAnalog", "Hex", "0x1F", 31},     {"CheckAnalog", "Negative", "-40", -40},
        {"CheckAnalog", "Digits", "12abc", 12}, {"CheckAnalog", "NoDigits", "abc", 0},
        {"CheckAnalog", "Empty", "", 0},        {"Missing", "WaitTime", std::nullopt, -7},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(profile.Find(row.section, row.key), row.text) << row.section << "/" << row.key;
        EXPECT_EQ(profile.GetInt(row.section, row.key, -7), row.number)
            << row.section << "/" << row.key;
    }
    EXPECT_EQ(profile.GetString("Missing", "Key", "dflt"), "dflt");
    // A missing file acts as one without keys, so every lookup gives its default.
    EXPECT_EQ(platform::Profile(dir / "absent.ini").GetInt("Feeder", "WaitTime", 2000), 2000);
}

TEST(ProgramPath, ExtensionIsReplacedOrAppended) {
    // Only the last dot of the file name counts: a dot in a directory is left alone, an extension
    // is replaced whatever its case, and a name without one gets the new extension appended; the
    // new extension keeps the case it is given.
    const struct {
        const char* program;
        const char* settings;
    } rows[] = {
        {"/opt/kelvo/bin/M500Tool", "/opt/kelvo/bin/M500Tool.ini"},
        {"/opt/kelvo/bin/M500Tool.EXE", "/opt/kelvo/bin/M500Tool.ini"},
        {"/opt/kelvo/bin/M500Tool.exe", "/opt/kelvo/bin/M500Tool.ini"},
        {"/opt/kelvo.d/bin/M500Tool", "/opt/kelvo.d/bin/M500Tool.ini"},
        {"/opt/bin/a.b.c", "/opt/bin/a.b.ini"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(platform::WithExtension(row.program, "ini"), row.settings) << row.program;
    }
    EXPECT_EQ(platform::WithExtension("/x/M500Tool", "KEY"), "/x/M500Tool.KEY");
}

TEST(ProgramPath, IsTheRunningProgramUnlessATestSetsIt) {
    const auto real = platform::ProgramPath();
    // Compared by equivalence, which resolves links, because /proc/self/exe is a link to the
    // running program.
    EXPECT_TRUE(std::filesystem::equivalent(real, "/proc/self/exe"));
    platform::SetProgramPathForTesting("/tmp/x/M500Tool");
    EXPECT_EQ(platform::ProgramPath(), "/tmp/x/M500Tool");
    // An empty path removes the override, and ProgramPath returns to the running program.
    platform::SetProgramPathForTesting({});
    EXPECT_EQ(platform::ProgramPath(), real);
}

TEST(Folders, ComeFromTheEnvironment) {
    {
        // Each folder is taken from its variable as given, and SpecialFolder gives nothing for the
        // id 0x05.
        ScopedEnv tmp("TMPDIR", "/var/tmp/x");
        ScopedEnv windows("M500_WINDOWS_DIR", "/w");
        ScopedEnv programs("M500_PROGRAM_FILES_DIR", "/p");
        ScopedEnv common("M500_COMMON_FILES_DIR", "/c");
        EXPECT_EQ(platform::TempFolder(), "/var/tmp/x");
        EXPECT_EQ(platform::WindowsFolder(), "/w");
        EXPECT_EQ(platform::SpecialFolder(platform::kCsidlProgramFiles), "/p");
        EXPECT_EQ(platform::SpecialFolder(platform::kCsidlProgramFilesCommon), "/c");
        EXPECT_EQ(platform::SpecialFolder(0x05), std::nullopt);
    }
    // With the variables cleared, the temporary folder falls back to /tmp and the Windows folder
    // to a fixed path.
    ScopedEnv tmp("TMPDIR", nullptr);
    ScopedEnv windows("M500_WINDOWS_DIR", nullptr);
    EXPECT_EQ(platform::TempFolder(), "/tmp");
    EXPECT_EQ(platform::WindowsFolder().filename(), "kelvo");
}

TEST(UserUiLanguage, MapsLocaleNamesToLanguageIds) {
    // The encoding after the dot and the modifier after @ are ignored, and a bare language maps to
    // the same id as its main region; C, POSIX, unknown and empty names all give 1033, the same id
    // as en_US.
    const struct {
        const char* locale;
        uint16_t id;
    } rows[] = {
        {"en_US.UTF-8", 1033}, {"en_GB.UTF-8", 2057}, {"de_DE.UTF-8", 1031},
        {"de_AT", 3079},       {"de", 1031},          {"fr_FR.UTF-8@euro", 1036},
        {"ja_JP.UTF-8", 1041}, {"zh_CN.UTF-8", 2052}, {"zh_TW", 1028},
        {"pt_BR", 1046},       {"es_ES", 3082},       {"C", 1033},
        {"POSIX", 1033},       {"xx_YY", 1033},       {"", 1033},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(platform::LanguageIdFromLocale(row.locale), row.id) << row.locale;
    }
}

TEST(UserUiLanguage, TakesTheFirstSetVariable) {
    // Without LANGUAGE the order is LC_ALL, then LC_MESSAGES, then LANG: Japanese in LC_MESSAGES
    // (1041) wins over German in LANG, and LC_ALL overrides both while it is set.
    ScopedEnv language("LANGUAGE", nullptr);
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", "ja_JP.UTF-8");
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(platform::UserUiLanguage(), 1041);
    {
        ScopedEnv overriding("LC_ALL", "fr_FR.UTF-8");
        EXPECT_EQ(platform::UserUiLanguage(), 1036);
    }
    // An empty variable counts as unset, so an empty LC_MESSAGES lets LANG decide (1031), and with
    // nothing set the answer is 1033.
    ScopedEnv noMessages("LC_MESSAGES", "");
    EXPECT_EQ(platform::UserUiLanguage(), 1031);
    ScopedEnv noLang("LANG", nullptr);
    EXPECT_EQ(platform::UserUiLanguage(), 1033);
}

TEST(UserUiLanguage, LanguageListComesFirstAndSkipsWhatItDoesNotKnow) {
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", "C.UTF-8");
    const struct {
        const char* list;
        uint16_t id;
    } rows[] = {
        {"de", 1031},          // German although the locale is C
        {"ja_JP:de", 1041},    // the first wins
        {"xx:tlh:de_AT", 3079}, // unknown languages are passed over
        {"xx", 1033},          // none known: the locale's (C: English)
        {"", 1033},            // empty: as if unset
    };
    for (const auto& row : rows) {
        // LANGUAGE is a colon-separated list checked before the locale variables, and entries that
        // map to no known language are skipped.
        ScopedEnv language("LANGUAGE", row.list);
        EXPECT_EQ(platform::UserUiLanguage(), row.id) << row.list;
    }
    // When the list holds nothing known, LC_MESSAGES still comes before LANG: de_AT gives 3079
    // although LANG is C.
    ScopedEnv language("LANGUAGE", "xx");
    ScopedEnv german("LC_MESSAGES", "de_AT.UTF-8");
    EXPECT_EQ(platform::UserUiLanguage(), 3079);
}

TEST(UserUiLanguage, LocaleNamesForQtFallBackFromRegionToLanguage) {
    // An id with its own region name gives language_REGION, and 0x0807 + 0x1000 gives the bare de.
    // English gives en rather than en_US, and 0x3F gives an empty name.
    const struct {
        uint16_t id;
        const char* name;
    } rows[] = {{3079, "de_AT"}, {1031, "de"}, {0x0807 + 0x1000, "de"}, {1041, "ja"},
                {2052, "zh_CN"}, {1033, "en"}, {0x3F, ""}};
    for (const auto& row : rows) {
        EXPECT_EQ(platform::LocaleNameFromLanguageId(row.id), row.name) << row.id;
    }
}

TEST(OsVersion, ReportsALaterNtVersionUnlessATestSetsAnother) {
    // Without an override the answer describes the running system: the NT platform id, a version
    // other than 5.0, and a service-pack text that mentions Linux.
    platform::OsVersionInfo info;
    ASSERT_TRUE(platform::GetOsVersion(info));
    EXPECT_EQ(info.platformId, platform::kPlatformWin32Nt);
    EXPECT_NE(std::make_pair(info.majorVersion, info.minorVersion), std::make_pair(5u, 0u));
    EXPECT_NE(info.csdVersion.find("Linux"), std::string::npos);

    // A set answer is returned as given, std::nullopt makes GetOsVersion fail, and
    // ResetOsVersionAnswer brings back the system's own answer.
    platform::SetOsVersionAnswer(platform::OsVersionInfo{5, 0, 2195, 2, "Service Pack 4"});
    ASSERT_TRUE(platform::GetOsVersion(info));
    EXPECT_EQ(info.buildNumber, 2195u);
    platform::SetOsVersionAnswer(std::nullopt);
    EXPECT_FALSE(platform::GetOsVersion(info));
    platform::ResetOsVersionAnswer();
    EXPECT_TRUE(platform::GetOsVersion(info));
}

TEST(NamedMutex, SecondCreatorSeesItExistsUntilReleased) {
    const std::string name = "ZYR_MUTEX_KX-M500-Kelvo KX-M500";
    platform::NamedMutex first;
    platform::NamedMutex second;
    // Create reports whether the name was new; an object that finds the name taken does not own
    // it, but the same object can then create a mutex under another name.
    ASSERT_EQ(first.Create(name), platform::NamedMutex::Result::Created);
    EXPECT_TRUE(first.IsOwned());
    EXPECT_EQ(second.Create(name), platform::NamedMutex::Result::AlreadyExists);
    EXPECT_FALSE(second.IsOwned());
    EXPECT_EQ(second.Create("ZYR_MUTEX_Kelvo KX-M300"), platform::NamedMutex::Result::Created);

    // Another process sees it too, and a holder that dies releases it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code and leaves with _exit, so it skips the exit handlers
    // and static destructors it inherited from the parent.
    if (pid == 0) {
        platform::NamedMutex other;
        _exit(other.Create(name) == platform::NamedMutex::Result::AlreadyExists ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Once the first owner releases the mutex, the name can be created again.
    first.Release();
    EXPECT_EQ(second.Create(name), platform::NamedMutex::Result::Created);
    // LockFile turns the slash into an underscore and adds .lock, so a/b becomes a_b.lock.
    EXPECT_EQ(platform::NamedMutex::LockFile("a/b").filename(), "a_b.lock");
}

TEST(Text, ConvertsBetweenUtf16AndUtf8) {
    const std::u16string wide = u"Grüße 日本 \U0001F600";
    EXPECT_EQ(platform::Utf16ToUtf8(wide), "Grüße 日本 \U0001F600");
    EXPECT_EQ(platform::Utf8ToUtf16("Grüße 日本 \U0001F600"), wide);
    // Malformed input is replaced rather than dropped: a lone high surrogate and a cut-off
    // two-byte UTF-8 sequence each become U+FFFD, and the character after it is kept.
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"a"), "\uFFFDa");
    EXPECT_EQ(platform::Utf8ToUtf16("a\xC3"), u"a\uFFFD");
    // Only case is ignored: a prefix does not compare equal.
    EXPECT_TRUE(platform::EqualsNoCase("Shared Files", "SHARED files"));
    EXPECT_FALSE(platform::EqualsNoCase("Shared", "Share"));
}

} // namespace
