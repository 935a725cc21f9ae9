#pragma once

// The two windows that wait for a scanner to (re)appear on the bus, and what they share: the
// arrival notifications, taken on the notifier's thread and handed to the window's timer, and
// the connection attempt that never lets a failure escape. After a failed attempt (a unit
// still starting up) the transport is closed and the attempt is repeated on a timer, so a
// missed notification can never leave the window waiting for ever.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/DialogBase.h"
#include "platform/DeviceArrival.h"

class CScannerCorvane;

// Delays of the device windows, in milliseconds.
struct DeviceWaitTimes {
    int firstAttempt = 12000; // after the restart, without any arrival
    int afterArrival = 4000;  // after the last arrival
    int retry = 4000;         // after a failed attempt
};
DeviceWaitTimes& DeviceWaitTiming();

// The maker's USB vendor ids.
inline constexpr uint16_t kMakerUsbVendorIds[] = {0x7C4B, 0x7C4C};

// Arrival notifications gathered for a window.
class ArrivalInbox {
public:
    ArrivalInbox();
    // Events since the last call (oldest first).
    std::vector<platform::DeviceEvent> Take();

private:
    std::mutex mutex_;
    std::vector<platform::DeviceEvent> events_;
    std::unique_ptr<platform::DeviceArrival> registration_;
};

// One connection attempt: true when connected. A failure of any kind closes the transport.
bool TryConnect(CScannerCorvane& scanner, const std::vector<std::string>* candidates);

// Restarts the scanner, closes the connection and waits until the scanner can be connected
// again: 1 connected, 2 the restart failed. Neither Escape nor the close box end it.
class CWaitDeviceArrival : public CDialogBase {
    Q_OBJECT
public:
    explicit CWaitDeviceArrival(CScannerCorvane& scanner, QWidget* parent = nullptr);
    void SetText(const std::string& text) { text_ = text; }
    int Attempts() const { return attempts_; }

protected:
    void OnInitDialog() override;

private:
    void Poll();
    void Attempt();

    CScannerCorvane& scanner_;
    std::string text_;
    std::unique_ptr<ArrivalInbox> inbox_;
    int attempts_ = 0;
};

// Waits between two units on the production line until a scanner of the right model is
// plugged in and connected: 1 connected, 2 "&End".
class CFactoryWaitDeviceDlg : public CDialogBase {
    Q_OBJECT
public:
    CFactoryWaitDeviceDlg(CScannerCorvane& scanner, const std::vector<std::string>& candidates,
                          const std::vector<uint16_t>& productIds, QWidget* parent = nullptr);
    int Attempts() const { return attempts_; }

protected:
    void OnInitDialog() override;

private:
    void Poll();
    void OnArrival(const platform::DeviceEvent& event);
    void Attempt();

    CScannerCorvane& scanner_;
    const std::vector<std::string>& candidates_;
    const std::vector<uint16_t>& productIds_;
    std::unique_ptr<ArrivalInbox> inbox_;
    int attempts_ = 0;
};
