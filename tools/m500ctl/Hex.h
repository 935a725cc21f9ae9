#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Hex.h"

namespace tools {

using platform::HexBytes;

// Bytes from hex text: pairs of digits, blanks, commas and "0x" prefixes between them allowed.
// Throws std::invalid_argument on anything else or an odd digit count.
std::vector<uint8_t> ParseHexBytes(std::string_view text);

// A number in decimal, C hex ("0x4000") or assembler hex ("4000h").
uint64_t ParseNumber(std::string_view text);
// The same, or its negative with a leading "-".
int64_t ParseSignedNumber(std::string_view text);

// "000000: 12 00 ...  |....|" lines of 16 bytes.
std::string HexDump(std::span<const uint8_t> bytes);

} // namespace tools
