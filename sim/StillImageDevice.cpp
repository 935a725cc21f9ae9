/*
 * Presents a shared Device as a Still Image device. Each handle records the device generation when
 * it is made and refuses every later call once the unit has restarted or been replugged.
 * LockDevice takes a file lock beside the state file, but first uses up any armed lockFailures
 * fault. UnLockDevice, which the destructor also calls, saves the session when a lock was held.
 * Command and the command escape admit the call, unpack a packed record into a SCSI request for
 * Device::Execute, and write a status block followed by the data read. The other escapes read or
 * write the driver values kept in the state.
 */
#include "sim/StillImageDevice.h"

#include <algorithm>
#include <cstring>

#include "sim/Bytes.h"
#include "sim/Device.h"

namespace sim {

using platform::HResult;

StillImageDevice::StillImageDevice(std::shared_ptr<Device> device)
    : device_(std::move(device)), generation_(device_->Generation()) {}

// A lock this handle already holds succeeds again. With lockFailures at 2, the next two calls each
// decrement and save the count and return a timeout before any real lock is tried.
HResult StillImageDevice::LockDevice(uint32_t timeoutMs) {
    if (lock_.IsLocked()) {
        return platform::kSOk;
    }
    bool refused = false;
    device_->Change([&refused](State& state) {
        if (state.faults.lockFailures <= 0) {
            return false;
        }
        --state.faults.lockFailures;
        refused = true;
        return true;
    });
    if (refused) {
        return platform::kETimeout;
    }
    if (lock_.Lock(device_->DeviceLockPath(), std::chrono::milliseconds(timeoutMs))) {
        return platform::kSOk;
    }
    // EWOULDBLOCK means another holder kept the lock past the timeout; any other error is a
    // general failure.
    return lock_.LastError() == EWOULDBLOCK ? platform::kETimeout : platform::kEFail;
}

StillImageDevice::~StillImageDevice() {
    UnLockDevice();
}

HResult StillImageDevice::UnLockDevice() {
    if (lock_.IsLocked()) {
        // The session is saved before the lock is released, so the next holder starts from it.
        device_->SaveSession(); // for whoever takes the unit next
    }
    lock_.Unlock();
    return platform::kSOk;
}

// The temporary lock lives in the caller's `callLock`, so it stays held until the caller has saved
// the session. Its zero timeout makes a call fail at once with access denied while another handle
// holds the device.
HResult StillImageDevice::Admit(platform::FileLock& callLock) {
    // The unit restarted or was replugged since this handle was made: it must be created anew.
    if (device_->Generation() != generation_) {
        return platform::kEFail;
    }
    // Unlocked, an escape may run only while nobody else holds the device: it takes the lock
    // for the length of the call.
    if (!lock_.IsLocked() &&
        !callLock.Lock(device_->DeviceLockPath(), std::chrono::milliseconds::zero())) {
        return platform::kEAccessDenied;
    }
    return platform::kSOk;
}

HResult StillImageDevice::Command(std::span<const uint8_t> in, std::span<uint8_t> status,
                                  std::span<uint8_t> dataIn, uint32_t& returned) {
    returned = 0;
    platform::FileLock callLock;
    if (const HResult admitted = Admit(callLock); admitted != platform::kSOk) {
        return admitted;
    }
    const HResult result = SendCommand(in, status, dataIn, returned);
    // `callLock` is only held when this handle had no lock of its own.
    if (callLock.IsLocked()) {
        device_->SaveSession(); // the unit was taken for this call only
    }
    return result;
}

HResult StillImageDevice::EscapeSplit(uint32_t function, std::span<const uint8_t> in,
                                      std::span<uint8_t> out, std::span<uint8_t> outRest,
                                      uint32_t& returned) {
    returned = 0;
    // Only the command escape is accepted, and only when the first buffer is exactly one status
    // block; the read data goes into `outRest`.
    if (function != escape::kCommand || out.size() != packed::kStatusBlockSize) {
        return platform::kENotImpl;
    }
    return Command(in, out, outRest, returned);
}

HResult StillImageDevice::Escape(uint32_t function, std::span<const uint8_t> in,
                                 std::span<uint8_t> out, uint32_t& returned) {
    returned = 0;
    if (function == escape::kCommand) {
        // The first bytes of `out`, up to one status block, take the status and the rest takes the
        // data; an `out` shorter than a status block makes SendCommand fail.
        const size_t statusBytes = std::min(out.size(), packed::kStatusBlockSize);
        return Command(in, out.first(statusBytes), out.subspan(statusBytes), returned);
    }
    platform::FileLock callLock;
    if (const HResult admitted = Admit(callLock); admitted != platform::kSOk) {
        return admitted;
    }
    // The state is read once; an unplugged or restarting unit fails every escape other than the
    // command escape.
    const State state = device_->Snapshot();
    if (!IsAttached(state)) {
        return platform::kEFail;
    }
    switch (function) {
    case escape::kReadMode:
    case escape::kReadDriverValue:
        if (out.size() < 4) {
            return platform::kEFail;
        }
        StoreLE(out, 0, 4, function == escape::kReadMode ? state.driver.mode : state.driver.driver);
        returned = 4;
        return platform::kSOk;
    case escape::kWriteMode:
        if (in.size() != 4) {
            return platform::kEFail;
        }
        try {
            // The change is saved to the state file; a StateError raised while saving becomes
            // E_FAIL.
            device_->Change([mode = LoadLE(in, 0, 4)](State& changed) {
                changed.driver.mode = mode;
                return true;
            });
        } catch (const StateError&) {
            return platform::kEFail;
        }
        return platform::kSOk;
    default:
        return platform::kEFail;
    }
}

HResult StillImageDevice::SendCommand(std::span<const uint8_t> in, std::span<uint8_t> status,
                                      std::span<uint8_t> dataIn, uint32_t& returned) {
    // Rejects records too short for the header, status blocks too small, directions above
    // data-out, and CDB lengths of 0 or above the maximum.
    if (in.size() < packed::kMinSize || status.size() < packed::kStatusBlockSize) {
        return platform::kEFail;
    }
    const uint32_t direction = LoadLE(in, packed::kDirection, 4);
    const size_t cdbLength = LoadLE(in, packed::kCdbLength, 2);
    const size_t dataLength = LoadLE(in, packed::kDataLength, 4);
    if (direction > packed::kDataOut || cdbLength == 0 || cdbLength > packed::kMaxCdbLength) {
        return platform::kEFail;
    }
    // Room for the data the record announces, in the direction it announces.
    if ((direction == packed::kDataOut && in.size() - packed::kData < dataLength) ||
        (direction == packed::kDataIn && dataIn.size() < dataLength)) {
        return platform::kEFail;
    }

    platform::ScsiRequest request;
    request.cdb = in.subspan(packed::kCdb, cdbLength);
    if (direction == packed::kDataIn) {
        request.direction = platform::DataDirection::In;
        // Any other accepted direction attaches no data span.
        request.dataIn = dataIn.first(dataLength);
    } else if (direction == packed::kDataOut) {
        request.direction = platform::DataDirection::Out;
        request.dataOut = in.subspan(packed::kData, dataLength);
    }
    const platform::ScsiResponse response = device_->Execute(request);

    // The status block is zeroed, then its first little-endian word is set to 1 for Good and 0
    // otherwise.
    std::fill(status.begin(), status.end(), uint8_t{0});
    const bool good = response.status == platform::ScsiStatus::Good;
    StoreLE(status, 0, 4, good ? 1 : 0);
    // With dataLength 512 and a residue of 100, 412 bytes were received and `returned` is the
    // status block size plus 412.
    const size_t received =
        direction == packed::kDataIn ? request.dataIn.size() - response.residue : 0;
    returned = static_cast<uint32_t>(packed::kStatusBlockSize + received);
    // A Check Condition still makes the escape succeed; any other status besides Good makes the
    // escape itself fail.
    switch (response.status) {
    case platform::ScsiStatus::Good:
    case platform::ScsiStatus::CheckCondition:
        return platform::kSOk; // the escape worked; the status word tells the command's fate
    default:
        return platform::kEFail;
    }
}

} // namespace sim
