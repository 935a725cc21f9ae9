#pragma once

// The records the scanner keeps in its non-volatile memory, as the state holds them: the
// 128-byte service and user data records (big-endian fields), and the defaults of a fresh unit
// for them and for the other stored blocks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/State.h"

namespace sim {

namespace service {
constexpr size_t kReadingLineDistance = 0; // micrometres between front and back, signed
constexpr size_t kTotalCount = 4;
constexpr size_t kRollerCount = 28;
constexpr size_t kJamCount = 32;         // P01, P02, P03 at 32, 36, 40
constexpr size_t kLayoutType = 60;       // one byte
constexpr size_t kReplacementCount = 68; // 1, 2, 3 at 68, 76, 84
constexpr size_t kFurtherCount = 72;     // at 72, 80, 88
constexpr size_t kCountStride = 8;       // between replacement (and further) counts
constexpr size_t kSerialNumber = 108;
constexpr size_t kSerialNumberLength = 16;
} // namespace service

namespace user {
constexpr size_t kSleep = 12;
constexpr size_t kMaxDocumentLength = 16;
constexpr size_t kUserScale = 44; // 16 bits
} // namespace user

std::array<uint8_t, kRecordLength> DefaultServiceRecord();
std::array<uint8_t, kRecordLength> DefaultUserRecord();
std::array<uint8_t, kAdjustmentLength> DefaultAdjustment();
std::array<uint8_t, kWaveformLength> DefaultWaveform();
std::array<uint8_t, kAdChannelCount> DefaultAdChannels();
std::array<uint8_t, kEepromLength> DefaultEeprom();
std::vector<DeviceEntry> DefaultDevices();

// Service data bytes 108..123 up to the first zero byte.
std::string SerialNumber(const State& state);
// The text, cut to 16 bytes and zero-padded, into bytes 108..123.
void SetSerialNumber(State& state, std::string_view text);

// A 32-bit counter of the service data record.
uint32_t ServiceCounter(const State& state, size_t offset);
void SetServiceCounter(State& state, size_t offset, uint32_t value);

} // namespace sim
