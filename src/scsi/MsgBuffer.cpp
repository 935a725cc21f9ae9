/*
 * Implements CMsgBuffer's range-checked byte access and its whole-buffer helpers. Every accessor
 * calls CheckRange before touching bytes_, and the multi-byte forms leave the byte order to
 * big_endian. A failed check logs the access and throws the software-error CCmdError.
 */
#include "scsi/MsgBuffer.h"

#include <algorithm>
#include <cstring>

#include "config/TraceLog.h"
#include "platform/AtomicFile.h"
#include "scsi/BigEndian.h"
#include "scsi/CmdError.h"

void CMsgBuffer::CheckRange(size_t offset, size_t width) const {
    // Written without offset + width so the sum cannot wrap. For example, size 10, offset 8 and
    // width 4 fail because 4 > 2.
    if (offset > bytes_.size() || width > bytes_.size() - offset) {
        TraceLog("CMsgBuffer: access of %zu bytes at offset %zu outside %zu bytes\n", width, offset,
                 bytes_.size());
        throw CCmdError(std::string(kSoftwareErrorText));
    }
}

void CMsgBuffer::Fill(uint8_t value) { std::fill(bytes_.begin(), bytes_.end(), value); }

void CMsgBuffer::Assign(const void* memory, size_t length) {
    bytes_.resize(length);
    // A zero length skips memcpy, so memory may be null in that case.
    if (length) {
        std::memcpy(bytes_.data(), memory, length);
    }
}

uint8_t CMsgBuffer::GetByte(size_t offset) const {
    CheckRange(offset, 1);
    return bytes_[offset];
}

void CMsgBuffer::SetByte(size_t offset, uint8_t value) {
    CheckRange(offset, 1);
    bytes_[offset] = value;
}

uint16_t CMsgBuffer::GetU16BE(size_t offset) const {
    CheckRange(offset, 2);
    return big_endian::Load16(bytes_, offset);
}

void CMsgBuffer::SetU16BE(size_t offset, uint16_t value) {
    CheckRange(offset, 2);
    big_endian::Store16(bytes_, offset, value);
}

uint32_t CMsgBuffer::GetU24BE(size_t offset) const {
    CheckRange(offset, 3);
    return big_endian::Load24(bytes_, offset);
}

void CMsgBuffer::SetU24BE(size_t offset, uint32_t value) {
    CheckRange(offset, 3);
    big_endian::Store24(bytes_, offset, value);
}

uint32_t CMsgBuffer::GetU32BE(size_t offset) const {
    CheckRange(offset, 4);
    return big_endian::Load32(bytes_, offset);
}

void CMsgBuffer::SetU32BE(size_t offset, uint32_t value) {
    CheckRange(offset, 4);
    big_endian::Store32(bytes_, offset, value);
}

uint32_t CMsgBuffer::Sum() const {
    uint32_t sum = 0;
    for (uint8_t b : bytes_) {
        sum += b;
    }
    return sum;
}

void CMsgBuffer::ColumnAverage(CMsgBuffer& destination) const {
    const size_t width = destination.GetSize();
    destination.Fill(0);
    if (width == 0) {
        return;
    }
    // A trailing partial row is ignored, so 10 bytes at width 4 give 2 rows.
    const size_t rows = bytes_.size() / width;
    if (rows == 0) {
        return;
    }
    std::vector<uint64_t> sums(width, 0);
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* row = bytes_.data() + r * width;
        for (size_t i = 0; i < width; ++i) {
            sums[i] += row[i];
        }
    }
    for (size_t i = 0; i < width; ++i) {
        // Rounds half up: a column sum of 5 over 2 rows gives (5 + 1) / 2 = 3.
        destination.bytes_[i] = static_cast<uint8_t>((sums[i] + rows / 2) / rows);
    }
}

void CMsgBuffer::SwapBytes16() {
    // An odd last byte is left in place.
    for (size_t i = 0; i + 1 < bytes_.size(); i += 2) {
        std::swap(bytes_[i], bytes_[i + 1]);
    }
}

bool CMsgBuffer::SaveToFile(const std::filesystem::path& path) const {
    // The result of ReplaceFileContents is passed on unchanged.
    return platform::ReplaceFileContents(path, bytes_);
}
