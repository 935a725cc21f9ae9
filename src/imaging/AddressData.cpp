/*
 * Builds address records and works out where two records' byte ranges meet. End addresses are
 * computed in 64 bits, so a record ending at the top of the 32-bit space compares correctly.
 * CopyOverlap uses OverlapLength to copy only the bytes both records cover.
 */
#include "imaging/AddressData.h"

#include <algorithm>

CAddressData::CAddressData(uint32_t address, std::span<const uint8_t> bytes)
    : address_(address), data_(bytes.begin(), bytes.end()), decoded_(1) {}

// Every byte starts as 0xFF, the value of erased flash.
CAddressData::CAddressData(uint32_t address, size_t length)
    : address_(address), data_(length, 0xFF), decoded_(1) {}

void CAddressData::SetHexText(std::string hex) {
    hexText_ = std::move(hex);
    // The stored length is capped at INT32_MAX to fit the 32-bit field.
    hexLength_ = static_cast<int32_t>(std::min<size_t>(hexText_.size(), INT32_MAX));
}

size_t CAddressData::OverlapLength(const CAddressData& a, const CAddressData& b) {
    const uint64_t start = std::max<uint64_t>(a.address_, b.address_);
    const uint64_t end = std::min(a.GetEndAddress(), b.GetEndAddress());
    // Example: a at 0x100 with 0x20 bytes and b at 0x110 with 0x40 bytes give start 0x110, end
    // 0x120 and 0x10 shared bytes.
    return end > start ? static_cast<size_t>(end - start) : 0;
}

void CAddressData::CopyOverlap(CAddressData& dst, const CAddressData& src) {
    const size_t length = OverlapLength(dst, src);
    if (length == 0) {
        return;
    }
    const uint64_t start = std::max<uint64_t>(dst.address_, src.address_);
    // Each offset is the shared start minus that record's own address.
    std::copy_n(src.data_.begin() + static_cast<ptrdiff_t>(start - src.address_), length,
                dst.data_.begin() + static_cast<ptrdiff_t>(start - dst.address_));
}
