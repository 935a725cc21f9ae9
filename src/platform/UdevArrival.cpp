/*
 * Reports USB device arrivals and removals from udev on a background thread. Start opens a udev
 * context, a netlink monitor matching usb/usb_device, and an eventfd that Stop writes to. The
 * thread polls both descriptors and turns each received device into a DeviceEvent, passed to the
 * callback on that thread. Start first stops any earlier run. Any setup failure releases what was
 * acquired and returns without a thread, so no events arrive.
 */
#include "platform/DeviceArrival.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace platform {

namespace {

// Watches the kernel's USB device events through udev and reports each device with its ids.
// "PRODUCT" ("vid/pid/bcd" in hex) is present on arrival and on removal alike.
class UdevArrivalProvider final : public ArrivalProvider {
public:
    ~UdevArrivalProvider() override { Stop(); }

    void Start(DeviceEventCallback deliver) override {
        Stop();
        udev_ = udev_new();
        if (!udev_) {
            return;
        }
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_ ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            Release();
            return;
        }
        stopFd_ = eventfd(0, EFD_CLOEXEC);
        if (stopFd_ < 0) {
            Release();
            return;
        }
        // The thread reads monitor_ and stopFd_, so they must stay unchanged until Stop has joined
        // it.
        thread_ = std::thread([this, deliver = std::move(deliver)] { Run(deliver); });
    }

    void Stop() override {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            // Makes the eventfd readable, which wakes the poll in Run; the write's result is not
            // needed.
            [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
            thread_.join();
        }
        // Runs after the join, so the thread never polls a closed descriptor; it also cleans up a
        // failed Start that made no thread.
        Release();
    }

private:
    void Run(const DeviceEventCallback& deliver) {
        pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        // Waits without a time-out. EINTR restarts the wait; any other poll error ends the thread.
        while (poll(fds, 2, -1) >= 0 || errno == EINTR) {
            // The stop request is checked first, so a device that is ready at the same moment is
            // not reported.
            if (fds[1].revents & POLLIN) {
                return;
            }
            if (!(fds[0].revents & POLLIN)) {
                continue;
            }
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (!device) {
                continue;
            }
            Report(device, deliver);
            udev_device_unref(device);
        }
    }

    static void Report(udev_device* device, const DeviceEventCallback& deliver) {
        const char* action = udev_device_get_action(device);
        const char* product = udev_device_get_property_value(device, "PRODUCT");
        // Events lacking an action or PRODUCT are dropped, as are actions other than "add" and
        // "remove" (such as "bind" or "change").
        if (!action || !product) {
            return;
        }
        DeviceEvent event;
        if (std::strcmp(action, "add") == 0) {
            event.kind = DeviceEvent::Kind::Arrival;
        } else if (std::strcmp(action, "remove") == 0) {
            event.kind = DeviceEvent::Kind::Removal;
        } else {
            return;
        }
        unsigned vendor = 0, productId = 0;
        // Needs two leading hex fields. For example "46d/c52b/1201" gives vendor 0x046D and
        // product 0xC52B; anything else is dropped.
        if (std::sscanf(product, "%x/%x", &vendor, &productId) != 2) {
            return;
        }
        event.vendorId = static_cast<uint16_t>(vendor);
        event.productId = static_cast<uint16_t>(productId);
        const char* path = udev_device_get_devpath(device);
        event.name = UsbInterfaceName(event.vendorId, event.productId, path ? path : "");
        deliver(event);
    }

    void Release() {
        if (stopFd_ >= 0) {
            close(stopFd_);
            stopFd_ = -1;
        }
        if (monitor_) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
        if (udev_) {
            udev_unref(udev_);
            udev_ = nullptr;
        }
    }

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int stopFd_ = -1;
    std::thread thread_;
};

} // namespace

std::shared_ptr<ArrivalProvider> MakeUdevArrivalProvider() {
    return std::make_shared<UdevArrivalProvider>();
}

} // namespace platform
