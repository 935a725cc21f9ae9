// The analog adjustments judged by the simulated unit itself, over a table of units (the
// built-in default, healthy, aged lamp, hot dark level, weak plane, dead side) at both
// resolutions the adjustments scan at: after each adjustment a second connection
// reads the unit's live analog block, which must be what the adjustment says it sent, and
// measures a fresh dark and lamp line with it, whose levels must lie within the targets of the
// settings. A unit whose sensor is dead fails with its error and keeps the values it had.

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "calibration/AdjustSettings.h"
#include "calibration/Calibration.h"
#include "calibration/ScanCapture.h"
#include "calibration/UnitLevels.h"
#include "platform/Clock.h"
#include "scanner/Scanner.h"
#include "sim/AnalogModel.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"
#include "tests/calibration/ModelCapture.h"

namespace {

using sim::AnalogPreset;

// The eighteen values of the live analog block.
struct Block {
    std::array<std::array<uint8_t, 3>, 2> gain{}, offset{};
    std::array<std::array<uint16_t, 3>, 2> led{};
    bool operator==(const Block&) const = default;
};

Block BlockOf(const tagSETTING& s) {
    Block b;
    for (int side : {kFront, kBack}) {
        for (int i = 0; i < 3; ++i) {
            b.gain[side][i] = s.gain[kGroupLive][3 + 3 * side + i];
            b.offset[side][i] = s.offset[kGroupLive][3 + 3 * side + i];
            b.led[side][i] = s.led[kLedLive][side][i];
        }
    }
    return b;
}

std::string Describe(const Block& b) {
    std::string text;
    for (int side : {kFront, kBack}) {
        text += side == kFront ? "front gain" : "; back gain";
        for (int v : b.gain[side]) {
            text += " " + std::to_string(v);
        }
        text += " offset";
        for (int v : b.offset[side]) {
            text += " " + std::to_string(v);
        }
        text += " led";
        for (int v : b.led[side]) {
            text += " " + std::to_string(v);
        }
    }
    return text;
}

struct Unit {
    const char* name;
    std::optional<AnalogPreset> preset; // none: the simulator's built-in model
};

const Unit kUnits[] = {
    {"built-in default", std::nullopt},      {"healthy", AnalogPreset::Healthy},
    {"aged lamp", AnalogPreset::AgedLamp},   {"hot dark", AnalogPreset::HotDark},
    {"weak plane", AnalogPreset::WeakPlane}, {"dead side", AnalogPreset::DeadSide},
};

using Adjust = std::function<void(CCalibration&)>;
struct Adjustment {
    const char* name;
    Adjust run;
};

const Adjustment kAdjustments[] = {
    {"offset", [](CCalibration& c) { c.SensorOffsetAdjustment(); }},
    {"gain", [](CCalibration& c) { c.SensorGainAdjustment(); }},
    {"led", [](CCalibration& c) { c.LEDAdjustment(); }},
    {"anapro", [](CCalibration& c) { c.AnaproAdjust(); }},
    {"lamp", [](CCalibration& c) { c.AdjustLampAnapro(); }},
    {"shading", [](CCalibration& c) { c.ShadingAdjustment(); }},
    {"connect", [](CCalibration& c) { c.SensorConnectCheck(); }},
    {"sensor", [](CCalibration& c) { c.SensorAdjustment(); }},
};

class ClosedLoopTest : public testing::Test {
protected:
    // A fresh unit of the preset, as it comes: its stored adjustment in the analog block.
    void FreshUnit(std::optional<AnalogPreset> preset) {
        simulator_.reset();
        simulator_ = sim::Simulator::Install(dir_ / ("unit" + std::to_string(++units_) + ".json"));
        if (preset) {
            simulator_->ChangeState(
                [preset](sim::State& state) { sim::ApplyAnalogPreset(state.analog, *preset); });
        }
    }

    void Connect(CScannerCorvane& scanner, int planes) const {
        scanner.SetLockTimeout(1000);
        ASSERT_TRUE(scanner.ConnectWithNames({"STI\\KELVO KX-M500 USB"})) << scanner.ConnectError();
        tagSETTING& s = scanner.Settings();
        s.planes = static_cast<int16_t>(planes);
        s.colourCode = planes == 3 ? 5 : 2;
        scanner.SetResolutionBoth(static_cast<uint16_t>(resolution_));
    }

    // What the unit holds, read by a connection of its own.
    Block UnitBlock() {
        CScannerCorvane reader;
        Connect(reader, 1);
        tagSETTING record{};
        reader.ReadAnalogValues(&record);
        reader.Close();
        return BlockOf(record);
    }

    // A fresh dark and lamp line with what the unit holds, by a connection of its own.
    UnitLevels Measure(int planes) {
        CScannerCorvane reader;
        Connect(reader, planes);
        CScannerCapture capture(reader);
        CCalibration calibration(reader, capture);
        calibration.TakeUnitValues();
        const UnitLevels levels = MeasureUnitLevels(calibration, planes);
        reader.Close();
        return levels;
    }

    // Runs one adjustment on a connection of its own; its error text, or "(no error)". `sent`
    // is what it reports it left live.
    std::string Run(const Adjust& adjust, int planes, Block& sent) {
        CScannerCorvane scanner;
        Connect(scanner, planes);
        CScannerCapture capture(scanner);
        CCalibration calibration(scanner, capture);
        calibration.TakeUnitValues();
        const std::string error = caltest::FailureOf([&] { adjust(calibration); });
        sent = BlockOf(scanner.Settings());
        scanner.Close();
        return error;
    }

    void RunTable(int planes, int resolution);

    platform::InstantClock clock_;
    testsupport::TempDir dir_;
    std::unique_ptr<sim::Simulator> simulator_;
    int units_ = 0;
    int resolution_ = 300; // of every connection's adjustment scans
};

// The levels the adjustment is for, each within the settings' targets.
void ExpectOnTarget(const std::string& adjustment, const UnitLevels& u) {
    const int darkMin = ReadAdjustSetting(adjust::kOffsetMinData);
    const int darkMax = ReadAdjustSetting(adjust::kOffsetMaxData);
    const double white = CCalibration::kFeederGainTarget;
    const double tolerance = CCalibration::kGainTolerance / 100.0;
    // The gain and LED adjustments leave the dark level where their gain puts it.
    const bool darkAdjusted =
        adjustment == "offset" || adjustment == "anapro" || adjustment == "sensor";
    for (int side : {kFront, kBack}) {
        uint32_t brightest = 0;
        for (int p = 0; p < u.planes; ++p) {
            SCOPED_TRACE(testing::Message() << "side " << side << " plane " << p);
            const PlaneLevels& l = u.level[side][p];
            brightest = std::max(brightest, l.white);
            if (darkAdjusted) {
                EXPECT_GE(l.dark, static_cast<uint32_t>(darkMin));
                EXPECT_LE(l.dark, static_cast<uint32_t>(darkMax));
            }
            if (adjustment == "sensor") {
                // The LEDs balanced the planes, the gain brought the side to its level: every
                // plane lies there within the LED range and the gain's tolerance.
                const double range = ReadAdjustSetting(adjust::kSensorTargetRange) / 100.0;
                EXPECT_NEAR(l.white, white, white * (tolerance + range + 0.01));
                EXPECT_LE(l.white, 4094u);
            }
            if (adjustment == "lamp") {
                const double target = ReadAdjustSetting(adjust::kGainTarget);
                EXPECT_GE(l.white - l.dark, target * 0.95);
                EXPECT_LE(l.white, 4094u);
            }
        }
        if (adjustment == "lamp") {
            // The lamp's offset step puts the side's darkest plane at 10 (one register per side).
            uint32_t darkest = UINT32_MAX;
            for (int p = 0; p < u.planes; ++p) {
                darkest = std::min(darkest, u.level[side][p].dark);
            }
            EXPECT_LE(darkest, 30u) << "side " << side;
        }
        if (adjustment == "gain" || adjustment == "anapro" || adjustment == "sensor") {
            // The brightest plane of the side is the one the gain adjustment measures by.
            EXPECT_NEAR(brightest, white, white * tolerance + 2) << "side " << side;
        }
        if (adjustment == "led" && u.planes == 3) {
            // Every plane of a side at the same LED target (within the LED range).
            const double range = ReadAdjustSetting(adjust::kSensorTargetRange) / 100.0;
            const double aim = u.level[side][1].white - u.level[side][1].dark;
            for (int p = 0; p < 3; ++p) {
                const double level = u.level[side][p].white - u.level[side][p].dark;
                EXPECT_NEAR(level, aim, aim * (2 * range + 0.01))
                    << "side " << side << " plane " << p;
            }
        }
    }
}

// The error each adjustment must end with on a unit whose back sensor gives no signal.
std::string DeadBackError(const std::string& adjustment) {
    const std::string dark = "Back Image sensor stays dark.\n Please check connector and sensor "
                             "glass.";
    if (adjustment == "shading") {
        return "Black Level Error - Back";
    }
    if (adjustment == "connect") {
        return "Back Image sensor connect check error.\n Please check connector and sensor glass.";
    }
    return dark; // every adjustment that reads the sensor finds no signal
}

void ClosedLoopTest::RunTable(int planes, int resolution) {
    resolution_ = resolution;
    for (const Unit& unit : kUnits) {
        for (const Adjustment& adjustment : kAdjustments) {
            SCOPED_TRACE(testing::Message() << unit.name << ", adjust " << adjustment.name
                                            << (planes == 3 ? " in colour" : " in gray") << " at "
                                            << resolution << " dpi");
            FreshUnit(unit.preset);
            const Block before = UnitBlock();
            Block sent;
            const std::string error = Run(adjustment.run, planes, sent);
            const Block after = UnitBlock();
            if (unit.preset == AnalogPreset::DeadSide) {
                EXPECT_EQ(error, DeadBackError(adjustment.name));
                EXPECT_EQ(after, before) << Describe(after) << "\nbefore: " << Describe(before);
                continue;
            }
            ASSERT_EQ(error, "(no error)");
            // What the adjustment reports it sent is what the unit holds.
            EXPECT_EQ(after, sent) << Describe(after) << "\nreported: " << Describe(sent);
            ExpectOnTarget(adjustment.name, Measure(planes));
            // The shading references can be taken after it.
            Block shadingSent;
            EXPECT_EQ(Run(kAdjustments[5].run, planes, shadingSent), "(no error)");
        }
    }
}

// 600 dpi is the scanner's own resolution, which the adjustments take unless told otherwise;
// 300 dpi the one the connection check and the monitors scan at.
TEST_F(ClosedLoopTest, EveryAdjustmentLeavesEveryUnitOnTargetInGray) {
    RunTable(1, 300);
    RunTable(1, 600);
}

TEST_F(ClosedLoopTest, EveryAdjustmentLeavesEveryUnitOnTargetInColour) {
    RunTable(3, 300);
    RunTable(3, 600);
}

TEST_F(ClosedLoopTest, ShadingPassesOnAFreshUnit) {
    for (const Unit& unit : kUnits) {
        if (unit.preset == AnalogPreset::DeadSide) {
            continue;
        }
        SCOPED_TRACE(unit.name);
        FreshUnit(unit.preset);
        const Block before = UnitBlock();
        Block sent;
        EXPECT_EQ(Run(kAdjustments[5].run, 1, sent), "(no error)");
        // The shading step takes references; the unit keeps its registers.
        EXPECT_EQ(UnitBlock(), before);
        EXPECT_EQ(sent, before);
    }
}

} // namespace
