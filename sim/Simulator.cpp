/*
 * Binds one Device to a state file and builds the Still Image, ASPI and arrival providers on that
 * shared Device, so all three serve the same simulated unit. Register and Unregister hook the
 * providers into the platform layers and unhook them, and the registered_ flag makes repeated
 * calls harmless. Every setter is a small lambda passed to ChangeState, which hands it to
 * Device::Change. The state is edited in the file rather than in memory. ReadState loads the file
 * afresh each time it is called.
 */
#include "sim/Simulator.h"

#include "platform/Aspi.h"
#include "platform/DeviceArrival.h"
#include "sim/ArrivalProvider.h"
#include "platform/StillImage.h"
#include "sim/AspiProvider.h"
#include "sim/Device.h"
#include "sim/Records.h"
#include "sim/Sensors.h"
#include "sim/StateFile.h"
#include "sim/StillImageProvider.h"

namespace sim {

// device_ is declared first in the class, so it is built before the providers that take it. An
// empty path falls back to DefaultStatePath().
Simulator::Simulator(const std::filesystem::path& stateFile)
    : device_(std::make_shared<Device>(stateFile.empty() ? DefaultStatePath() : stateFile)),
      stillImage_(std::make_shared<StillImageProvider>(device_)),
      aspi_(std::make_shared<AspiProvider>(device_)),
      arrival_(std::make_shared<ArrivalProvider>(device_)) {}

// Unregisters so the platform layers are not left holding providers this object registered. When
// the simulator was never registered, Unregister does nothing.
Simulator::~Simulator() {
    Unregister();
}

// Registers at once, so a caller of Install gets a simulator the platform layers already see.
std::unique_ptr<Simulator> Simulator::Install(const std::filesystem::path& stateFile) {
    auto simulator = std::make_unique<Simulator>(stateFile);
    simulator->Register();
    return simulator;
}

// The registered_ guard means each provider is registered at most once, however often Register is
// called.
void Simulator::Register() {
    if (registered_) {
        return;
    }
    platform::StillImage::RegisterProvider(stillImage_);
    platform::SetAspiProvider(aspi_);
    platform::RegisterArrivalProvider(arrival_);
    registered_ = true;
}

// The platform layers are given raw pointers here, while the members keep the shared objects
// alive.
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

// Loads straight from the file, so changes made by other processes on the same file show up too.
State Simulator::ReadState() const {
    return StateFile::Load(device_->StatePath());
}

// The wrapper lambda always returns true, whatever the change did.
void Simulator::ChangeState(const std::function<void(State&)>& change) {
    device_->Change([&](State& state) {
        change(state);
        return true;
    });
}

void Simulator::SetPresent(bool present) {
    // Plug and Unplug act only when presence actually changes, so calling SetPresent twice with
    // the same value does nothing the second time.
    ChangeState([present](State& state) { present ? Plug(state) : Unplug(state); });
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

// The option's acceptance is both what the lambda returns to Device::Change and what the caller
// gets.
bool Simulator::SetFaultOption(std::string_view name, int64_t value) {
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

void Simulator::SetFirmware(FirmwareMode firmware) {
    ChangeState([firmware](State& state) { state.firmware = firmware; });
}

void Simulator::SetSensorWord(uint32_t word) {
    ChangeState([word](State& state) { state.sensors = word; });
}

bool Simulator::SetSensor(std::string_view name, bool on) {
    const auto mask = SensorMask(name);
    if (!mask) {
        return false;
    }
    ChangeState(
        [&](State& state) { state.sensors = on ? state.sensors | *mask : state.sensors & ~*mask; });
    return true;
}

void Simulator::QueueEvent(const Event& event) {
    ChangeState([&](State& state) { state.events.push_back(event); });
}

void Simulator::AddErrorLogEntry(const ErrorLogEntry& entry) {
    ChangeState([&](State& state) { sim::AddErrorLogEntry(state, entry); });
}

void Simulator::ClearErrorLog() {
    ChangeState([](State& state) { state.errorLog.clear(); });
}

void Simulator::SetDiagnosisCode(uint32_t code) {
    ChangeState([code](State& state) { state.diagnosisCode = code; });
}

void Simulator::SetSerialNumber(std::string_view text) {
    ChangeState([text](State& state) { sim::SetSerialNumber(state, text); });
}

void Simulator::SetDeviceList(std::vector<DeviceEntry> devices) {
    ChangeState([&](State& state) { state.devices = devices; });
}

// Any negative count is stored as -1; for example, -5 becomes -1.
void Simulator::SetPaper(int sheets) {
    ChangeState([sheets](State& state) { state.feederSheets = sheets < 0 ? -1 : sheets; });
}

void Simulator::LoadSheets(std::vector<Sheet> sheets) {
    ChangeState([&sheets](State& state) {
        // The count is taken before the vector is moved into the state, because the moved-from
        // vector is left with no sheets to count.
        state.feederSheets = static_cast<int>(sheets.size());
        state.sheets = std::move(sheets);
    });
}

void Simulator::JamDuringRead(int sheets, int afterBytes, bool incorrectLength) {
    ChangeState([&](State& state) { state.faults.jam = {sheets, afterBytes, incorrectLength}; });
}

void Simulator::SetCoverOpen(bool open) {
    ChangeState([open](State& state) { state.faults.coverOpen = open; });
}

void Simulator::SetFlashStuckBits(int64_t address, uint8_t mask) {
    // Any negative address is stored as -1.
    ChangeState([&](State& state) { state.faults.flash = {address < 0 ? -1 : address, mask}; });
}

void Simulator::SetTiming(const Timing& timing) {
    ChangeState([&](State& state) { state.timing = timing; });
}

const std::filesystem::path& Simulator::FlashPath() const {
    return device_->FlashPath();
}

} // namespace sim
