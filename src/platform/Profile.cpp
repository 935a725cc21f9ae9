/*
 * Reads the whole settings file once, in the constructor, into a flat list of section, key and
 * value entries in file order, and answers every lookup by scanning that list. GetString and
 * GetInt build on Find, and GetInt hands the found text to ParseInt.
 */
#include "platform/Profile.h"

#include "platform/Text.h"

#include <cstdint>
#include <fstream>

namespace platform {

namespace {

// Removes blanks, tabs and carriage returns at both ends; all-blank text gives an empty view.
std::string_view Trim(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

} // namespace

Profile::Profile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::string section;
    bool first = true;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string_view view = line;
        if (first && view.rfind("\xEF\xBB\xBF", 0) == 0) {
            view.remove_prefix(3);
        }
        first = false;
        view = Trim(view);
        if (view.empty() || view.front() == ';') {
            continue;
        }
        if (view.front() == '[') {
            const size_t close = view.find(']');
            // "[ Main ]x" gives "Main"; a header without "]" takes the rest of the line as its
            // name.
            section = std::string(Trim(view.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
            inSection = true;
            continue;
        }
        const size_t equals = view.find('=');
        // Lines before the first section header and lines without "=" are skipped; a line with
        // several "=" splits at the first.
        if (!inSection || equals == std::string_view::npos) {
            continue;
        }
        std::string_view value = Trim(view.substr(equals + 1));
        // Only a matching pair is removed: 'a' gives a, while 'a" is kept as written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // Every entry is kept, duplicates too; Find returns the first, so a repeated key in the
        // same section is never seen.
        entries_.push_back(
            Entry{section, std::string(Trim(view.substr(0, equals))), std::string(value)});
    }
}

std::optional<std::string> Profile::Find(std::string_view section, std::string_view key) const {
    for (const auto& entry : entries_) {
        if (EqualsNoCase(entry.section, section) && EqualsNoCase(entry.key, key)) {
            return entry.value;
        }
    }
    return std::nullopt;
}

std::string Profile::GetString(std::string_view section, std::string_view key,
                               std::string_view defaultValue) const {
    auto value = Find(section, key);
    return value ? *value : std::string(defaultValue);
}

int Profile::GetInt(std::string_view section, std::string_view key, int defaultValue) const {
    auto value = Find(section, key);
    return value ? ParseInt(*value) : defaultValue;
}

int Profile::ParseInt(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulates in 32 bits and wraps on overflow: "4294967297" reads as 1, and "-0x10" as -16.
    uint32_t number = 0;
    // The hex prefix needs two characters after the sign, and "0x" with no digits reads as 0.
    if (pos + 1 < text.size() && text[pos] == '0' &&
        (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        for (pos += 2; pos < text.size(); ++pos) {
            const char c = text[pos];
            int digit = -1;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            }
            if (digit < 0) {
                break;
            }
            number = number * 16 + static_cast<uint32_t>(digit);
        }
    } else {
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            number = number * 10 + static_cast<uint32_t>(text[pos] - '0');
        }
    }
    // Wraps like the system's 32-bit arithmetic does.
    return static_cast<int>(negative ? 0u - number : number);
}

} // namespace platform
