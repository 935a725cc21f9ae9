/*
 * Holds the main-firmware and boot-firmware command tables as static arrays, plus the two
 * functions that use them. Resolve finds the row for a command block, descending into a row's
 * sub-code table through the byte that table names. Dispatch then checks the block length and any
 * data-out against that leaf row before calling its handler. Resolve yields either a leaf row or
 * the sense the innermost table gives for an unknown code. Rows that carry a sub-table have no
 * handler, and Resolve never returns them.
 */
#include "sim/CommandTable.h"

#include "sim/Handlers.h"

namespace sim {

namespace {

using P = DataPhase;

// READ(10), by data type code (byte 2).
const CommandEntry kReadDataTypes[] = {
    {0x00, "READ(10) image data", 10, P::In, false, ReadImageData},
    {0x80, "READ(10) page-end status", 10, P::In, false, ReadPageEndStatus},
    {0x84, "READ(10) event block", 10, P::In, true, ReadEventBlock},
    {0x8C, "READ(10) service or user data", 10, P::In, false, ReadRecord},
    {0xA1, "READ(10) ejection status", 10, P::In, false, ReadEjectionStatus},
};
// Byte 2 picks the data type; an unknown type is InvalidField rather than InvalidOpcode, since the
// opcode itself was recognised.
const CommandTable kReadTable{kReadDataTypes, 2, Sense::InvalidField()};

// SEND(10), by data type code (byte 2).
const CommandEntry kSendDataTypes[] = {
    {0x84, "SEND(10) power LED", 10, P::Out, false, SendPowerLed},
    {0x8C, "SEND(10) service or user data", 10, P::Out, true, SendRecord},
};
const CommandTable kSendTable{kSendDataTypes, 2, Sense::InvalidField()};

// The vendor command FF, by function code (byte 2).
const CommandEntry kVendorFunctions[] = {
    {0x1F, "write stored adjustment record", 10, P::Out, true, WriteStoredAdjustment},
    {0x29, "read analog waveform", 10, P::In, false, ReadWaveform},
    {0x43, "read factory scale", 10, P::In, false, ReadFactoryScale},
    {0x44, "write factory scale", 10, P::Out, true, WriteFactoryScale},
    {0x47, "read registration", 10, P::In, false, ReadRegistration},
    {0x48, "write registration", 10, P::Out, true, WriteRegistration},
    {0x50, "main motor", 10, P::Out, false, DriveMotor},
    {0x52, "read sensor word", 10, P::In, false, ReadSensorWord},
    {0x53, "set lamps", 10, P::Out, false, SetLamps},
    {0x55, "read A/D channels", 10, P::In, false, ReadAdChannels},
    {0x5E, "pick motor", 10, P::Out, false, DriveMotor},
    {0x5F, "flatbed motor", 10, P::Out, false, DriveMotor},
    {0x65, "restart in boot mode", 10, P::None, true, RestartInBootMode},
    {0x66, "enter boot mode", 10, P::None, true, EnterBootMode},
    {0x80, "read double-feed wave", 10, P::In, false, ReadDoubleFeedWave},
    {0xC7, "reset scanner", 10, P::None, true, ResetScanner},
    {0xC9, "A/D monitor mode", 10, P::Out, false, SetAdMonitorMode},
    {0xCF, "read device entry", 10, P::In, false, ReadDeviceEntry},
    {0xFC, "initialize mechanism", 10, P::None, false, InitializeMechanism},
    {0xFD, "initialize settings", 10, P::None, false, InitializeSettings},
};
// The changesState flags mark the functions after which the device saves the state, such as the
// scale and registration writes and the restarts.
const CommandTable kVendorTable{kVendorFunctions, 2, Sense::InvalidField()};

// Rows with a sub-table (READ(10), SEND(10), FF) are never dispatched themselves, so their length
// and data phase here go unchecked; the leaf row's values apply instead. Flash erase and write
// appear only to be refused under the main firmware.
const CommandEntry kOpcodes[] = {
    {opcode::kTestUnitReady, "TEST UNIT READY", 6, P::None, false, TestUnitReady},
    {opcode::kRequestSense, "REQUEST SENSE", 6, P::In, false, RequestSense},
    {opcode::kInquiry, "INQUIRY", 6, P::In, false, Inquiry},
    {0x15, "MODE SELECT", 6, P::Out, false, ModeSelect},
    {0x1B, "SCAN", 6, P::Out, true, Scan},
    {0x1C, "RECEIVE DIAGNOSTIC RESULTS", 6, P::In, false, ReceiveDiagnostic},
    {0x24, "SET WINDOW", 10, P::Out, false, SetWindow},
    {opcode::kRead10, "READ(10)", 10, P::In, false, nullptr, &kReadTable},
    {0x2A, "SEND(10)", 10, P::Out, false, nullptr, &kSendTable},
    {0x2C, "flash erase", 10, P::None, false, RefuseUnderMainFirmware},
    {0x2D, "flash write", 10, P::Out, false, RefuseUnderMainFirmware},
    {0x2E, "flash read", 10, P::In, false, ReadFlash},
    {0x31, "OBJECT POSITION", 10, P::None, true, ObjectPosition},
    {0x3B, "READ BUFFER", 10, P::In, false, ReadBuffer},
    {0x3C, "WRITE BUFFER", 10, P::Out, false, WriteBuffer},
    {0xD5, "GET SCAN MODE", 6, P::In, false, GetScanMode},
    {0xD6, "DEFINE SCAN MODE", 6, P::Out, false, DefineScanMode},
    {0xE0, "read analog values", 10, P::In, false, ReadAnalogValues},
    {0xE1, "write analog values", 10, P::Out, false, WriteAnalogValues},
    {0xE9, "send block", 10, P::Out, false, SendBlockE9},
    {0xFD, "read error log", 10, P::In, false, ReadErrorLog},
    {0xFE, "clear error log", 10, P::None, true, ClearErrorLog},
    {0xFF, "vendor function", 10, P::None, false, nullptr, &kVendorTable},
};
// With codeByte 0, the opcode selects the row, and an unknown opcode is InvalidOpcode.
const CommandTable kScannerCommands{kOpcodes, 0, Sense::InvalidOpcode()};

// The boot firmware knows only what identifying the unit, loading flash and leaving boot mode
// need.
const CommandEntry kBootVendorFunctions[] = {
    {0x65, "restart in boot mode", 10, P::None, true, RestartInBootMode},
    {0x66, "enter boot mode", 10, P::None, true, EnterBootMode},
    {0xC7, "reset scanner", 10, P::None, true, ResetScanner},
};
const CommandTable kBootVendorTable{kBootVendorFunctions, 2, Sense::InvalidField()};

// Flash erase and write reach EraseFlash and WriteFlash only through this table; the shared rows
// use the same handlers as the main table.
const CommandEntry kBootOpcodes[] = {
    {opcode::kTestUnitReady, "TEST UNIT READY", 6, P::None, false, TestUnitReady},
    {opcode::kRequestSense, "REQUEST SENSE", 6, P::In, false, RequestSense},
    {opcode::kInquiry, "INQUIRY", 6, P::In, false, Inquiry},
    {0x2C, "flash erase", 10, P::None, false, EraseFlash},
    {0x2D, "flash write", 10, P::Out, false, WriteFlash},
    {0x2E, "flash read", 10, P::In, false, ReadFlash},
    {0xFF, "vendor function", 10, P::None, false, nullptr, &kBootVendorTable},
};
const CommandTable kBootCommands{kBootOpcodes, 0, Sense::InvalidOpcode()};

} // namespace

const CommandTable& ScannerCommands() {
    return kScannerCommands;
}

const CommandTable& BootCommands() {
    return kBootCommands;
}

std::variant<const CommandEntry*, Sense> Resolve(const CommandTable& table,
                                                 std::span<const uint8_t> cdb) {
    // A block too short to hold the selecting byte is InvalidField. For example, a 2-byte FF block
    // cannot reach byte 2, and an empty block fails at the top table.
    if (cdb.size() <= table.codeByte) {
        return Sense::InvalidField();
    }
    // The first row whose code matches wins. A matching row with a sub-table recurses, so FF with
    // function 0x29 resolves to the analog waveform row.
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
    // The full length is checked here against the leaf row, since Resolve only needed the
    // selecting byte; a 6-byte block with opcode 24 is refused.
    if (command.cdb.size() < entry.cdbLength) {
        return Reply::Check(Sense::InvalidField());
    }
    // Parameter data for a command that takes none is a length mismatch like any other.
    if (entry.data != DataPhase::Out && !command.dataOut.empty()) {
        return Reply::Check(Sense::ParameterListLength());
    }
    // The handler is non-null here, because every leaf row in both tables names one.
    return entry.handler(unit, command);
}

} // namespace sim
