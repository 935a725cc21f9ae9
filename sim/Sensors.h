#pragma once

// The bits of the scanner's 32-bit sensor word (vendor function 0x52) that the service tool
// watches: its keys, cover and paper sensors. The word itself is kept in the state as set; the
// names let tests and m500ctl set one bit at a time.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

struct SensorBit {
    std::string_view name;
    uint32_t mask;
};

inline constexpr std::array<SensorBit, 11> kSensorBits{{
    {"stop", 1u << 31},   // stop key
    {"start", 1u << 30},  // start key
    {"power", 1u << 29},  // power key
    {"job", 1u << 28},    // job key
    {"dfr", 1u << 27},    // double-feed release key
    {"door", 1u << 26},   // door (cover) switch
    {"regist", 1u << 25}, // registration sensor
    {"feed", 1u << 24},   // feed sensor
    {"regiRight", 1u << 2},
    {"regiMid", 1u << 1},
    {"regiLeft", 1u << 0},
}};

inline std::optional<uint32_t> SensorMask(std::string_view name) {
    for (const auto& bit : kSensorBits) {
        if (bit.name == name) {
            return bit.mask;
        }
    }
    return std::nullopt;
}

} // namespace sim
