/*
 * Builds the default contents of a fresh unit's stored blocks, and reads and writes the serial
 * number and 32-bit counters of the service record, all as big-endian fields through StoreBE and
 * LoadBE. Each block starts zero-filled, so every field not set here reads 0, and the zero bytes
 * after the serial number end it for SerialNumber.
 */
#include "sim/Records.h"

#include <algorithm>

#include "sim/Bytes.h"

namespace sim {

namespace {

// Big-endian 16-bit store into an array of any length N.
template <size_t N> void Put16(std::array<uint8_t, N>& bytes, size_t offset, uint32_t value) {
    StoreBE(bytes, offset, 2, value);
}

} // namespace

std::array<uint8_t, kRecordLength> DefaultServiceRecord() {
    std::array<uint8_t, kRecordLength> record{};
    // The fresh unit's sensors read the same line (PaperPath::sensorDistanceUm is 0 as well).
    StoreBE(record, service::kReadingLineDistance, 4, 0);
    // Starting counters of the fresh unit: total sheets, and sheets on the roller. SCAN adds one
    // to each for every fed sheet.
    StoreBE(record, service::kTotalCount, 4, 12345);
    StoreBE(record, service::kRollerCount, 4, 2345);
    // The P01 jam counter at 32 starts at 3 and P02 at 36 at 1; P03 at 40 stays 0.
    StoreBE(record, service::kJamCount, 4, 3);
    StoreBE(record, service::kJamCount + 4, 4, 1);
    record[service::kLayoutType] = 2;
    StoreBE(record, service::kReplacementCount, 4, 1000); // roller 1 last changed at 1,000 sheets
    // The 11 characters are copied without a terminator; the zero bytes after them end the serial
    // for SerialNumber.
    const std::string_view serial = "KXM5-000001";
    std::copy(serial.begin(), serial.end(), record.begin() + service::kSerialNumber);
    return record;
}

std::array<uint8_t, kRecordLength> DefaultUserRecord() {
    std::array<uint8_t, kRecordLength> record{};
    StoreBE(record, user::kMaxDocumentLength, 4, 355600);
    StoreBE(record, user::kUserScale, 2, 32768); // 1.0
    return record;
}

std::array<uint8_t, kAdjustmentLength> DefaultAdjustment() {
    std::array<uint8_t, kAdjustmentLength> record{};
    const uint16_t rgb[] = {700, 650, 600};
    for (size_t i = 0; i < 3; ++i) {
        Put16(record, 0 + 2 * i, rgb[i]);   // gray, front
        Put16(record, 6 + 2 * i, rgb[i]);   // gray, back
        Put16(record, 56 + 2 * i, rgb[i]);  // red emphasis
        Put16(record, 116 + 2 * i, rgb[i]); // emboss
    }
    for (size_t offset = 20; offset < 32; offset += 2) {
        Put16(record, offset, 800); // the six drop-out LED values
    }
    // Bytes at these seven offsets are set to 15 and at the next seven to 3; every other byte not
    // set above stays 0.
    for (size_t gain : {12, 14, 32, 36, 40, 68, 128}) {
        record[gain] = 15;
    }
    for (size_t offset : {16, 18, 44, 48, 52, 72, 132}) {
        record[offset] = 3;
    }
    record[144] = record[146] = record[160] = 0x40; // YG
    return record;
}

std::array<uint8_t, kWaveformLength> DefaultWaveform() {
    std::array<uint8_t, kWaveformLength> block{};
    block[7] = 0x80;                          // ultrasonic sonic level
    block[8] = 0x10;                          // ultrasonic noise level
    block[10] = 0x30;                         // sonic level with paper detection
    block[33] = 0x80;                         // registration threshold
    block[37] = block[38] = block[39] = 0xA0; // registration LED levels
    block[41] = block[42] = block[43] = 0x20; // registration analog values, no paper
    return block;
}

std::array<uint8_t, kAdChannelCount> DefaultAdChannels() {
    return {0x80, 0x7E, 0x40, 0x20, 0x9A, 0x9A, 0x9A, 0x9A,
            0x55, 0x55, 0x10, 0x10, 0x00, 0x00, 0xFF, 0x0A};
}

std::array<uint8_t, kEepromLength> DefaultEeprom() {
    std::array<uint8_t, kEepromLength> bytes{};
    // Each byte is its index XOR 0xA5, cut to 8 bits: bytes 0, 1 and 2 are 0xA5, 0xA4 and 0xA7,
    // and the pattern repeats every 256 bytes.
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i ^ 0xA5);
    }
    return bytes;
}

std::vector<DeviceEntry> DefaultDevices() {
    return {{"MAIN", "1.00"}, {"BOOT", "B0.1"}, {"FPGA", "2.10"}, {"DFD SUB", "1.02"}};
}

// Reads at most 16 bytes, so a serial that fills the whole field with no zero byte comes back
// complete.
std::string SerialNumber(const State& state) {
    const auto* field = state.records.service.data() + service::kSerialNumber;
    const auto* end = std::find(field, field + service::kSerialNumberLength, uint8_t{0});
    return std::string(field, end);
}

void SetSerialNumber(State& state, std::string_view text) {
    auto* field = state.records.service.data() + service::kSerialNumber;
    // Zeroing first means a shorter serial leaves none of the old one behind; text over 16 bytes
    // is cut, and a serial of exactly 16 bytes has no terminator.
    std::fill(field, field + service::kSerialNumberLength, uint8_t{0});
    std::copy_n(text.begin(), std::min(text.size(), service::kSerialNumberLength), field);
}

// A 4-byte big-endian read at offset. The scan and jam paths add one through SetServiceCounter,
// which wraps at 2^32 as uint32 arithmetic does.
uint32_t ServiceCounter(const State& state, size_t offset) {
    return LoadBE(state.records.service, offset, 4);
}

void SetServiceCounter(State& state, size_t offset, uint32_t value) {
    StoreBE(state.records.service, offset, 4, value);
}

} // namespace sim
