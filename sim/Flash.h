#pragma once

// The main board's NOR flash: the blocks of its flash map, and their contents in a binary file
// beside the state file ("<state file>.flash", the blocks one after the other in map order).
// Erased cells read 0xFF, programming ANDs the new bytes into the cells, and erasing sets a
// whole block back to 0xFF. A fresh unit's flash, before anything was erased or written, holds
// its factory contents, standing in as a fixed pattern: the byte at address a is
// TestPatternByte(a - 0x4000) in block 0 and TestPatternByte(a - 0x10000000) in the others. The
// file is created on the first erase or write and then changed in place, range by range.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "sim/Faults.h"

namespace sim {

struct FlashBlock {
    uint32_t start;
    uint32_t size;
};

// Blocks 0 to 20.
std::span<const FlashBlock> FlashBlocks();
// The index of the block that starts at `address`.
std::optional<size_t> FlashBlockAt(uint32_t address);
// True when [address, address + length) lies inside the map without crossing a gap or its end.
bool InFlashMap(uint32_t address, uint32_t length);

// The chip's address window: reads past the map but inside the chip answer 0xFF.
constexpr uint32_t kFlashChipBase = 0x10000000;
constexpr uint32_t kFlashChipSize = 0x200000;

class FlashMemory {
public:
    explicit FlashMemory(std::filesystem::path path);
    const std::filesystem::path& Path() const { return path_; }

    // The caller has checked the range with InFlashMap. The stuck-bit fault applies to reads.
    // False when the contents file cannot be read or written.
    bool Read(uint32_t address, std::span<uint8_t> out, const FlashFault& fault) const;
    bool Program(uint32_t address, std::span<const uint8_t> data);
    bool Erase(size_t block);
    // Erases only the first `length` cells of the block (an erase cut short).
    bool ErasePart(size_t block, size_t length);

private:
    int OpenForWriting();

    std::filesystem::path path_;
};

} // namespace sim
