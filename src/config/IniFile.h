#pragma once

// The read-only settings file: the program's path with its extension replaced by "ini"
// (appended when the name has none), so M500Tool reads M500Tool.ini beside it. An installed
// program has none beside it: it reads the user's copy in platform::UserConfigFolder(), made
// on first use from the installed file in platform::WindowsFolder(), which is never written.
// In that order: the file beside the program, the user's copy, a new copy of the installed file;
// with none of them, the path beside the program. Read with the rules of platform::Profile;
// a missing file or key gives the default.

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

std::string SettingsFilePath();
// Makes the other programs of the suite read the tool's settings file instead of their own:
// m500ctl calls it with "M500Tool" at start and then reads M500Tool.ini beside it, the user's
// copy or the installed one, as M500Tool does, so a threshold set for the window holds for it.
void UseSettingsFileOf(std::string_view programName);
// The same for another program of the suite (m500ctl changes M500Tool's file).
std::string SettingsFilePathFor(const std::filesystem::path& program);

// Copies the value (or the default) into the buffer, cut to size - 1 characters and
// zero-terminated; an empty buffer is left alone. Always returns 1.
int ReadIniString(std::string_view section, std::string_view key, std::string_view defaultValue,
                  std::span<char> buffer);
std::string ReadIniString(std::string_view section, std::string_view key,
                          std::string_view defaultValue);

// The value as a number (sign and decimal digits, or 0x and hex digits), or the default.
int ReadIniInt(std::string_view section, std::string_view key, int defaultValue);

// A value of the settings file that is no whole number or lies outside its range; the text
// names the section, the key, the value, the range and the file.
class SettingsValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A count or limit of the settings file: the value (sign and decimal digits, or 0x and hex
// digits) when it lies in [min, max], the default when the key is absent or empty; anything
// else throws SettingsValueError.
int ReadIniIntInRange(std::string_view section, std::string_view key, int defaultValue, int min,
                      int max);
