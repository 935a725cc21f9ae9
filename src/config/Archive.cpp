/*
 * Loads registry settings into archive objects and writes them back only when they changed. Load
 * reads the value and sets both value and loaded_ to it. Save compares value with loaded_, writes
 * the difference and then updates loaded_, so IsModified turns false.
 */
#include "config/Archive.h"

#include "config/RegistrySettings.h"

int32_t LoadProfileLong(CZyrArchiveLong& setting, std::string_view section, std::string_view entry,
                        int32_t defaultValue) {
    // The read comes before binding, so the setting takes the value that was read, or the default
    // when there is none.
    const int32_t value = GetProfileLong(section, entry, defaultValue);
    setting.Bind(section, entry);
    setting.value = value;
    setting.loaded_ = value;
    return value;
}

std::string LoadProfileString(CZyrArchiveString& setting, std::string_view section,
                              std::string_view entry, std::string_view defaultValue) {
    std::string value = GetProfileString(section, entry, defaultValue);
    setting.Bind(section, entry);
    setting.value = value;
    setting.loaded_ = value;
    return value;
}

bool SaveProfileLong(CZyrArchiveLong& setting) {
    if (!setting.IsModified()) {
        return true;
    }
    // After a failed write loaded_ is left alone, so the setting stays modified and the next save
    // tries again.
    if (!WriteProfileLong(setting.Section(), setting.Entry(), setting.value)) {
        return false;
    }
    setting.loaded_ = setting.value;
    return true;
}

bool SaveProfileString(CZyrArchiveString& setting) {
    if (!setting.IsModified()) {
        return true;
    }
    if (!WriteProfileString(setting.Section(), setting.Entry(), setting.value)) {
        return false;
    }
    setting.loaded_ = setting.value;
    return true;
}
