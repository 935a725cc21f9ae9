/*
 * Reads LOC translation files in two stages. CLocRaw holds the whole file as bytes and hands out
 * lines by decoding little-endian 16-bit units into UTF-8. CLocText::Load drains a CLocRaw, skips
 * comment lines while tracking the kept-in-English marker, unescapes backslash sequences and keeps
 * every other line, empty ones included. BuildTables then indexes the language table and the
 * "English=" lines, which LanguageName and Translate only read.
 */
#include "config/LocFile.h"

#include "platform/Text.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// BuildTables compares whole lines, so the table is found only when a line reads exactly this
// after CR removal; without it no ids are loaded and every Translate returns its source.
constexpr std::string_view kLanguageTableStart = "1033=English";
constexpr std::string_view kEntryStart = "English=";

// Resumes the search after each match, so inserted text is never searched again: the characters a,
// backslash, t, b become a, tab, b.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    size_t pos = 0;
    while ((pos = text.find(from, start)) != std::string::npos) {
        out.append(text, start, pos - start);
        out.append(to);
        start = pos + from.size();
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

} // namespace

// False when the path is no regular file, cannot be opened or the read fails, and the old buffer
// then stays; the error_code overload keeps a missing file from throwing.
bool CLocRaw::Load(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) {
        return false;
    }
    Assign(std::move(bytes));
    return true;
}

void CLocRaw::Assign(std::vector<uint8_t> fileBytes) {
    bytes_ = std::move(fileBytes);
    // The two zero bytes end the last line with a zero unit and complete an odd final unit: 5
    // bytes grow to 7, giving units at 0, 2 and 4 and one lone byte ReadLine ignores. An empty
    // file still yields one empty line.
    if (bytes_.size() >= 2 && bytes_[0] == 0xFF && bytes_[1] == 0xFE) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + 2);
    }
    bytes_.push_back(0);
    bytes_.push_back(0);
    position_ = 0;
}

bool CLocRaw::ReadLine(std::string& line) {
    // Only whole 16-bit units are read: a file of odd length ends on its padding.
    if (position_ + 1 >= bytes_.size()) {
        return false;
    }
    std::u16string units;
    while (position_ + 1 < bytes_.size()) {
        // Low byte first: bytes 3D 04 give unit 0x043D.
        const char16_t unit =
            static_cast<char16_t>(bytes_[position_] | (bytes_[position_ + 1] << 8));
        position_ += 2;
        if (unit == u'\n' || unit == 0) {
            break;
        }
        units += unit;
    }
    line = platform::Utf16ToUtf8(units);
    const size_t end = line.find_first_of("\r\n");
    if (end != std::string::npos) {
        line.erase(end);
    }
    return true;
}

bool CLocText::Load(const std::filesystem::path& file) {
    CLocRaw raw;
    if (!raw.Load(file)) {
        return false;
    }
    Load(raw);
    return true;
}

void CLocText::Load(CLocRaw& raw) {
    Clear();
    std::string line;
    bool kept = false;
    while (raw.ReadLine(line)) {
        // Each comment line resets the flag, so only the comment directly before a line counts; an
        // empty line in between also clears it, at the reset below.
        if (!line.empty() && (line[0] == '\'' || line[0] == ';')) {
            kept = line.rfind(kKeptInEnglishMarker, 0) == 0;
            continue;
        }
        const bool markedBlock = kept;
        kept = false;
        // Unescaping comes before the prefix checks, so entry keys hold real line feeds and tabs,
        // and callers must pass sources that way.
        if (line.find('\\') != std::string::npos) {
            ReplaceAll(line, "\\n", "\n");
            ReplaceAll(line, "\\t", "\t");
            ReplaceAll(line, "\\\"", "\"");
        }
        if (markedBlock && line.rfind(kEntryStart, 0) == 0) {
            keptInEnglish_.insert(line.substr(kEntryStart.size()));
        }
        lines_.push_back(line);
    }
    BuildTables();
}

void CLocText::Clear() {
    languageIds_.clear();
    languageNames_.clear();
    lines_.clear();
    entries_.clear();
    keptInEnglish_.clear();
}

void CLocText::BuildTables() {
    size_t i = 0;
    while (i < lines_.size() && lines_[i] != kLanguageTableStart) {
        ++i;
    }
    for (; i < lines_.size() && !lines_[i].empty(); ++i) {
        const std::string& line = lines_[i];
        const size_t equals = line.find('=');
        // strtoul takes the leading decimal digits: "1033=English" gives 1033, while a line with
        // none gives 0 and is skipped.
        const auto id = static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
        if (id != 0) {
            languageIds_.push_back(id);
            languageNames_.push_back(equals == std::string::npos ? std::string()
                                                                 : line.substr(equals + 1));
        }
    }
    for (size_t n = 0; n < lines_.size(); ++n) {
        if (lines_[n].rfind(kEntryStart, 0) == 0) {
            // emplace keeps the first of duplicate sources; later blocks for the same text are
            // never used.
            entries_.emplace(lines_[n].substr(kEntryStart.size()), n);
        }
    }
}

// Worked case: 2057 absent from a table holding only 1033 has primary 2057 & 0x3FF = 9, and 9 |
// 0x400 = 1033, so that name is returned. The first match in table order wins.
std::string CLocText::LanguageName(uint32_t languageId) const {
    const uint32_t primary = languageId & 0x3FF;
    for (size_t i = 0; i < languageIds_.size(); ++i) {
        if (languageIds_[i] == languageId) {
            return languageNames_[i];
        }
    }
    // Chinese of Singapore is written in simplified characters, as in the PRC (2052); the
    // other Chinese regions fall back to the default sublanguage, the traditional script.
    constexpr uint32_t kChineseSingapore = 4100;
    constexpr uint32_t kChineseSimplified = 2052;
    if (languageId == kChineseSingapore) {
        for (size_t i = 0; i < languageIds_.size(); ++i) {
            if (languageIds_[i] == kChineseSimplified) {
                return languageNames_[i];
            }
        }
    }
    for (size_t i = 0; i < languageIds_.size(); ++i) {
        if (languageIds_[i] == (primary | 0x400)) {
            return languageNames_[i];
        }
    }
    for (size_t i = 0; i < languageIds_.size(); ++i) {
        if ((languageIds_[i] & 0x3FF) == primary) {
            return languageNames_[i];
        }
    }
    return {};
}

std::string CLocText::Translate(std::string_view source, uint32_t languageId) const {
    const std::string name = LanguageName(languageId);
    if (name.empty()) {
        return std::string(source);
    }
    const auto entry = entries_.find(std::string(source));
    if (entry == entries_.end()) {
        return std::string(source);
    }
    // The entry's block runs to the next empty line or the end of the file.
    for (size_t i = entry->second + 1; i < lines_.size() && !lines_[i].empty(); ++i) {
        const std::string& line = lines_[i];
        const size_t equals = line.find('=');
        // The name before the first '=' must equal the table name exactly, case included; a
        // matching line with nothing after '=' gives the source.
        if (equals != std::string::npos && std::string_view(line).substr(0, equals) == name) {
            return equals + 1 < line.size() ? line.substr(equals + 1) : std::string(source);
        }
    }
    return std::string(source);
}
