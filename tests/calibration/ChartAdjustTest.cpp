// The registration and scale rate adjustments on the simulated scanner, whose hidden true
// registration and feed factor tell in advance what they must write; and the arithmetic and
// limits they are built from.

#include "calibration/RegistAdjust.h"

#include <gtest/gtest.h>

#include <functional>

#include "calibration/AdjustmentJob.h"
#include "calibration/ScaleAdjust.h"
#include "sim/Bytes.h"
#include "sim/Device.h"
#include "sim/Records.h"
#include "tests/calibration/ChartFixture.h"
#include "tests/calibration/ModelCapture.h"

namespace {

using caltest::FailureOf;

class ChartAdjustTest : public caltest::ChartFixture {};

// Turns what the unit stores back into the order the truth is given in: the stored second value
// negated as the on value, the first as the off value, then the offset as FB. The three-position
// checks below use the same mapping.
RegistValues Single(CScanner& scanner) {
    const auto r = scanner.ReadRegistration();
    return {-r.second, r.first, r.offset};
}

// Within the 2-dot step of a 300-dpi measurement.
void ExpectNear(const RegistValues& written, const sim::RegistrationTruth& truth) {
    EXPECT_GE(written.on, truth.on);
    EXPECT_LE(written.on, truth.on + 1);
    EXPECT_GE(written.off, truth.off);
    EXPECT_LE(written.off, truth.off + 1);
    EXPECT_GE(written.fb, truth.fb);
    EXPECT_LE(written.fb, truth.fb + 1);
}

// With these arguments the table gives on = 100 − 2·top, off = 100 − 2·bottom and FB = 2·(bottom −
// backBottom). For example, top 30 gives 40, and bottom 101 with back bottom 40 gives −102 and
// 122.
TEST(RegistArithmetic, EdgesBecomeRegisterValuesWithinTheirLimits) {
    struct Case {
        const char* name;
        int top, bottom, backBottom;
        RegistValues values;
        std::string_view failure;
    };
    const Case cases[] = {
        {"top edge 30 lines", 30, 45, 40, {40, 10, 10}, {}},
        {"on beyond the limit", -1, 45, 40, {102, 10, 10}, kRegistOnLimitText},
        {"on at the lower limit", 100, 45, 40, {-100, 10, 10}, {}},
        {"off beyond the limit", 30, 101, 40, {40, -102, 122}, kRegistOffLimitText},
        {"FB beyond the limit", 30, 45, -50, {40, 10, 190}, kRegistFbLimitText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RegistValues v = RegistFromEdges(100, 300, c.top, c.bottom, c.backBottom);
        EXPECT_EQ(v, c.values);
        // Each case returns only one failure text. In the FB case only FB is out of range, so its
        // text is the one reported.
        EXPECT_EQ(RegistLimitFailure(v, 100), c.failure);
    }
    // The offsets 10, 11 and 11 average to 10.67 but give 10, and the negated set gives −10. The
    // mean is cut toward zero, not rounded.
    EXPECT_EQ(AverageFbOffset({RegistValues{0, 0, 10}, {0, 0, 11}, {0, 0, 11}}), 10);
    EXPECT_EQ(AverageFbOffset({RegistValues{0, 0, -10}, {0, 0, -11}, {0, 0, -11}}), -10);
    EXPECT_TRUE(UsesThreePositions("KELVO   KX-M500"));
    EXPECT_FALSE(UsesThreePositions("KELVO   KX-M300"));
}

TEST(ScaleArithmetic, AcceptedWindowValuesAndPercentages) {
    // With a window of 3, ratios from 0.97 to 1.03 inclusive are accepted, and 0.969 falls
    // outside.
    EXPECT_TRUE(ScaleRatioAccepted(0.97, 3));
    EXPECT_TRUE(ScaleRatioAccepted(1.03, 3));
    EXPECT_FALSE(ScaleRatioAccepted(0.969, 3));
    // The register value is the ratio times 32768, cut down: 0.97 gives 31784.96, stored as 31784,
    // and 1.03 gives 33751.04, stored as 33751.
    EXPECT_EQ(ScaleRateValue(0.97), 31784);
    EXPECT_EQ(ScaleRateValue(1.03), 33751);
    // 32768 stands for a ratio of one. 32645/32768 − 1 is −0.3754 %, shown rounded to two places
    // as −0.38.
    EXPECT_EQ(ScalePercentText(32768), "0.00 percent");
    EXPECT_EQ(ScalePercentText(32645), "-0.38 percent");
}

TEST_F(ChartAdjustTest, OnePositionWritesTheUnitsTrueRegistration) {
    Connect("KX-M400");
    // The truths include the ±100 limits at both ends and mixed signs. Each case checks that the
    // written registers land on its truth within one dot.
    const sim::RegistrationTruth truths[] = {{0, 0, 0},    {20, -30, 7},    {-100, -100, -100},
                                             {88, 94, -6}, {-37, -60, 100}, {-37, 51, -3}};
    for (const auto& truth : truths) {
        SCOPED_TRACE(testing::Message()
                     << "on " << truth.on << ", off " << truth.off << ", FB " << truth.fb);
        SetTruth(sim::kPositionSingle, truth);

        // The one-position model uses one chart per run.
        LoadCharts(sim::RegistrationChart(), 1);
        ASSERT_EQ(FailureOf([&] { calibration_.RegistAdjustForAll(); }), "(no error)");
        ExpectNear(Single(scanner_), truth);
    }
}

TEST_F(ChartAdjustTest, ThreePositionsWriteEachPositionsTruthAndTheMeanFbOffset) {
    Connect();
    // Sensors 5080 micrometres apart, as the service data tells the tool: 60 lines at 300 dpi.
    simulator_->ChangeState([](sim::State& state) {
        state.paperPath.sensorDistanceUm = 5080;
        sim::StoreBE(state.records.service, sim::service::kReadingLineDistance, 4, 5080);
    });
    // The three FB truths 10, 11 and 12 average to 11. Together with the one-dot allowance, that
    // gives the 11 to 12 range checked for the shared offset.
    const sim::RegistrationTruth left{30, -20, 10}, centre{-44, 61, 11}, right{0, 60, 12};
    SetTruth(sim::kPositionLeft, left);
    SetTruth(sim::kPositionCentre, centre);
    SetTruth(sim::kPositionRight, right);
    LoadCharts(sim::RegistrationChart(), 3);
    ASSERT_EQ(FailureOf([&] { calibration_.RegistAdjustForAll(); }), "(no error)");
    const auto r = scanner_.ReadThreePositionRegistration();
    ExpectNear({-r.leftSecond, r.leftFirst, left.fb}, left);
    ExpectNear({-r.centreSecond, r.centreFirst, centre.fb}, centre);
    ExpectNear({-r.rightSecond, r.rightFirst, right.fb}, right);
    EXPECT_GE(r.offset, 11);
    EXPECT_LE(r.offset, 12);
    // Each chart was read in its own position's scan mode.
    std::vector<uint8_t> modes;
    // Collects the first data byte of each 0x1B command whose byte is below 0xFD. Exactly three
    // must be found, one per chart, in left, centre and right order.
    for (const auto& command : simulator_->device().Trace()) {
        if (!command.cdb.empty() && command.cdb[0] == 0x1B && command.dataOut[0] < 0xFD) {
            modes.push_back(command.dataOut[0]);
        }
    }
    EXPECT_EQ(modes, (std::vector<uint8_t>{248, 247, 246}));
    // All three charts must have been fed, leaving the sheet list empty.
    EXPECT_EQ(State().sheets.size(), 0u);
}

TEST_F(ChartAdjustTest, AFailedRegistrationLeavesTheOldValues) {
    // Nonzero old values in every field, so a partial write by a failed run would show up.
    const CScanner::ThreePositionRegistration old{5, -6, 7, -8, 9, -10, 3};
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string failure;
    };
    // A sheet as grey as the backing shows no edge; on a white one the trailing search finds
    // the leading edge.
    sim::Sheet grey;
    grey.lengthMm = 297;
    grey.front = {{297, {128, 128, 128}, sim::SheetPattern::Flat, 64}};
    grey.back = grey.front;
    sim::Sheet white = sim::RegistrationChart();
    white.front = white.back;
    const Case cases[] = {
        {"a chart without edges", [&] { LoadCharts(grey, 3); }, std::string(kRegistNoEdgeText)},
        {"a white sheet", [&] { LoadCharts(white, 3); }, std::string(kRegistOffLimitText)},
        {"the second position beyond the limit",
         [&] {
             // −104 is beyond the −100 on limit, so the run fails at the centre position after the
             // left one has been measured. The left values must still not be written.
             SetTruth(sim::kPositionCentre, {-104, 0, 0});
             LoadCharts(sim::RegistrationChart(), 3);
         },
         std::string(kRegistOnLimitText)},
        {"the chart jams",
         [&] {
             LoadCharts(sim::RegistrationChart(), 3);
             // Past the lamp adjustment's short scans, inside the first chart.
             simulator_->ChangeState([](sim::State& state) {
                 state.faults.jam.count = 1;
                 // The jam is armed after the charts are loaded, so the feeder state it applies to
                 // is the loaded one.
                 state.faults.jam.after = 2'000'000;
             });
         },
         "(command failure)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        // Zeroes every position's truth, so only what the case arranges differs from a plain run.
        for (int p = 0; p < sim::kRegistPositionCount; ++p) {
            SetTruth(p, {});
        }
        scanner_.WriteRegistration(old);
        c.arrange();
        const tagSETTING before = scanner_.Settings();
        std::string failure = "(no error)";
        try {
            calibration_.RegistAdjustForAll();
        } catch (const CCmdError& e) {
            // A failure with a sense-block size or with no message text counts as a bare command
            // failure. Any other failure is compared by its text.
            failure = e.GetSize() == CCmdError::kSrbSize || e.GetMessage().empty()
                          ? "(command failure)"
                          : e.GetMessage();
        }
        EXPECT_EQ(failure, c.failure);
        const auto now = scanner_.ReadThreePositionRegistration();
        EXPECT_EQ(now.leftFirst, old.leftFirst);
        EXPECT_EQ(now.centreSecond, old.centreSecond);
        EXPECT_EQ(now.rightFirst, old.rightFirst);
        EXPECT_EQ(now.offset, old.offset);
        // The scan settings must also come back exactly as they were before the run.
        EXPECT_TRUE(scanner_.Settings() == before);
    }
}

TEST_F(ChartAdjustTest, ScaleRateFollowsTheFeedAndASecondMeasurementReadsOne) {
    Connect();
    // With a feed factor of 277.54/276.5, or 1.00376, the factory rate becomes 32768/1.00376 =
    // 32645.3, stored as 32645. The user rate stays at unity.
    SetFeedFactor(277.54 / 276.5);
    LoadCharts(sim::ScaleChart(), 2);
    ASSERT_EQ(FailureOf([&] { calibration_.ScaleRateAdjust(); }), "(no error)");
    EXPECT_EQ(State().factoryScale, 32645);
    EXPECT_EQ(scanner_.GetUserScale(), 32768);
    // Measuring again on the corrected unit must read one, within a single register step of about
    // 1/3266.
    const ScaleMeasurement again = calibration_.MeasureScaleChart();
    EXPECT_NEAR(again.ratio, 1.0, 1.0 / 3266);
}

TEST_F(ChartAdjustTest, ARejectedScaleMeasurementFailsAndKeepsTheOldRates) {
    struct Case {
        const char* name;
        double feed;
        sim::Sheet chart;
    };
    sim::Sheet blank;
    blank.lengthMm = 297;
    blank.front = {{297, {255, 255, 255}, sim::SheetPattern::Flat, 64}};
    const Case cases[] = {
        {"a feed 5 % long", 1.05, sim::ScaleChart()},
        {"a feed 4 % short", 0.96, sim::ScaleChart()},
        {"a sheet without marks", 1.0, blank},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        // Values other than unity, so that any overwrite by the failed run would be seen.
        scanner_.WriteFactoryScale(33000);
        scanner_.SetUserScale(32000);
        SetFeedFactor(c.feed);
        LoadCharts(c.chart, 1);
        EXPECT_EQ(FailureOf([&] { calibration_.ScaleRateAdjust(); }), kScaleErrorText);
        // On every rejection both the factory and user rates keep these values.
        EXPECT_EQ(scanner_.ReadFactoryScale(), 33000);
        EXPECT_EQ(scanner_.GetUserScale(), 32000);
    }
}

TEST_F(ChartAdjustTest, TheStepSequenceRunsItsStepsInOrderAndStopsAtTheFirstFailure) {
    const AdjustmentRequest all{true, true, true, true, false, 0};
    struct Case {
        const char* name;
        std::function<void(sim::State&)> fault;
        std::string failure;
        bool countersCleared;
    };
    // The cleared flag shows where counter clearing falls in the sequence. It has not happened
    // when the connection check or the registration fails, but has when the later scale step
    // fails.
    const Case cases[] = {
        {"a healthy unit", [](sim::State&) {}, "(no error)", true},
        {"a dark front sensor", [](sim::State& s) { s.analog.faults.darkSide = 0; },
         "Front Image sensor connect check error.\n Please check connector and sensor glass.",
         false},
        {"a registration chart without its trailing mark",
         [](sim::State& s) {
             // Copying the back pattern to the front and greying its first band removes the
             // front's trailing mark, so the registration finds no edge.
             s.sheets[0].front = s.sheets[0].back;
             s.sheets[0].front[0].level = {128, 128, 128};
         },
         std::string(kRegistNoEdgeText), false},
        {"a scale chart fed 5 % long", [](sim::State& s) { s.paperPath.feedFactor = 1.05; },
         std::string(kScaleErrorText), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        simulator_->ChangeState([&](sim::State& state) {
            // Three registration charts for the three positions, then the scale chart. The jam
            // count is set to 3 so that clearing it can be seen.
            state.sheets = {sim::RegistrationChart(), sim::RegistrationChart(),
                            sim::RegistrationChart(), sim::ScaleChart()};
            state.feederSheets = 4;
            state.paperPath.feedFactor = 1.0;
            // The healthy baseline value. The dark-sensor case replaces it with 0.
            state.analog.faults.darkSide = -1;
            sim::SetServiceCounter(state, sim::service::kJamCount, 3);
            c.fault(state);
        });
        EXPECT_EQ(FailureOf([&] { RunAdjustmentSteps(calibration_, scanner_, all); }), c.failure);
        // The jam count is one of the counters cleared (later scans count sheets again).
        EXPECT_EQ(sim::ServiceCounter(State(), sim::service::kJamCount) == 0, c.countersCleared);
    }
    // No prefix for unit 0. Any other unit number is shown as "No.n" followed by a blank line.
    EXPECT_EQ(UnitPrefix(0), "");
    EXPECT_EQ(UnitPrefix(3), "No.3\n\n");
}

} // namespace
