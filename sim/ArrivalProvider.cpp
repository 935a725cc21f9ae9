#include "sim/ArrivalProvider.h"

#include "sim/Device.h"

namespace sim {

namespace {

platform::DeviceEvent EventFor(platform::DeviceEvent::Kind kind, const Identity& identity) {
    platform::DeviceEvent event;
    event.kind = kind;
    event.vendorId = identity.usbVendorId;
    event.productId = identity.usbProductId;
    event.name = platform::UsbInterfaceName(identity.usbVendorId, identity.usbProductId,
                                            identity.serialNumber);
    return event;
}

} // namespace

ArrivalProvider::ArrivalProvider(std::shared_ptr<Device> device) : device_(std::move(device)) {}

ArrivalProvider::~ArrivalProvider() { Stop(); }

void ArrivalProvider::Start(platform::DeviceEventCallback deliver) {
    Stop();
    State first = device_->Snapshot();
    stop_ = false;
    thread_ = std::thread(
        [this, deliver = std::move(deliver), first = std::move(first)] { Run(deliver, first); });
}

void ArrivalProvider::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ArrivalProvider::Run(const platform::DeviceEventCallback& deliver, State last) {
    using Kind = platform::DeviceEvent::Kind;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kPollInterval, [this] { return stop_; })) {
        lock.unlock();
        State now;
        try {
            now = device_->Snapshot();
        } catch (const StateError&) {
            // A state file being rewritten by hand: look again at the next tick.
            lock.lock();
            continue;
        }
        const bool replaced = now.present && last.present && !(now.identity == last.identity);
        if (last.present && (!now.present || replaced)) {
            deliver(EventFor(Kind::Removal, last.identity));
        }
        if (now.present && (!last.present || replaced)) {
            deliver(EventFor(Kind::Arrival, now.identity));
        }
        last = std::move(now);
        lock.lock();
    }
}

} // namespace sim
