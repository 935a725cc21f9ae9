#pragma once

// The reservation of the scanner against the maker's capture application. It only exists on
// the one system version that needs it (the push-button bridge and a named mutex there); on
// every other version reserving succeeds at once.

#include <string>

class CScannerCorvane;

// The program keeps at most one mutex. False when one is already held, when it cannot be
// created, or when another holder already has it (it is then not kept).
bool CreateDeviceMutex(const std::string& name);
// Releases the held mutex, if any. Always true.
bool ReleaseDeviceMutex();
bool HoldsDeviceMutex();

// release false: ask the bridge to let go of the scanner and take the mutex; release true:
// tell the bridge we are done and release the mutex. False only when the bridge refuses.
bool ReserveDevice(const std::string& mutexName, const std::string& modelName, bool release);

// "KX-M500" from "STI\KELVO KX-M500 USB": the 8 characters from index 10, trimmed.
std::string ModelNameFromDevice(const std::string& deviceName);
// The model name the reservation uses: the INQUIRY product field the scanner object read, so
// that both accepted names (Still Image and ASPI) give "KX-M500"; the device name's form above
// only when the scanner gave none.
std::string ReservationModelName(const CScannerCorvane& scanner);
// "ZYR_MUTEX_<model>-Kelvo <model>".
std::string DeviceMutexName(const std::string& modelName);
