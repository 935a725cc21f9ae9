/*
 * Tests for reading and looking up LOC files. CLocRaw splits UTF-16 bytes into lines, and CLocText
 * parses the numbered language table and the "English=" blocks, translating by language id with
 * fallbacks to the English source. The global LocTranslate, LoadLocFile and LocDialogFont find a
 * file by search order and keep it once loaded. Fixtures are written as UTF-8 strings and turned
 * into UTF-16 bytes by Utf16Bytes. The last two tests check the file the build ships.
 */
#include "config/LocFile.h"
#include "config/LocText.h"
#include "platform/ProgramPath.h"

#include "support/LocFixture.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using testsupport::Utf16Bytes;
using testsupport::WriteLocFile;

// Covers comments before the table, table lines whose id is 0 or not a number, a commented German
// line inside a block, an empty translation, escape sequences, a fully commented block, and blocks
// with English only or Japanese only.
const std::string kFixture = "' comment\r\n"
                             "; another comment\r\n"
                             "1033=English\r\n"
                             "3079=Austrian\r\n"
                             "1031=German\r\n"
                             "1041=Japanese\r\n"
                             "3082=Spanish\r\n"
                             "0=Ignored\r\n"
                             "abc=Skipped\r\n"
                             "\r\n"
                             "English=Save\r\n"
                             ";German=Kommentar\r\n"
                             "German=Speichern\r\n"
                             "Austrian=Sichern\r\n"
                             "Japanese=\r\n"
                             "Spanish=Guardar\r\n"
                             "\r\n"
                             "English=Line\\nTab\\tQuote\\\"\r\n"
                             "German=Zeile\\nTab\\tZitat\\\"\r\n"
                             "\r\n"
                             "'English=Commented\r\n"
                             "'German=Auskommentiert\r\n"
                             "\r\n"
                             "English=Only English\r\n"
                             "\r\n"
                             "English=Japanese only\r\n"
                             "Japanese=日本語のみ\r\n";

// The result of Load is not checked. The rows rely on a text that fails to parse still answering
// Translate with the source.
CLocText FromBytes(std::vector<uint8_t> bytes) {
    CLocRaw raw;
    raw.Assign(std::move(bytes));
    CLocText text;
    text.Load(raw);
    return text;
}

// 2055 (0x0807) shares primary language 0x07 with 1031 and 3079 but falls to 1031, the default
// sublanguage, not to 3079, which comes earlier. 2058 (0x080A) reaches Spanish 3082 (0x0C0A) by
// its primary language 0x0A.
TEST(LocText, LooksUpByLanguageAndEnglishText) {
    const CLocText text = FromBytes(Utf16Bytes(kFixture));
    const struct {
        const char* what;
        uint32_t language;
        const char* source;
        const char* expected;
    } rows[] = {
        {"exact id", 1031, "Save", "Speichern"},
        {"exact id, earlier variant", 3079, "Save", "Sichern"},
        {"default sublanguage", 2055, "Save", "Speichern"},
        {"same primary language", 2058, "Save", "Guardar"},
        {"English user", 1033, "Save", "Save"},
        {"English UK user", 2057, "Save", "Save"},
        {"language without a table entry", 1036, "Save", "Save"},
        {"missing entry", 1031, "Cancel", "Cancel"},
        {"empty translation", 1041, "Save", "Save"},
        {"no line for the language", 1031, "Only English", "Only English"},
        {"escapes", 1031, "Line\nTab\tQuote\"", "Zeile\nTab\tZitat\""},
        {"comment lines never match", 1031, "Commented", "Commented"},
        {"UTF-8 from UTF-16", 1041, "Japanese only", "日本語のみ"},
        {"last block at the end of the file", 1031, "Japanese only", "Japanese only"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(text.Translate(row.source, row.language), row.expected) << row.what;
    }
    // Ids come back in file order, without the 0 and "abc" lines.
    EXPECT_EQ(text.LanguageIds(), (std::vector<uint32_t>{1033, 3079, 1031, 1041, 3082}));
    EXPECT_EQ(text.LanguageNames().front(), "English");
    // Comment lines, starting with ' or ;, never appear in Lines().
    for (const auto& line : text.Lines()) {
        EXPECT_TRUE(line.empty() || (line[0] != '\'' && line[0] != ';')) << line;
    }
}

// Each variant has to load like the plain fixture: no byte-order mark, LF without CR, NUL units as
// line ends, or a stray trailing byte after the last whole UTF-16 unit.
TEST(LocText, FileFormsLoadAlikeAndNeverReadPastTheBuffer) {
    std::string lfOnly;
    for (char c : kFixture) {
        if (c != '\r') {
            lfOnly += c;
        }
    }
    std::string zeroEnds = kFixture;
    for (char& c : zeroEnds) {
        if (c == '\n') {
            c = '\0';
        }
    }
    std::vector<uint8_t> odd = Utf16Bytes(kFixture);
    odd.push_back('X');
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"with byte-order mark", Utf16Bytes(kFixture)},
        {"without byte-order mark", Utf16Bytes(kFixture, false)},
        {"line feeds only", Utf16Bytes(lfOnly)},
        {"zero units end lines", Utf16Bytes(zeroEnds)},
        {"odd byte count", odd},
    };
    for (const auto& row : rows) {
        const CLocText text = FromBytes(row.bytes);
        EXPECT_EQ(text.Translate("Save", 1031), "Speichern") << row.what;
        EXPECT_EQ(text.Translate("Japanese only", 1041), "日本語のみ") << row.what;
    }
}

// Two rows show the limits of the table. A table without a 1033 line, or a table placed after the
// blocks, gives no translations, so the source comes back.
TEST(LocText, EdgesOfTheFile) {
    const struct {
        const char* what;
        std::string file;
        uint32_t language;
        const char* source;
        const char* expected;
    } rows[] = {
        {"no line end at the end", "1033=English\r\n1031=German\r\n\r\nEnglish=Yes\r\nGerman=Ja",
         1031, "Yes", "Ja"},
        {"English= block at the very end", "1033=English\r\n1031=German\r\n\r\nEnglish=Tail", 1031,
         "Tail", "Tail"},
        {"empty English= at the very end", "1033=English\r\n1031=German\r\n\r\nEnglish=", 1031, "",
         ""},
        {"no language table", "1031=German\r\n\r\nEnglish=Yes\r\nGerman=Ja\r\n", 1031, "Yes",
         "Yes"},
        {"table line last", "English=Yes\r\nGerman=Ja\r\n\r\n1033=English", 1031, "Yes", "Yes"},
        {"empty file", "", 1031, "Yes", "Yes"},
        {"a lone byte", std::string(), 1031, "Yes", "Yes"},
    };
    for (const auto& row : rows) {
        auto bytes = Utf16Bytes(row.file);
        // For this row the file text is ignored and replaced by a byte-order mark plus one byte,
        // which is less than one whole unit of content.
        if (std::string_view(row.what) == "a lone byte") {
            bytes = {0xFF, 0xFE, 'E'};
        }
        const CLocText text = FromBytes(bytes);
        EXPECT_EQ(text.Translate(row.source, row.language), row.expected) << row.what;
    }
}

// Bytes() keeps all nine bytes as given. CR LF after 'a' ends the first line, and ReadLine keeps
// returning false once the input is used up.
TEST(LocRaw, ReadsWholeUnitsOnly) {
    CLocRaw raw;
    raw.Assign({0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0, 'b'});
    EXPECT_EQ(raw.Bytes().size(), 9u);
    std::string line;
    ASSERT_TRUE(raw.ReadLine(line));
    EXPECT_EQ(line, "a");
    ASSERT_TRUE(raw.ReadLine(line));
    EXPECT_EQ(line, "b");
    EXPECT_FALSE(raw.ReadLine(line));
    EXPECT_FALSE(raw.ReadLine(line));
}

// The global translation: the LOC file is looked for on demand, in its search order.
class LocTranslateTest : public ::testing::Test {
protected:
    // M500_WINDOWS_DIR points the Windows-folder search at a temporary directory containing
    // Virudev. German (1031) is selected so the German lines show which file answered. The unload
    // keeps a file loaded by another test from leaking in.
    void SetUp() override {
        setenv("M500_WINDOWS_DIR", windows.path().c_str(), 1);
        std::filesystem::create_directories(windows / "Virudev");
        SetUiLanguageId(1031);
        UnloadLocFile();
    }
    // Removes the files written into the working directory and restores English (1033), so later
    // tests start with no file and the default language.
    void TearDown() override {
        std::filesystem::remove("M500 Tool.LOC");
        std::filesystem::remove("ServiceTool.LOC");
        unsetenv("M500_WINDOWS_DIR");
        SetUiLanguageId(1033);
        UnloadLocFile();
    }
    // The German line of "Text" names the file's location, so each lookup shows which file was
    // found. The "MS Sans Serif/8" block supplies the dialog font for each language.
    static std::string File(const char* german) {
        return "1033=English\r\n1031=German\r\n\r\nEnglish=Text\r\nGerman=" + std::string(german) +
               "\r\n\r\nEnglish=MS Sans Serif/8\r\nGerman=Arial/10\r\nJapanese=MS UI Gothic\r\n";
    }
    testsupport::TempDir windows;
};

// Files are added from the lowest precedence up. After each step, a file found earlier is shadowed
// by a later one: Windows folder, then ServiceTool.LOC and M500 Tool.LOC beside the program, then
// the same two names in the working directory once the program path is cleared.
TEST_F(LocTranslateTest, SearchesApplicationFileThenServiceToolThenWindowsFolder) {
    testsupport::TempDir program;
    platform::SetProgramPathForTesting(program / "M500Tool");
    // With no file anywhere the source comes back unchanged.
    EXPECT_EQ(LocTranslate("Text"), "Text");
    WriteLocFile(windows / "Virudev" / "ServiceTool.LOC", File("Windows"));
    // Nothing was stored, so the next request looks again.
    EXPECT_EQ(LocTranslate("Text"), "Windows");
    UnloadLocFile();
    // Beside the program: found wherever the tool is started from.
    WriteLocFile(program / "ServiceTool.LOC", File("Program service"));
    EXPECT_EQ(LocTranslate("Text"), "Program service");
    UnloadLocFile();
    WriteLocFile(program / "M500 Tool.LOC", File("Program"));
    EXPECT_EQ(LocTranslate("Text"), "Program");
    UnloadLocFile();
    platform::SetProgramPathForTesting({});
    WriteLocFile("ServiceTool.LOC", File("Service"));
    EXPECT_EQ(LocTranslate("Text"), "Service");
    UnloadLocFile();
    WriteLocFile("M500 Tool.LOC", File("Application"));
    // An explicit load keeps the file in memory, so removing it from disk afterwards changes
    // nothing.
    EXPECT_TRUE(LoadLocFile());
    EXPECT_EQ(LocTranslate("Text"), "Application");
    // Kept once loaded.
    std::filesystem::remove("M500 Tool.LOC");
    EXPECT_EQ(LocTranslate("Text"), "Application");
}

// No explicit load is made, so LocDialogFont loads on demand. "Arial/10" splits at '/' into face
// and point size. Passing "MS Sans Serif/24" uses that text as the source.
TEST_F(LocTranslateTest, DialogFontIsTheTranslatedFaceAndSize) {
    WriteLocFile("M500 Tool.LOC", File("x"));
    DialogFont font = LocDialogFont();
    EXPECT_EQ(font.faceName, "Arial");
    EXPECT_EQ(font.pointSize, 10);
    SetUiLanguageId(1033);
    font = LocDialogFont();
    EXPECT_EQ(font.faceName, "MS Sans Serif");
    EXPECT_EQ(font.pointSize, 8);
    font = LocDialogFont("MS Sans Serif/24");
    EXPECT_EQ(font.faceName, "MS Sans Serif");
    EXPECT_EQ(font.pointSize, 24);
    UnloadLocFile();
    WriteLocFile("M500 Tool.LOC", "1033=English\r\n1041=Japanese\r\n\r\nEnglish=MS Sans "
                                  "Serif/8\r\nJapanese=MS UI Gothic\r\n");
    SetUiLanguageId(1041);
    font = LocDialogFont();
    EXPECT_EQ(font.faceName, "MS UI Gothic");
    // The Japanese translation has no "/size", so the size 8 from the English text is kept.
    EXPECT_EQ(font.pointSize, 8);
}

// The LOC file as the build ships it beside the programs.
TEST(ShippedLocFile, HoldsGermanAndJapaneseForEveryTextShown) {
    const auto file = testsupport::BuildPath("bin/M500 Tool.LOC");
    CLocRaw raw;
    ASSERT_TRUE(raw.Load(file));
    CLocText text;
    ASSERT_TRUE(text.Load(file));
    ASSERT_GE(text.LanguageIds().size(), 3u);
    EXPECT_EQ(text.LanguageIds()[0], 1033u);
    EXPECT_EQ(text.LanguageName(1031), "German");
    EXPECT_EQ(text.LanguageName(1041), "Japanese");
    const char* texts[] = {
        "Unknown error.",
        "Paper jammed in scanner; clear paper and continue.",
        "Scanner cover is open.",
        "No page was found in the feeder.",
        "Lamp was over.",
        "Scanner hardware problem.",
        "Invalid cdb",
        "Invalid operation code",
        "Paramater list length error.",
        "Invalid field in parameter list.",
        "Command sequence error.",
        "Too many Windows specified.",
        "Software error",
        "Config",
        "No Devices Found.",
        "&Rescan",
    };
    for (const char* source : texts) {
        for (uint32_t language : {1031u, 1041u}) {
            const std::string translated = text.Translate(source, language);
            EXPECT_NE(translated, source) << source << " for " << language;
            EXPECT_FALSE(translated.empty());
        }
    }
    EXPECT_EQ(text.Translate("No Devices Found.", 1031), "Keine Geräte gefunden.");
    EXPECT_EQ(text.Translate("Scanner cover is open.", 1041), "スキャナーのカバーが開いています。");
}

// FF FE is the UTF-16 little-endian byte-order mark.
TEST(ShippedLocFile, IsUtf16WithByteOrderMark) {
    std::ifstream in(testsupport::BuildPath("bin/M500 Tool.LOC"), std::ios::binary);
    char mark[2] = {};
    in.read(mark, 2);
    EXPECT_EQ(static_cast<unsigned char>(mark[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(mark[1]), 0xFE);
}

} // namespace
