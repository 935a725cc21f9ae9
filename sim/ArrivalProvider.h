#pragma once

// Tells device-arrival listeners when the simulated scanner is plugged in or unplugged, goes
// away for a restart and comes back, or is replaced by another unit. It polls the state file,
// so a plug from another process (m500ctl sim plug, kxsim-panel) is heard too.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/DeviceArrival.h"
#include "sim/State.h"

namespace sim {

class Device;

class ArrivalProvider final : public platform::ArrivalProvider {
public:
    static constexpr std::chrono::milliseconds kPollInterval{100};

    explicit ArrivalProvider(std::shared_ptr<Device> device);
    ~ArrivalProvider() override;

    void Start(platform::DeviceEventCallback deliver) override;
    void Stop() override;

private:
    void Run(const platform::DeviceEventCallback& deliver, State last);

    std::shared_ptr<Device> device_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace sim
