#pragma once

// The simulated scanner as the Still Image service hands it out: lock and unlock on the lock
// file beside the state file, and the driver's escapes.
//
// Escapes (a 64-bit process, so every value travels in real buffers):
//   1       one SCSI command. In: the packed command record (direction at 0: 0 none, 1 data from
//           the device, 2 data to the device; CDB at 4, 10 bytes; CDB length at 14 (16 bits);
//           0 at 16; data length at 20; data-out bytes from 24). Out: the 68-byte status block
//           (first word 1 when the command succeeded, else 0) followed by the data-in bytes.
//   2       read the mode value: 4 bytes out.
//   3       write the mode value: 4 bytes in.
//   0x8001  read the driver value: 4 bytes out.
// All records are little-endian. A record of the wrong size is refused with kEFail. While
// another holder keeps the device locked, every escape is refused with kEAccessDenied and
// nothing reaches the scanner. Once the unit has restarted, been reset or replugged, every
// escape of a device object made before fails with kEFail: the host must create it anew.

#include <memory>

#include "platform/FileLock.h"
#include "platform/StillImage.h"

namespace sim {

class Device;

namespace escape {
constexpr uint32_t kCommand = 1;
constexpr uint32_t kReadMode = 2;
constexpr uint32_t kWriteMode = 3;
constexpr uint32_t kReadDriverValue = 0x8001;
} // namespace escape

namespace packed {
constexpr size_t kDirection = 0, kCdb = 4, kCdbLength = 14, kDataLength = 20, kData = 24;
constexpr size_t kMinSize = 28;
constexpr size_t kMaxCdbLength = 10;
constexpr size_t kStatusBlockSize = 68;
constexpr uint32_t kNoData = 0, kDataIn = 1, kDataOut = 2;
} // namespace packed

class StillImageDevice final : public platform::StillImageDevice {
public:
    explicit StillImageDevice(std::shared_ptr<Device> device);
    ~StillImageDevice() override; // a handle dropped while locked lets go of the unit too

    platform::HResult LockDevice(uint32_t timeoutMs) override;
    platform::HResult UnLockDevice() override;
    platform::HResult Escape(uint32_t function, std::span<const uint8_t> in, std::span<uint8_t> out,
                             uint32_t& returned) override;
    // Escape 1 only, split at the status block: `out` takes the 68-byte status block and
    // `outRest` the data in, which the unit writes there directly.
    platform::HResult EscapeSplit(uint32_t function, std::span<const uint8_t> in,
                                  std::span<uint8_t> out, std::span<uint8_t> outRest,
                                  uint32_t& returned) override;

private:
    // kSOk when this handle may reach the unit now; `callLock` holds the unit for the call
    // when the handle is not locked.
    platform::HResult Admit(platform::FileLock& callLock);
    platform::HResult Command(std::span<const uint8_t> in, std::span<uint8_t> status,
                              std::span<uint8_t> dataIn, uint32_t& returned);
    platform::HResult SendCommand(std::span<const uint8_t> in, std::span<uint8_t> status,
                                  std::span<uint8_t> dataIn, uint32_t& returned);

    std::shared_ptr<Device> device_;
    uint32_t generation_;
    platform::FileLock lock_;
};

} // namespace sim
