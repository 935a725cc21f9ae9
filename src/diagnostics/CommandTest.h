#pragma once

// What the command test bench does besides sending single commands: timing a series of memory
// reads, checking a factory scale value before it is written, and the double-feed waveform
// and EEPROM files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CScanner;

// ---- timed memory reads ----
inline constexpr uint32_t kTimedReadAddress = 0x10000000;
inline constexpr int64_t kMaxTimedReadSize = 2097152;
inline constexpr int64_t kMaxTimedReadCount = 10000;

// Reads `size` bytes at kTimedReadAddress `count` times with nothing else in the loop; the
// elapsed time in milliseconds from the steady clock around the whole loop. Throws CCmdError.
int64_t TimeBufferReads(CScanner& scanner, uint32_t size, uint32_t count);

// "%d [msec]", or "Cannot display" when the time does not fit in 32 bits.
std::string ElapsedText(int64_t milliseconds);

// ---- factory scale ----
inline constexpr int64_t kMinFactoryScale = 31784;
inline constexpr int64_t kMaxFactoryScale = 33752;

// The value to write when `value` (checked before it is narrowed to 16 bits) lies within
// 31784 to 33752.
std::optional<uint16_t> FactoryScaleToWrite(int64_t value);

// A whole number typed into a field: digits with an optional sign, blanks around them; a
// number beyond 64 bits is held at the nearer limit. Nothing for other text.
std::optional<int64_t> FieldNumber(const std::string& text);

// ---- files ----
inline constexpr uint32_t kDoubleFeedWaveLength = 1024;
// The ultrasonic double-feed sensor's waveform (vendor function 0x80, parameter 0xFF).
std::vector<uint8_t> ReadDoubleFeedWave(CScanner& scanner);

// Creates or replaces the file with exactly `bytes`, whole or not at all; false when it cannot
// be written.
bool WriteWholeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);
