#pragma once

#include <cstdint>

// True when `size` bytes hold `lines` lines of `rowBytes` bytes each, `stride` bytes apart.
inline bool SourceHolds(uint64_t size, uint64_t lines, uint64_t stride, uint64_t rowBytes) {
    if (lines == 0) {
        return true;
    }
    if (rowBytes > size) {
        return false;
    }
    return lines == 1 || stride <= (size - rowBytes) / (lines - 1);
}
