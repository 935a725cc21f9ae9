/*
 * Reads the scanner's device list entry by entry and writes a serial number into its fixed-size
 * field, checking first that the text holds only printable ASCII.
 */
#include "diagnostics/DeviceCheck.h"

#include <algorithm>
#include <array>

#include "config/TraceLog.h"
#include "scanner/Scanner.h"

namespace {
constexpr int kMaxDeviceEntries = 100;
}

std::vector<DeviceListEntry> ReadDeviceList(CScanner& scanner) {
    std::vector<DeviceListEntry> list;
    // At most 100 indexes are asked for, and a refused index ends the list, so a gap hides any
    // later entries.
    for (int index = 0; index < kMaxDeviceEntries; ++index) {
        DeviceListEntry entry;
        if (!scanner.ReadDeviceEntry(index, entry.name, entry.version)) {
            break;
        }
        TraceLog("DeviceName = %s\n", entry.name.c_str());
        TraceLog("Version = %s\n", entry.version.c_str());
        list.push_back(std::move(entry));
    }
    return list;
}

bool IsStorableSerialNumber(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

void WriteSerialNumber(CScanner& scanner, std::string_view text) {
    // Zero-initialised, so the bytes after the copied text and the last byte stay zero; a
    // 20-character text keeps only its first 15.
    std::array<uint8_t, kSerialNumberField> field{};
    const size_t length = std::min(text.size(), kMaxSerialNumberLength);
    std::copy_n(text.begin(), length, field.begin());
    scanner.SetSerialNumber(field);
}
