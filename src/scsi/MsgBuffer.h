#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "scsi/BufferAllocator.h"
#include "scsi/Message.h"

// A growable byte buffer: a command block, its parameter data or the data read back. Values
// inside are big-endian. Every accessor stays inside the buffer: an offset past the end (a
// reply shorter than the caller expected) throws a CCmdError, it never reads stray memory.
class CMsgBuffer : public CMessage {
public:
    CMsgBuffer() = default;
    explicit CMsgBuffer(size_t size) : bytes_(size, 0) {}
    // A buffer whose bytes are about to be overwritten (data read from the scanner): not
    // cleared first.
    struct Unfilled {};
    CMsgBuffer(size_t size, Unfilled) : bytes_(size) {}
    CMsgBuffer(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

    int32_t GetType() const override { return kMessageBuffer; }

    size_t GetSize() const { return bytes_.size(); }
    void SetSize(size_t size) { bytes_.resize(size, 0); }
    uint8_t* GetData() { return bytes_.data(); }
    const uint8_t* GetData() const { return bytes_.data(); }
    std::span<uint8_t> Bytes() { return bytes_; }
    std::span<const uint8_t> Bytes() const { return bytes_; }
    void Append(std::span<const uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }

    void Fill(uint8_t value);
    void Assign(const void* memory, size_t length);

    uint8_t GetByte(size_t offset) const;
    void SetByte(size_t offset, uint8_t value);
    uint16_t GetU16BE(size_t offset) const;
    void SetU16BE(size_t offset, uint16_t value);
    uint32_t GetU24BE(size_t offset) const;
    void SetU24BE(size_t offset, uint32_t value);
    uint32_t GetU32BE(size_t offset) const;
    void SetU32BE(size_t offset, uint32_t value);

    // Unsigned sum of all bytes (wraps at 32 bits).
    uint32_t Sum() const;
    // Reads the buffer as rows as wide as `destination` and stores each column's rounded mean.
    // With no whole row (or an empty destination) the destination is left all zero.
    void ColumnAverage(CMsgBuffer& destination) const;
    void SwapBytes16();
    // Replaces the file; false when it cannot be written completely.
    bool SaveToFile(const std::filesystem::path& path) const;

    bool Equal(const CMsgBuffer& other) const { return bytes_ == other.bytes_; }
    bool NotEqual(const CMsgBuffer& other) const { return !Equal(other); }

protected:
    void CheckRange(size_t offset, size_t width) const;

    std::vector<uint8_t, buffers::Allocator<uint8_t>> bytes_;
};
