/*
 * Builds the bytes of a LOC file: UTF-8 text is converted to UTF-16 code units, each unit is
 * stored low byte first, and the FF FE byte-order mark goes in front if asked. WriteLocFile writes
 * those bytes unchanged to a file.
 */
#include "support/LocFixture.h"

#include "platform/Text.h"

#include <fstream>

namespace testsupport {

std::vector<uint8_t> Utf16Bytes(const std::string& text, bool byteOrderMark) {
    std::vector<uint8_t> bytes;
    if (byteOrderMark) {
        bytes = {0xFF, 0xFE};
    }
    for (char16_t unit : platform::Utf8ToUtf16(text)) {
        // For example, U+00E9 becomes E9 00; a character outside the BMP yields two surrogate
        // units, four bytes.
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

void WriteLocFile(const std::filesystem::path& file, const std::string& text, bool byteOrderMark) {
    const auto bytes = Utf16Bytes(text, byteOrderMark);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

} // namespace testsupport
