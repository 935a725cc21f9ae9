#pragma once

// Byte-order helpers for the records the simulator reads and writes: command blocks and the
// scanner's data are big-endian, the Still Image and ASPI records little-endian. Callers check
// the lengths first.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "platform/Hex.h"

namespace sim {

inline uint32_t LoadBE(std::span<const uint8_t> bytes, size_t offset, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

inline void StoreBE(std::span<uint8_t> bytes, size_t offset, size_t width, uint32_t value) {
    for (size_t i = width; i-- > 0;) {
        bytes[offset + i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

inline uint32_t LoadLE(std::span<const uint8_t> bytes, size_t offset, size_t width) {
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

inline void StoreLE(std::span<uint8_t> bytes, size_t offset, size_t width, uint32_t value) {
    for (size_t i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Bytes as hex text, "01 02 03", as the state file keeps them.
// Bytes as the state files write them: "01 02 03".
inline std::string HexText(std::span<const uint8_t> bytes) {
    return platform::HexBytes(bytes);
}

} // namespace sim
