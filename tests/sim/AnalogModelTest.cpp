// The simulated sensors and analog front end: the levels follow the published law, the faults
// show where they should, the noise repeats with its seed, and the parameters survive the state
// file.

#include "sim/AnalogModel.h"

#include <cmath>
#include <gtest/gtest.h>

#include "sim/Session.h"
#include "sim/SheetReadout.h"
#include "sim/State.h"

namespace {

using sim::AnalogModel;
using sim::AnalogParameters;
using sim::FrontEndValues;
using sim::Lighting;

FrontEndValues Values(uint8_t gain, uint8_t offset, uint16_t led) {
    FrontEndValues values;
    for (int side = 0; side < 2; ++side) {
        values.gain[side].fill(gain);
        values.offset[side].fill(offset);
        values.led[side].fill(led);
    }
    return values;
}

TEST(AnalogModelTest, OutputFollowsGainOffsetAndLight) {
    AnalogParameters parameters;
    parameters.noise = 0;
    // A plane of its own gain response and an LED whose light bends over at high drive.
    parameters.sides[1].planes[0].gainResponse = 1.1;
    parameters.sides[0].planes[2].ledDroop = 0.1;
    struct Case {
        uint8_t gain, offset;
        uint16_t led;
        int planes;
    };
    const Case cases[] = {{0, 0, 0, 1}, {100, 10, 300, 1}, {60, 5, 500, 3}, {255, 0, 100, 3}};
    for (const auto& c : cases) {
        const AnalogModel model(parameters, Values(c.gain, c.offset, c.led), Lighting::Lamp,
                                c.planes, 5104);
        for (int side = 0; side < 2; ++side) {
            for (int plane = 0; plane < c.planes; ++plane) {
                for (const int x : {0, 1000, 5103}) {
                    // A gray line sees all three LEDs, each for a third of the line.
                    const int lit = c.planes == 1 ? 3 : 1;
                    const double share = 1.0 / lit;
                    double light = 40.0;
                    for (int k = 0; k < lit; ++k) {
                        const int led = c.planes == 1 ? k : plane;
                        const auto& optics = parameters.sides[side].planes[led];
                        light += share * c.led * optics.efficiency *
                                 (1.0 - optics.ledDroop * c.led / 8191.0) *
                                 model.Profile(side, led, x);
                    }
                    light = std::min(light, 2000.0);
                    const int registers = c.planes == 1 ? 0 : plane;
                    const double amplification =
                        (656.0 + 3 * c.gain) / (351.0 - c.gain) *
                        parameters.sides[side].planes[registers].gainResponse;
                    const double expected = amplification * (light - c.offset * 400.0 / 156.0);
                    EXPECT_NEAR(model.Expected(side, plane, x), expected, 1e-9);
                    EXPECT_EQ(model.Sample(side, plane, x, 0, 0),
                              std::clamp(std::lround(expected), 0l, 4095l));
                }
            }
        }
    }
}

TEST(AnalogModelTest, ProfileIsSmoothAndNotFlat) {
    const AnalogModel model(AnalogParameters{}, Values(0, 0, 0), Lighting::Lamp, 3, 5104);
    double low = 10, high = 0;
    for (int x = 0; x < 5104; ++x) {
        const double p = model.Profile(0, 1, x);
        low = std::min(low, p);
        high = std::max(high, p);
        if (x > 0) {
            EXPECT_LT(std::abs(p - model.Profile(0, 1, x - 1)), 0.001) << x;
        }
    }
    EXPECT_GT(low, 0.5);
    EXPECT_GT(high - low, 0.05);
    EXPECT_NE(model.Profile(0, 0, 100), model.Profile(1, 0, 100)); // each side its own
}

TEST(AnalogModelTest, DarkScansKeepTheLedsOffAndLightClipsAtSaturation) {
    AnalogParameters parameters;
    parameters.noise = 0;
    const AnalogModel dark(parameters, Values(0, 0, 8191), Lighting::Dark, 3, 5104);
    EXPECT_DOUBLE_EQ(dark.Light(0, 0, 10), 40.0);
    const AnalogModel bright(parameters, Values(0, 0, 8191), Lighting::Lamp, 3, 5104);
    EXPECT_DOUBLE_EQ(bright.Light(1, 2, 10), 2000.0);
    const AnalogModel full(parameters, Values(200, 0, 8191), Lighting::Lamp, 3, 5104);
    EXPECT_EQ(full.Sample(0, 0, 10, 0, 0), 4095);
}

TEST(AnalogModelTest, Faults) {
    AnalogParameters parameters;
    parameters.noise = 0;
    parameters.faults.darkSide = 1;
    parameters.faults.deadPixelSide = 0;
    parameters.faults.deadPixel = 7;
    parameters.faults.hotPixelSide = 0;
    parameters.faults.hotPixel = 9;
    const AnalogModel lamp(parameters, Values(50, 0, 600), Lighting::Lamp, 1, 5104);
    EXPECT_EQ(lamp.Sample(1, 0, 100, 0, 0), 0);  // the unplugged side
    EXPECT_DOUBLE_EQ(lamp.Light(0, 0, 7), 40.0); // the dead pixel sees only its dark signal
    const AnalogModel dark(parameters, Values(50, 0, 600), Lighting::Dark, 1, 5104);
    EXPECT_DOUBLE_EQ(dark.Light(0, 0, 9), 1500.0); // the hot pixel, even in the dark
    EXPECT_DOUBLE_EQ(dark.Light(0, 0, 10), 40.0);
}

TEST(AnalogModelTest, OnlyAdjustmentScansChangeFromLineToLine) {
    // Twelve-bit lines of a grey sheet: an ordinary scan repeats the picture line by line, the
    // adjustment scans bring fresh noise into every line.
    sim::State state;
    state.analog.noise = 2.0;
    sim::Session session;
    session.page.emplace();
    sim::ReadoutFormat format;
    format.width = 96;
    format.bits = 12;
    format.layout = 3;
    format.lines = 3;
    sim::Sheet grey;
    grey.front = {{0, {128, 128, 128}}};
    for (const uint8_t mode : {uint8_t{0}, sim::kFirstAdjustmentMode, sim::kDarkMode}) {
        SCOPED_TRACE(int{mode});
        session.page->mode = mode;
        sim::SheetReadout readout(format, grey);
        std::vector<uint8_t> page(format.PageBytes());
        readout.Fill(state, session, 0, page);
        const auto line = [&](size_t y) {
            return std::vector<uint8_t>(page.begin() + y * format.LineBytes(),
                                        page.begin() + (y + 1) * format.LineBytes());
        };
        EXPECT_EQ(line(0) == line(1), mode == 0);
        EXPECT_EQ(line(1) == line(2), mode == 0);
    }
}

TEST(AnalogModelTest, ASheetMovedAlongThePathReadsTheSameWithRepeatedLines) {
    // A sheet that starts a few lines into the page (and is fed a little long): the lines the
    // readout repeats must equal the ones it renders, the first line included, which shows the
    // backing with no line before it.
    sim::State state;
    sim::Session session;
    session.page.emplace();
    sim::ReadoutFormat format;
    format.width = 96;
    format.layout = 3;
    format.yResolution = 300;
    format.lines = 40;
    sim::Sheet chart;
    chart.lengthMm = 2;
    chart.front = {{1, {255, 255, 255}}, {1, {0, 0, 0}}};
    sim::SheetPlacement placement;
    placement.lead = {5, 5};
    placement.visible = {24, 24};
    placement.scale = 1.003;
    placement.backing = 128;
    session.page->mode = 0;
    // The whole page at once, where unchanged lines are repeated, against each line read by a
    // readout of its own, which renders it.
    sim::SheetReadout readout(format, chart, placement);
    std::vector<uint8_t> whole(format.PageBytes());
    readout.Fill(state, session, 0, whole);
    for (uint64_t y = 0; y < format.lines; ++y) {
        SCOPED_TRACE(y);
        sim::SheetReadout single(format, chart, placement);
        std::vector<uint8_t> line(format.LineBytes());
        single.Fill(state, session, y * format.LineBytes(), line);
        EXPECT_TRUE(std::equal(line.begin(), line.end(), whole.begin() + y * format.LineBytes()));
    }
    EXPECT_NE(whole[0], 0); // the backing, not an unrendered line
}

TEST(AnalogModelTest, NoiseRepeatsWithItsSeedAndHasItsSpread) {
    AnalogParameters parameters;
    parameters.noise = 2.0;
    const AnalogModel model(parameters, Values(60, 0, 0), Lighting::Dark, 1, 5104);
    const AnalogModel again(parameters, Values(60, 0, 0), Lighting::Dark, 1, 5104);
    parameters.seed = 2;
    const AnalogModel other(parameters, Values(60, 0, 0), Lighting::Dark, 1, 5104);
    double sum = 0, squares = 0;
    int differ = 0;
    const double mean = model.Expected(0, 0, 0);
    for (int x = 0; x < 5104; ++x) {
        const int sample = model.Sample(0, 0, x, 3, 1);
        EXPECT_EQ(sample, again.Sample(0, 0, x, 3, 1));
        differ += sample != other.Sample(0, 0, x, 3, 1);
        sum += sample - mean;
        squares += (sample - mean) * (sample - mean);
    }
    EXPECT_GT(differ, 2000);
    EXPECT_NEAR(sum / 5104, 0.0, 0.2);
    EXPECT_NEAR(std::sqrt(squares / 5104), 2.0, 0.3);
}

TEST(AnalogModelTest, DecodesTheAnalogValuesBlock) {
    std::array<uint8_t, 40> data{};
    data[0] = 11, data[1] = 12, data[2] = 13; // front gains
    data[4] = 21, data[5] = 22, data[6] = 23; // front offsets
    data[8] = 0x1F, data[9] = 0xFF;           // front red 8191
    data[12] = 0x01, data[13] = 0x00;         // front blue 256
    data[20] = 31, data[26] = 41;             // back gain 0, back offset 2
    data[30] = 0x03, data[31] = 0xE8;         // back green 1000
    const FrontEndValues values = FrontEndValues::Decode(data);
    EXPECT_EQ(values.gain[0], (std::array<uint8_t, 3>{11, 12, 13}));
    EXPECT_EQ(values.offset[0], (std::array<uint8_t, 3>{21, 22, 23}));
    EXPECT_EQ(values.led[0], (std::array<uint16_t, 3>{8191, 0, 256}));
    EXPECT_EQ(values.gain[1][0], 31);
    EXPECT_EQ(values.offset[1][2], 41);
    EXPECT_EQ(values.led[1][1], 1000);
}

TEST(AnalogModelTest, ParametersLiveInTheStateFile) {
    sim::State state;
    state.analog.sides[1].planes[2] = {55.5, 0.75};
    state.analog.sides[0].saturation = 2500;
    state.analog.seed = 77;
    state.analog.faults.deadPixelSide = 1;
    state.analog.faults.deadPixel = 123;
    const sim::State back = sim::FromJson(sim::ToJson(state));
    EXPECT_EQ(back.analog, state.analog);

    for (const char* bad :
         {R"({"analog": {"faults": {"darkSide": 2}}})",
          R"({"analog": {"sides": [{"ripple": 0.9}]}})", R"({"analog": {"noise": -1}})"}) {
        EXPECT_THROW(sim::FromJson(bad), sim::StateError) << bad;
    }
}

} // namespace
