/*
 * Maps each register width to the scanner's 8-, 16- or 32-bit memory command and formats values as
 * fixed-width hex for the hardware window.
 */
#include "diagnostics/RegisterAccess.h"

#include <cstdio>

#include "firmware/MemoryDump.h"
#include "scanner/Scanner.h"

std::optional<uint32_t> ParseHexValue(std::string_view text) {
    return ParseHexDigits(text);
}

std::string FormatHexValue(uint32_t value, RegisterWidth width) {
    char text[16];
    // The width in bytes times two is the minimum digit count: 0x1A as Word gives "001A", while
    // 0x12345 as Word prints all five digits; 16 bytes hold any 8 digits and the closing zero.
    std::snprintf(text, sizeof text, "%0*X", static_cast<int>(width) * 2, value);
    return text;
}

uint32_t ReadRegister(CScanner& scanner, RegisterWidth width, uint32_t address) {
    switch (width) {
    case RegisterWidth::Byte:
        return scanner.ReadMemory8(address);
    case RegisterWidth::Word:
        return scanner.ReadMemory16(address);
    case RegisterWidth::DWord:
        return scanner.ReadMemory32(address);
    }
    return 0;
}

void WriteRegister(CScanner& scanner, RegisterWidth width, uint32_t address, uint32_t value) {
    switch (width) {
    case RegisterWidth::Byte:
        // The cast keeps the low bits: 0x1234 written as Byte writes 0x34.
        scanner.WriteMemory8(address, static_cast<uint8_t>(value));
        break;
    case RegisterWidth::Word:
        scanner.WriteMemory16(address, static_cast<uint16_t>(value));
        break;
    case RegisterWidth::DWord:
        scanner.WriteMemory32(address, value);
        break;
    }
}
