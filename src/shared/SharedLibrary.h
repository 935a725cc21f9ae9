#pragma once

// Finding the maker's shared libraries. The registry keys are those the maker's installers
// write below HKEY_LOCAL_MACHINE; the program files and common files folders come from
// platform::SpecialFolder. Paths are joined with "/", and a file name holding a "/" is loaded
// as given.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Library.h"

constexpr std::string_view kSharedFilesKey = "SOFTWARE\\Kelvo Electronics Inc.\\Shared Files";
constexpr std::string_view kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr size_t kMachineStringBuffer = 260; // characters, terminator included

// Reads a REG_SZ value below HKEY_LOCAL_MACHINE (no name: the key's default value), opening
// the key with create-or-open. Returns 0 and the text; otherwise the platform's error code
// when the key cannot be opened, 3 when the key did not exist (it exists, empty, afterwards),
// -1 when the value is not a REG_SZ, or the query's error code (234 for a value that does not
// fit the 260-character buffer).
long ReadMachineString(std::string_view keyPath, std::optional<std::string_view> valueName,
                       std::string& value);

// Loads a shared library of the maker, or nothing. See the search order in the source.
std::unique_ptr<CLibrary> LoadSharedLibrary(const std::string& fileName);
