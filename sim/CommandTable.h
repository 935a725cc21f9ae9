#pragma once

// The scanner's command set as a table: one row per opcode, and for commands that carry a
// sub-code (READ(10)'s data type, the vendor functions of opcode FF) a table of their own,
// selected by the byte that holds the code. The dispatcher checks what every row declares
// (command block length, data direction) before the handler runs.

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "sim/Command.h"

namespace sim {

enum class DataPhase { None, In, Out };

using Handler = Reply (*)(Unit& unit, const Command& command);

struct CommandTable;

struct CommandEntry {
    uint8_t code;
    std::string_view name;
    uint8_t cdbLength;
    DataPhase data;
    bool changesState; // the device saves the state after the handler ran
    Handler handler = nullptr;
    const CommandTable* codes = nullptr; // instead of a handler: the table of sub-codes
};

struct CommandTable {
    std::span<const CommandEntry> entries;
    size_t codeByte;   // the command block byte that selects the row
    Sense unknownCode; // the answer for a code that has no row
};

// The scanner's opcodes under its main firmware.
const CommandTable& ScannerCommands();
// Under its boot firmware: identification, flash and restart only. Other opcodes are
// InvalidOpcode, other vendor functions InvalidField.
const CommandTable& BootCommands();

// The row that will run `cdb` (following sub-code tables), or the sense that refuses it.
std::variant<const CommandEntry*, Sense> Resolve(const CommandTable& table,
                                                 std::span<const uint8_t> cdb);

// Checks the command against its row and runs the handler.
Reply Dispatch(const CommandEntry& entry, Unit& unit, const Command& command);

namespace opcode {
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kRead10 = 0x28;
} // namespace opcode

} // namespace sim
