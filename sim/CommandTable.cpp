#include "sim/CommandTable.h"

#include "sim/Handlers.h"

namespace sim {

namespace {

// READ(10), by data type code (byte 2).
const CommandEntry kReadDataTypes[] = {
    {0x00, "READ(10) image data", 10, DataPhase::In, false, ReadImageData},
};
const CommandTable kReadTable{kReadDataTypes, 2, Sense::InvalidField()};

const CommandEntry kOpcodes[] = {
    {opcode::kTestUnitReady, "TEST UNIT READY", 6, DataPhase::None, false, TestUnitReady},
    {opcode::kRequestSense, "REQUEST SENSE", 6, DataPhase::In, false, RequestSense},
    {opcode::kInquiry, "INQUIRY", 6, DataPhase::In, false, Inquiry},
    {opcode::kRead10, "READ(10)", 10, DataPhase::In, false, nullptr, &kReadTable},
};
const CommandTable kScannerCommands{kOpcodes, 0, Sense::InvalidOpcode()};

} // namespace

const CommandTable& ScannerCommands() {
    return kScannerCommands;
}

std::variant<const CommandEntry*, Sense> Resolve(const CommandTable& table,
                                                 std::span<const uint8_t> cdb) {
    if (cdb.size() <= table.codeByte) {
        return Sense::InvalidField();
    }
    for (const auto& entry : table.entries) {
        if (entry.code != cdb[table.codeByte]) {
            continue;
        }
        if (entry.codes) {
            return Resolve(*entry.codes, cdb);
        }
        return &entry;
    }
    return table.unknownCode;
}

Reply Dispatch(const CommandEntry& entry, Unit& unit, const Command& command) {
    if (command.cdb.size() < entry.cdbLength) {
        return Reply::Check(Sense::InvalidField());
    }
    // Parameter data for a command that takes none is a length mismatch like any other.
    if (entry.data != DataPhase::Out && !command.dataOut.empty()) {
        return Reply::Check(Sense::ParameterListLength());
    }
    return entry.handler(unit, command);
}

} // namespace sim
