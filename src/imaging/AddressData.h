#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "scsi/Message.h"

// One contiguous piece of device memory: the address of its first byte and its bytes. A record
// read from an S-record line keeps its data as hex text until it is decoded.
class CAddressData : public CMessage {
public:
    // Empty and undecoded, ready to receive a record line.
    CAddressData() = default;
    // A decoded copy of the given bytes.
    CAddressData(uint32_t address, std::span<const uint8_t> bytes);
    // Length bytes of erased flash (0xFF), counted as decoded.
    CAddressData(uint32_t address, size_t length);
    CAddressData(const CAddressData& other) = default;
    CAddressData& operator=(const CAddressData& other) = default;

    int32_t GetType() const override { return kMessageAddressData; }

    uint32_t GetAddress() const { return address_; }
    void SetAddress(uint32_t address) { address_ = address; }
    // Past the last byte, as a 64-bit number so a block ending at 4 GiB does not wrap.
    uint64_t GetEndAddress() const { return uint64_t{address_} + data_.size(); }

    size_t GetDataLength() const { return data_.size(); }
    std::vector<uint8_t>& Data() { return data_; }
    const std::vector<uint8_t>& Data() const { return data_; }

    // The data length a record line announces before it is decoded (hex digits / 2).
    size_t GetDataLengthOfLine() const { return static_cast<size_t>(hexLength_) / 2; }

    uint8_t GetChecksum() const { return checksum_; }
    void SetChecksum(uint8_t checksum) { checksum_ = checksum; }
    const std::string& GetHexText() const { return hexText_; }
    // The data field of a record line, not yet decoded.
    void SetHexText(std::string hex);
    int32_t GetHexLength() const { return hexLength_; }
    bool IsDecoded() const { return decoded_ != 0; }
    void SetDecoded(bool decoded) { decoded_ = decoded ? 1 : 0; }

    // The number of bytes the address ranges of a and b have in common (0 when they do not meet).
    static size_t OverlapLength(const CAddressData& a, const CAddressData& b);
    // Copies the bytes that src and dst have in common from src into dst at the right offsets.
    static void CopyOverlap(CAddressData& dst, const CAddressData& src);

private:
    uint32_t address_ = 0;
    uint8_t checksum_ = 0;
    std::vector<uint8_t> data_;
    std::string hexText_;
    int32_t decoded_ = 0;
    int32_t hexLength_ = 0;
};

// An owning list of address records.
using CAddressDataList = std::vector<std::unique_ptr<CAddressData>>;
