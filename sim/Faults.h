#pragma once

// Fault injection. The faults live in the state file, so a test, m500ctl or kxsim-panel in
// another process can arm them; the device consumes their counters as commands arrive and
// saves what is left.
//
// Options (FaultOptions() lists them with ranges and defaults):
//   present             0 unplugs the scanner: it leaves the Still Image device list, CreateDevice
//                       fails, ASPI selection times out and every command is a transport error.
//   fail.count          the next N matching commands fail with CHECK CONDITION and fail.sense.
//   fail.skip           matching commands that still succeed before those failures start.
//   fail.opcode         only this opcode matches; -1 matches every opcode except REQUEST SENSE.
//   fail.key/asc/ascq   the sense of those failures (default: hardware error 4/44/00).
//   requestSense.count  the next N REQUEST SENSE commands fail.
//   requestSense.mode   0: with CHECK CONDITION (hardware error, which replaces the kept sense);
//                       1: GOOD with no sense data transferred (the kept sense is dropped).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sim/Sense.h"

namespace sim {

struct State;

constexpr int kAnyOpcode = -1;

enum class RequestSenseFailure { CheckCondition = 0, NoData = 1 };

struct CommandFailure {
    int count = 0;
    int skip = 0;
    int opcode = kAnyOpcode;
    Sense sense = Sense::HardwareError();
    bool operator==(const CommandFailure&) const = default;
};

struct RequestSenseFault {
    int count = 0;
    RequestSenseFailure mode = RequestSenseFailure::CheckCondition;
    bool operator==(const RequestSenseFault&) const = default;
};

struct Faults {
    CommandFailure fail;
    RequestSenseFault requestSense;

    // True while a counter is left, so a command may consume one.
    bool Armed() const { return fail.count > 0 || requestSense.count > 0; }
    // The sense `opcode` fails with, if the command failure fault takes it; consumes counters.
    std::optional<Sense> TakeCommandFailure(uint8_t opcode);
    // How a REQUEST SENSE fails, if it does; consumes the counter.
    std::optional<RequestSenseFailure> TakeRequestSenseFailure();

    bool operator==(const Faults&) const = default;
};

// A named, ranged option of the fault table.
struct FaultOption {
    std::string_view name;
    std::string_view help;
    int min;
    int max;
    int defaultValue;
    int (*get)(const State& state);
    void (*set)(State& state, int value);
};

std::span<const FaultOption> FaultOptions();
const FaultOption* FindFaultOption(std::string_view name);
// False when the name is unknown or the value out of range (the state is then unchanged).
bool SetFaultOption(State& state, std::string_view name, int value);

} // namespace sim
