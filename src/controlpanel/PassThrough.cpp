/*
 * Packs a SCSI command block, its direction and a description of its data into the little-endian
 * request buffers passed through the still-image escape, and sizes the flat reply buffer. Both
 * layouts start with the direction at offset 0, up to 10 CDB bytes at 4, and the CDB length as 2
 * bytes at 14; they differ from offset 16 on.
 */
#include "controlpanel/PassThrough.h"

#include <algorithm>

namespace cpl {

namespace {

constexpr size_t kFlatHeader = 24;
constexpr size_t kFlatMinimum = 28;
constexpr size_t kFlatResponseMinimum = 72;

void PutLe(std::vector<uint8_t>& bytes, size_t offset, uint32_t value, size_t size = 4) {
    for (size_t i = 0; i < size; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void PutCdb(std::vector<uint8_t>& bytes, std::span<const uint8_t> cdb) {
    const size_t length = std::min(cdb.size(), kMaxCdbLength);
    std::copy_n(cdb.begin(), length, bytes.begin() + 4);
    PutLe(bytes, 14, static_cast<uint32_t>(length), 2);
}

} // namespace

std::vector<uint8_t> BuildNativeRequest(Direction direction, std::span<const uint8_t> cdb,
                                        uint32_t dataLength, uint32_t dataAddress,
                                        uint32_t statusAddress) {
    std::vector<uint8_t> request(kNativeRequestSize, 0);
    PutLe(request, 0, direction);
    PutCdb(request, cdb);
    PutLe(request, 16, dataLength);
    PutLe(request, 20, dataAddress);
    PutLe(request, 24, statusAddress);
    return request;
}

std::vector<uint8_t> BuildFlatRequest(Direction direction, std::span<const uint8_t> cdb,
                                      std::span<const uint8_t> data) {
    const bool out = direction == kDataOut;
    // Outgoing data of 5 bytes or more makes the buffer the data length + 24 (100 bytes give 124).
    // Everything else, including exactly 4 outgoing bytes, gets 28, whose last 4 bytes hold such
    // data.
    const size_t size = out && data.size() > 4 ? data.size() + kFlatHeader : kFlatMinimum;
    std::vector<uint8_t> request(size, 0);
    PutLe(request, 0, direction);
    PutCdb(request, cdb);
    PutLe(request, 20, static_cast<uint32_t>(data.size()));
    if (out) {
        std::copy_n(data.begin(), std::min(data.size(), size - kFlatHeader),
                    request.begin() + kFlatHeader);
    }
    return request;
}

size_t FlatResponseSize(Direction direction, size_t dataLength) {
    if (direction == kDataIn && dataLength >= 4) {
        // 3 bytes in gives 72; 4 gives 4 + 68 = 72 as well; 100 gives 168.
        return dataLength + kStatusBlockSize;
    }
    return kFlatResponseMinimum;
}

} // namespace cpl
