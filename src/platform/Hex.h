#pragma once

// Bytes written as hexadecimal text, the one way every layer writes them: the registry's
// export files, the simulator's state file and the command line's output.

#include <cstdint>
#include <span>
#include <string>

namespace platform {

enum class HexCase { Upper, Lower };

// Two digits per byte, `separator` between bytes (none when it is '\0'): "0A 1B 2C".
std::string HexBytes(std::span<const uint8_t> bytes, char separator = ' ',
                     HexCase letters = HexCase::Upper);

} // namespace platform
