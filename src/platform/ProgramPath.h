#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// The running program's full path (from /proc/self/exe), or the path set by
// SetProgramPathForTesting.
std::filesystem::path ProgramPath();

// Tests point the program path into a temporary folder (the settings file is found beside it).
// An empty path goes back to the real one.
void SetProgramPathForTesting(const std::filesystem::path& path);

// The path with its extension replaced by `extension` (without the dot), or with it appended
// when the file name has none: "M500Tool" and "M500Tool.EXE" both give "M500Tool.ini".
std::filesystem::path WithExtension(const std::filesystem::path& path, std::string_view extension);

} // namespace platform
