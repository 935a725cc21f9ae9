#pragma once

// The flash blocks a firmware file touches, each as a whole-block image: the file's bytes where
// it has data and erased flash (0xFF) elsewhere, and the file's data that lie outside every
// block, so that nothing is dropped without a word.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/AddressData.h"

class CFlashMap;

struct AddressRange {
    uint32_t start = 0;
    uint64_t end = 0; // past the last byte
};

struct FlashImage {
    // The touched blocks in map order, each block's size long.
    CAddressDataList blocks;
    // Bytes of all touched blocks (what erase and write will cover).
    uint64_t totalToWrite = 0;
    // Data outside the map, merged into ascending ranges, and their byte count.
    std::vector<AddressRange> outside;
    uint64_t outsideBytes = 0;
    // The first touched block that lies in the map's data area, if any.
    const CAddressData* MarkedBlock(const CFlashMap& map) const;
};

// Builds the images of the blocks the records touch, walking the map until a block of size 0.
// Records are applied in file order, so a later record wins where two overlap. `onBlock` is
// called with each block's address before it is built.
FlashImage BuildFlashImage(const CAddressDataList& records, const CFlashMap& map,
                           const std::function<void(uint32_t address)>& onBlock = {});

// Which parts of the flash the touched blocks belong to. The data area and the adjustment area
// hold what the unit learned (its data, its calibration), not code: writing them wipes that.
struct FlashAreas {
    bool firmware = false;
    bool data = false;
    bool adjustment = false;
    bool Protected() const { return data || adjustment; }
};
FlashAreas TouchedAreas(const FlashImage& image, const CFlashMap& map);
// "firmware blocks, data area (block 7), adjustment area (blocks 9 to 19)": those touched.
std::string DescribeAreas(const FlashAreas& areas);
// "the data area (block 7) and the adjustment area (blocks 9 to 19)": the protected ones touched.
std::string DescribeProtectedAreas(const FlashAreas& areas);

// "3 ranges, first 0x20000000-0x20000003, last 0x30000000-0x30000000, 14 bytes": one line
// however many ranges there are.
std::string SummarizeRanges(const std::vector<AddressRange>& ranges, uint64_t bytes);

// "0x10000000-0x1000FFFF, 0x20000000-0x20000003 (65540 bytes)": the ranges, at most `limit`
// of them followed by ", ..." when there are more.
std::string DescribeRanges(const std::vector<AddressRange>& ranges, uint64_t bytes,
                           size_t limit = 4);
