// The check wizard's image-sensor page on the simulated scanner: each LED lights its own
// channel and no other, a channel fails only beyond its share of bad pixels, and the settings
// record comes back however the check ends.

#include "diagnostics/CmosCheck.h"

#include <gtest/gtest.h>

#include "CheckFixture.h"
#include "diagnostics/ResultSet.h"
#include "calibration/AdjustLine.h"
#include "imaging/SumBuf.h"
#include "sim/Device.h"

namespace {

using checktest::CheckFixture;

// The cases fit a limit of pixels × rate / 100 with the fraction dropped: 2551 × 5 / 100 gives
// 127, so 127 bad pixels pass and 128 fail; 100 × 5 / 100 gives 5, so 5 pass and 6 fail; at a rate
// of 0, a single bad pixel fails.
TEST(CmosBandTest, AChannelFailsOnlyBeyondItsShareOfPixels) {
    struct Case {
        int outOfBand, pixels, rate;
        bool fails;
    };
    const Case cases[] = {
        {127, 2551, 5, false}, {128, 2551, 5, true}, {0, 2551, 0, false},
        {1, 2551, 0, true},    {5, 100, 5, false},   {6, 100, 5, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChannelFails(c.outOfBand, c.pixels, c.rate), c.fails)
            << c.outOfBand << " of " << c.pixels << " at " << c.rate << " %";
    }
}

TEST(CmosBandTest, OnlyTheLitChannelIsJudgedAgainstTheWhiteBand) {
    CSumBuf line(12); // six channels of two pixels
    // The values sit on band edges: 960 still counts as dark and 961 does not, while 2000 lies
    // inside the white band and 1279 and 3681 lie outside it.
    const uint32_t values[] = {2000, 2000, 100, 1000, 0, 960, 1279, 3681, 50, 50, 961, 10};
    std::copy(std::begin(values), std::end(values), line.Values().begin());
    const CmosBands bands;
    // With channel 0 lit, its 2000s pass the white band; each other channel counts the values
    // above the dark limit (1000, both 1279 and 3681, and 961).
    EXPECT_EQ(CountOutOfBand(line, 0, bands), (std::array<int, 6>{0, 1, 0, 2, 0, 1}));
    // Lighting channel 3 instead makes channel 0's two 2000s too bright for an unlit channel, and
    // judges 1279 and 3681 against the white band, where both are still out.
    EXPECT_EQ(CountOutOfBand(line, 3, bands), (std::array<int, 6>{2, 1, 0, 2, 0, 1}));
}

class CmosCheckTest : public CheckFixture {
protected:
    // Valid pixels of a channel at 300 dpi.
    int Pixels() {
        // Without a table for this layout the count is 0, so the limit below is 0 and the test
        // stops at its assertion.
        const auto table = DummyPixelTable(scanner.GetSensorLayoutType(), 300);
        return table ? ValidPixels(*table) : 0;
    }
};

TEST_F(CmosCheckTest, ABadChannelFailsJustBeyondFivePercent) {
    Connect();
    // This is the same five-percent share, truncated, that ChannelFails applies, so `limit` bad
    // pixels sit on the passing edge and `limit + 1` on the failing one.
    const int limit = Pixels() * 5 / 100;
    ASSERT_GT(limit, 0);
    struct Case {
        const char* name;
        std::vector<sim::BadPixelRun> bad;
        int result;
        std::vector<std::string> lines;
    };
    const std::string frontGreen =
        "CMOS Check.Front Green LED Response test - Front Green data.result=NG";
    const Case cases[] = {
        {"healthy", {}, 0, {}},
        {"dead pixels just inside", {{0, 1, 100, limit}}, 0, {}},
        {"dead pixels just outside", {{0, 1, 100, limit + 1}}, -1, {frontGreen}},
        {"hot pixels in an unlit channel",
         {{1, 2, 0, limit + 1, sim::BadPixelKind::Hot}},
         -1,
         // Unlit, the back blue channel is too bright in every other LED's test,
         {"CMOS Check.Front Red LED Response test - Back Blue data.result=NG",
          "CMOS Check.Back Red LED Response test - Back Blue data.result=NG",
          "CMOS Check.Front Green LED Response test - Back Blue data.result=NG",
          "CMOS Check.Back Green LED Response test - Back Blue data.result=NG",
          "CMOS Check.Front Blue LED Response test - Back Blue data.result=NG",
          // and lit, it saturates above the white band
          "CMOS Check.Back Blue LED Response test - Back Blue data.result=NG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the whole bad-pixel list, so the healthy case also clears what an
        // earlier case left behind.
        simulator->ChangeState([&](sim::State& s) { s.lightPath.badPixels = c.bad; });
        CResultSet results;
        CCmosCheckCore check(results, scanner);
        // The check changes the scanner settings while it runs; the comparison further down shows
        // they are put back after both passing and failing runs.
        const tagSETTING before = scanner.Settings();
        EXPECT_EQ(check.DoCheck(), c.result);
        EXPECT_EQ(results.Lines(), c.lines);
        EXPECT_EQ(scanner.Settings(), before);
        const auto status = check.TakeStatus();
        ASSERT_FALSE(status.empty());
        // Both a passing and a failing judgement still end with a "Completed." status, unlike the
        // aborted scan in the last test.
        EXPECT_NE(status.back().find("Completed."), std::string::npos);
    }
}

TEST_F(CmosCheckTest, EachLedIsSentBeforeItsScans) {
    Connect();
    simulator->device().ClearTrace();
    CResultSet results;
    CCmosCheckCore check(results, scanner);
    ASSERT_EQ(check.DoCheck(), 0);
    // The lit LED of each of the six tests, as the unit received it (front at 8, back at 28).
    std::vector<int> lit;
    for (const auto& command : simulator->device().Trace()) {
        // Only analog writes long enough to reach both LED blocks count; the last byte read, at 28
        // + 2 × 2 + 1 = 33, fits within 40.
        if (!command.cdb.empty() && command.cdb[0] == 0xE1 && command.dataOut.size() >= 40) {
            for (int side = 0; side < 2; ++side) {
                for (int colour = 0; colour < 3; ++colour) {
                    // Each LED has two bytes, and any nonzero byte means it is lit; for example,
                    // the back green LED is at 28 + 2 = 30 and 31.
                    const size_t at = (side == 0 ? 8 : 28) + 2 * colour;
                    if (command.dataOut[at] != 0 || command.dataOut[at + 1] != 0) {
                        // The index puts the two sides of a colour next to each other, so 0 to 5
                        // follow the order of the six tests in the result lines.
                        lit.push_back(2 * colour + side);
                    }
                }
            }
        }
    }
    // A command lighting two LEDs, or an LED lit twice, would add entries, so equality also proves
    // one LED per test.
    EXPECT_EQ(lit, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(CmosCheckTest, AFailedScanIsShownAndTheSettingsComeBack) {
    Connect();
    simulator->FailNext(1, sim::Sense::MechanismError(), 0x1B, 7);
    CResultSet results;
    CCmosCheckCore check(results, scanner);
    const tagSETTING before = scanner.Settings();
    check.RunCheck();
    EXPECT_EQ(check.LastResult(), -1);
    // A scan that fails stops the check with a single overall NG line instead of per-channel
    // lines.
    EXPECT_EQ(results.Lines(), std::vector<std::string>{"CMOS Check.result=NG"});
    EXPECT_EQ(scanner.Settings(), before);
    const auto status = check.TakeStatus();
    ASSERT_FALSE(status.empty());
    // Here the last status must not report completion.
    EXPECT_EQ(status.back().find("Completed."), std::string::npos);
}

} // namespace
