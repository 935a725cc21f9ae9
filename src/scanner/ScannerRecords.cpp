/*
 * Reads and writes fields of two device records, service data and service user data, at fixed byte
 * offsets, with numbers stored big-endian. Each getter reads its record fresh from the device.
 * Each setter goes through ModifyRecord, which reads the whole record, changes the named fields
 * and writes it back, so fields it does not touch keep the device's values.
 */
#include "scanner/Scanner.h"

#include <algorithm>

#include "config/TraceLog.h"

namespace {
// Byte offsets inside the records: the serial and sensor fields are in service data, and the
// sleep, length and scale fields are in user data.
constexpr size_t kTotalCount = 4;
constexpr size_t kSensorLayout = 60;
constexpr size_t kSerialNumber = 108;
constexpr size_t kSerialLength = 16;
constexpr size_t kSleepSetting = 12;
constexpr size_t kMaxDocumentLength = 16;
constexpr size_t kUserScale = 44;
} // namespace

// The record type picks the path at compile time: CServiceData uses the service read and write,
// and any other type uses the user-data pair.
template <class Record, class Change>
void CScanner::ModifyRecord(Change change) {
    Record record;
    if constexpr (std::is_same_v<Record, CServiceData>) {
        ReadServiceData(record);
        change(record);
        WriteServiceData(record);
    } else {
        ReadUserData(record);
        change(record);
        WriteUserData(record);
    }
}

uint32_t CScanner::GetTotalCount() {
    CServiceData data;
    ReadServiceData(data);
    return data.GetU32BE(kTotalCount);
}

void CScanner::SetTotalCount(uint32_t count) {
    ModifyRecord<CServiceData>([count](CServiceData& d) { d.SetU32BE(kTotalCount, count); });
}

std::string CScanner::GetSerialNumber() {
    CServiceData data;
    ReadServiceData(data);
    // The field may be full: the text ends at the field's end when no zero byte comes first.
    std::string serial;
    // The loop stops at the first zero byte or after 16 bytes, so "AB" followed by zeros gives
    // "AB".
    for (size_t i = 0; i < kSerialLength && data.GetByte(kSerialNumber + i) != 0; ++i) {
        serial += static_cast<char>(data.GetByte(kSerialNumber + i));
    }
    return serial;
}

void CScanner::ClearServiceCounters() {
    ModifyRecord<CServiceData>([](CServiceData& d) {
        // Zeroes the listed 32-bit fields. Offset 4 is the total count, so GetTotalCount returns 0
        // afterwards.
        for (const size_t offset : {4, 28, 32, 36, 40, 68, 72, 76, 80, 84, 88}) {
            d.SetU32BE(offset, 0);
        }
    });
}

void CScanner::SetSerialNumber(std::span<const uint8_t> bytes) {
    ModifyRecord<CServiceData>([bytes](CServiceData& d) {
        // At most 16 bytes are copied. Shorter input leaves the rest of the old field in place,
        // and no zero terminator is added.
        for (size_t i = 0; i < std::min(bytes.size(), kSerialLength); ++i) {
            d.SetByte(kSerialNumber + i, bytes[i]);
        }
    });
}

int CScanner::GetSensorLayoutType() {
    CServiceData data;
    ReadServiceData(data);
    // The type comes from a single byte, so it ranges from 0 to 255, and only 0 to 3 are stored.
    const int type = data.GetByte(kSensorLayout);
    // An unknown type would pick no dummy-pixel table: the last known one stays.
    if (type <= 3) {
        sensorLayoutType_ = type;
    }
    return type;
}

uint32_t CScanner::GetSleepSetting() {
    CServiceUserData data;
    ReadUserData(data);
    return data.GetU32BE(kSleepSetting);
}

void CScanner::SetSleepSetting(uint32_t value) {
    ModifyRecord<CServiceUserData>(
        [value](CServiceUserData& d) { d.SetU32BE(kSleepSetting, value); });
}

uint32_t CScanner::GetMaxDocumentLength() {
    CServiceUserData data;
    ReadUserData(data);
    return data.GetU32BE(kMaxDocumentLength);
}

void CScanner::SetMaxDocumentLength(uint32_t value) {
    // The limits are inclusive. An out-of-range value is logged and throws before the record is
    // read.
    if (value < MaxDocumentLengthLower() || value > MaxDocumentLengthUpper()) {
        TraceLog("SetMaxDocumentLength: %u is outside %u..%u\n", value, MaxDocumentLengthLower(),
                 MaxDocumentLengthUpper());
        throw CCmdError(std::string(kSoftwareErrorText));
    }
    ModifyRecord<CServiceUserData>(
        [value](CServiceUserData& d) { d.SetU32BE(kMaxDocumentLength, value); });
}

uint16_t CScanner::GetUserScale() {
    CServiceUserData data;
    ReadUserData(data);
    return data.GetU16BE(kUserScale);
}

void CScanner::SetUserScale(uint16_t value) {
    ModifyRecord<CServiceUserData>([value](CServiceUserData& d) { d.SetU16BE(kUserScale, value); });
}
