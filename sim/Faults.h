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
//   jam.count           the next N sheets jam while their image data is read: the read that
//                       passes jam.after bytes of the page sends the bytes before that point
//                       and fails with PaperJam (with jam.ili: incorrect length and residue).
//   cover.open          1: the cover is open; SCAN, sheet moves and image reads fail CoverOpen.
//   flash.stuckAddress  the flash cell at this address (-1: none) reads with the bits of
//   flash.stuckMask     flash.stuckMask cleared, whatever was written.
//   lock.count          the next N Still Image device locks are refused with the time-out, as
//                       when another program holds the scanner.
// The table also names the unit's conditions and stored values that tests set (firmware,
// paper, sensors, diagnosis code, counters, timing); the state file holds them all.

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

struct JamFault {
    int count = 0;
    int after = 0; // bytes of the page sent before the jam
    bool incorrectLength = false;
    bool operator==(const JamFault&) const = default;
};

struct FlashFault {
    int64_t stuckAddress = -1;
    uint8_t stuckMask = 0x01;
    bool operator==(const FlashFault&) const = default;
};

struct Faults {
    CommandFailure fail;
    RequestSenseFault requestSense;
    JamFault jam;
    bool coverOpen = false;
    FlashFault flash;
    int lockFailures = 0;

    // True while a counter is left, so a command may consume one.
    bool Armed() const { return fail.count > 0 || requestSense.count > 0 || jam.count > 0; }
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
    int64_t min;
    int64_t max;
    int64_t defaultValue;
    int64_t (*get)(const State& state);
    void (*set)(State& state, int64_t value);
};

std::span<const FaultOption> FaultOptions();
const FaultOption* FindFaultOption(std::string_view name);
// False when the name is unknown or the value out of range (the state is then unchanged).
bool SetFaultOption(State& state, std::string_view name, int64_t value);

} // namespace sim
