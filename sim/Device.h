#pragma once

// The simulated KX-M500: runs one SCSI command at a time against the state in its state file,
// through the command table of the running firmware (CommandTable.h), with the armed faults
// and the modelled latency. After a CHECK CONDITION it keeps the sense for the next REQUEST
// SENSE; any other command drops it, as a SCSI device does. The unit's RAM (Session.h) lives
// here and starts afresh whenever the unit comes back as a new generation; its flash lives in
// the file beside the state file (Flash.h).

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "platform/ScsiCommand.h"
#include "sim/Clock.h"
#include "sim/CommandTable.h"
#include "sim/Flash.h"
#include "sim/Sense.h"
#include "sim/Session.h"
#include "sim/StateFile.h"

namespace sim {

// One command as the unit received it.
struct TracedCommand {
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> dataOut;
};

class Device {
public:
    // Throws StateError when the state file cannot be read or created.
    explicit Device(std::filesystem::path stateFile, std::shared_ptr<Clock> clock = SystemClock());

    // Thread-safe; commands from several threads run one after the other.
    platform::ScsiResponse Execute(const platform::ScsiRequest& request);

    // The current state (reloaded when another process changed it).
    State Snapshot();
    // Edits the state under the update lock and saves it (see StateFile::Update).
    void Change(const std::function<bool(State&)>& change);

    // The generation the unit is in now (Arrival in State.h); handles compare it with theirs.
    uint32_t Generation();

    const std::filesystem::path& StatePath() const { return file_.Path(); }
    const std::filesystem::path& FlashPath() const { return flash_.Path(); }
    std::filesystem::path DeviceLockPath() const { return file_.DeviceLockPath(); }
    void SetClock(std::shared_ptr<Clock> clock);

    // The commands that reached the unit in this process, oldest first (the last
    // kTraceLength), like a bus analyser on the cable.
    static constexpr size_t kTraceLength = 4096;
    std::vector<TracedCommand> Trace();
    void ClearTrace();

private:
    using Row = std::variant<const CommandEntry*, Sense>;
    Reply Run(State& state, const Command& command, const Row& row);
    // The unit's boot firmware found the main firmware area broken: it stays in boot mode.
    void StayInBootFirmware();
    // The unit lost power and comes back (after the restart time) as a new generation.
    void PowerCycle();

    std::mutex mutex_;
    StateFile file_;
    std::shared_ptr<Clock> clock_;
    std::optional<Sense> pendingSense_;
    std::optional<Session> session_;
    FlashMemory flash_;
    std::deque<TracedCommand> trace_;
};

} // namespace sim
