#pragma once

#include <cstddef>
#include <cstdint>

#include "scsi/CDB.h"

// A parameter list built from a template of a given length (zero unless set).
class CPageData : public CCDB {
public:
    explicit CPageData(std::span<const uint8_t> templ) : CCDB(templ) {}

protected:
    explicit CPageData(size_t length) : CCDB(std::span<const uint8_t>{}) { SetSize(length); }
};

// The 128-byte service data record.
class CServiceData : public CPageData {
public:
    static constexpr size_t kLength = 128;
    CServiceData() : CPageData(kLength) {}
};

// The 128-byte user data record.
class CServiceUserData : public CPageData {
public:
    static constexpr size_t kLength = 128;
    CServiceUserData() : CPageData(kLength) {}
};

// The SET WINDOW parameter list: an 8-byte header and one 44-byte window descriptor.
class CCDB_SetWindowData : public CPageData {
public:
    static constexpr size_t kLength = 52;
    CCDB_SetWindowData();

    void SetWindowId(uint8_t id) { SetByte(8, id); }
    void SetXResolution(uint16_t dpi) { SetU16BE(10, dpi); }
    void SetYResolution(uint16_t dpi) { SetU16BE(12, dpi); }
    void SetUpperLeftX(uint32_t v) { SetU32BE(14, v); }
    void SetUpperLeftY(uint32_t v) { SetU32BE(18, v); }
    void SetWidth(uint32_t v) { SetU32BE(22, v); }
    void SetLength(uint32_t v) { SetU32BE(26, v); }
    void SetImageComposition(uint8_t v) { SetByte(33, v); }
    void SetBitsPerPixel(uint8_t v) { SetByte(34, v); }
    void SetUnitCode(uint8_t v) { SetByte(37, v); }
    void SetWindowOption(bool on) { SetByte(50, on ? 8 : 0); }
};

// Scan-mode parameter lists: a 4-byte zero header and one page.
class CCDB_DefineScanModeData : public CPageData {
public:
    CCDB_DefineScanModeData();
};
class CCDB_DefineFilterScanModeData : public CPageData {
public:
    CCDB_DefineFilterScanModeData();
};
class CCDB_DefineAddScanModeData : public CPageData {
public:
    CCDB_DefineAddScanModeData();
};
class CCDB_DefineImprinterScanModeData : public CPageData {
public:
    CCDB_DefineImprinterScanModeData();
};
class CCDB_DefineTimeDateScanModeData : public CPageData {
public:
    CCDB_DefineTimeDateScanModeData();
};

// The 40-byte block of live analog values.
class CCDB_AdjustData : public CPageData {
public:
    static constexpr size_t kLength = 40;
    CCDB_AdjustData() : CPageData(kLength) {}
};

// The 176-byte adjustment record stored in flash.
class CCDB_LightAdjMode : public CPageData {
public:
    static constexpr size_t kLength = 176;
    CCDB_LightAdjMode() : CPageData(kLength) {}
};
