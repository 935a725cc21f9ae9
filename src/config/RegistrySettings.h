#pragma once

// Where the program's settings live: HKEY_CURRENT_USER\Software\<company key>\<application
// name>\<section>, one value per entry, numbers as REG_DWORD and texts as REG_SZ. The root is
// fixed at start-up; until then it already holds the program's own names.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Registry.h"

constexpr std::string_view kRegistryCompanyKey = "Kelvo Electronics Inc.\\Corvane-ServiceTool";
constexpr std::string_view kApplicationName = "M500 Tool";

void SetRegistryRoot(std::string_view companyKey, std::string_view applicationName);
// The application name ("M500 Tool"): the profile name, and the name of the LOC file.
std::string ApplicationName();
// "Software\\<company key>\\<application name>\\<section>", below HKEY_CURRENT_USER.
std::string ProfileKey(std::string_view section);

// The stored value of an entry; platform::kErrorFileNotFound when it is absent.
long QueryProfileValue(std::string_view section, std::string_view entry, platform::RegValue& value);

// Plain reads: an absent entry, or one of another type, gives the default.
int32_t GetProfileLong(std::string_view section, std::string_view entry, int32_t defaultValue);
std::string GetProfileString(std::string_view section, std::string_view entry,
                             std::string_view defaultValue);

// Plain writes, creating the section's key on first use. False when the write failed.
bool WriteProfileLong(std::string_view section, std::string_view entry, int32_t value);
bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value);
