#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "scsi/MsgBuffer.h"

// The fixed command-block templates of the scanner's command set.
namespace cdb {
using Cdb6 = std::array<uint8_t, 6>;
using Cdb10 = std::array<uint8_t, 10>;

inline constexpr Cdb6 kTestUnitReady{0x00, 0, 0, 0, 0x00, 0};
inline constexpr Cdb6 kRequestSense{0x03, 0, 0, 0, 0x0E, 0};
inline constexpr Cdb6 kInquiry{0x12, 0, 0, 0, 0x30, 0};
inline constexpr Cdb6 kInquiryVendorPage{0x12, 0x01, 0xF0, 0, 0x1E, 0};
inline constexpr Cdb6 kModeSelect{0x15, 0x10, 0, 0, 0x0C, 0};
inline constexpr Cdb6 kScan{0x1B, 0, 0, 0, 0x01, 0};
inline constexpr Cdb6 kReceiveDiagnosticResults{0x1C, 0, 0, 0, 0x08, 0};
inline constexpr Cdb6 kGetScanMode{0xD5, 0x10, 0x32, 0, 0x14, 0};
inline constexpr Cdb6 kDefineScanMode{0xD6, 0x10, 0, 0, 0x14, 0};
inline constexpr Cdb6 kVendorC2{0xC2, 0, 0, 0, 0x00, 0};
inline constexpr Cdb6 kVendorC5{0xC5, 0, 0, 0, 0x08, 0};

inline constexpr Cdb10 kSetWindow{0x24, 0, 0, 0, 0, 0, 0, 0, 0x34, 0};
inline constexpr Cdb10 kRead10{0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr Cdb10 kSend10{0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr Cdb10 kFlashErase{0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr Cdb10 kFlashWrite{0x2D, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr Cdb10 kFlashRead{0x2E, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr Cdb10 kObjectPosition{0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr Cdb10 kBufferRead{0x3B, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr Cdb10 kBufferWrite{0x3C, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr Cdb10 kAnalogWrite{0xE1, 0, 0, 0, 0, 0x03, 0, 0, 0x28, 0};
inline constexpr Cdb10 kAnalogRead{0xE0, 0, 0, 0, 0, 0x03, 0, 0, 0x28, 0};
inline constexpr Cdb10 kVendorE9{0xE9, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr Cdb10 kErrorLogRead{0xFD, 0, 0x80, 0x22, 0, 0, 0, 0, 0, 0};
inline constexpr Cdb10 kErrorLogClear{0xFE, 0, 0x80, 0x22, 0, 0, 0, 0, 0, 0};
inline constexpr Cdb10 kVendorFunction{0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0};
} // namespace cdb

// One command block (or parameter list) built from a template and then modified by setters.
class CCDB : public CMsgBuffer {
public:
    explicit CCDB(std::span<const uint8_t> templ) : CMsgBuffer(templ) {}
};

namespace cdb {
// READ(10) and SEND(10): data type code at 2, qualifier at 4, transfer length at 6.
inline CCDB Typed(const Cdb10& templ, uint8_t typeCode, uint16_t qualifier, uint32_t length) {
    CCDB c(templ);
    c.SetByte(2, typeCode);
    c.SetU16BE(4, qualifier);
    c.SetU24BE(6, length);
    return c;
}
// Flash erase/write/read and buffer read/write: 32-bit address at 2, 24-bit length at 6.
inline CCDB Addressed(const Cdb10& templ, uint32_t address, uint32_t length) {
    CCDB c(templ);
    c.SetU32BE(2, address);
    c.SetU24BE(6, length);
    return c;
}
} // namespace cdb

// READ(10): data type code, qualifier, transfer length.
class CCDB_Read : public CCDB {
public:
    CCDB_Read(uint8_t typeCode, uint16_t qualifier, uint32_t length)
        : CCDB(cdb::Typed(cdb::kRead10, typeCode, qualifier, length)) {}
};

// SET WINDOW with the parameter list length.
class CCDB_SetWindow : public CCDB {
public:
    explicit CCDB_SetWindow(uint32_t length = 0x34) : CCDB(cdb::kSetWindow) { SetU24BE(6, length); }
};

// SEND(10) carrying shading data: data type code, qualifier, transfer length.
class CCDB_SendShading : public CCDB {
public:
    CCDB_SendShading(uint8_t typeCode, uint16_t qualifier, uint32_t length)
        : CCDB(cdb::Typed(cdb::kSend10, typeCode, qualifier, length)) {}
};
