#pragma once

// Every registry setting of the tool with its type and default, by section. Sections named
// after a window's caption carry that caption ("Firm Load", "Restore", "Hardware",
// "Sensor Check", "AD Converter Monitor").

#include <optional>
#include <span>
#include <string_view>

struct KnownSetting {
    std::string_view section;
    std::string_view entry;
    bool isNumber;                // REG_DWORD; otherwise REG_SZ
    long long numberDefault;      // for numbers
    std::string_view textDefault; // for texts
};

std::span<const KnownSetting> KnownSettings();
// The setting, comparing names without regard to case as the registry does.
std::optional<KnownSetting> FindKnownSetting(std::string_view section, std::string_view entry);
