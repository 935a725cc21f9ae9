/*
 * Gives the main board's flash its layout: BlockSize sizes each of the 21 indices, and
 * BlockAddress places them, throwing for any index BlockSize gives 0.
 */
#include "scanner/FlashMap.h"

#include "config/TraceLog.h"
#include "scsi/CmdError.h"

bool CFlashMap::IsInDataArea(uint32_t address) const {
    const uint64_t start = DataAreaAddress();
    // The sum is taken in 64 bits so it cannot wrap, and the top end counts as inside.
    return address >= start && address <= start + DataAreaSize();
}

uint32_t CCorvaneFlash::BlockSize(int index) const {
    if (index < 0 || index >= kBlockCount) {
        return 0;
    }
    if (index == 0 || index == 16) {
        return 0x8000;
    }
    if (index <= 15 || index == 20) {
        return 0x10000;
    }
    return index == 19 ? 0x4000 : 0x2000;
}

uint32_t CCorvaneFlash::BlockAddress(int index) const {
    if (BlockSize(index) == 0) {
        TraceLog("CCorvaneFlash: block %d is outside the map\n", index);
        throw CCmdError(std::string(kSoftwareErrorText));
    }
    switch (index) {
    case 0: return 0x00004000;
    case 16: return 0x100F0000;
    case 17: return 0x100F8000;
    case 18: return 0x100FA000;
    case 19: return 0x100FC000;
    case 20: return 0x10100000;
    // Blocks 1 to 15 lie 0x10000 apart from 0x10000000, so index 5 starts at 0x10040000, and block
    // 15 ends where block 16 starts.
    default: return 0x10000000 + static_cast<uint32_t>(index - 1) * 0x10000;
    }
}
