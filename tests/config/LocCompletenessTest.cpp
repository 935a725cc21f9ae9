// Every text of M500Tool's LOC file is there in every language of the file's table; the only
// texts without translations are those whose block is marked "' Kept in English: <reason>".

#include "config/LocFile.h"
#include "platform/UserUiLanguage.h"

#include "support/LocFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Taken from a directory path fixed at build time; it holds one text file per fragment, plus
// 00-languages.txt with the language table that every fragment is read against.
const std::filesystem::path kFragments = M500_LOC_FRAGMENTS_DIR;

// Reads in binary mode so that line ends reach the loader as written. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Converts UTF-8 test text to UTF-16 bytes, so the loader parses it the same way it parses a LOC
// file from disk.
CLocText FromUtf8(const std::string& text) {
    CLocRaw raw;
    raw.Assign(testsupport::Utf16Bytes(text));
    CLocText loc;
    loc.Load(raw);
    return loc;
}

// What is missing, one line per fault: a language without a line, a language twice, a marked
// block with translations.
std::vector<std::string> Faults(const CLocText& loc) {
    // A block starts at an "English=" line and runs to the next empty line. Each following line
    // adds the name before its '='; a line without '=' adds the whole line.
    std::vector<std::string> faults;
    const auto& lines = loc.Lines();
    for (size_t n = 0; n < lines.size(); ++n) {
        // rfind with position 0 only tests for the prefix, so a line that merely contains
        // "English=" does not start a block.
        if (lines[n].rfind("English=", 0) != 0) {
            continue;
        }
        // 8 is the length of "English=", so source is the text the block translates.
        const std::string source = lines[n].substr(8);
        std::vector<std::string> names;
        for (size_t i = n + 1; i < lines.size() && !lines[i].empty(); ++i) {
            names.push_back(lines[i].substr(0, lines[i].find('=')));
        }
        // Comment lines are not in Lines(), so the marker is seen only through KeptInEnglish(). A
        // marked block with any translation gives exactly one fault, however many lines it has.
        if (loc.KeptInEnglish().count(source)) {
            if (!names.empty()) {
                faults.push_back("\"" + source + "\": kept in English, yet translated");
            }
            continue;
        }
        // English is skipped because the block's own English= line was never put into names. Each
        // other language gives at most one fault. For the "English only" row against the
        // three-language table, German and Japanese each have a count of 0, which gives 2 faults.
        for (const std::string& language : loc.LanguageNames()) {
            if (language == "English") {
                continue;
            }
            const auto count = std::count(names.begin(), names.end(), language);
            if (count != 1) {
                faults.push_back("\"" + source + "\": " + language + " " +
                                 (count == 0 ? "missing" : "more than once"));
            }
        }
    }
    return faults;
}

// Gives the full count but lists only the first 40 faults, which keeps the failure message short
// when a whole language is missing.
std::string Listed(const std::vector<std::string>& faults) {
    std::ostringstream out;
    out << faults.size() << " faults";
    for (size_t i = 0; i < faults.size() && i < 40; ++i) {
        out << "\n  " << faults[i];
    }
    return out.str();
}

// The blank line ends the table, so the rows' blocks can be appended directly after it.
const std::string kTable = "1033=English\n1031=German\n1041=Japanese\n\n";

TEST(LocCompleteness, FindsMissingLanguagesAndHonoursTheKeptInEnglishMarker) {
    const struct {
        const char* what;
        std::string blocks;
        size_t faults;
    } rows[] = {
        {"complete", "English=Save\nGerman=Speichern\nJapanese=保存\n", 0},
        {"one language missing", "English=Save\nGerman=Speichern\n", 1},
        {"English only", "English=Save\n", 2},
        {"a language twice", "English=Save\nGerman=A\nGerman=B\nJapanese=C\n", 1},
        {"marked", "' Kept in English: the unit's own wording\nEnglish=LAMP ERR\n", 0},
        {"marked, yet translated",
         "' Kept in English: the unit's own wording\nEnglish=LAMP ERR\nGerman=LAMPE\n", 1},
        {"the marker not directly above",
         "' Kept in English: the unit's own wording\n' another comment\nEnglish=LAMP ERR\n", 2},
        {"another comment is no marker", "' Kept for later\nEnglish=LAMP ERR\n", 2},
    };
    // In the "marker not directly above" row, the second comment breaks the marker off. The block
    // then counts as unmarked, with German and Japanese missing: 2 faults.
    for (const auto& row : rows) {
        EXPECT_EQ(Faults(FromUtf8(kTable + row.blocks)).size(), row.faults) << row.what;
    }
}

// 15 is the number of languages in the table of the built file. Each language added or removed has
// to change this count and the fragment test's count as well.
TEST(LocCompleteness, TheBuiltFileHasEveryTextInEveryLanguage) {
    CLocText loc;
    ASSERT_TRUE(loc.Load(testsupport::BuildPath("bin/M500 Tool.LOC")));
    ASSERT_EQ(loc.LanguageNames().size(), 15u);
    const auto faults = Faults(loc);
    EXPECT_TRUE(faults.empty()) << Listed(faults);
}

// The user's settings, as the tool reads them at its start, pick each language of the table:
// LANGUAGE first, then the locale; a region the table lacks falls back to its language.
TEST(LocLanguage, TheUsersSettingsPickEveryLanguageOfTheTable) {
    // The file as built, so the test checks that every id UserUiLanguage can return has a name in
    // the shipped table.
    CLocText loc;
    ASSERT_TRUE(loc.Load(testsupport::BuildPath("bin/M500 Tool.LOC")));
    const struct {
        const char* language; // LANGUAGE
        const char* locale;   // LANG
        const char* expected;
    } rows[] = {
        {nullptr, "en_US.UTF-8", "English"},
        {"de", "C.UTF-8", "German"},
        {"fr_FR", "C.UTF-8", "French"},
        {"it", "C.UTF-8", "Italian"},
        {"es", "C.UTF-8", "Spanish"}, // 1034, the traditional sort, shares the texts
        {nullptr, "es_ES.UTF-8", "Spanish"},
        {nullptr, "es_MX.UTF-8", "Spanish"},
        {"nl", "C.UTF-8", "Dutch"},
        {nullptr, "nl_BE.UTF-8", "Dutch"},
        {"pt_BR", "C.UTF-8", "Portuguese (Brazil)"},
        {nullptr, "pt_PT.UTF-8", "Portuguese (Brazil)"},
        {"ru", "C.UTF-8", "Russian"},
        {nullptr, "ru_UA.UTF-8", "Russian"},
        {"tr", "C.UTF-8", "Turkish"},
        {"vi", "C.UTF-8", "Vietnamese"},
        {nullptr, "vi_VN.UTF-8", "Vietnamese"},
        {"th", "C.UTF-8", "Thai"},
        {nullptr, "th_TH.UTF-8", "Thai"},
        {"ja", "C.UTF-8", "Japanese"},
        {"ko", "C.UTF-8", "Korean"},
        {nullptr, "ko_KR.UTF-8", "Korean"},
        {"zh_CN", "C.UTF-8", "Chinese (Simplified)"},
        {"zh", "C.UTF-8", "Chinese (Simplified)"},
        {nullptr, "zh_SG.UTF-8", "Chinese (Simplified)"},
        {"zh_TW", "C.UTF-8", "Chinese (Traditional)"},
        {nullptr, "zh_HK.UTF-8", "Chinese (Traditional)"},
        {"xx:ko_KR:de", "ru_RU.UTF-8", "Korean"}, // the first language known wins
        {"xx", "th_TH.UTF-8", "Thai"},            // none known: the locale's
    };
    // LC_ALL and LC_MESSAGES are cleared for the whole test, so only the LANGUAGE and LANG values
    // set in each row decide the result.
    testsupport::ScopedEnv all("LC_ALL", nullptr);
    testsupport::ScopedEnv messages("LC_MESSAGES", nullptr);
    for (const auto& row : rows) {
        testsupport::ScopedEnv language("LANGUAGE", row.language);
        testsupport::ScopedEnv lang("LANG", row.locale);
        // UserUiLanguage yields a language id, and LanguageName maps it to the table's name. The
        // Spanish and Portuguese rows show that different locales can end up at the same name.
        EXPECT_EQ(loc.LanguageName(platform::UserUiLanguage()), row.expected)
            << (row.language ? row.language : "-") << " " << row.locale;
    }
}

// Sorted because directory_iteration order is unspecified; this gives a stable order of test
// instances. The language table is left out because it is prepended to every fragment.
std::vector<std::string> FragmentNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kFragments)) {
        const auto name = entry.path().filename();
        if (name.extension() == ".txt" && name != "00-languages.txt") {
            names.push_back(name.stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Fragment by fragment, so that a translator can check the file being worked on alone:
// --gtest_filter='*/scanning'.
class LocFragment : public testing::TestWithParam<std::string> {};

// The two line breaks make sure the table ends with an empty line before the fragment's first
// block. The final one ends the fragment's last line.
TEST_P(LocFragment, HasEveryTextInEveryLanguage) {
    const std::string table = ReadText(kFragments / "00-languages.txt");
    const CLocText loc =
        FromUtf8(table + "\n\n" + ReadText(kFragments / (GetParam() + ".txt")) + "\n");
    ASSERT_EQ(loc.LanguageNames().size(), 15u);
    const auto faults = Faults(loc);
    EXPECT_TRUE(faults.empty()) << Listed(faults);
}

INSTANTIATE_TEST_SUITE_P(Fragments, LocFragment, testing::ValuesIn(FragmentNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

} // namespace
