/*
 * Fixes the header bytes of the SET WINDOW and scan-mode parameter lists at construction; the
 * setters in the header fill the rest.
 */
#include "scsi/PageData.h"

namespace {

// Header, page code, page length, then two bytes that the page keeps from its template.
CMsgBuffer ScanModeTemplate(size_t length, uint8_t page, uint8_t pageLength, uint8_t byte7) {
    CMsgBuffer t(length);
    t.SetByte(4, page);
    t.SetByte(5, pageLength);
    t.SetByte(7, byte7);
    return t;
}

} // namespace

CCDB_SetWindowData::CCDB_SetWindowData() : CPageData(kLength) {
    // 0x2C is 44, the descriptor length: 8 header bytes plus 44 make kLength 52. Byte 37 is the
    // one SetUnitCode later rewrites.
    SetByte(7, 0x2C);
    SetByte(37, 0x10);
}

// Each page length counts the bytes after it: 20 - 6 gives 0x0E, and 90 - 6 gives 0x54 for the
// imprinter list.
CCDB_DefineScanModeData::CCDB_DefineScanModeData()
    : CPageData(ScanModeTemplate(20, 0x32, 0x0E, 0x01).Bytes()) {}
CCDB_DefineFilterScanModeData::CCDB_DefineFilterScanModeData()
    : CPageData(ScanModeTemplate(20, 0x36, 0x0E, 0x03).Bytes()) {}
CCDB_DefineAddScanModeData::CCDB_DefineAddScanModeData()
    : CPageData(ScanModeTemplate(20, 0x30, 0x0E, 0x00).Bytes()) {}
CCDB_DefineImprinterScanModeData::CCDB_DefineImprinterScanModeData()
    : CPageData(ScanModeTemplate(90, 0x34, 0x54, 0x00).Bytes()) {}
CCDB_DefineTimeDateScanModeData::CCDB_DefineTimeDateScanModeData()
    : CPageData(ScanModeTemplate(20, 0x37, 0x0E, 0x00).Bytes()) {}
