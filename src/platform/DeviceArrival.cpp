/*
 * Keeps one process-wide hub of event providers and listener registrations. The first
 * DeviceArrival starts every registered provider, the last to go stops them, and a provider
 * registered in between starts at once. Providers pass events to Hub::Deliver, which calls each
 * active listener on the provider's thread while holding that listener's own mutex.
 */
#include "platform/DeviceArrival.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace platform {

struct DeviceArrival::Listener {
    std::mutex mutex;
    DeviceEventCallback callback;
    bool active = true;
};

namespace {

// Providers run while at least one listener is registered. `control` orders starting and
// stopping; `lists` guards the two lists and is never held while a provider starts or stops,
// so a provider's thread can always deliver.
struct Hub {
    std::mutex control;
    std::mutex lists;
    std::vector<std::shared_ptr<ArrivalProvider>> providers;
    std::vector<std::shared_ptr<DeviceArrival::Listener>> listeners;
    bool running = false;

    // Never destroyed, so a provider held in a static may still unregister during exit.
    static Hub& Get() {
        static Hub* hub = new Hub();
        return *hub;
    }

    void Deliver(const DeviceEvent& event) {
        // Works on a copy, so lists is not held during callbacks, and registrations can come and
        // go on other threads meanwhile.
        std::vector<std::shared_ptr<DeviceArrival::Listener>> copy;
        {
            std::lock_guard lock(lists);
            copy = listeners;
        }
        for (const auto& listener : copy) {
            // Held across the callback because the destructor takes this mutex to clear active.
            // That is why a callback that destroys its own registration would block on itself.
            std::lock_guard lock(listener->mutex);
            if (listener->active) {
                listener->callback(event);
            }
        }
    }

    std::vector<std::shared_ptr<ArrivalProvider>> Providers() {
        std::lock_guard lock(lists);
        return providers;
    }
};

void StartProvider(ArrivalProvider& provider) {
    provider.Start([](const DeviceEvent& event) { Hub::Get().Deliver(event); });
}

} // namespace

std::string UsbInterfaceName(uint16_t vendorId, uint16_t productId, const std::string& instance) {
    char text[32];
    // Four upper-case hex digits each: vendor 0x1A2B and product 0x00C3 give
    // "USB\VID_1A2B&PID_00C3\" (22 characters), well inside the buffer, before the instance is
    // appended.
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\", vendorId, productId);
    return text + instance;
}

void RegisterArrivalProvider(std::shared_ptr<ArrivalProvider> provider) {
    Hub& hub = Hub::Get();
    std::lock_guard control(hub.control);
    {
        std::lock_guard lock(hub.lists);
        hub.providers.push_back(provider);
    }
    if (hub.running) {
        StartProvider(*provider);
    }
}

void UnregisterArrivalProvider(const ArrivalProvider* provider) {
    Hub& hub = Hub::Get();
    std::lock_guard control(hub.control);
    std::shared_ptr<ArrivalProvider> removed;
    {
        std::lock_guard lock(hub.lists);
        const auto it = std::find_if(hub.providers.begin(), hub.providers.end(),
                                     [&](const auto& p) { return p.get() == provider; });
        if (it == hub.providers.end()) {
            return;
        }
        // Kept alive past its erasure so Stop runs on a live provider. An unknown pointer returns
        // with nothing changed.
        removed = *it;
        hub.providers.erase(it);
    }
    if (hub.running) {
        removed->Stop();
    }
}

DeviceArrival::DeviceArrival(DeviceEventCallback callback)
    : listener_(std::make_shared<Listener>()) {
    listener_->callback = std::move(callback);
    Hub& hub = Hub::Get();
    std::lock_guard control(hub.control);
    {
        std::lock_guard lock(hub.lists);
        // Added before the providers start, so events sent while they start already reach this
        // listener.
        hub.listeners.push_back(listener_);
    }
    if (!hub.running) {
        hub.running = true;
        // Providers() copies the list under lists, so no provider starts with lists held and its
        // thread can deliver at once.
        for (const auto& provider : hub.Providers()) {
            StartProvider(*provider);
        }
    }
}

DeviceArrival::~DeviceArrival() {
    {
        std::lock_guard lock(listener_->mutex);
        listener_->active = false;
    }
    Hub& hub = Hub::Get();
    std::lock_guard control(hub.control);
    bool last = false;
    {
        std::lock_guard lock(hub.lists);
        std::erase(hub.listeners, listener_);
        last = hub.listeners.empty();
    }
    if (last && hub.running) {
        hub.running = false;
        for (const auto& provider : hub.Providers()) {
            provider->Stop();
        }
    }
}

} // namespace platform
