#pragma once

// The command handlers of the scanner's command table, one per row.

#include "sim/Command.h"

namespace sim {

struct Geometry;
struct State;

// The geometry the unit reports and holds windows to: its largest width covers at least the
// raw pixels of its sensor layout, dummy runs included, so that a line of maximum width
// carries every valid pixel.
Geometry UnitGeometry(const State& state);

// Standard commands (StandardCommands.cpp)
Reply TestUnitReady(Unit& unit, const Command& command);
Reply RequestSense(Unit& unit, const Command& command);
Reply Inquiry(Unit& unit, const Command& command);
Reply ModeSelect(Unit& unit, const Command& command);
Reply ReceiveDiagnostic(Unit& unit, const Command& command);

// Scan set-up and image transfer (ScanCommands.cpp)
Reply SetWindow(Unit& unit, const Command& command);
Reply GetScanMode(Unit& unit, const Command& command);
Reply DefineScanMode(Unit& unit, const Command& command);
Reply Scan(Unit& unit, const Command& command);
Reply ObjectPosition(Unit& unit, const Command& command);
Reply ReadImageData(Unit& unit, const Command& command);      // READ(10) type 0x00
Reply ReadPageEndStatus(Unit& unit, const Command& command);  // READ(10) type 0x80
Reply ReadEjectionStatus(Unit& unit, const Command& command); // READ(10) type 0xA1

// Events, records, analog values, logs (DataCommands.cpp)
Reply ReadEventBlock(Unit& unit, const Command& command); // READ(10) type 0x84
Reply ReadRecord(Unit& unit, const Command& command);     // READ(10) type 0x8C
Reply SendRecord(Unit& unit, const Command& command);     // SEND(10) type 0x8C
Reply SendPowerLed(Unit& unit, const Command& command);   // SEND(10) type 0x84
Reply ReadAnalogValues(Unit& unit, const Command& command);
Reply WriteAnalogValues(Unit& unit, const Command& command);
Reply SendBlockE9(Unit& unit, const Command& command);
Reply ReadErrorLog(Unit& unit, const Command& command);
Reply ClearErrorLog(Unit& unit, const Command& command);

// Vendor functions of opcode FF, by function code (VendorCommands.cpp)
Reply WriteStoredAdjustment(Unit& unit, const Command& command); // 0x1F
Reply ReadWaveform(Unit& unit, const Command& command);          // 0x29
Reply ReadFactoryScale(Unit& unit, const Command& command);      // 0x43
Reply WriteFactoryScale(Unit& unit, const Command& command);     // 0x44
Reply ReadRegistration(Unit& unit, const Command& command);      // 0x47
Reply WriteRegistration(Unit& unit, const Command& command);     // 0x48
Reply DriveMotor(Unit& unit, const Command& command);            // 0x50, 0x5E, 0x5F
Reply ReadSensorWord(Unit& unit, const Command& command);        // 0x52
Reply SetLamps(Unit& unit, const Command& command);              // 0x53
Reply ReadAdChannels(Unit& unit, const Command& command);        // 0x55
Reply RestartInBootMode(Unit& unit, const Command& command);     // 0x65
Reply EnterBootMode(Unit& unit, const Command& command);         // 0x66
Reply ReadDoubleFeedWave(Unit& unit, const Command& command);    // 0x80
Reply ResetScanner(Unit& unit, const Command& command);          // 0xC7
Reply SetAdMonitorMode(Unit& unit, const Command& command);      // 0xC9
Reply ReadDeviceEntry(Unit& unit, const Command& command);       // 0xCF
Reply InitializeMechanism(Unit& unit, const Command& command);   // 0xFC
Reply InitializeSettings(Unit& unit, const Command& command);    // 0xFD

// Flash and memory (MemoryCommands.cpp)
Reply EraseFlash(Unit& unit, const Command& command);
Reply WriteFlash(Unit& unit, const Command& command);
Reply ReadFlash(Unit& unit, const Command& command);
Reply RefuseUnderMainFirmware(Unit& unit, const Command& command);
Reply ReadBuffer(Unit& unit, const Command& command);
Reply WriteBuffer(Unit& unit, const Command& command);

} // namespace sim
