#pragma once

// The LOC file: UTF-16LE text, with or without a byte-order mark, lines ending in CR LF, LF or
// a zero unit. Lines starting with "'" or ";" are comments. The language table is the block
// from the line "1033=English" to the next empty line ("<id>=<name>" lines); every other block
// is an entry: "English=<source text>" followed by "<language name>=<translation>" lines.
// A block whose "English=" line follows directly on the comment line
// "' Kept in English: <reason>" is a text kept in English on purpose (the scanner's own wording,
// a register or command name): it has no translation lines.
// In a line with a backslash, \n, \t and \" stand for a line feed, a tab and a double quote.
// Lines are kept as UTF-8.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The file as raw bytes (byte-order mark removed, two zero bytes appended) and a read position.
class CLocRaw {
public:
    bool Load(const std::filesystem::path& file);
    void Assign(std::vector<uint8_t> fileBytes);

    // The next line, without its line end and cut at its first CR or LF. False once the whole
    // buffer has been read; never reads past it, whatever the file's size.
    bool ReadLine(std::string& line);

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

// The comment line that marks the next block as kept in English.
inline constexpr std::string_view kKeptInEnglishMarker = "' Kept in English:";

class CLocText {
public:
    bool Load(const std::filesystem::path& file);
    void Load(CLocRaw& raw);
    void Clear();
    bool IsEmpty() const { return lines_.empty(); }

    // The name of the language to use for a language id: the exact id, else the id's primary
    // language with the default sublanguage, else any id of the same primary language.
    // Empty when the table has none of them.
    std::string LanguageName(uint32_t languageId) const;

    // The translation of `source` for the language, or the source itself.
    std::string Translate(std::string_view source, uint32_t languageId) const;

    const std::vector<uint32_t>& LanguageIds() const { return languageIds_; }
    const std::vector<std::string>& LanguageNames() const { return languageNames_; }
    const std::vector<std::string>& Lines() const { return lines_; }
    // The English texts marked "' Kept in English:".
    const std::unordered_set<std::string>& KeptInEnglish() const { return keptInEnglish_; }

private:
    void BuildTables();

    std::vector<uint32_t> languageIds_;
    std::vector<std::string> languageNames_;
    std::vector<std::string> lines_;
    // First "English=" line of each source text.
    std::unordered_map<std::string, size_t> entries_;
    std::unordered_set<std::string> keptInEnglish_;
};
