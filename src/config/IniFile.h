#pragma once

// The read-only settings file beside the program: the program's path with its extension
// replaced by "ini" (appended when the name has none), so M500Tool reads M500Tool.ini.
// Read with the rules of platform::Profile; a missing file or key gives the default.

#include <span>
#include <string>
#include <string_view>

std::string SettingsFilePath();

// Copies the value (or the default) into the buffer, cut to size - 1 characters and
// zero-terminated; an empty buffer is left alone. Always returns 1.
int ReadIniString(std::string_view section, std::string_view key, std::string_view defaultValue,
                  std::span<char> buffer);
std::string ReadIniString(std::string_view section, std::string_view key,
                          std::string_view defaultValue);

// The value as a number (sign and decimal digits, or 0x and hex digits), or the default.
int ReadIniInt(std::string_view section, std::string_view key, int defaultValue);
