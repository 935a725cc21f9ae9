#pragma once

// A read-only settings file of "[section]" headers and "key=value" lines, read the way the
// system's profile functions read one:
// - sections and keys compare without regard to case; the first match wins;
// - lines starting with ";" are comments; a key and its value are trimmed of blanks, and one
//   pair of matching quotes around a value is removed; nothing else is a comment;
// - a number is an optional sign and decimal digits, or "0x" and hexadecimal digits, read up to
//   the first other character; a value with no digits reads as 0; an absent key gives the
//   caller's default.
// The file is read when the object is made; a missing file reads as empty.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Profile {
public:
    explicit Profile(const std::filesystem::path& file);

    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view defaultValue) const;
    int GetInt(std::string_view section, std::string_view key, int defaultValue) const;

    // The number rule above, on its own.
    static int ParseInt(std::string_view text);

private:
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };
    std::vector<Entry> entries_;
};

} // namespace platform
