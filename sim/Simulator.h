#pragma once

// One simulated scanner bound to a state file, with its Still Image and ASPI providers. The
// programs' --simulate[=STATEFILE] is
//     auto simulator = sim::Simulator::Install(stateFile); // empty: DefaultStatePath()
// and the scanner stays registered with both platform layers until `simulator` is destroyed.
// Tests and m500ctl use the same object to arm faults, unplug the scanner, set what its sensors,
// event queue, error log and records hold, and read its state; every change goes through the
// state file, so other processes on the same file see it too.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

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
    // Unplugs the unit, or plugs it in (a power cycle: main firmware, a new generation).
    void SetPresent(bool present);
    // The next `count` commands with `opcode` (kAnyOpcode: every opcode but REQUEST SENSE) fail
    // with `sense`, after `skip` of them have still succeeded.
    void FailNext(int count, const Sense& sense, int opcode = kAnyOpcode, int skip = 0);
    void FailRequestSense(int count, RequestSenseFailure how = RequestSenseFailure::CheckCondition);
    void ClearFaults();
    // An option of the fault table by name (Faults.h); false when unknown or out of range.
    bool SetFaultOption(std::string_view name, int64_t value);
    void SetLatency(int defaultMs);
    void SetClock(std::shared_ptr<Clock> clock);

    // The unit's conditions and stored values, as a test or m500ctl sets them.
    void SetFirmware(FirmwareMode firmware);
    void SetSensorWord(uint32_t word);
    // One bit of the sensor word by its name (Sensors.h); false when there is no such bit.
    bool SetSensor(std::string_view name, bool on);
    void QueueEvent(const Event& event);
    void AddErrorLogEntry(const ErrorLogEntry& entry);
    void ClearErrorLog();
    void SetDiagnosisCode(uint32_t code);
    void SetSerialNumber(std::string_view text);
    void SetDeviceList(std::vector<DeviceEntry> devices);
    // Sheets in the feeder; -1: it never runs out.
    void SetPaper(int sheets);
    // Puts these sheets into the feeder, in the order they are fed, and nothing else.
    void LoadSheets(std::vector<Sheet> sheets);
    // The next `sheets` sheets jam once the host has received `afterBytes` bytes of their page.
    void JamDuringRead(int sheets, int afterBytes, bool incorrectLength = false);
    void SetCoverOpen(bool open);
    // The flash cell at `address` reads with the bits of `mask` cleared; -1 clears the fault.
    void SetFlashStuckBits(int64_t address, uint8_t mask = 0x01);
    void SetTiming(const Timing& timing);
    // The file that holds the flash contents.
    const std::filesystem::path& FlashPath() const;

private:
    std::shared_ptr<Device> device_;
    std::shared_ptr<StillImageProvider> stillImage_;
    std::shared_ptr<AspiProvider> aspi_;
    std::shared_ptr<ArrivalProvider> arrival_;
    bool registered_ = false;
};

} // namespace sim
