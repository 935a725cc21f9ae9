// The adjustments on the simulated scanner, whose analog model (in its state file) tells in
// advance what they must find: dark and white levels, the registers that reach their targets,
// the shading factors, and which sensor a connect check must refuse. Every test runs twice:
// through the scanner's own line scans (commands, packed 12-bit data, dummy pixels), and with
// the lines taken straight from the model, which tells a fault of the adjustment from one of
// the capture.

#include "calibration/Calibration.h"

#include <cmath>
#include <gtest/gtest.h>

#include "calibration/AdjustLine.h"
#include "calibration/AnalogRegisters.h"
#include "calibration/ScanCapture.h"
#include "config/RegistrySettings.h"
#include "platform/Clock.h"
#include "imaging/MessageIds.h"
#include "imaging/MessageQueue.h"
#include "imaging/MessageString.h"
#include "sim/Device.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"
#include "tests/calibration/ModelCapture.h"

namespace {

using sim::AnalogModel;
using sim::Lighting;

struct Mode {
    const char* name;
    int planes;
    int resolution;
};

enum class Path { Scanner, Model };

class CalibrationTest : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        simulator_ = sim::Simulator::Install(dir_ / "scanner.json");
        scanner_.SetLockTimeout(1000);
        ASSERT_TRUE(scanner_.ConnectWithNames({"STI\\KELVO KX-M500 USB"}))
            << scanner_.ConnectError();
    }
    void TearDown() override { scanner_.Close(); }

    // Sets the unit's analog model, then reads it back from the state file.
    void SetModel(const std::function<void(sim::AnalogParameters&)>& change) {
        simulator_->ChangeState([&](sim::State& state) { change(state.analog); });
        capture_.reset();
    }
    sim::AnalogParameters Model() const { return simulator_->ReadState().analog; }
    CAdjustCapture& Capture() {
        if (!capture_) {
            simulator_->device().ClearTrace();
            if (GetParam() == Path::Model) {
                capture_ = std::make_unique<caltest::ModelCapture>(scanner_, Model());
            } else {
                capture_ = std::make_unique<CScannerCapture>(scanner_);
            }
        }
        return *capture_;
    }
    // The scans the adjustment read so far.
    uint32_t Scans() {
        uint32_t scans = 0;
        for (const auto& command : simulator_->device().Trace()) {
            scans += !command.cdb.empty() && command.cdb[0] == 0x1B;
        }
        if (auto* model = dynamic_cast<caltest::ModelCapture*>(capture_.get())) {
            scans += model->Scans();
        }
        return scans;
    }
    CCalibration Calibration() { return CCalibration(scanner_, Capture()); }

    void SetMode(const Mode& mode) {
        tagSETTING& s = scanner_.Settings();
        s.planes = static_cast<int16_t>(mode.planes);
        s.colourCode = mode.planes == 3 ? 5 : 2;
        scanner_.SetResolutionBoth(static_cast<uint16_t>(mode.resolution));
    }
    // Valid pixels per side at the current resolution (the layout as the last scan read it).
    int Width() const {
        const auto table =
            DummyPixelTable(scanner_.SensorLayoutType(), scanner_.Settings().xResolution);
        return table ? ValidPixels(*table) : 0;
    }

    // The model's noise-free levels over one side (all planes of a colour line).
    struct Range {
        double low = 1e9, high = -1e9;
    };
    Range Levels(const sim::FrontEndValues& values, Lighting lighting, int planes, int side,
                 int onlyPlane = -1) const {
        const AnalogModel model(Model(), values, lighting, planes, Width());
        Range range;
        for (int p = 0; p < (planes == 3 ? 3 : 1); ++p) {
            if (onlyPlane >= 0 && p != onlyPlane) {
                continue;
            }
            for (int x = 0; x < Width(); ++x) {
                const double level = std::clamp(model.Expected(side, p, x), 0.0, 4095.0);
                range.low = std::min(range.low, level);
                range.high = std::max(range.high, level);
            }
        }
        return range;
    }

    platform::InstantClock clock_;
    testsupport::TempDir dir_;
    std::unique_ptr<sim::Simulator> simulator_;
    CScannerCorvane scanner_;
    std::unique_ptr<CAdjustCapture> capture_;
};

const Mode kModes[] = {
    {"gray 600", 1, 600},
    {"colour 600", 3, 600},
    {"gray 300", 1, 300},
    {"colour 300", 3, 300},
};

TEST_P(CalibrationTest, LampAdjustmentLandsTheWhiteLevelAtGainTarget) {
    for (const auto& mode : kModes) {
        SCOPED_TRACE(mode.name);
        SetMode(mode);
        auto calibration = Calibration();
        ASSERT_TRUE(calibration.AdjustLampAnapro());
        const tagSETTING& s = scanner_.Settings();
        EXPECT_EQ(s.twoSided, 1);

        // White above dark, per side: the gain step aimed at "GainTarget" (3000).
        const LampLevels white = calibration.MeasureLamp(0);
        for (int side : {kFront, kBack}) {
            EXPECT_NEAR(white.combined[side], 3000.0, 30.0) << "side " << side;
            // Each side's registers are the same for all its planes.
            const int first = 3 + 3 * side;
            EXPECT_EQ(s.gain[kGroupLive][first], s.gain[kGroupLive][side]);
            EXPECT_EQ(s.gain[kGroupLive][first + 2], s.gain[kGroupLive][side]);
            EXPECT_EQ(s.offset[kGroupLive][first + 1], s.offset[kGroupLive][side]);
        }
        // In gray all three LEDs of a side end with the same value.
        if (mode.planes == 1) {
            for (int side : {kFront, kBack}) {
                EXPECT_EQ(s.led[kLedLive][side][0], s.led[kLedLive][side][1]);
                EXPECT_EQ(s.led[kLedLive][side][1], s.led[kLedLive][side][2]);
            }
        }
    }
}

TEST_P(CalibrationTest, LampOffsetStepLandsTheDarkLevelAtItsTarget) {
    // Sides and planes with their own dark levels; the step sets one offset per side from the
    // darkest plane.
    SetModel([](sim::AnalogParameters& model) {
        model.sides[0].planes = {{{52, 1.0}, {47, 0.9}, {60, 1.1}}};
        model.sides[1].planes = {{{33, 1.0}, {38, 1.0}, {45, 0.8}}};
    });
    for (const int gain : {0, 40, 90}) {
        for (const auto& mode : {kModes[0], kModes[1]}) {
            SCOPED_TRACE(std::string(mode.name) + " gain " + std::to_string(gain));
            SetMode(mode);
            tagSETTING& s = scanner_.Settings();
            std::fill(std::begin(s.gain[kGroupLive]), std::end(s.gain[kGroupLive]), gain);
            std::fill(std::begin(s.offset[kGroupLive]), std::end(s.offset[kGroupLive]), 0);
            const sim::FrontEndValues before = caltest::SentValues(s);
            auto calibration = Calibration();
            calibration.LampOffsetStep();

            for (int side : {kFront, kBack}) {
                const double dark = Levels(before, Lighting::Dark, mode.planes, side).low;
                // The register is the formula on the model's level (noise moves it by less than
                // one count, which moves the register by less than one step).
                const int expected = GetOffsetRegister_Feeder(static_cast<int>(dark), gain, 0, 10);
                EXPECT_NEAR(s.offset[kGroupLive][side], expected, 1) << "side " << side;
                // ... and puts the dark level at 10, short of the next register step.
                const double after =
                    Levels(caltest::SentValues(s), Lighting::Dark, mode.planes, side).low;
                const double step = AnalogModel::Amplification(gain) * 400.0 / 156.0;
                EXPECT_GE(after, 10.0 - 2) << "side " << side;
                EXPECT_LT(after, 10.0 + step + 2) << "side " << side;
            }
            // What the scanner reads back agrees with the model within its noise.
            s.scanMode = 255;
            const CSumBuf line = calibration.ScanAnaproLine();
            for (int side : {kFront, kBack}) {
                const double predicted =
                    Levels(caltest::SentValues(s), Lighting::Dark, mode.planes, side).low;
                uint32_t measured = UINT32_MAX;
                const int width = Width();
                for (int p = 0; p < mode.planes; ++p) {
                    for (int x = 0; x < width; ++x) {
                        measured = std::min(measured, line[(2 * p + side) * width + x]);
                    }
                }
                EXPECT_NEAR(measured, predicted, 2.0) << "side " << side;
            }
        }
    }
}

TEST_P(CalibrationTest, LedAdjustmentReachesItsTargetsWithinRange) {
    for (const auto& mode : {kModes[0], kModes[1]}) {
        SCOPED_TRACE(mode.name);
        SetMode(mode);
        auto calibration = Calibration();
        calibration.LEDAdjustment();
        const tagSETTING& s = scanner_.Settings();
        EXPECT_EQ(s.scanMode, 253);
        EXPECT_EQ(s.planes, mode.planes);

        // The scanner saw the adjustment's gains (the default gain 1) and its offsets in bytes
        // 3..8 all along.
        sim::FrontEndValues registers = caltest::SentValues(s);
        registers.led = {};
        sim::FrontEndValues values = registers;
        for (int side : {kFront, kBack}) {
            values.led[side] = {8191, 8191, 8191};
        }
        std::array<double, 2> saturation{};
        for (int side : {kFront, kBack}) {
            saturation[side] = Levels(values, Lighting::Lamp, mode.planes, side).low;
        }
        const LedTargets targets = LedTargetsFor(
            s.colourCode, mode.planes, mode.planes == 3 ? 100 : 80, mode.planes == 3 ? 100 : 80,
            static_cast<int>(saturation[0]), static_cast<int>(saturation[1]));
        for (int side : {kFront, kBack}) {
            const double black = Levels(registers, Lighting::Dark, mode.planes, side).low;
            const int target = side == kFront ? targets.front : targets.back;
            // Gray: red a third of the target, green the target (blue is left at its least).
            const int colours = mode.planes == 3 ? 3 : 2;
            for (int colour = 0; colour < colours; ++colour) {
                sim::FrontEndValues lit = registers;
                lit.led[side][colour] = s.led[kLedSaved][side][colour];
                const int aim = mode.planes == 3 ? target : colour == kLedRed ? target / 3 : target;
                const double level = Levels(lit, Lighting::Lamp, mode.planes, side).high - black;
                EXPECT_LE(std::abs(level - aim) * 100.0 / aim, 3.0 + 0.5)
                    << "side " << side << " colour " << colour << " level " << level << " target "
                    << aim;
            }
        }
    }
}

TEST_P(CalibrationTest, AnaproAdjustmentWritesTheFormulasOfTheMeasuredLevels) {
    // Front dark inside the "Offset ADJ" window, back above it.
    SetModel([](sim::AnalogParameters& model) {
        for (auto& plane : model.sides[1].planes) {
            plane.dark = 150;
        }
    });
    SetMode(kModes[0]);
    tagSETTING& s = scanner_.Settings();
    // A gray line sees each LED for a third of the line: 600 each light it as 600 light a plane.
    for (int side : {kFront, kBack}) {
        s.led[kLedSaved][side][0] = s.led[kLedSaved][side][1] = s.led[kLedSaved][side][2] = 600;
    }
    auto calibration = Calibration();
    calibration.AnaproAdjust();

    // Judged by what the unit reads with the registers the adjustment left live: the dark level
    // of each side in the "Offset ADJ" window (the back one brought down into it), the white
    // level of the saved LEDs at the gain adjustment's level.
    sim::FrontEndValues sent = caltest::SentValues(s);
    for (int side : {kFront, kBack}) {
        sent.led[side] = {0, 0, 0};
        const Range dark = Levels(sent, Lighting::Dark, 1, side);
        EXPECT_GE(dark.low, 10.0 - 1) << "side " << side;
        EXPECT_LE(dark.low, 200.0 + 1) << "side " << side;
        sent.led[side] = {600, 600, 600};
        const Range white = Levels(sent, Lighting::Lamp, 1, side);
        EXPECT_NEAR(white.high, 3685.0, 3685.0 * 0.02 + 2) << "side " << side;
        EXPECT_EQ(s.gain[kGroupLive][side], s.gain[kGroupAdjusted][side]);
        EXPECT_EQ(s.offset[kGroupAdjusted][side], s.offset[kGroupLive][side]);
    }
    EXPECT_EQ(s.offset[kGroupLive][0], 10); // the front was in its window: the trial register
    EXPECT_GT(s.offset[kGroupLive][1], 10); // the back needed more
}

TEST_P(CalibrationTest, OffsetAdjustmentFailsOnADarkLevelBelowItsMinimum) {
    struct Case {
        const char* name;
        std::function<void(sim::AnalogParameters&)> model;
        std::string error;
    };
    const Case cases[] = {
        // 1.87 x (30 - 10 x 400 / 156) = 8, below "Offset ADJ Min Data" with the trial offset.
        {"dark level below the window",
         [](sim::AnalogParameters& m) {
             for (auto& plane : m.sides[1].planes) {
                 plane.dark = 30;
             }
         },
         "Adjustment failed."},
        {"no signal at all", [](sim::AnalogParameters& m) { m.faults.darkSide = 1; },
         "Back Image sensor stays dark.\n Please check connector and sensor glass."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetModel([&](sim::AnalogParameters& model) {
            model = {};
            c.model(model);
        });
        SetMode(kModes[0]);
        const tagSETTING before = scanner_.Settings();
        auto calibration = Calibration();
        EXPECT_EQ(caltest::FailureOf([&] { calibration.SensorOffsetAdjustment(); }), c.error);
        EXPECT_TRUE(scanner_.Settings() == before);
    }
}

TEST_P(CalibrationTest, GainAdjustmentEndsWhenNoGainCanReachTheTarget) {
    struct Case {
        const char* name;
        double saturation;
        uint16_t led;
        std::string error;
        uint32_t scans;
    };
    const Case cases[] = {
        // Above the target even at the lowest gain: no gain in range reaches it.
        {"too bright at the lowest gain", 2000, 2000, "Gain out of range - Front", 1},
        // Clipped at full scale at the lowest gain: no gain brings it down to the target.
        {"clipped at full scale", 5000, 8191, "Gain out of range - Front", 1},
        // Too little light even at the highest gain.
        {"too dark at the highest gain", 2000, 2, "Gain out of range - Front", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetModel([&](sim::AnalogParameters& model) {
            model.sides[0].saturation = model.sides[1].saturation = c.saturation;
        });
        SetMode(kModes[0]);
        tagSETTING& s = scanner_.Settings();
        for (int side : {kFront, kBack}) {
            std::fill(std::begin(s.led[kLedSaved][side]), std::end(s.led[kLedSaved][side]), c.led);
        }
        const tagSETTING before = s;
        auto calibration = Calibration();
        EXPECT_EQ(caltest::FailureOf([&] { calibration.SensorGainAdjustment(); }), c.error);
        EXPECT_EQ(Scans(), c.scans);
        EXPECT_TRUE(s == before);
    }
}

TEST_P(CalibrationTest, ShadingFactorsFollowTheModel) {
    for (const auto& mode : {kModes[0], kModes[1]}) {
        SCOPED_TRACE(mode.name);
        SetMode(mode);
        tagSETTING& s = scanner_.Settings();
        // Adjusted values as an earlier adjustment left them.
        for (int side : {kFront, kBack}) {
            for (int i = 0; i < 3; ++i) {
                s.led[kLedSaved][side][i] = static_cast<uint16_t>(250 + 20 * i + 10 * side);
            }
        }
        std::fill(std::begin(s.gain[kGroupAdjusted]), std::end(s.gain[kGroupAdjusted]), 60);
        // The black line is read with the live offsets: the offset adjustment left them equal.
        std::fill(std::begin(s.offset[kGroupAdjusted]), std::end(s.offset[kGroupAdjusted]), 12);
        std::fill(std::begin(s.offset[kGroupLive]), std::end(s.offset[kGroupLive]), 12);
        const tagSETTING before = s;
        auto calibration = Calibration();
        calibration.ShadingAdjustment();

        const CSumBuf& factors = scanner_.SumBuffer(CScanner::kWhiteReference);
        const int width = Width();
        ASSERT_EQ(factors.GetSize(), static_cast<size_t>(mode.planes * 2 * width));
        sim::FrontEndValues adjusted{};
        for (int side : {kFront, kBack}) {
            for (int i = 0; i < 3; ++i) {
                adjusted.gain[side][i] = 60;
                adjusted.offset[side][i] = 12;
                adjusted.led[side][i] = before.led[kLedSaved][side][i];
            }
        }
        const AnalogModel lamp(Model(), adjusted, Lighting::Lamp, mode.planes, width);
        sim::FrontEndValues off = adjusted;
        off.led = {};
        const AnalogModel dark(Model(), off, Lighting::Dark, mode.planes, width);
        for (int p = 0; p < mode.planes; ++p) {
            for (int side : {kFront, kBack}) {
                for (const int x : {0, 1, width / 3, width / 2, width - 1}) {
                    const double level = std::clamp(lamp.Expected(side, p, x), 0.0, 4095.0) -
                                         std::clamp(dark.Expected(side, p, x), 0.0, 4095.0);
                    const double expected = 4094.0 * 256.0 / level;
                    const uint32_t factor = factors[(2 * p + side) * width + x];
                    EXPECT_NEAR(factor, expected, expected * 0.003 + 1)
                        << "plane " << p << " side " << side << " pixel " << x;
                }
            }
        }
        // The adjusted values stay live; the set-up of the scans does not.
        EXPECT_EQ(s.scanMode, before.scanMode);
        EXPECT_EQ(s.gain[kGroupLive][4], 60);
        EXPECT_EQ(s.led[kLedLive][kBack][1], before.led[kLedSaved][kBack][1]);
    }
}

TEST_P(CalibrationTest, ShadingLevelChecksNameTheFailingSide) {
    struct Case {
        const char* name;
        std::function<void(sim::AnalogFaults&)> fault;
        int32_t blackMax;
        int32_t ignoreFront;
        std::string error;
    };
    const Case cases[] = {
        {"no fault", [](sim::AnalogFaults&) {}, 8190, 0, "(no error)"},
        {"dead pixel at the back",
         [](sim::AnalogFaults& f) {
             f.deadPixelSide = 1;
             f.deadPixel = 1000;
         },
         8190, 0, "White Level Error - Back"},
        {"hot black pixel at the front",
         [](sim::AnalogFaults& f) {
             f.hotPixelSide = 0;
             f.hotPixel = 30;
         },
         1000, 0, "Black Level Error - Front"},
        {"hot black pixel among the ignored ones",
         [](sim::AnalogFaults& f) {
             f.hotPixelSide = 0;
             f.hotPixel = 30;
         },
         1000, 31, "(no error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetModel([&](sim::AnalogParameters& model) {
            model.faults = {};
            c.fault(model.faults);
        });
        ASSERT_TRUE(WriteProfileLong("Scanner", "BlackDataLevelCheckMax", c.blackMax));
        ASSERT_TRUE(WriteProfileLong("Scanner", "IgnorePixelsFront", c.ignoreFront));
        SetMode(kModes[0]);
        tagSETTING& s = scanner_.Settings();
        for (int side : {kFront, kBack}) {
            std::fill(s.led[kLedSaved][side], s.led[kLedSaved][side] + 3, uint16_t{800});
        }
        std::fill(std::begin(s.gain[kGroupAdjusted]), std::end(s.gain[kGroupAdjusted]), 60);
        const tagSETTING before = s;
        auto calibration = Calibration();
        EXPECT_EQ(caltest::FailureOf([&] { calibration.ShadingAdjustment(); }), c.error);
        if (c.error != "(no error)") {
            EXPECT_TRUE(s == before);
        }
    }
}

TEST_P(CalibrationTest, ConnectCheckFailsExactlyOnTheDarkSide) {
    struct Case {
        int darkSide;
        std::string error;
        std::string message;
    };
    const Case cases[] = {
        {-1, "(no error)", ""},
        {0, "Front Image sensor connect check error.\n Please check connector and sensor glass.",
         "FRON MIN : 0 "},
        {1, "Back Image sensor connect check error.\n Please check connector and sensor glass.",
         "BACK MIN : 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.darkSide);
        SetModel([&](sim::AnalogParameters& model) { model.faults.darkSide = c.darkSide; });
        SetMode(kModes[1]);
        const tagSETTING before = scanner_.Settings();
        auto calibration = Calibration();
        std::string shown, caption;
        calibration.SetMessageSink([&](const std::string& text, const std::string& title) {
            shown = text;
            caption = title;
        });
        EXPECT_EQ(caltest::FailureOf([&] { calibration.SensorConnectCheck(); }), c.error);
        EXPECT_EQ(shown, c.message);
        EXPECT_EQ(caption, c.message.empty() ? "" : "Sensor Light Error");
        // 300 dpi, gain 100, LEDs 8191: none of it stays behind.
        EXPECT_TRUE(scanner_.Settings() == before);
        // The back is checked first: a dark front is found on the second scan.
        EXPECT_EQ(Scans(), c.darkSide == 1 ? 1u : 2u);
    }
}

TEST_P(CalibrationTest, StatusTextsGoToTheStatusQueue) {
    SetMode(kModes[0]);
    auto calibration = Calibration();
    calibration.SensorOffsetAdjustment();
    const auto message = scanner_.StatusQueue().Get(false);
    const auto* text = dynamic_cast<const CMessageString*>(message.get());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->GetId(), kMsgIdStatusText);
    EXPECT_EQ(text->GetText(), "Offset Adjustment ...");
}

INSTANTIATE_TEST_SUITE_P(Paths, CalibrationTest, testing::Values(Path::Scanner, Path::Model),
                         [](const testing::TestParamInfo<Path>& info) {
                             return info.param == Path::Scanner ? "ThroughTheScanner"
                                                                : "FromTheModel";
                         });

} // namespace
