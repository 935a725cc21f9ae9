#pragma once

// Reads and writes of single bytes, 16-bit and 32-bit words of the scanner's memory, and the
// hexadecimal texts of the hardware window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CScanner;

enum class RegisterWidth { Byte = 1, Word = 2, DWord = 4 };

// Upper- or lower-case hex digits only, accumulated in 32 bits (further digits shift the top
// ones out); an empty text is 0. Anything else is invalid.
std::optional<uint32_t> ParseHexValue(std::string_view text);
// Upper-case hex, zero-padded to 2, 4 or 8 digits.
std::string FormatHexValue(uint32_t value, RegisterWidth width);

// Throw the scanner's command errors.
uint32_t ReadRegister(CScanner& scanner, RegisterWidth width, uint32_t address);
// The value is cut to the width.
void WriteRegister(CScanner& scanner, RegisterWidth width, uint32_t address, uint32_t value);
