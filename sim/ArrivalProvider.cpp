/*
 * Reports arrivals and removals of the simulated unit by polling its state. Start snapshots the
 * device on the calling thread, then starts a worker that compares a new snapshot with the last
 * one every poll interval and calls the callback on the worker thread, without the mutex held.
 * Stop sets the flag under the mutex, wakes the worker and joins it. Start and the destructor both
 * call Stop, so any running worker ends first.
 */
#include "sim/ArrivalProvider.h"

#include "sim/Device.h"
#include "sim/Records.h"

namespace sim {

namespace {

platform::DeviceEvent EventFor(platform::DeviceEvent::Kind kind, const State& state) {
    const Identity& identity = state.identity;
    platform::DeviceEvent event;
    event.kind = kind;
    event.vendorId = identity.usbVendorId;
    event.productId = identity.usbProductId;
    event.name = platform::UsbInterfaceName(identity.usbVendorId, identity.usbProductId,
                                            SerialNumber(state));
    return event;
}

} // namespace

ArrivalProvider::ArrivalProvider(std::shared_ptr<Device> device) : device_(std::move(device)) {}

ArrivalProvider::~ArrivalProvider() {
    Stop();
}

void ArrivalProvider::Start(platform::DeviceEventCallback deliver) {
    Stop();
    // The unit present at Start is the baseline, so no arrival is reported for it.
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
    // The wait returns false after each interval while stop_ is unset, so each pass is one poll;
    // it returns true once Stop sets it.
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
        // A unit that came back between two looks (a quick replug, a reset) has a new
        // generation; another unit has another identity.
        const bool wasThere = IsAttached(last);
        const bool isThere = IsAttached(now);
        // Example: the same identity and serial, but generation 3 after 2, gives a removal for the
        // old snapshot, then an arrival for the new one.
        const bool replaced =
            wasThere && isThere &&
            (now.arrival.generation != last.arrival.generation ||
             !(now.identity == last.identity) || SerialNumber(now) != SerialNumber(last));
        if (wasThere && (!isThere || replaced)) {
            deliver(EventFor(Kind::Removal, last));
        }
        if (isThere && (!wasThere || replaced)) {
            deliver(EventFor(Kind::Arrival, now));
        }
        last = std::move(now);
        lock.lock();
    }
}

} // namespace sim
