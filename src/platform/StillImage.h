#pragma once

// Our stand-in for the Still Image service: the instance, its device list, device creation,
// lock, unlock and escape calls. Devices come from providers (the scanner simulator); with no
// provider registered the service is absent and creating an instance fails, as it does on a
// machine without the service.
//
// Choices made here:
// - This is a 64-bit process, so IsWow64Process() answers true and every escape carries real
//   buffers with real sizes (the packed command form).
// - LockDevice with a time-out is an flock on the device's lock file, so two processes using
//   the same simulated scanner exclude each other as two applications would.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

using HResult = uint32_t;
constexpr HResult kSOk = 0;
constexpr HResult kENotImpl = 0x80004001;
constexpr HResult kEFail = 0x80004005;
constexpr HResult kEAccessDenied = 0x80070005;
constexpr HResult kETimeout = 0x800705B4; // the lock was not granted within the time-out
constexpr HResult kENotFound = 0x80070002;

// One row of the device list.
struct StiDeviceInformation {
    uint32_t type = 1;           // scanner
    std::u16string internalName; // at most 128 characters
    std::u16string localName;    // the friendly name
    uint16_t usbVendorId = 0;
    uint16_t usbProductId = 0;
};

// An opened device.
class StillImageDevice {
public:
    virtual ~StillImageDevice() = default;
    virtual HResult LockDevice(uint32_t timeoutMs) = 0;
    virtual HResult UnLockDevice() = 0;
    // `returned` receives the number of bytes written into `out`.
    virtual HResult Escape(uint32_t function, std::span<const uint8_t> in, std::span<uint8_t> out,
                           uint32_t& returned) = 0;
    // The same escape with its out-buffer in two parts: what Escape would write goes into
    // `out` up to its size and on into `outRest` (so a command's data can land straight in the
    // caller's buffer, apart from the status block before it). `returned` counts both parts.
    // A device that writes one buffer only answers kENotImpl, and the caller uses Escape.
    virtual HResult EscapeSplit(uint32_t /*function*/, std::span<const uint8_t> /*in*/,
                                std::span<uint8_t> /*out*/, std::span<uint8_t> /*outRest*/,
                                uint32_t& returned) {
        returned = 0;
        return kENotImpl;
    }
};

// Something that brings devices into the service.
class StillImageProvider {
public:
    virtual ~StillImageProvider() = default;
    virtual std::vector<StiDeviceInformation> Devices() = 0;
    // kENotFound when the name is not this provider's.
    virtual HResult CreateDevice(const std::u16string& internalName, uint32_t mode,
                                 std::unique_ptr<StillImageDevice>& device) = 0;
};

// The service instance.
class StillImage {
public:
    // Fails with kEFail when no provider is registered (the service is not installed).
    static HResult CreateInstance(uint32_t version, std::unique_ptr<StillImage>& instance);

    HResult GetDeviceList(uint32_t type, uint32_t flags, std::vector<StiDeviceInformation>& list);
    HResult CreateDevice(const std::u16string& internalName, uint32_t mode,
                         std::unique_ptr<StillImageDevice>& device);

    static void RegisterProvider(std::shared_ptr<StillImageProvider> provider);
    static void UnregisterProvider(const StillImageProvider* provider);
    static bool HasProviders();

private:
    StillImage() = default;
};

// The 64-bit emulation question: yes, a 64-bit build always carries real buffers.
bool IsWow64Process();

} // namespace platform
