#pragma once

// The key file beside the program: the program's path with its extension replaced by ".KEY"
// (appended when the name has none). Only the file name changes; the folders are kept as they
// are.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

inline constexpr size_t kKeyFileReadLimit = 256;

std::filesystem::path KeyFilePath(const std::filesystem::path& program);

// The first line of the file (without its line end), read as text from at most the first
// kKeyFileReadLimit bytes; nothing when the file cannot be opened or is not a regular file.
std::optional<std::string> ReadKeyFile(const std::filesystem::path& file);
