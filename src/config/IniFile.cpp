#include "config/IniFile.h"

#include "config/ModulePath.h"
#include "platform/Profile.h"
#include "platform/ProgramPath.h"

#include <cstring>

std::string SettingsFilePath() {
    return platform::WithExtension(GetModulePath(), "ini").string();
}

int ReadIniString(std::string_view section, std::string_view key, std::string_view defaultValue,
                  std::span<char> buffer) {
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
