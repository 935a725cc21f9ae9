#pragma once

// Registry-bound settings: a value object that remembers its section and entry and the value
// last loaded or saved, so that saving writes only what the window changed.

#include <cstdint>
#include <string>
#include <string_view>

class CZyrArchive {
public:
    CZyrArchive() = default;
    virtual ~CZyrArchive() = default;

    // 0 for the base, 1 for CZyrArchiveLong, 2 for CZyrArchiveString.
    virtual int GetType() const { return 0; }
    virtual bool IsModified() const { return false; }

    const std::string& Section() const { return section_; }
    const std::string& Entry() const { return entry_; }

protected:
    void Bind(std::string_view section, std::string_view entry) {
        section_ = section;
        entry_ = entry;
    }

private:
    std::string section_;
    std::string entry_;
};

class CZyrArchiveLong : public CZyrArchive {
public:
    int GetType() const override { return 1; }
    bool IsModified() const override { return value != loaded_; }

    int32_t LoadedValue() const { return loaded_; }

    // What the window shows and changes.
    int32_t value = 0;

private:
    friend int32_t LoadProfileLong(CZyrArchiveLong&, std::string_view, std::string_view, int32_t);
    friend bool SaveProfileLong(CZyrArchiveLong&);
    int32_t loaded_ = 0;
};

class CZyrArchiveString : public CZyrArchive {
public:
    int GetType() const override { return 2; }
    bool IsModified() const override { return value != loaded_; }

    const std::string& LoadedValue() const { return loaded_; }

    std::string value;

private:
    friend std::string LoadProfileString(CZyrArchiveString&, std::string_view, std::string_view,
                                         std::string_view);
    friend bool SaveProfileString(CZyrArchiveString&);
    std::string loaded_;
};

// Reads the entry (or the default) and binds the setting to it: section, entry, value and
// loaded value are set together. Returns the value.
int32_t LoadProfileLong(CZyrArchiveLong& setting, std::string_view section, std::string_view entry,
                        int32_t defaultValue);
std::string LoadProfileString(CZyrArchiveString& setting, std::string_view section,
                              std::string_view entry, std::string_view defaultValue);

// Writes the value when it differs from the one last loaded or saved. After a successful
// write the value counts as saved, so changing it back and saving writes again. False only
// when a write was needed and failed.
bool SaveProfileLong(CZyrArchiveLong& setting);
bool SaveProfileString(CZyrArchiveString& setting);
