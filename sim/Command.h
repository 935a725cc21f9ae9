#pragma once

// What a command handler sees and answers. A handler is one small function per opcode (or per
// code of a command that carries a sub-code, such as READ(10)'s data type or a vendor
// function): it reads its command block, fills the data-in span or checks the data-out bytes,
// and answers GOOD or CHECK CONDITION with sense.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "sim/Bytes.h"
#include "sim/Sense.h"

#include "sim/Clock.h"

namespace sim {

struct State;
struct Session;
class FlashMemory;

// One command as it reached the device: the command block and the data phase in its direction
// (the other span is empty).
struct Command {
    std::span<const uint8_t> cdb;
    std::span<uint8_t> dataIn;
    std::span<const uint8_t> dataOut;

    uint8_t Opcode() const { return cdb[0]; }
    // Big-endian fields of the command block; the dispatcher has checked its length.
    uint8_t Byte(size_t offset) const { return cdb[offset]; }
    uint32_t U16(size_t offset) const { return LoadBE(cdb, offset, 2); }
    uint32_t U24(size_t offset) const { return LoadBE(cdb, offset, 3); }
    uint32_t U32(size_t offset) const { return LoadBE(cdb, offset, 4); }
};

struct Reply {
    std::optional<Sense> sense; // set: CHECK CONDITION
    size_t transferred = 0;     // bytes written to the data-in span
    bool powerLost = false;     // the unit lost power during the command (it never answers)

    static Reply Good(size_t transferred = 0) { return {std::nullopt, transferred}; }
    static Reply Check(const Sense& sense) { return {sense, 0}; }
};

// The scanner as a handler may touch it. Only handlers whose table row says they change the
// state may write to `state`; the device saves it after they ran when they did. The session
// (the unit's RAM) and the flash are the handler's to change at any time.
struct Unit {
    State& state;
    std::optional<Sense>& pendingSense; // kept for the next REQUEST SENSE
    Session& session;
    FlashMemory& flash;
    Clock& clock;
};

// Shared helpers for the standard commands.
// Sends `bytes`, cut to the allocation length and to the room the host gave.
Reply SendData(const Command& command, std::span<const uint8_t> bytes, size_t allocationLength);
// The parameter list when the host sent exactly `length` bytes, else ParameterListLength.
std::optional<std::span<const uint8_t>> ParameterList(const Command& command, size_t length);
// Checks a data-out command: its length field must be `expected` (else InvalidField) and the
// host must send that many bytes (else ParameterListLength).
std::optional<Sense> CheckDataOut(const Command& command, uint32_t lengthField, size_t expected);

} // namespace sim
