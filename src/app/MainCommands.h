#pragma once

// What the main window's commands do with the scanner, without the window.

#include <cstdint>
#include <string>

class CScanner;

struct ScannerStatus {
    int32_t totalCount = 0;
    std::string serialNumber;
    // The status line: the model name, and "        Serial No : <serial>" when one was read.
    std::string line;
};

// Total count and serial number (not in boot mode); a failed read keeps what was read so far.
ScannerStatus ReadScannerStatus(CScanner& scanner);

// The factory initialisation: FF 00 FC, FF 00 FD, the error log clear and the counters clear,
// in this order. The first failure stops the list and is thrown on to the caller.
void InitializeScanner(CScanner& scanner);

// The LED values of the sensor monitor: reads the scanner's adjustment values, replaces the
// six main LEDs with those of the settings file's "SensorMonitor" section ("Front.Red" ...
// "Back.Blue") and writes them back. A value that is not an integer from 0 to 8191 leaves the
// scanner's own value. Throws the scanner's command errors.
inline constexpr const char* kSensorMonitorSection = "SensorMonitor";
inline constexpr int kLedMax = 8191;
void ApplySensorMonitorLeds(CScanner& scanner);
