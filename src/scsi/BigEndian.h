#pragma once

// Big-endian fields of command blocks, parameter lists and status records, as the scanner
// writes them. The caller has checked that the field lies inside the bytes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace big_endian {

inline uint16_t Load16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

inline uint32_t Load24(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t{bytes[at]} << 16 | uint32_t{bytes[at + 1]} << 8 | bytes[at + 2];
}

inline uint32_t Load32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | Load24(bytes, at + 1);
}

inline void Store16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}

inline void Store24(std::span<uint8_t> bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 16);
    Store16(bytes, at + 1, static_cast<uint16_t>(value));
}

inline void Store32(std::span<uint8_t> bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 24);
    Store24(bytes, at + 1, value);
}

} // namespace big_endian
