#pragma once

// The two forms in which one command block travels through Still Image escape 1.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sti {

enum Direction : uint32_t { kNoData = 0, kDataIn = 1, kDataOut = 2 };

constexpr uint32_t kEscapeCommand = 1;
constexpr uint32_t kEscapeReadMode = 2;
constexpr uint32_t kEscapeWriteMode = 3;
constexpr uint32_t kEscapeDriverValue = 0x8001;

constexpr size_t kStatusBlockSize = 68;
constexpr size_t kCommandRecordSize = 32;
constexpr size_t kMaxCdbLength = 10;

// StiCommandRecord, the form of a native 32-bit process: addresses of the data and of the
// status block as 32-bit values.
std::vector<uint8_t> BuildCommandRecord(Direction direction, std::span<const uint8_t> cdb,
                                        uint32_t dataLength, uint32_t dataAddress,
                                        uint32_t statusAddress);

// StiPackedCommand, the form with real buffers: the data of a data-out command travels inside.
// Its size is the data length + 24 for more than 4 data-out bytes, else 28.
std::vector<uint8_t> BuildPackedCommand(Direction direction, std::span<const uint8_t> cdb,
                                        std::span<const uint8_t> dataOut, uint32_t dataInLength);

// The out-buffer for a packed command: the status block and room for the data in, at least
// 72 bytes, cleared, with the marker bytes that show which parts a driver filled.
void PreparePackedResponse(std::vector<uint8_t>& out, uint32_t dataInLength);

// The same result for a reused out-buffer without clearing the data area twice: Reuse before
// the escape clears the status block; Complete after it clears, and marks, only the part of
// the data the driver did not fill (`returned` as the escape reported it).
void ReusePackedResponse(std::vector<uint8_t>& out, uint32_t dataInLength);
void CompletePackedResponse(std::vector<uint8_t>& out, uint32_t dataInLength, uint32_t returned);

// The same for a data area apart from its status block (the data landed in the caller's
// buffer): clears, and marks, the data past the `filled` bytes the driver wrote.
void CompletePackedData(std::span<uint8_t> data, size_t filled);

} // namespace sti
