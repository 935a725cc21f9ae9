#pragma once

// Device-arrival notifications: a registration (DeviceArrival) is called back with the USB
// vendor and product id of every device that arrives or leaves, from whichever thread the
// source runs on. Sources are providers: libudev for real hardware
// (MakeUdevArrivalProvider) and the scanner simulator. A provider runs only while someone is
// registered. With no provider a registration simply hears nothing, as a window does on a
// system without device notifications.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct DeviceEvent {
    enum class Kind { Arrival, Removal };
    Kind kind = Kind::Arrival;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // The device-interface name, "USB\VID_xxxx&PID_xxxx\<instance>" (upper-case hex digits).
    std::string name;
};

// The interface name for a USB device.
std::string UsbInterfaceName(uint16_t vendorId, uint16_t productId, const std::string& instance);

using DeviceEventCallback = std::function<void(const DeviceEvent&)>;

class ArrivalProvider {
public:
    virtual ~ArrivalProvider() = default;
    // Starts delivering events through `deliver` (from any thread) until Stop returns.
    virtual void Start(DeviceEventCallback deliver) = 0;
    virtual void Stop() = 0;
};

void RegisterArrivalProvider(std::shared_ptr<ArrivalProvider> provider);
void UnregisterArrivalProvider(const ArrivalProvider* provider);

// libudev's monitor of USB devices; a machine without udev gives a provider that hears
// nothing.
std::shared_ptr<ArrivalProvider> MakeUdevArrivalProvider();

// One registration. The callback must not destroy its own registration; once the destructor
// has returned it is never called again.
class DeviceArrival {
public:
    explicit DeviceArrival(DeviceEventCallback callback);
    ~DeviceArrival();
    DeviceArrival(const DeviceArrival&) = delete;
    DeviceArrival& operator=(const DeviceArrival&) = delete;

    struct Listener;

private:
    std::shared_ptr<Listener> listener_;
};

} // namespace platform
