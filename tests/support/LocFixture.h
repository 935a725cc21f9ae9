#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The bytes of a LOC file holding `text` (UTF-8 here) as UTF-16LE, with or without the mark.
std::vector<uint8_t> Utf16Bytes(const std::string& text, bool byteOrderMark = true);
void WriteLocFile(const std::filesystem::path& file, const std::string& text,
                  bool byteOrderMark = true);

} // namespace testsupport
