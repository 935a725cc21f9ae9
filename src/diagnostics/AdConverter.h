#pragma once

// The A/D converter monitor's arithmetic: the last few readings of the scanner's sixteen A/D
// channels and the rounded mean of each channel over them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CScanner;

inline constexpr size_t kAdChannelCount = 16;
inline constexpr int kMinAverageCount = 1;
inline constexpr int kMaxAverageCount = 30;

// A count as the monitor uses it: anything outside 1 to 30 is brought to the nearer end.
int ClampAverageCount(int64_t count);

class CAdAverager {
public:
    using Reading = std::array<uint8_t, kAdChannelCount>;

    explicit CAdAverager(int count = kMinAverageCount) : count_(ClampAverageCount(count)) {}

    // Clamped to 1 to 30; a lower count drops the oldest readings at the next Add.
    void SetCount(int64_t count) { count_ = ClampAverageCount(count); }
    int Count() const { return count_; }

    // Appends a reading and keeps only the last Count() readings.
    void Add(const Reading& reading);
    size_t Readings() const { return history_.size(); }

    // For each channel (sum of its readings + n / 2) / n; nothing before the first reading.
    std::optional<Reading> Means() const;

private:
    int count_;
    std::vector<Reading> history_; // oldest first
};

// A mean as the window shows it: two upper-case hexadecimal digits and "h" ("0Ah").
std::string AdMeanText(uint8_t mean);

// One reading of the sixteen channels; throws the scanner's CCmdError.
CAdAverager::Reading ReadAdReading(CScanner& scanner);
