#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

enum class DataDirection { None, In, Out };

// One SCSI command as a device sees it: the command block, at most one data phase, a time-out.
struct ScsiRequest {
    std::span<const uint8_t> cdb;
    DataDirection direction = DataDirection::None;
    std::span<uint8_t> dataIn;        // direction In: room for the data the device sends
    std::span<const uint8_t> dataOut; // direction Out: the parameter data
    std::chrono::milliseconds timeout{60000};
};

enum class ScsiStatus {
    Good,           // command completed
    CheckCondition, // the device refused or failed it; sense tells why
    TransportError, // the command did not reach the device or its answer got lost
    OsError,        // the operating system refused the request (osError holds errno)
};

struct ScsiResponse {
    ScsiStatus status = ScsiStatus::Good;
    uint32_t residue = 0;       // bytes of the data phase that were not transferred
    std::vector<uint8_t> sense; // fixed-format sense data, at most 32 bytes
    int osError = 0;
    std::chrono::microseconds duration{0};
};

} // namespace platform
