#include "sim/Device.h"

#include <cerrno>

#include "sim/CommandTable.h"
#include "sim/FlashPower.h"

namespace sim {

namespace {

Command CommandOf(const platform::ScsiRequest& request) {
    Command command{request.cdb, {}, {}};
    if (request.direction == platform::DataDirection::In) {
        command.dataIn = request.dataIn;
    } else if (request.direction == platform::DataDirection::Out) {
        command.dataOut = request.dataOut;
    }
    return command;
}

uint32_t DataLength(const Command& command) {
    return static_cast<uint32_t>(command.dataIn.size() + command.dataOut.size());
}

} // namespace

Device::Device(std::filesystem::path stateFile, std::shared_ptr<Clock> clock)
    : file_(std::move(stateFile)), clock_(std::move(clock)),
      flash_(file_.Path().string() + ".flash") {
    RemoveLeftTemporaries(flash_.Path());
}

Device::~Device() {
    SaveSession();
}

void Device::SaveSession() {
    std::lock_guard lock(mutex_);
    if (!sessionDirty_ || !session_) {
        return;
    }
    const std::string text = SessionToJson(*session_, pendingSense_);
    try {
        // Working memory is lost at a power failure anyway: the file is not synced for it.
        file_.Update([&](State& state, StateFile::Durability& durability) {
            durability = StateFile::Durability::Replaced;
            if (state.session == text) {
                return false;
            }
            state.session = text;
            return true;
        });
        sessionText_ = text;
        sessionDirty_ = false;
    } catch (const StateError&) {
        // The file cannot be written: the working memory stays with this process.
    }
}

uint32_t Device::Generation() {
    std::lock_guard lock(mutex_);
    file_.Refresh();
    return file_.Current().arrival.generation;
}

void Device::SetClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

State Device::Snapshot() {
    std::lock_guard lock(mutex_);
    file_.Refresh();
    return file_.Current();
}

void Device::Change(const std::function<bool(State&)>& change) {
    std::lock_guard lock(mutex_);
    file_.Update(change);
}

std::vector<TracedCommand> Device::Trace() {
    std::lock_guard lock(mutex_);
    return {trace_.begin(), trace_.end()};
}

void Device::ClearTrace() {
    std::lock_guard lock(mutex_);
    trace_.clear();
}

platform::ScsiResponse Device::Execute(const platform::ScsiRequest& request) {
    const Command command = CommandOf(request);
    platform::ScsiResponse response;
    if (command.cdb.empty()) {
        response.status = platform::ScsiStatus::OsError;
        response.osError = EINVAL;
        return response;
    }

    std::lock_guard lock(mutex_);
    file_.Refresh();
    const State& current = file_.Current();
    if (!IsAttached(current)) {
        response.status = platform::ScsiStatus::TransportError;
        response.residue = DataLength(command);
        return response;
    }
    trace_.push_back({std::vector<uint8_t>(command.cdb.begin(), command.cdb.end()),
                      std::vector<uint8_t>(request.dataOut.begin(), request.dataOut.end())});
    if (trace_.size() > kTraceLength) {
        trace_.pop_front();
    }
    const std::chrono::milliseconds latency{current.latency.For(command.Opcode())};
    if (latency >= request.timeout) {
        // The scanner does not answer within the host's time-out.
        clock_->Sleep(request.timeout);
        response.status = platform::ScsiStatus::TransportError;
        response.residue = DataLength(command);
        response.duration = request.timeout;
        return response;
    }
    if (latency.count() > 0) {
        clock_->Sleep(latency);
    }
    response.duration = latency;

    if (current.session != sessionText_) {
        // Another process used the unit since and left its working memory.
        std::optional<Sense> pending;
        Session left;
        if (!current.session.empty() && SessionFromJson(current.session, left, pending)) {
            session_ = std::move(left);
            pendingSense_ = pending;
        } else {
            session_.reset();
        }
        sessionText_ = current.session;
    }
    sessionDirty_ = true;
    if (!session_ || session_->generation != current.arrival.generation) {
        // The unit powered on (or came back from a restart) since this device last saw it.
        // Its boot firmware starts the main firmware only from a whole main firmware area.
        if (current.firmware == FirmwareMode::Main && !MainFirmwareIntact(flash_.Path())) {
            StayInBootFirmware();
        }
        session_ = Session::PowerOn(current);
        pendingSense_.reset();
    }

    const auto& table = current.firmware == FirmwareMode::Boot ? BootCommands() : ScannerCommands();
    const auto row = Resolve(table, command.cdb);
    const auto* entry = std::get_if<const CommandEntry*>(&row);
    Reply reply;
    if (current.faults.Armed() || (entry && (*entry)->changesState)) {
        // Faults and state changes work on the newest state under the update lock, so two
        // processes never consume the same fault or lose each other's changes. The file is
        // written only when the command changed something.
        bool ran = false;
        try {
            file_.Update([&](State& state, StateFile::Durability& durability) {
                ran = true;
                const State before = state;
                reply = Run(state, command, row);
                // An event taken from the queue need not survive a power failure: the file is
                // replaced but not synced for it.
                State withoutEvents = state;
                withoutEvents.events = before.events;
                durability = withoutEvents == before ? StateFile::Durability::Replaced
                                                     : StateFile::Durability::Synced;
                return state != before;
            });
        } catch (const StateError&) {
            // The file cannot be read or written: this process's copy goes on alone.
            if (!ran) {
                reply = Run(file_.Current(), command, row);
            }
        }
    } else {
        reply = Run(file_.Current(), command, row);
    }

    if (reply.powerLost) {
        // The unit went dark in the middle of the command: the host hears nothing more, and
        // the unit comes back as after a power cycle.
        PowerCycle();
        response.status = platform::ScsiStatus::TransportError;
        response.residue = DataLength(command);
        return response;
    }
    if (reply.sense) {
        response.status = platform::ScsiStatus::CheckCondition;
        const auto bytes = reply.sense->Bytes();
        response.sense.assign(bytes.begin(), bytes.end());
        pendingSense_ = reply.sense;
    }
    response.residue = command.dataOut.empty()
                           ? static_cast<uint32_t>(command.dataIn.size() - reply.transferred)
                           : (reply.sense ? static_cast<uint32_t>(command.dataOut.size()) : 0);
    return response;
}

void Device::StayInBootFirmware() {
    try {
        file_.Update([](State& state) {
            const bool change = state.firmware != FirmwareMode::Boot;
            state.firmware = FirmwareMode::Boot;
            return change;
        });
    } catch (const StateError&) {
        file_.Current().firmware = FirmwareMode::Boot;
    }
}

void Device::PowerCycle() {
    try {
        file_.Update([](State& state) {
            Restart(state, FirmwareMode::Main, "power-cut");
            return true;
        });
    } catch (const StateError&) {
        Restart(file_.Current(), FirmwareMode::Main, "power-cut");
    }
}

Reply Device::Run(State& state, const Command& command, const Row& row) {
    const uint8_t opcode = command.Opcode();
    std::optional<Reply> injected;
    if (opcode == opcode::kRequestSense) {
        if (const auto failure = state.faults.TakeRequestSenseFailure()) {
            pendingSense_.reset();
            injected = *failure == RequestSenseFailure::CheckCondition
                           ? Reply::Check(Sense::HardwareError())
                           : Reply::Good();
        }
    } else {
        pendingSense_.reset();
    }
    if (!injected) {
        if (const auto sense = state.faults.TakeCommandFailure(opcode)) {
            injected = Reply::Check(*sense);
        }
    }
    if (injected) {
        return *injected;
    }
    if (const auto* sense = std::get_if<Sense>(&row)) {
        return Reply::Check(*sense);
    }
    const CommandEntry& entry = *std::get<const CommandEntry*>(row);
    Unit unit{state, pendingSense_, *session_, flash_, *clock_};
    return Dispatch(entry, unit, command);
}

} // namespace sim
