// The arithmetic of the analog adjustments, on the cases worked out by hand.

#include "calibration/AnalogRegisters.h"

#include <gtest/gtest.h>

#include "scsi/CmdError.h"
#include "sim/AnalogModel.h"

namespace {

TEST(AnalogRegistersTest, OffsetRegisterMovesTheDarkLevelToItsTarget) {
    struct Case {
        int level, gain, offset, target, expected;
    };
    const Case cases[] = {
        {100, 50, 20, 10, 33},   // 20 + 90 x 301 x 156 / 322400
        {10, 50, 20, 10, 20},    // on target: unchanged
        {0, 0, 1, 10, 0},        // would go below 0
        {4095, 0, 200, 10, 255}, // would go above 255
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetOffsetRegister_Feeder(c.level, c.gain, c.offset, c.target), c.expected)
            << c.level << " " << c.gain << " " << c.offset;
    }
}

TEST(AnalogRegistersTest, GainRegisterScalesTheLevelToItsTarget) {
    EXPECT_EQ(GetGainRegister(2000, 100, 3000), 154);
    for (const int gain : {0, 35, 100, 200, 255}) {
        EXPECT_EQ(GetGainRegister(1234, gain, 1234), gain) << gain;
    }
    // The register whose amplification takes the level closest to the target from below.
    for (const int level : {400, 900, 1800, 2900}) {
        const int gain = GetGainRegister(level, 0, 3000);
        const double scaled =
            level * sim::AnalogModel::Amplification(gain) / sim::AnalogModel::Amplification(0);
        EXPECT_LE(scaled, 3000.5) << level;
        EXPECT_GT(level * sim::AnalogModel::Amplification(gain + 1) /
                      sim::AnalogModel::Amplification(0),
                  3000.0)
            << level;
    }
    EXPECT_EQ(GetGainRegister(0, 50, 3000), 255); // no light: as much gain as there is
}

TEST(AnalogRegistersTest, GainRegisterRefusesATargetOfZero) {
    for (const int target : {0, -5}) {
        try {
            GetGainRegister(0, 0, target);
            FAIL() << target;
        } catch (const CCmdError& e) {
            EXPECT_EQ(e.GetMessage(), "Adjustment failed.");
        }
    }
}

TEST(AnalogRegistersTest, OffsetAdjustmentRegisterOutsideTheWindow) {
    EXPECT_EQ(OffsetRegisterForLevel(300, 20, 10), 69); // 331 x 290 x 2000 / 2743650
    EXPECT_EQ(OffsetRegisterForLevel(4095, 0, 10), 255);
    EXPECT_LT(OffsetRegisterForLevel(5, 0, 10), 0);
}

TEST(AnalogRegistersTest, NextGainFollowsTheLevel) {
    EXPECT_EQ(NextGain(35, 75, 3685, 255), 255); // far too little signal: the highest gain
    EXPECT_EQ(NextGain(35, 3685, 3685, 255), 35);
    EXPECT_EQ(NextGain(35, 4000, 3685, 255), 10); // too much even at the lowest gain
}

TEST(AnalogRegistersTest, LedSearchFirstEstimateAndLaterSteps) {
    CLedSearch first(200, 1000, 3, 64);
    first.Update(400); // 450 above a black level of 50
    EXPECT_EQ(first.Led(), 500);

    struct Case {
        int led, step, level, expectedLed;
        bool done;
    };
    const Case cases[] = {
        {500, 64, 900, 564, false},  // dev 11: + max(55, 64), step stays
        {500, 64, 990, 500, true},   // dev 1 <= 3: done, unchanged
        {500, 64, 1100, 436, false}, // too bright: one step down
        {8191, 64, 10, 8191, true},  // at the top: done
        {1, 64, 10, 1, true},        // at the bottom: done
        {500, 2, 1050, 498, true},   // dev 5 < 6 halves the step to 1: done
    };
    for (const auto& c : cases) {
        // A first pass that read exactly the target leaves the start value lit.
        CLedSearch search(c.led, 1000, 3, c.step);
        search.Update(1000);
        ASSERT_EQ(search.Led(), c.led);
        search.Update(c.level);
        EXPECT_EQ(search.Led(), c.expectedLed) << c.led << " " << c.level;
        EXPECT_EQ(search.Done(), c.done) << c.led << " " << c.level;
    }
}

TEST(AnalogRegistersTest, LedSearchCountsLevelsBelowBlackAsNoLight) {
    CLedSearch search(200, 1000, 3, 64);
    search.Update(-300);
    EXPECT_EQ(search.Led(), 8191); // 200 x 1000 / 1, limited
    CLedSearch later(500, 1000, 3, 64);
    later.Update(1000);
    later.Update(-40); // never "within range" because a negative level divided
    EXPECT_FALSE(later.Done());
    EXPECT_GT(later.Led(), 500);
}

TEST(AnalogRegistersTest, LedTargets) {
    const LedTargets gray = LedTargetsFor(2, 1, 80, 80, 3600, 3000);
    EXPECT_EQ(gray.front, 480);
    EXPECT_EQ(gray.back, 400);
    const LedTargets colour = LedTargetsFor(5, 3, 100, 50, 3600, 3000);
    EXPECT_EQ(colour.front, 1800);
    EXPECT_EQ(colour.back, 750);
    const LedTargets other = LedTargetsFor(7, 3, 100, 100, 3600, 3600);
    EXPECT_EQ(other.front, 3);
    EXPECT_EQ(other.back, 3);
}

} // namespace
