/*
 * Builds the byte images of a command block for escape 1 and prepares the out-buffer the driver
 * answers into. Both command forms start the same way: the direction at 0, up to 10 CDB bytes from
 * 4, the CDB length at 14, then little-endian 32-bit fields from 16. The response helpers clear
 * the status block, then clear the unfilled data tail and mark it. The same result is reached for
 * a fresh buffer (Prepare), a reused one (Reuse, then Complete), or data held apart
 * (CompletePackedData).
 */
#include "transport/StiCommandRecord.h"

#include <algorithm>
#include <cstring>

namespace sti {

namespace {

// Little-endian; `b` must already hold offset + 4 bytes.
void PutLe32(std::vector<uint8_t>& b, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void PutCdb(std::vector<uint8_t>& b, std::span<const uint8_t> cdb) {
    // Longer blocks are cut to 10 bytes: a 12-byte CDB stores 10 bytes and the length 10.
    const size_t n = std::min(cdb.size(), kMaxCdbLength);
    std::copy_n(cdb.begin(), n, b.begin() + 4);
    b[14] = static_cast<uint8_t>(n);
    b[15] = 0;
}

constexpr size_t kPackedHeader = 24;
constexpr size_t kMinResponse = 72;
constexpr uint8_t kMarker = 0x62;

} // namespace

std::vector<uint8_t> BuildCommandRecord(Direction direction, std::span<const uint8_t> cdb,
                                        uint32_t dataLength, uint32_t dataAddress,
                                        uint32_t statusAddress) {
    std::vector<uint8_t> record(kCommandRecordSize, 0);
    PutLe32(record, 0, direction);
    PutCdb(record, cdb);
    PutLe32(record, 16, dataLength);
    PutLe32(record, 20, dataAddress);
    // Bytes 28 to 31 of the 32-byte record stay zero.
    PutLe32(record, 24, statusAddress);
    return record;
}

std::vector<uint8_t> BuildPackedCommand(Direction direction, std::span<const uint8_t> cdb,
                                        std::span<const uint8_t> dataOut, uint32_t dataInLength) {
    const bool out = direction == kDataOut;
    const uint32_t dataLength = out ? static_cast<uint32_t>(dataOut.size()) : dataInLength;
    // 100 data-out bytes give 124; 4 or fewer bytes, or any other direction, give 28, which still
    // holds 4 data bytes at 24.
    const size_t size = out && dataOut.size() > 4 ? dataOut.size() + kPackedHeader : 28;
    std::vector<uint8_t> packed(size, 0);
    PutLe32(packed, 0, direction);
    PutCdb(packed, cdb);
    // This form keeps 0 at 16 and carries the data length at 20.
    PutLe32(packed, 16, 0);
    PutLe32(packed, 20, dataLength);
    if (out && !dataOut.empty()) {
        std::memcpy(packed.data() + kPackedHeader, dataOut.data(), dataOut.size());
    }
    return packed;
}

namespace {

size_t ResponseSize(uint32_t dataInLength) {
    // 68 status bytes plus the data, at least 72: 0 gives 72 and 100 gives 168.
    return std::max<size_t>(kStatusBlockSize + size_t{dataInLength}, kMinResponse);
}

// Markers at data positions 0, length - 1 and 256, 768, ... below length - 256, from `from` on.
void PlaceMarkers(std::span<uint8_t> data, size_t from) {
    const size_t length = data.size();
    // Areas under 512 bytes get no markers.
    if (length < 512 || from >= length) {
        return;
    }
    if (from == 0) {
        data[0] = kMarker;
    }
    // Length 1024 marks 0, 256 and 1023; length 2048 marks 0, 256, 768, 1280 and 2047.
    for (size_t p = 256; p < length - 256; p += 512) {
        // Positions before `from` hold driver data and are left alone.
        if (p >= from) {
            data[p] = kMarker;
        }
    }
    if (length - 1 >= from) {
        data[length - 1] = kMarker;
    }
}

std::span<uint8_t> DataArea(std::vector<uint8_t>& out, uint32_t dataInLength) {
    // ResponseSize guarantees the buffer reaches 68 + dataInLength.
    return std::span<uint8_t>(out).subspan(kStatusBlockSize, dataInLength);
}

} // namespace

void PreparePackedResponse(std::vector<uint8_t>& out, uint32_t dataInLength) {
    out.assign(ResponseSize(dataInLength), 0);
    PlaceMarkers(DataArea(out, dataInLength), 0);
}

void ReusePackedResponse(std::vector<uint8_t>& out, uint32_t dataInLength) {
    out.resize(ResponseSize(dataInLength));
    // The data area keeps its old bytes until CompletePackedResponse runs.
    std::fill_n(out.begin(), kStatusBlockSize, uint8_t{0});
}

void CompletePackedResponse(std::vector<uint8_t>& out, uint32_t dataInLength, uint32_t returned) {
    // returned 100 with dataInLength 64 gives filled 32; bytes from 68 + 32 to the end are
    // cleared, and markers are placed from data position 32.
    const size_t filled = returned > kStatusBlockSize
                              ? std::min<size_t>(returned - kStatusBlockSize, dataInLength)
                              : 0;
    // Clears to the buffer's end, including padding past the data area when the 72-byte minimum
    // applies.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(kStatusBlockSize + filled), out.end(),
              uint8_t{0});
    PlaceMarkers(DataArea(out, dataInLength), filled);
}

void CompletePackedData(std::span<uint8_t> data, size_t filled) {
    // Capped so a larger count cannot pass the span's end.
    filled = std::min(filled, data.size());
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(filled), data.end(), uint8_t{0});
    PlaceMarkers(data, filled);
}

} // namespace sti
