#pragma once

// One simulated scanner bound to a state file, with its Still Image and ASPI providers. The
// programs' --simulate[=STATEFILE] is
//     auto simulator = sim::Simulator::Install(stateFile); // empty: DefaultStatePath()
// and the scanner stays registered with both platform layers until `simulator` is destroyed.
// Tests use the same object to arm faults, unplug the scanner and read its state; every change
// goes through the state file, so other processes on the same file see it too.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "sim/Clock.h"
#include "sim/Faults.h"
#include "sim/Sense.h"
#include "sim/State.h"

namespace sim {

class Device;
class StillImageProvider;
class AspiProvider;
class ArrivalProvider;

class Simulator {
public:
    // Binds to the state file (empty: DefaultStatePath()), creating it with the defaults when
    // it is missing. Throws StateError when the file cannot be read or created.
    explicit Simulator(const std::filesystem::path& stateFile = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // A simulator registered with both platform layers and with device arrival.
    static std::unique_ptr<Simulator> Install(const std::filesystem::path& stateFile = {});
    void Register();
    void Unregister();

    Device& device() { return *device_; }
    const std::shared_ptr<StillImageProvider>& stillImageProvider() const { return stillImage_; }
    const std::shared_ptr<AspiProvider>& aspiProvider() const { return aspi_; }
    const std::filesystem::path& StatePath() const;

    // The state as it is in the file now.
    State ReadState() const;
    // Edits the state in the file (under its update lock).
    void ChangeState(const std::function<void(State&)>& change);
    void SetPresent(bool present);
    // The next `count` commands with `opcode` (kAnyOpcode: every opcode but REQUEST SENSE) fail
    // with `sense`, after `skip` of them have still succeeded.
    void FailNext(int count, const Sense& sense, int opcode = kAnyOpcode, int skip = 0);
    void FailRequestSense(int count, RequestSenseFailure how = RequestSenseFailure::CheckCondition);
    void ClearFaults();
    // A fault option by name (Faults.h); false when unknown or out of range.
    bool SetFaultOption(std::string_view name, int value);
    void SetLatency(int defaultMs);
    void SetClock(std::shared_ptr<Clock> clock);

private:
    std::shared_ptr<Device> device_;
    std::shared_ptr<StillImageProvider> stillImage_;
    std::shared_ptr<AspiProvider> aspi_;
    std::shared_ptr<ArrivalProvider> arrival_;
    bool registered_ = false;
};

} // namespace sim
