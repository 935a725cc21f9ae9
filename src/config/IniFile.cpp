/*
 * Finds the settings file and reads values from it. SettingsFilePathFor picks a file next to the
 * program, then a per-user copy, then an installed file, which it copies into the user's folder on
 * first use. SettingsFilePath applies the owner set by UseSettingsFileOf. Each read resolves the
 * path again and opens a platform::Profile on it. ReadIniIntInRange parses the text itself and
 * throws SettingsValueError for anything that is not a whole number from min to max.
 */
#include "config/IniFile.h"

#include <charconv>
#include <cstdint>

#include "config/ModulePath.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/ProgramPath.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// Guards g_owner between UseSettingsFileOf and SettingsFilePath.
std::mutex g_ownerMutex;
std::string g_owner; // the program whose settings file is read; empty: this one

// The user's first copy of the installed file, only readable by the user (it holds the role
// code hashes). False when it could not be made; a copy made meanwhile by another process stays.
bool CopyInstalledFile(const std::filesystem::path& installed, const std::filesystem::path& copy) {
    std::ifstream in(installed, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    // A file that cannot be opened or read fails here, while stopping at the end of the file is
    // fine.
    if (!in.good() && !in.eof()) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(copy.parent_path(), ec);
    platform::AtomicFile::Options options;
    options.mode = 0600;
    // An existing copy is not overwritten. If the write does not happen but a regular file is
    // already at the copy's path, the copy counts as made.
    options.keepExisting = true;
    return platform::ReplaceFileContents(copy, bytes, options) ||
           std::filesystem::is_regular_file(copy, ec);
}

} // namespace

std::string SettingsFilePathFor(const std::filesystem::path& program) {
    const std::filesystem::path beside = platform::WithExtension(program, "ini");
    const std::filesystem::path name = beside.filename();
    const std::filesystem::path copy = platform::UserConfigFolder() / name;
    const std::filesystem::path installed = platform::WindowsFolder() / name;
    std::error_code ec;
    // Search order: beside the program, the user copy, the installed file, then beside again. An
    // error while checking counts as found, so the search stops at that path.
    if (std::filesystem::exists(beside, ec) || ec) {
        return beside.string();
    }
    if (std::filesystem::exists(copy, ec) || ec) {
        return copy.string();
    }
    // The installed file is used only when it is a regular file.
    if (std::filesystem::is_regular_file(installed, ec)) {
        // A read-only home still reads the installed settings.
        return (CopyInstalledFile(installed, copy) ? copy : installed).string();
    }
    return beside.string();
}

void UseSettingsFileOf(std::string_view programName) {
    std::lock_guard lock(g_ownerMutex);
    g_owner = programName;
}

std::string SettingsFilePath() {
    const std::filesystem::path program = GetModulePath();
    std::lock_guard lock(g_ownerMutex);
    // An owner name is taken as a program in this program's folder, whose settings are looked up
    // the same way.
    return SettingsFilePathFor(g_owner.empty() ? program : program.parent_path() / g_owner);
}

int ReadIniString(std::string_view section, std::string_view key, std::string_view defaultValue,
                  std::span<char> buffer) {
    // An empty buffer gets nothing. Otherwise the value is cut to size − 1 characters and
    // terminated, so an 8-byte buffer holds 7 characters.
    if (buffer.empty()) {
        return 1;
    }
    const std::string value = ReadIniString(section, key, defaultValue);
    const size_t length = std::min(value.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), value.data(), length);
    buffer[length] = '\0';
    return 1;
}

std::string ReadIniString(std::string_view section, std::string_view key,
                          std::string_view defaultValue) {
    return platform::Profile(SettingsFilePath()).GetString(section, key, defaultValue);
}

int ReadIniInt(std::string_view section, std::string_view key, int defaultValue) {
    return platform::Profile(SettingsFilePath()).GetInt(section, key, defaultValue);
}

int ReadIniIntInRange(std::string_view section, std::string_view key, int defaultValue, int min,
                      int max) {
    const std::string file = SettingsFilePath();
    // Read as text: the number reader would wrap 4294967296 round to 0.
    std::string text = platform::Profile(file).GetString(section, key, "");
    // Only spaces, tabs, CR and LF are trimmed, at both ends.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back())) {
        text.pop_back();
    }
    size_t start = 0;
    while (start < text.size() && blank(text[start])) {
        ++start;
    }
    text.erase(0, start);
    // A missing or blank entry gives the default, not an error.
    if (text.empty()) {
        return defaultValue;
    }
    const auto refuse = [&](const std::string& why) {
        return SettingsValueError("[" + std::string(section) + "] " + std::string(key) + "=" +
                                  text + " in " + file + ": " + why);
    };
    std::string_view digits = text;
    bool negative = false;
    // One sign is allowed. std::from_chars accepts none, so "--5" fails as invalid.
    if (digits.front() == '-' || digits.front() == '+') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    // "0x" needs at least one digit after it: "0x" alone is read as decimal and refused, and
    // "-0x10" gives −16.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    const std::string range =
        "not a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    // Refused: no digits, a bad digit, or anything left over, as in "12abc".
    if (digits.empty() || error == std::errc::invalid_argument ||
        end != digits.data() + digits.size()) {
        throw refuse(range);
    }
    // A magnitude above INT64_MAX is refused, so negating it cannot overflow.
    if (error == std::errc::result_out_of_range || magnitude > uint64_t{INT64_MAX}) {
        throw refuse(range);
    }
    const int64_t value =
        negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    // With min 0 and max 100, "0x40" gives 64, while "150" and "-1" are refused.
    if (value < min || value > max) {
        throw refuse(range);
    }
    return static_cast<int>(value);
}
