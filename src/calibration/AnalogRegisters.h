#pragma once

// The arithmetic of the analog adjustments. The front end amplifies by
// (656 + 3 x gain) / (351 - gain); an offset step moves the dark level by 400 / 156 of that.
// Registers are bytes: every result is limited to 0..255 unless it says otherwise.

#include <cstdint>

inline constexpr int kRegisterMax = 255;
inline constexpr int kLedMax = 8191;
inline constexpr int kLevelFull = 4095;

// The offset register that brings the dark level `level` (read with `gain` and `offset`) to
// `target`. Logs its arguments.
int GetOffsetRegister_Feeder(int level, int gain, int offset, int target);

// The gain register that scales `level` (read with `gain`) to `target`. Logs its arguments.
// A target of 0 or below has no gain: CCmdError "Adjustment failed.".
int GetGainRegister(int level, int gain, int target);

// The offset adjustment's register for a dark level outside its window: may be negative (the
// adjustment then fails), at most 255.
int OffsetRegisterForLevel(int level, int gain, int minData);

// One pass of the gain adjustment for a channel read at `level` with `gain`: the next gain,
// at most `gmax` (it may fall below 0 when the level is far above the target).
int NextGain(int gain, int level, int target, int gmax);

// One side's LED search of the LED adjustment. Levels are above the side's black level and
// never below 0.
class CLedSearch {
public:
    CLedSearch(int start, int target, int range, int step);

    // The value to light for the next scan.
    int Led() const { return led_; }
    bool Done() const { return done_; }
    // Takes the level the scan with Led() gave (the first scan: with the start value).
    void Update(int level);

private:
    int start_;
    int target_;
    int range_;
    int step_;
    int led_;
    bool first_ = true;
    bool done_ = false;
};

// The LED targets of the LED adjustment from the saturation levels: gray (colour code 2),
// colour (5), or the plane count for any other code.
struct LedTargets {
    int front = 0;
    int back = 0;
};
LedTargets LedTargetsFor(int colourCode, int planes, int rateFront, int rateBack,
                         int saturationFront, int saturationBack);
