/*
 * Keeps the registry root, a company key and an application name, in globals under one mutex and
 * builds each section's key path from them. Every read and write goes to the current-user hive
 * through platform::Registry. Readers return the default when the query fails or the stored type
 * differs; writers report success as a bool.
 */
#include "config/RegistrySettings.h"

#include "platform/Registry.h"

#include <mutex>

namespace {

std::mutex g_mutex;
// Seeded with the constants, so calls made before SetRegistryRoot already use the program's own
// names.
std::string g_companyKey(kRegistryCompanyKey);
std::string g_applicationName(kApplicationName);

} // namespace

void SetRegistryRoot(std::string_view companyKey, std::string_view applicationName) {
    std::lock_guard lock(g_mutex);
    g_companyKey = companyKey;
    g_applicationName = applicationName;
}

std::string ApplicationName() {
    std::lock_guard lock(g_mutex);
    return g_applicationName;
}

// The lock spans building the whole string, so a concurrent SetRegistryRoot cannot mix old and new
// names in one key. An empty section gives the application's own key.
std::string ProfileKey(std::string_view section) {
    std::lock_guard lock(g_mutex);
    std::string key = "Software\\" + g_companyKey + "\\" + g_applicationName;
    if (!section.empty()) {
        key += "\\";
        key += section;
    }
    return key;
}

long QueryProfileValue(std::string_view section, std::string_view entry,
                       platform::RegValue& value) {
    return platform::Registry().QueryValue(platform::Hive::CurrentUser, ProfileKey(section), entry,
                                           value);
}

int32_t GetProfileLong(std::string_view section, std::string_view entry, int32_t defaultValue) {
    platform::RegValue value;
    // A REG_SZ holding digits still gives the default; no text is parsed.
    if (QueryProfileValue(section, entry, value) != platform::kErrorSuccess ||
        value.type != platform::kRegDword) {
        return defaultValue;
    }
    return static_cast<int32_t>(value.Number());
}

std::string GetProfileString(std::string_view section, std::string_view entry,
                             std::string_view defaultValue) {
    platform::RegValue value;
    if (QueryProfileValue(section, entry, value) != platform::kErrorSuccess ||
        value.type != platform::kRegSz) {
        return std::string(defaultValue);
    }
    return value.Text();
}

bool WriteProfileLong(std::string_view section, std::string_view entry, int32_t value) {
    // The cast keeps the bit pattern: -1 is stored as DWORD 0xFFFFFFFF.
    return platform::Registry().SetValue(platform::Hive::CurrentUser, ProfileKey(section), entry,
                                         platform::RegValue::Dword(static_cast<uint32_t>(value))) ==
           platform::kErrorSuccess;
}

bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value) {
    return platform::Registry().SetValue(platform::Hive::CurrentUser, ProfileKey(section), entry,
                                         platform::RegValue::String(value)) ==
           platform::kErrorSuccess;
}
