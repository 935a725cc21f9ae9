#pragma once

// The two layouts in which the page's SCSI commands travel through the Still Image device's
// escape 1. All fields are little-endian.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cpl {

enum Direction : uint32_t { kNoData = 0, kDataIn = 1, kDataOut = 2 };

constexpr uint32_t kEscapeCommand = 1;
constexpr uint32_t kEscapeReadValue = 2;
constexpr uint32_t kEscapeWriteValue = 3;
constexpr size_t kStatusBlockSize = 68;
constexpr size_t kMaxCdbLength = 10;
constexpr uint32_t kStatusSuccess = 1;

// The request of a native 32-bit process: 32 bytes holding the addresses of the caller's data
// buffer and of the status block.
constexpr size_t kNativeRequestSize = 32;
std::vector<uint8_t> BuildNativeRequest(Direction direction, std::span<const uint8_t> cdb,
                                        uint32_t dataLength, uint32_t dataAddress,
                                        uint32_t statusAddress);

// The flat request of a library running under the 64-bit system's emulation layer: 28 bytes,
// or the data length + 24 when more than 4 bytes go out, with the outgoing data inside.
std::vector<uint8_t> BuildFlatRequest(Direction direction, std::span<const uint8_t> cdb,
                                      std::span<const uint8_t> data);
// Its zero-filled answer buffer: the status block, then the data coming in (72 bytes at least).
size_t FlatResponseSize(Direction direction, size_t dataLength);

} // namespace cpl
