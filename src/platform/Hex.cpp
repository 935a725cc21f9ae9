/*
 * Formats bytes as two hex digits each, with an optional separator between them.
 */
#include "platform/Hex.h"

namespace platform {

std::string HexBytes(std::span<const uint8_t> bytes, char separator, HexCase letters) {
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && separator != '\0') {
            out += separator;
        }
        // High nibble, then low: {0x0F, 0xA5} with ':' gives "0F:A5", and a '\0' separator adds
        // nothing between bytes.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

} // namespace platform
