/*
 * Turns loaded records into whole-block flash images and accounts for record bytes that no map
 * block covers. BuildFlashImage walks the map's blocks in index order, copies every overlapping
 * record into a new block buffer and keeps only the blocks some record touched. It then subtracts
 * the merged block spans from each record, collecting what is left through AddOutside and merging
 * it with MergeRanges. The resulting FlashImage feeds TouchedAreas, which sorts blocks into
 * firmware, data and adjustment areas by start address. The Describe and Summarize helpers render
 * ranges and areas as text with inclusive end addresses.
 */
#include "firmware/FlashImage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "scanner/FlashMap.h"

namespace {

// Empty or inverted spans are dropped. A span that starts exactly where the last stored one ends
// extends it, so the pieces of one record produced in ascending order stay as one range.
void AddOutside(FlashImage& image, uint32_t start, uint64_t end) {
    if (end <= start) {
        return;
    }
    image.outsideBytes += end - start;
    if (!image.outside.empty() && image.outside.back().end == start) {
        image.outside.back().end = end;
    } else {
        image.outside.push_back({start, end});
    }
}

// Sorts by start, then folds each range into the previous one when it overlaps or merely touches
// it. For example, {0,10}, {10,20} and {5,8} become {0,20}.
void MergeRanges(std::vector<AddressRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.start < b.start; });
    std::vector<AddressRange> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, range.end);
        } else {
            merged.push_back(range);
        }
    }
    ranges = std::move(merged);
}

} // namespace

// Only each block's start address is tested against the data area, and blocks are visited in map
// order.
const CAddressData* FlashImage::MarkedBlock(const CFlashMap& map) const {
    for (const auto& block : blocks) {
        if (map.IsInDataArea(block->GetAddress())) {
            return block.get();
        }
    }
    return nullptr;
}

FlashImage BuildFlashImage(const CAddressDataList& records, const CFlashMap& map,
                           const std::function<void(uint32_t address)>& onBlock) {
    FlashImage image;
    std::vector<AddressRange> blocks;
    // The map's block list ends at the first index whose size is 0. The end is kept in 64 bits, so
    // a block reaching the top of the address space does not wrap to 0.
    for (int i = 0; map.BlockSize(i) != 0; ++i) {
        const uint32_t address = map.BlockAddress(i);
        const uint32_t size = map.BlockSize(i);
        blocks.push_back({address, uint64_t{address} + size});
        if (onBlock) {
            onBlock(address);
        }
        // Records are copied in list order, so where two overlap inside a block, the later one's
        // bytes remain.
        auto block = std::make_unique<CAddressData>(address, size_t{size});
        bool touched = false;
        for (const auto& record : records) {
            if (CAddressData::OverlapLength(*block, *record) != 0) {
                CAddressData::CopyOverlap(*block, *record);
                touched = true;
            }
        }
        // Untouched blocks are neither kept nor counted, so totalToWrite sums only the sizes of
        // blocks that will be rewritten.
        if (touched) {
            image.totalToWrite += size;
            image.blocks.push_back(std::move(block));
        }
    }

    // What the blocks leave of each record lies outside the map.
    MergeRanges(blocks);
    // Walks the sorted, merged blocks and records each gap before a block as outside. For a record
    // 0x100-0x300 and a block 0x200-0x280, that gives 0x100-0x200 and then the tail 0x280-0x300.
    for (const auto& record : records) {
        uint64_t at = record->GetAddress();
        const uint64_t end = record->GetEndAddress();
        for (const auto& block : blocks) {
            if (block.end <= at) {
                continue;
            }
            if (block.start >= end) {
                // Blocks are sorted, so no later block can reach this record either.
                break;
            }
            if (block.start > at) {
                AddOutside(image, static_cast<uint32_t>(at), block.start);
            }
            at = std::max<uint64_t>(at, block.end);
        }
        if (at < end) {
            AddOutside(image, static_cast<uint32_t>(at), end);
        }
    }
    // Overlapping records count once.
    MergeRanges(image.outside);
    // The running total from AddOutside counted overlaps twice, so it is recomputed from the
    // merged ranges.
    image.outsideBytes = 0;
    for (const auto& range : image.outside) {
        image.outsideBytes += range.end - range.start;
    }
    return image;
}

// End addresses are printed inclusive (end - 1). A separator precedes every entry but the first.
std::string DescribeRanges(const std::vector<AddressRange>& ranges, uint64_t bytes, size_t limit) {
    std::string text;
    for (size_t i = 0; i < ranges.size() && i < limit; ++i) {
        char part[48];
        std::snprintf(part, sizeof part, "%s0x%08" PRIX32 "-0x%08" PRIX64, i ? ", " : "",
                      ranges[i].start, ranges[i].end - 1);
        text += part;
    }
    if (ranges.size() > limit) {
        text += ", ...";
    }
    return text + " (" + std::to_string(bytes) + " bytes)";
}

FlashAreas TouchedAreas(const FlashImage& image, const CFlashMap& map) {
    FlashAreas areas;
    // The sum is taken in 64 bits, so an area ending at the top of the address space does not
    // wrap.
    const auto inside = [](uint32_t address, uint32_t start, uint32_t size) {
        return address >= start && uint64_t{address} < uint64_t{start} + size;
    };
    for (const auto& block : image.blocks) {
        const uint32_t address = block->GetAddress();
        // The data area is tested before the adjustment area; a block in neither counts as
        // firmware.
        if (inside(address, map.DataAreaAddress(), map.DataAreaSize())) {
            areas.data = true;
        } else if (inside(address, map.AdjustAreaAddress(), map.AdjustAreaSize())) {
            areas.adjustment = true;
        } else {
            areas.firmware = true;
        }
    }
    return areas;
}

std::string DescribeAreas(const FlashAreas& areas) {
    std::string text;
    // Names are joined with ", " in a fixed order. If no flag is set, the result is "none".
    const auto add = [&text](bool on, const char* name) {
        if (on) {
            text += (text.empty() ? "" : ", ") + std::string(name);
        }
    };
    add(areas.firmware, "firmware blocks");
    add(areas.data, "data area (block 7)");
    add(areas.adjustment, "adjustment area (blocks 9 to 19)");
    return text.empty() ? "none" : text;
}

std::string DescribeProtectedAreas(const FlashAreas& areas) {
    // Any case without the data flag yields the adjustment text, including one where neither flag
    // is set.
    if (areas.data && areas.adjustment) {
        return "the data area (block 7) and the adjustment area (blocks 9 to 19)";
    }
    return areas.data ? "the data area (block 7)" : "the adjustment area (blocks 9 to 19)";
}

// Shows only the first and last range, so the line stays the same length however many ranges there
// are.
std::string SummarizeRanges(const std::vector<AddressRange>& ranges, uint64_t bytes) {
    if (ranges.empty()) {
        return "none";
    }
    const auto range = [](const AddressRange& r) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%08" PRIX32 "-0x%08" PRIX64, r.start, r.end - 1);
        return std::string(text);
    };
    if (ranges.size() == 1) {
        return "1 range, " + range(ranges.front()) + ", " + std::to_string(bytes) + " bytes";
    }
    return std::to_string(ranges.size()) + " ranges, first " + range(ranges.front()) + ", last " +
           range(ranges.back()) + ", " + std::to_string(bytes) + " bytes";
}
