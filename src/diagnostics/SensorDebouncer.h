#pragma once

// Confirms sensor bits that have held long enough: a bit counts once it has been seen set for
// more than the channel's time and more than its number of readings without a break. A clear
// reading starts the bit over. Shared between a checking thread and a window, so it has a lock.

#include <array>
#include <cstdint>
#include <mutex>

class SensorDebouncer {
public:
    static constexpr int kChannels = 32;

    // Every channel with the same time (ms) and count.
    SensorDebouncer(int requiredMs, int requiredCount);
    void SetChannel(int channel, int requiredMs, int requiredCount);

    // Feeds one reading taken at `nowMs`; returns the mask of confirmed bits.
    uint32_t Feed(uint32_t mask, int64_t nowMs);
    void Reset();

private:
    struct Channel {
        int64_t firstSeen = 0;
        int64_t count = 0;
        int requiredMs = 0;
        int requiredCount = 0;
    };
    std::mutex mutex_;
    std::array<Channel, kChannels> channels_{};
};
