#include "sim/Faults.h"

#include "sim/CommandTable.h"
#include "sim/State.h"

namespace sim {

std::optional<Sense> Faults::TakeCommandFailure(uint8_t opcode) {
    const bool matches =
        fail.opcode == kAnyOpcode ? opcode != opcode::kRequestSense : fail.opcode == opcode;
    if (fail.count <= 0 || !matches) {
        return std::nullopt;
    }
    if (fail.skip > 0) {
        --fail.skip;
        return std::nullopt;
    }
    --fail.count;
    return fail.sense;
}

std::optional<RequestSenseFailure> Faults::TakeRequestSenseFailure() {
    if (requestSense.count <= 0) {
        return std::nullopt;
    }
    --requestSense.count;
    return requestSense.mode;
}

namespace {
constexpr int kMaxCount = 1'000'000;

const FaultOption kOptions[] = {
    {"present", "0 unplugs the scanner (device lists, device creation and commands fail)", 0, 1, 1,
     [](const State& s) { return int{s.present}; }, [](State& s, int v) { s.present = v != 0; }},
    {"fail.count", "number of commands that fail with the fail sense", 0, kMaxCount, 0,
     [](const State& s) { return s.faults.fail.count; },
     [](State& s, int v) { s.faults.fail.count = v; }},
    {"fail.skip", "matching commands that succeed before the failures start", 0, kMaxCount, 0,
     [](const State& s) { return s.faults.fail.skip; },
     [](State& s, int v) { s.faults.fail.skip = v; }},
    {"fail.opcode", "only this opcode fails (-1: every opcode but REQUEST SENSE)", -1, 255,
     kAnyOpcode, [](const State& s) { return s.faults.fail.opcode; },
     [](State& s, int v) { s.faults.fail.opcode = v; }},
    {"fail.key", "sense key of the failures", 0, 15, 4,
     [](const State& s) { return int{s.faults.fail.sense.key}; },
     [](State& s, int v) { s.faults.fail.sense.key = static_cast<uint8_t>(v); }},
    {"fail.asc", "additional sense code of the failures", 0, 255, 0x44,
     [](const State& s) { return int{s.faults.fail.sense.asc}; },
     [](State& s, int v) { s.faults.fail.sense.asc = static_cast<uint8_t>(v); }},
    {"fail.ascq", "additional sense code qualifier of the failures", 0, 255, 0,
     [](const State& s) { return int{s.faults.fail.sense.ascq}; },
     [](State& s, int v) { s.faults.fail.sense.ascq = static_cast<uint8_t>(v); }},
    {"requestSense.count", "number of REQUEST SENSE commands that fail", 0, kMaxCount, 0,
     [](const State& s) { return s.faults.requestSense.count; },
     [](State& s, int v) { s.faults.requestSense.count = v; }},
    {"requestSense.mode",
     "how REQUEST SENSE fails: 0 CHECK CONDITION (hardware error), 1 GOOD without sense data", 0, 1,
     0, [](const State& s) { return static_cast<int>(s.faults.requestSense.mode); },
     [](State& s, int v) { s.faults.requestSense.mode = static_cast<RequestSenseFailure>(v); }},
};
} // namespace

std::span<const FaultOption> FaultOptions() {
    return kOptions;
}

const FaultOption* FindFaultOption(std::string_view name) {
    for (const auto& option : kOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

bool SetFaultOption(State& state, std::string_view name, int value) {
    const FaultOption* option = FindFaultOption(name);
    if (!option || value < option->min || value > option->max) {
        return false;
    }
    option->set(state, value);
    return true;
}

} // namespace sim
