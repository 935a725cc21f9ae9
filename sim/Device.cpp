#include "sim/Device.h"

#include <cerrno>

#include "sim/CommandTable.h"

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
    : file_(std::move(stateFile)), clock_(std::move(clock)) {}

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
    if (!current.present) {
        response.status = platform::ScsiStatus::TransportError;
        response.residue = DataLength(command);
        return response;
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

    const auto row = Resolve(ScannerCommands(), command.cdb);
    const auto* entry = std::get_if<const CommandEntry*>(&row);
    Reply reply;
    bool changed = false;
    if (current.faults.Armed() || (entry && (*entry)->changesState)) {
        // Faults and state changes work on the newest state under the update lock, so two
        // processes never consume the same fault or lose each other's changes.
        bool ran = false;
        try {
            file_.Update([&](State& state) {
                ran = true;
                reply = Run(state, command, row, changed);
                return changed;
            });
        } catch (const StateError&) {
            // The file cannot be read or written: this process's copy goes on alone.
            if (!ran) {
                reply = Run(file_.Current(), command, row, changed);
            }
        }
    } else {
        reply = Run(file_.Current(), command, row, changed);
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

Reply Device::Run(State& state, const Command& command, const Row& row, bool& changed) {
    const Faults before = state.faults;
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
    changed = state.faults != before;
    if (injected) {
        return *injected;
    }
    if (const auto* sense = std::get_if<Sense>(&row)) {
        return Reply::Check(*sense);
    }
    const CommandEntry& entry = *std::get<const CommandEntry*>(row);
    Unit unit{state, pendingSense_};
    const Reply reply = Dispatch(entry, unit, command);
    changed = changed || entry.changesState;
    return reply;
}

} // namespace sim
