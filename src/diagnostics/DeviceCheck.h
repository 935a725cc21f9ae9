#pragma once

// What the check-device window and m500ctl read and write: the scanner's list of internal
// devices with their versions, its serial number and its error log.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CScanner;

struct DeviceListEntry {
    std::string name;
    std::string version;
};

// Entries 0, 1, 2, ... up to 99, ending at the first index the scanner refuses; each entry is
// written to the diagnostic log.
std::vector<DeviceListEntry> ReadDeviceList(CScanner& scanner);

// The serial number field holds 15 characters and a closing zero.
inline constexpr size_t kSerialNumberField = 16;
inline constexpr size_t kMaxSerialNumberLength = kSerialNumberField - 1;

// True when every character is printable ASCII (space to '~'); other bytes (control
// characters, UTF-8 sequences) would be stored as they are and cut anywhere.
bool IsStorableSerialNumber(std::string_view text);

// Writes the first 15 characters of `text`, zeros after them, into the service data record,
// which is read whole first and written back unchanged apart from the field. `text` must be
// storable. Throws the scanner's CCmdError; a failed read writes nothing.
void WriteSerialNumber(CScanner& scanner, std::string_view text);
