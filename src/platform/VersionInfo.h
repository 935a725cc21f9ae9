#pragma once

// Version strings of our own files. Every program and library built with this layer carries a
// small block holding "FileVersion" (the project version) and "LegalCopyright", both compiled
// in from CMake, as a version resource would; a file without that block has no version strings.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The named string ("FileVersion", "LegalCopyright") of the file's version block; "" when the
// file cannot be read, has no block, or the block has no such string.
std::string FileVersionValue(const std::filesystem::path& file, std::string_view name);

// The strings compiled into this build.
std::string_view BuildFileVersion();
std::string_view BuildLegalCopyright();

// What `PROGRAM --version` prints: "<program> <version>" and the copyright, one line each.
std::string VersionText(std::string_view program);

} // namespace platform
