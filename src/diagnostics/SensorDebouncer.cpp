/*
 * Keeps, per channel, the time the bit was first seen set and the number of set readings; Feed
 * updates all 32 from one mask under the lock and returns the bits whose time and count have both
 * passed.
 */
#include "diagnostics/SensorDebouncer.h"

SensorDebouncer::SensorDebouncer(int requiredMs, int requiredCount) {
    for (int i = 0; i < kChannels; ++i) {
        SetChannel(i, requiredMs, requiredCount);
    }
}

void SensorDebouncer::SetChannel(int channel, int requiredMs, int requiredCount) {
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for a channel outside 0..31.
    channels_.at(static_cast<size_t>(channel)).requiredMs = requiredMs;
    channels_.at(static_cast<size_t>(channel)).requiredCount = requiredCount;
}

uint32_t SensorDebouncer::Feed(uint32_t mask, int64_t nowMs) {
    std::lock_guard lock(mutex_);
    uint32_t confirmed = 0;
    for (int i = 0; i < kChannels; ++i) {
        Channel& c = channels_[static_cast<size_t>(i)];
        if (mask & (1u << i)) {
            if (c.firstSeen == 0) {
                c.firstSeen = nowMs;
            } else if (nowMs - c.firstSeen > c.requiredMs && c.count > c.requiredCount) {
                confirmed |= 1u << i;
            }
            ++c.count;
        } else {
            c.firstSeen = 0;
            c.count = 0;
        }
    }
    return confirmed;
}

void SensorDebouncer::Reset() {
    std::lock_guard lock(mutex_);
    for (auto& c : channels_) {
        c.firstSeen = 0;
        c.count = 0;
    }
}
