/*
 * Turns measured levels into analog register values through the front end's model, and steps the
 * LED search one scan at a time. Products are widened to 64 bits before dividing, and divisions
 * truncate toward zero.
 */
#include "calibration/AnalogRegisters.h"

#include <algorithm>
#include <cstdlib>

#include "config/TraceLog.h"
#include "scsi/CmdError.h"

namespace {

constexpr int64_t kGainPole = 351; // the gain register at which the amplification diverges

int ClampRegister(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, 0, 255));
}

} // namespace

// Example: level 50 read with gain 100 and offset 10, target 20: 30 x 251 x 156 / 382400 = 3, so
// the result is register 13. A level below the target gives a negative step.
int GetOffsetRegister_Feeder(int level, int gain, int offset, int target) {
    TraceLog("\tGetOffsetRegister_Feeder(%d, %d, %d, %d)\n", level, gain, offset, target);
    const int64_t g = gain;
    const int64_t step = int64_t{level - target} * (kGainPole - g) * 156 / (1200 * g + 262400);
    return ClampRegister(offset + step);
}

// Inverts the model. Example: level 1000 at gain 100, target 3000: 842012000 / 3621000 = 232. A
// level of 0 or below gives 351, which is clamped to 255.
int GetGainRegister(int level, int gain, int target) {
    TraceLog("\tGetGainRegister(%d, %d, %d)\n", level, gain, target);
    if (target <= 0) {
        throw CCmdError("Adjustment failed.");
    }
    const int64_t g = gain;
    const int64_t t = target;
    const int64_t l = std::max(level, 0);
    const int64_t numerator = t * (3 * g + 656) * kGainPole - (kGainPole - g) * l * 656;
    const int64_t denominator = t * (3 * g + 656) + 3 * (kGainPole - g) * l;
    return ClampRegister(numerator / denominator);
}

// Example: level 300, gain 100, minData 10: 251 x 290 x 2000 / 2743650 = 53. A level below minData
// gives a negative result.
int OffsetRegisterForLevel(int level, int gain, int minData) {
    const int64_t value = (kGainPole - gain) * int64_t{level - minData} * 2000 / 2743650;
    return static_cast<int>(std::min<int64_t>(value, kRegisterMax));
}

// Example: gain 100, level 1500, target 3000: 235 x 1500 x 335 / 3000 = 39362, and 39362 / 335 =
// 117, so 335 - 117 = 218, then capped at gmax.
int NextGain(int gain, int level, int target, int gmax) {
    const int64_t next = 335 - (int64_t{335 - gain} * level * 335 / target) / 335;
    return static_cast<int>(std::min<int64_t>(gmax, next));
}

CLedSearch::CLedSearch(int start, int target, int range, int step)
    : start_(start), target_(target), range_(range), step_(step < 1 ? 16 : step), led_(start) {}

// The first call scales the start value by target / level: start 200, target 1000 and level 400
// give 500. Later calls stop at either LED limit or when within range per cent. Otherwise they
// step down by step_, or up by the larger of dev per cent of the LED and step_. step_ halves when
// dev is below range + 3, and the search ends once step_ is 1.
void CLedSearch::Update(int level) {
    if (done_) {
        return;
    }
    level = std::max(level, 0); // below the black level counts as no light
    if (first_) {
        first_ = false;
        led_ = static_cast<int>(
            std::min<int64_t>(kLedMax, int64_t{start_} * target_ / std::max(level, 1)));
        led_ = std::max(led_, 0);
        return;
    }
    if (led_ >= kLedMax) {
        led_ = kLedMax;
        done_ = true;
        return;
    }
    if (led_ <= 1) {
        led_ = 1;
        done_ = true;
        return;
    }
    const int divisor = std::max(level > target_ ? target_ : level, 1);
    const int dev = static_cast<int>(int64_t{std::abs(level - target_)} * 100 / divisor);
    if (dev <= range_) {
        done_ = true;
        return;
    }
    const int step = std::max(step_, 1);
    if (level > target_) {
        if (led_ > step) {
            led_ -= step;
        }
    } else {
        led_ += static_cast<int>(std::max<int64_t>({int64_t{led_} * dev / 100, step, 1}));
    }
    led_ = std::min(led_, kLedMax);
    if (dev < range_ + 3) {
        step_ = std::max(step_ / 2, 1);
    }
    if (step_ == 1) {
        done_ = true;
    }
}

LedTargets LedTargetsFor(int colourCode, int planes, int rateFront, int rateBack,
                         int saturationFront, int saturationBack) {
    const auto target = [](int rate, int saturation, double planesLit) {
        return static_cast<int>(static_cast<double>(rate) * saturation / 100.0 * 0.5 / planesLit);
    };
    if (colourCode == 2) { // a gray line sees three LEDs at once
        return {target(rateFront, saturationFront, 3.0), target(rateBack, saturationBack, 3.0)};
    }
    if (colourCode == 5) {
        return {target(rateFront, saturationFront, 1.0), target(rateBack, saturationBack, 1.0)};
    }
    return {planes, planes};
}
