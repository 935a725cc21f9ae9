/*
 * Holds the band check's state between calls: when readings began, the current good streak, and a
 * reading count that may wrap.
 */
#include "diagnostics/UssJudge.h"

#include <algorithm>

UssJudge::UssJudge(const UssLimits& limits) : limits_(limits) {
    for (int* level :
         {&limits_.levelMin, &limits_.levelMax, &limits_.noiseMin, &limits_.noiseMax}) {
        *level = std::clamp(*level, 0, 255);
    }
}

UssJudge::Verdict UssJudge::Judge(int sonic, int noise, int64_t nowMs) {
    if (!started_) {
        started_ = true;
        start_ = nowMs;
    }
    const bool good = noise >= limits_.noiseMin && noise <= limits_.noiseMax &&
                      sonic >= limits_.levelMin && sonic <= limits_.levelMax;
    if (good) {
        if (!streak_) {
            streak_ = true;
            streakStart_ = nowMs;
        } else if (nowMs - streakStart_ > limits_.goodMs && goodSoFar_ > limits_.goodCount) {
            return Verdict::Pass;
        }
        ++goodSoFar_;
    } else {
        streak_ = false;
        goodSoFar_ = 0;
    }
    // goodSoFar_ is 0 only right after a bad reading, so a fail is always decided on a bad one.
    if (nowMs - start_ > limits_.badMs &&
        (total_ > static_cast<uint32_t>(std::max(limits_.badCount, 0)) || wrapped_) &&
        goodSoFar_ == 0) {
        return Verdict::Fail;
    }
    if (++total_ == 0) {
        wrapped_ = true;
    }
    return Verdict::Reading;
}
