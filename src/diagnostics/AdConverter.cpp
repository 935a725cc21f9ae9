/*
 * Keeps a sliding window of sixteen-channel A/D readings and averages each channel with rounding,
 * for display as hexadecimal text. ReadAdReading turns one scanner read into a Reading for Add,
 * and Means is empty until the first Add.
 */
#include "diagnostics/AdConverter.h"

#include <algorithm>
#include <cstdio>

#include "scanner/Scanner.h"

// Taking int64_t lets large values clamp instead of wrapping: 0 becomes 1, and 45 becomes 30.
int ClampAverageCount(int64_t count) {
    return static_cast<int>(std::clamp<int64_t>(count, kMinAverageCount, kMaxAverageCount));
}

void CAdAverager::Add(const Reading& reading) {
    history_.push_back(reading);
    // Erases every surplus reading at once, oldest first, so a count lowered from 5 to 2 drops
    // three readings at the next Add.
    if (history_.size() > static_cast<size_t>(count_)) {
        history_.erase(history_.begin(),
                       history_.begin() + static_cast<ptrdiff_t>(history_.size() - count_));
    }
}

std::optional<CAdAverager::Reading> CAdAverager::Means() const {
    if (history_.empty()) {
        return std::nullopt;
    }
    const unsigned n = static_cast<unsigned>(history_.size());
    Reading means{};
    for (size_t c = 0; c < kAdChannelCount; ++c) {
        unsigned sum = 0;
        for (const Reading& r : history_) {
            sum += r[c];
        }
        // Adding n / 2 rounds to the nearest: readings 10 and 11 give (21 + 1) / 2 = 11. The
        // result fits a byte because each reading does.
        means[c] = static_cast<uint8_t>((sum + n / 2) / n);
    }
    return means;
}

std::string AdMeanText(uint8_t mean) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", mean);
    return text;
}

CAdAverager::Reading ReadAdReading(CScanner& scanner) {
    CMsgBuffer buffer(kAdChannelCount);
    scanner.ReadAdChannels(buffer);
    CAdAverager::Reading reading{};
    for (size_t c = 0; c < kAdChannelCount; ++c) {
        reading[c] = buffer.GetByte(c);
    }
    return reading;
}
