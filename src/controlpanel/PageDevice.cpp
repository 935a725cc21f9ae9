/*
 * Opens the maintenance page's own still-image connection and carries SCSI commands to the scanner
 * through driver escapes. OpenDevice builds the service and then the device, logging and stopping
 * at the first failure, and CloseDevice undoes whatever exists. SendCdb wraps Exchange and turns
 * any failure into a thrown CPageCommandError after one REQUEST SENSE. The caller takes Lock and
 * Unlock around each group of commands.
 */
#include "controlpanel/PageDevice.h"

#include <array>
#include <cinttypes>

#include "controlpanel/PageLog.h"
#include "platform/Text.h"
#include "shared/PushButtonBridge.h"
#include "shared/WindowsVersion.h"

namespace {

constexpr uint32_t kStiVersion = 2;
constexpr uint32_t kStatusAndDataMode = 2;
constexpr std::array<uint8_t, 6> kRequestSense = {0x03, 0x00, 0x00, 0x00, 0x0E, 0x00};
constexpr size_t kSenseLength = 14;

// The first byte is the lowest: 01 00 00 00 gives 1.
uint32_t LoadLe32(std::span<const uint8_t> bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

} // namespace

CPageDevice::~CPageDevice() {
    CloseDevice();
}

bool CPageDevice::OpenDevice(const platform::StiDeviceInformation* deviceInfo) {
    // Set before any step can fail, so CloseDevice also cleans up after a partial open.
    opened_ = true;
    PageLog("OnInitDialog() start");
    const platform::HResult created = platform::StillImage::CreateInstance(kStiVersion, sti_);
    if (created != platform::kSOk) {
        PageLog("StiCreateInstance hRes = %08X", created);
        return false;
    }
    hasDeviceInfo_ = deviceInfo != nullptr;
    if (!sti_ || !deviceInfo) {
        PageLog("g_pSti = %08" PRIXPTR ",  psdi = %08" PRIXPTR,
                reinterpret_cast<uintptr_t>(sti_.get()), reinterpret_cast<uintptr_t>(deviceInfo));
        return false;
    }
    if (!ReleaseFromBridge()) {
        PageLog("AccessToTouch is Failed.");
        return false;
    }
    const platform::HResult made =
        sti_->CreateDevice(deviceInfo->internalName, kStatusAndDataMode, device_);
    if (made != platform::kSOk || !device_) {
        device_.reset();
        PageLog("CreateDevice Error Code : 0x%08X szDeviceInternalName %s", made,
                platform::Utf16ToUtf8(deviceInfo->internalName).c_str());
        return false;
    }
    // A failed lock returns with device_ still held; CloseDevice later unlocks and releases it.
    const platform::HResult locked = device_->LockDevice(kPageLockTimeoutMs);
    if (locked != platform::kSOk) {
        PageLog("pDevice->LockDevice Error Code : 0x%08X", locked);
        return false;
    }
    // The driver answers a value; 1 asks us to hand it 1 back. What it means is the driver's.
    std::array<uint8_t, 4> value{};
    uint32_t returned = 0;
    // The value counts only when the escape succeeded and returned all four bytes. The result of
    // writing 1 back is not checked.
    if (device_->Escape(cpl::kEscapeReadValue, {}, value, returned) == platform::kSOk &&
        returned >= 4 && LoadLe32(value) == 1) {
        const std::array<uint8_t, 4> one = {1, 0, 0, 0};
        device_->Escape(cpl::kEscapeWriteValue, one, {}, returned);
    }
    if (device_->UnLockDevice() != platform::kSOk) {
        PageLog("pDevice->UnLockDevice Error");
        return false;
    }
    return true;
}

void CPageDevice::CloseDevice() {
    // A second call, or one with no OpenDevice before it, does nothing. The bridge gets the
    // scanner back only when a device was created.
    if (!opened_) {
        return;
    }
    opened_ = false;
    if (device_) {
        device_->UnLockDevice();
        device_.reset();
        ReturnToBridge();
    }
    sti_.reset();
    ClosePageLog();
}

bool CPageDevice::ReleaseFromBridge() {
    // Everywhere but Windows 2000 (as IsWindows2000 reports) the bridge is not involved and this
    // step succeeds.
    if (!IsWindows2000()) {
        return true;
    }
    if (!CallPushButtonBridge(std::u16string(kPageModelNameWide), kBridgeRelease)) {
        return false;
    }
    // Release is called right away only when the mutex already existed; otherwise ReturnToBridge
    // calls it.
    if (bridgeMutex_.Create(kPageMutexName) == platform::NamedMutex::Result::AlreadyExists) {
        bridgeMutex_.Release();
    }
    return true;
}

void CPageDevice::ReturnToBridge() {
    if (!IsWindows2000()) {
        return;
    }
    CallPushButtonBridge(std::u16string(kPageModelNameWide), kBridgeFinished);
    bridgeMutex_.Release();
}

bool CPageDevice::Lock() {
    return device_ && device_->LockDevice(kPageLockTimeoutMs) == platform::kSOk;
}

bool CPageDevice::Unlock() {
    return device_ && device_->UnLockDevice() == platform::kSOk;
}

bool CPageDevice::Exchange(std::span<const uint8_t> cdb, std::span<uint8_t> data,
                           cpl::Direction direction) {
    if (!device_) {
        return false;
    }
    std::array<uint8_t, cpl::kStatusBlockSize> status{};
    uint32_t returned = 0;
    // Under WOW64 the request carries the data itself, and the response holds the status block
    // followed by any read data.
    if (!platform::IsWow64Process()) {
        // Native: the driver reads and writes the caller's buffers through their addresses.
        const auto request = cpl::BuildNativeRequest(
            direction, cdb, static_cast<uint32_t>(data.size()),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data.data())),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(status.data())));
        if (device_->Escape(cpl::kEscapeCommand, request, {}, returned) != platform::kSOk) {
            return false;
        }
    } else {
        const auto request = cpl::BuildFlatRequest(direction, cdb, data);
        std::vector<uint8_t> response(cpl::FlatResponseSize(direction, data.size()), 0);
        if (device_->Escape(cpl::kEscapeCommand, request, response, returned) != platform::kSOk) {
            return false;
        }
        std::copy_n(response.begin(), cpl::kStatusBlockSize, status.begin());
        if (direction == cpl::kDataIn) {
            const size_t room = response.size() - cpl::kStatusBlockSize;
            // Copies no more than both the response's room and the caller's buffer allow.
            std::copy_n(response.begin() + cpl::kStatusBlockSize, std::min(room, data.size()),
                        data.begin());
        }
    }
    // An escape that succeeded still fails the command unless the status block's first four bytes,
    // read little-endian, equal kStatusSuccess.
    return LoadLe32(status) == cpl::kStatusSuccess;
}

void CPageDevice::SendCdb(std::span<const uint8_t> cdb, std::span<uint8_t> data,
                          cpl::Direction direction) {
    if (Exchange(cdb, data, direction)) {
        return;
    }
    // One REQUEST SENSE per failed command, never one for a failed REQUEST SENSE itself.
    if (!senseRunning_) {
        senseRunning_ = true;
        std::array<uint8_t, kSenseLength> sense{};
        // The sense data is read and then dropped. A failure here is ignored, and the original
        // command's error is thrown below.
        Exchange(kRequestSense, sense, cpl::kDataIn);
        senseRunning_ = false;
    }
    throw CPageCommandError{};
}
