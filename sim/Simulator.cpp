#include "sim/Simulator.h"

#include "platform/Aspi.h"
#include "platform/DeviceArrival.h"
#include "sim/ArrivalProvider.h"
#include "platform/StillImage.h"
#include "sim/AspiProvider.h"
#include "sim/Device.h"
#include "sim/StateFile.h"
#include "sim/StillImageProvider.h"

namespace sim {

Simulator::Simulator(const std::filesystem::path& stateFile)
    : device_(std::make_shared<Device>(stateFile.empty() ? DefaultStatePath() : stateFile)),
      stillImage_(std::make_shared<StillImageProvider>(device_)),
      aspi_(std::make_shared<AspiProvider>(device_)),
      arrival_(std::make_shared<ArrivalProvider>(device_)) {}

Simulator::~Simulator() {
    Unregister();
}

std::unique_ptr<Simulator> Simulator::Install(const std::filesystem::path& stateFile) {
    auto simulator = std::make_unique<Simulator>(stateFile);
    simulator->Register();
    return simulator;
}

void Simulator::Register() {
    if (registered_) {
        return;
    }
    platform::StillImage::RegisterProvider(stillImage_);
    platform::SetAspiProvider(aspi_);
    platform::RegisterArrivalProvider(arrival_);
    registered_ = true;
}

void Simulator::Unregister() {
    if (!registered_) {
        return;
    }
    platform::StillImage::UnregisterProvider(stillImage_.get());
    platform::UnsetAspiProvider(aspi_.get());
    platform::UnregisterArrivalProvider(arrival_.get());
    registered_ = false;
}

const std::filesystem::path& Simulator::StatePath() const {
    return device_->StatePath();
}

State Simulator::ReadState() const {
    return StateFile::Load(device_->StatePath());
}

void Simulator::ChangeState(const std::function<void(State&)>& change) {
    device_->Change([&](State& state) {
        change(state);
        return true;
    });
}

void Simulator::SetPresent(bool present) {
    ChangeState([present](State& state) { state.present = present; });
}

void Simulator::FailNext(int count, const Sense& sense, int opcode, int skip) {
    ChangeState([&](State& state) { state.faults.fail = {count, skip, opcode, sense}; });
}

void Simulator::FailRequestSense(int count, RequestSenseFailure how) {
    ChangeState([&](State& state) { state.faults.requestSense = {count, how}; });
}

void Simulator::ClearFaults() {
    ChangeState([](State& state) { state.faults = {}; });
}

bool Simulator::SetFaultOption(std::string_view name, int value) {
    bool accepted = false;
    device_->Change([&](State& state) {
        accepted = sim::SetFaultOption(state, name, value);
        return accepted;
    });
    return accepted;
}

void Simulator::SetLatency(int defaultMs) {
    ChangeState([defaultMs](State& state) { state.latency.defaultMs = defaultMs; });
}

void Simulator::SetClock(std::shared_ptr<Clock> clock) {
    device_->SetClock(std::move(clock));
}

} // namespace sim
