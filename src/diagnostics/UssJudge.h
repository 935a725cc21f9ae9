#pragma once

// Judges the ultrasonic double-feed sensor from a stream of readings: it passes once sonic and
// noise level have stayed within their bands for longer than the good time and more than the
// good count of readings; it fails when, after the bad time and more than the bad count of
// readings, not one reading in a row is good.

#include <cstdint>

struct UssLimits {
    int goodMs = 2000;
    int goodCount = 10;
    int badMs = 5000;
    int badCount = 50;
    int levelMin = 118;
    int levelMax = 138;
    int noiseMin = 0;
    int noiseMax = 20;
};

class UssJudge {
public:
    enum class Verdict { Reading, Pass, Fail };

    // The four levels are clamped to 0..255.
    explicit UssJudge(const UssLimits& limits);
    Verdict Judge(int sonic, int noise, int64_t nowMs);
    const UssLimits& Limits() const { return limits_; }

private:
    UssLimits limits_;
    bool started_ = false;
    int64_t start_ = 0;
    bool streak_ = false;
    int64_t streakStart_ = 0;
    int64_t goodSoFar_ = 0;
    uint32_t total_ = 0;
    bool wrapped_ = false;
};
