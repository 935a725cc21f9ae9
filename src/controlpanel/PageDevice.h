#pragma once

// The maintenance page's own connection to its scanner through the Still Image service: opened
// when the page is initialised, closed when it is destroyed, locked (60,000 ms) around every
// group of commands and never between user actions. SCSI commands travel through escape 1.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "controlpanel/PassThrough.h"
#include "platform/NamedMutex.h"
#include "platform/StillImage.h"

constexpr const char* kPageModelName = "KX-M300";
constexpr const char16_t* kPageModelNameWide = u"KX-M300";
constexpr const char* kPageDisplayName = "Kelvo KX-M300"; // caption of the page's message boxes
constexpr const char* kPageMutexName = "ZYR_MUTEX_Kelvo KX-M300";
constexpr uint32_t kPageLockTimeoutMs = 60'000;

// A failed command: the library's command error, the integer 4. Thrown by value.
struct CPageCommandError {
    int code = 4;
};

class CPageDevice {
public:
    CPageDevice() = default;
    ~CPageDevice();
    CPageDevice(const CPageDevice&) = delete;
    CPageDevice& operator=(const CPageDevice&) = delete;

    // The page's initialisation up to its reads: the service, the push-button bridge, the
    // device, one lock for the driver's escapes 2 and 3. Every failure is logged; false leaves
    // the page with its controls disabled.
    bool OpenDevice(const platform::StiDeviceInformation* deviceInfo);
    // Unlocks and releases the device, gives the scanner back to the bridge, releases the
    // service and switches the log off: the end of a page that was initialised. A page that
    // never was (one the control panel refused) leaves the log to whoever enumerates.
    void CloseDevice();

    bool HasService() const { return sti_ != nullptr; }
    bool HasDeviceInfo() const { return hasDeviceInfo_; }
    bool IsOpen() const { return device_ != nullptr; }

    // True when the lock was granted within the time-out.
    bool Lock();
    bool Unlock();

    // One command; a failure (escape or status) throws CPageCommandError after one REQUEST
    // SENSE. `data` is read for kDataOut and filled for kDataIn.
    void SendCdb(std::span<const uint8_t> cdb, std::span<uint8_t> data, cpl::Direction direction);

private:
    bool Exchange(std::span<const uint8_t> cdb, std::span<uint8_t> data, cpl::Direction direction);
    bool ReleaseFromBridge();
    void ReturnToBridge();

    std::unique_ptr<platform::StillImage> sti_;
    std::unique_ptr<platform::StillImageDevice> device_;
    platform::NamedMutex bridgeMutex_;
    bool hasDeviceInfo_ = false;
    bool senseRunning_ = false;
    bool opened_ = false; // OpenDevice ran since the last CloseDevice
};
