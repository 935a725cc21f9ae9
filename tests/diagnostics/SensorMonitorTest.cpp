// The CMOS monitor's core: shading, statistics and graph scaling on known lines, the LED file
// and the measured-line file, and the worker's lines against the simulated scanner as the live
// values move.

#include "diagnostics/SensorMonitor.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "config/RegistrySettings.h"
#include "platform/Clock.h"
#include "sim/Device.h"
#include "support/TempDir.h"
#include "MonitorFixture.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // The file is opened in binary mode, so "\r\n" line ends reach the tests unchanged.
    text << in.rdbuf();
    return text.str();
}

CSumBuf Line(std::vector<uint32_t> values) {
    CSumBuf line(values.size());
    std::copy(values.begin(), values.end(), line.Values().begin());
    // Marks the buffer as holding a single line.
    line.SetLineCount(1);
    return line;
}

TEST(ApplyShading, SubtractsBlackScalesByTheFactorAndClamps) {
    struct Case {
        const char* name;
        uint32_t value, factor, black, shaded;
    };
    // The shaded value is ((value − black) × factor) >> 8, clamped to 4095, and 0 when value ≤
    // black. For example, (1100 − 100) × 512 = 512000, and >> 8 gives 2000.
    const Case cases[] = {
        {"plain", 1100, 512, 100, 2000}, // (1000 x 512) >> 8
        {"white at or below black (factor 0)", 900, 0, 100, 0},
        {"value below black", 80, 512, 100, 0},
        {"product above 32 bits clamps", 4000, 0xFFFFFFFF, 0, 4095},
        {"result above 12 bits clamps", 3000, 512, 0, 4095},
        {"fraction truncated", 101, 255, 100, 0}, // 255 >> 8
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> values{c.value};
        const std::vector<uint32_t> factors{c.factor}, black{c.black};
        ApplyShading(values, factors, black, 1);
        EXPECT_EQ(values[0], c.shaded) << c.name;
    }
}

TEST(ApplyShading, WorksOnTheCommonLengthOnly) {
    std::vector<uint32_t> values{300, 300, 300, 300};
    const std::vector<uint32_t> factors{256, 256, 256}, black{100, 100};
    // Only the first two values are shaded, the length of the shortest array: (300 − 100) × 256 >>
    // 8 = 200.
    ApplyShading(values, factors, black, 4);
    EXPECT_EQ(values, (std::vector<uint32_t>{200, 200, 300, 300}));
    ApplyShading(values, {}, black, 4); // a missing array: nothing
    EXPECT_EQ(values, (std::vector<uint32_t>{200, 200, 300, 300}));
}

TEST(GraphPoints, ScalesToTheHeightAndKeepsInsideTheGraph) {
    // Full scale 4096 over 100 pixels: 0 at the bottom row, 4095 at the top.
    EXPECT_EQ(GraphPoints(Line({0, 4095, 2048, 1024}), 4, 100, 4096, kResizeFirst),
              (std::vector<int>{99, 0, 49, 74}));
    // Above the full scale stays on the top row.
    EXPECT_EQ(GraphPoints(Line({100000}), 1, 100, 4096, kResizeFirst), std::vector<int>{0});
    // Shrinking a gray line by max and min keeps its peak and its dip.
    const auto y = GraphPoints(Line({0, 0, 0, 4095, 0, 0, 0, 0}), 4, 100, 4096, kResizeMaxMin);
    EXPECT_EQ(*std::min_element(y.begin(), y.end()), 0);
    EXPECT_EQ(*std::max_element(y.begin(), y.end()), 99);
    EXPECT_TRUE(GraphPoints(CSumBuf(), 4, 100, 4096, kResizeFirst).empty());
}

TEST(LineStatistics, GrayHasOneLineColourThreeAndEmptyPartsReadZero) {
    // In a gray line the first half is front and the second half is back: 10, 30 average 20 and
    // 200, 400 average 300.
    const auto gray = StatisticsTexts(MeasureLine(Line({10, 30, 200, 400}), 1));
    EXPECT_EQ(gray[0], "F : Max =  30, Min =  10, Avg =  20");
    EXPECT_EQ(gray[1], "B : Max = 400, Min = 200, Avg = 300");

    // Red, green, blue thirds, each front then back.
    const auto colour =
        StatisticsTexts(MeasureLine(Line({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 3));
    // Each third holds front then back. Averages round half up: 1, 2 gives 2 and 5, 6 gives 6.
    // Numbers are right-aligned in three columns.
    EXPECT_EQ(colour[0], "R : Max =   2, Min =   1, Avg =   2\n"
                         "G : Max =   6, Min =   5, Avg =   6\n"
                         "B : Max =  10, Min =   9, Avg =  10");
    EXPECT_EQ(colour[1].substr(0, 35), "R : Max =   4, Min =   3, Avg =   4");

    // An empty buffer reads as all zeros rather than failing.
    const auto failed = StatisticsTexts(MeasureLine(CSumBuf(), 1));
    EXPECT_EQ(failed[0], "F : Max =   0, Min =   0, Avg =   0");
}

class LedFileTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    std::filesystem::path file = dir.path() / "ledAdjustment.txt";
};

TEST_F(LedFileTest, RoundTripKeepsEveryFieldInItsOrder) {
    tagSETTING s;
    for (int i = 0; i < 9; ++i) {
        s.gain[kGroupLive][i] = static_cast<uint8_t>(10 + i);
        s.offset[kGroupLive][i] = static_cast<uint8_t>(40 + i);
    }
    for (int side : {kFront, kBack}) {
        for (int v = 0; v < kLedValueCount; ++v) {
            // 6000 is added only at index 5. The back side's sixth value is 1000 + 500 + 6000 =
            // 7500, which the find below expects.
            s.led[kLedLive][side][v] =
                static_cast<uint16_t>(1000 * side + 100 * v + 6000 * (v == 5));
        }
    }
    ASSERT_TRUE(SaveLedFile(file, s));
    const std::string text = ReadAll(file);
    // Each field is a name line followed by a value line, both ended by "\r\n".
    EXPECT_EQ(text.substr(0, 46), "Gain Front and Red\r\n10\r\nOffset Front and Red\r\n");
    EXPECT_NE(text.find("LED Back Opposite Blue\r\n7500\r\n"), std::string::npos);

    tagSETTING read;
    ASSERT_TRUE(ReadLedFile(file, read));
    // Every named field in the table must come back from the file with the value it was saved
    // with.
    for (const auto& [name, field] : LedFileFields()) {
        EXPECT_EQ(field.Get(read), field.Get(s)) << name;
    }
    // The bars' bytes 3 to 8 are not in the file.
    EXPECT_EQ(read.gain[kGroupLive][3], 0);
}

TEST_F(LedFileTest, BadPairsAreSkippedAndMissingNamesLeaveTheirFields) {
    std::ofstream(file) << "Gain Front and Red\r\n12abc\r\n" // not digits
                        << "Gain Green\r\n256\r\n"           // above a gain's range
                        << "LED Front Red\r\n8192\r\n"       // above an LED's range
                        << "Offset Green\r\n-5\r\n"          // a sign is not a digit
                        << "Unknown\r\n7\r\n"                // a name the table lacks
                        << "LED Back Blue\r\n8191\r\n"       // good
                        << "Offset Back and Blue\n33\n";     // good, plain line ends
    // These preset values must survive the bad pairs that name their fields.
    tagSETTING s;
    s.gain[kGroupLive][0] = 5;
    s.gain[kGroupLive][2] = 6;
    s.led[kLedLive][kFront][kLedRed] = 700;
    ASSERT_TRUE(ReadLedFile(file, s));
    EXPECT_EQ(s.gain[kGroupLive][0], 5);
    EXPECT_EQ(s.gain[kGroupLive][2], 6);
    EXPECT_EQ(s.led[kLedLive][kFront][kLedRed], 700);
    EXPECT_EQ(s.offset[kGroupLive][2], 0);
    EXPECT_EQ(s.led[kLedLive][kBack][kLedBlue], 8191);
    // Plain "\n" line ends are read as well as "\r\n".
    EXPECT_EQ(s.offset[kGroupLive][1], 33);

    // A link at the name is not followed; a missing file reads nothing.
    const auto link = dir.path() / "link.txt";
    // A symbolic link at the path makes both reading and saving fail.
    std::filesystem::create_symlink(file, link);
    EXPECT_FALSE(ReadLedFile(link, s));
    EXPECT_FALSE(SaveLedFile(link, s));
    EXPECT_FALSE(ReadLedFile(dir.path() / "missing.txt", s));
}

TEST_F(LedFileTest, ColourReferenceNamesAreSavedAsPixelTriplets) {
    const CSumBuf line = Line({1, 2, 3, 4, 5, 6}); // red 1 2, green 3 4, blue 5 6
    ASSERT_TRUE(SaveMonitorLine(line, dir.path() / "cwhite.txt"));
    // For cwhite.txt each pixel is written as blue, green, red: 5, 3, 1, then 6, 4, 2.
    EXPECT_EQ(ReadAll(dir.path() / "cwhite.txt"), "5\n3\n1\n6\n4\n2\n");
    ASSERT_TRUE(SaveMonitorLine(line, dir.path() / "line.txt"));
    // Any other name gets the values in buffer order.
    EXPECT_EQ(ReadAll(dir.path() / "line.txt"), "1\n2\n3\n4\n5\n6\n");
    ASSERT_TRUE(SaveMonitorLine(line, dir.path() / "CWHITE.txt")); // the name is case-sensitive
    EXPECT_EQ(ReadAll(dir.path() / "CWHITE.txt"), "1\n2\n3\n4\n5\n6\n");
}

// ---- against the simulator ----

class SensorMonitorTest : public monitortest::MonitorFixture {
protected:
    void SetUp() override {
        MonitorFixture::SetUp();
        // Connecting first, in the fixture's SetUp, lets the line settings be applied to the
        // connected scanner.
        PrepareLineScans();
    }

    // The next line the worker hands over.
    static MonitorLine Next(CSensorMonitor& monitor) {
        std::optional<MonitorLine> line;
        EXPECT_TRUE(WaitUntil([&] {
            // TakeLine is only called until a line is held, so a line taken early is not dropped
            // on a later poll.
            if (!line) {
                line = monitor.TakeLine();
            }
            return line.has_value();
        }));
        // On timeout the EXPECT has already failed, and an empty line is returned.
        return line.value_or(MonitorLine{});
    }
    // A line scanned wholly after a change: the one in flight may predate it.
    static MonitorLine After(CSensorMonitor& monitor) {
        // The first line may have been scanned before the change, so it is discarded.
        Next(monitor);
        return Next(monitor);
    }
    static uint32_t FrontRed(const MonitorLine& line) {
        // part is indexed by colour then side: [0][0] is front red and [0][1] is back red.
        return MeasureLine(line.values, line.planes).part[0][0].average;
    }
    static uint32_t BackRed(const MonitorLine& line) {
        return MeasureLine(line.values, line.planes).part[0][1].average;
    }

    platform::InstantClock clock;
};

TEST_F(SensorMonitorTest, LinesFollowTheLiveGainOffsetAndLed) {
    CSensorMonitor monitor(scanner);
    monitor.Open();
    monitor.Start();
    const MonitorLine first = Next(monitor);
    ASSERT_EQ(first.planes, 3);
    ASSERT_FALSE(first.values.IsEmpty());
    const uint32_t red = FrontRed(first), backRed = BackRed(first);
    ASSERT_GT(red, 0u);

    // Raising the front red LED from 150 to 300 must brighten only the front; back red stays the
    // same.
    monitor.StoreLive(LiveField::LedValue(kFront, kLedRed), 300);
    const MonitorLine brighter = After(monitor);
    EXPECT_GT(FrontRed(brighter), red + 50);
    EXPECT_EQ(BackRed(brighter), backRed);

    monitor.StoreLive(LiveField::GainByte(3), 90);
    const MonitorLine gained = After(monitor);
    EXPECT_GT(FrontRed(gained), FrontRed(brighter) + 50);

    // Offset byte 3 at 60 against the earlier 12 must lower front red.
    monitor.StoreLive(LiveField::OffsetByte(3), 60);
    const MonitorLine offset = After(monitor);
    EXPECT_LT(FrontRed(offset), FrontRed(gained));

    // A new resolution reaches the next line: twice the pixels at 600 dpi.
    monitor.SetWantedResolution(600);
    const MonitorLine fine = After(monitor);
    EXPECT_NEAR(static_cast<double>(fine.values.GetSize()) / offset.values.GetSize(), 2.0, 0.01);
    monitor.Stop();
    EXPECT_FALSE(monitor.Monitoring());
    // The live value changed through StoreLive stays in the scanner's settings after the monitor
    // stops.
    EXPECT_EQ(scanner.Settings().led[kLedLive][kFront][kLedRed], 300);
    EXPECT_GE(monitor.LinesScanned(), 7u);
}

TEST_F(SensorMonitorTest, ShadingFlattensTheLineWhenTheReferencesFit) {
    CSensorMonitor monitor(scanner);
    monitor.Open();
    EXPECT_FALSE(monitor.ShadingUsable());
    EXPECT_FALSE(monitor.SetWithShading(true));
    // The references are taken after the first Open, so Open is called again to pick them up.
    TakeShadingReferences();
    monitor.Open();
    ASSERT_TRUE(monitor.ShadingUsable());
    monitor.Start();
    const MonitorLine plain = Next(monitor);
    EXPECT_FALSE(plain.shaded);
    EXPECT_TRUE(monitor.SetWithShading(true));
    // Next, not After: the very next line after switching on must already be shaded.
    const MonitorLine shaded = Next(monitor);
    ASSERT_TRUE(shaded.shaded);
    const auto spread = [](const MonitorLine& line) {
        // part[1][0] is front green. Shading must cut its max-to-min spread below a quarter of the
        // unshaded one.
        const LevelStats front = MeasureLine(line.values, line.planes).part[1][0];
        return front.max - front.min;
    };
    EXPECT_LT(spread(shaded) * 4, spread(plain));
    // Shaded values stay within 12 bits.
    EXPECT_LE(shaded.values.Max(), 4095u);

    // Gray lines do not fit the colour references: shading goes off by itself.
    monitor.SetWantedPlanes(1);
    const MonitorLine gray = After(monitor);
    EXPECT_EQ(gray.planes, 1);
    EXPECT_FALSE(gray.shaded);
    EXPECT_FALSE(monitor.ShadingUsable());
    EXPECT_FALSE(monitor.WithShading());
}

TEST_F(SensorMonitorTest, TheRegistryChoosesTheLineScanForEveryLine) {
    CSensorMonitor monitor(scanner);
    monitor.Open();
    monitor.Start();
    Next(monitor);
    // The setting is changed while the monitor runs. The line after it must already use the other
    // scan.
    ASSERT_TRUE(WriteProfileLong("MoniSns", "Ugoke", 1));
    After(monitor);
    monitor.Stop();
    EXPECT_EQ(scanner.Settings().length, 64); // "AdjustScanLine" lines, not the usual 8
    ASSERT_TRUE(WriteProfileLong("MoniSns", "Ugoke", 0));
    monitor.Start();
    After(monitor);
    monitor.Stop();
    EXPECT_EQ(scanner.Settings().length, 8);
}

TEST_F(SensorMonitorTest, FailedLinesReadZeroAndTheWorkerGoesOn) {
    CSensorMonitor monitor(scanner);
    monitor.Open();
    monitor.Start();
    ASSERT_FALSE(Next(monitor).values.IsEmpty());
    // Every READ(10) fails from here until the faults are cleared.
    simulator->FailNext(1000, sim::Sense::HardwareError(), 0x28);
    const MonitorLine failed = After(monitor);
    // A failed line is still delivered, with all values zero, so the display keeps updating.
    EXPECT_FALSE(failed.values.IsEmpty());
    EXPECT_EQ(failed.values.Max(), 0u);
    simulator->ClearFaults();
    // The worker keeps running through the failures and delivers real values again.
    EXPECT_GT(After(monitor).values.Max(), 0u);
}

TEST_F(SensorMonitorTest, OpeningPutsResolutionsWithoutLinesAtThreeHundredAndCopiesTheSavedLeds) {
    tagSETTING& s = scanner.Settings();
    s.xResolution = 150;
    s.led[kLedSaved][kBack][kLedBlue] = 4321;
    CSensorMonitor monitor(scanner);
    // Constructing the monitor already copies the saved LEDs into the live set.
    EXPECT_EQ(s.led[kLedLive][kBack][kLedBlue], 4321);
    const auto [x, planes] = monitor.Open();
    // Open raises 150 dpi, which has no line scan, to 300 and writes that back to the settings.
    EXPECT_EQ(x, 300);
    EXPECT_EQ(s.xResolution, 300);
    // 100 and 200 dpi have no line scan: asking for them changes nothing.
    EXPECT_FALSE(monitor.SetWantedResolution(200));
    EXPECT_FALSE(monitor.SetWantedResolution(100));
    EXPECT_EQ(monitor.WantedResolution(), 300);
    EXPECT_TRUE(monitor.SetWantedResolution(600));
    EXPECT_EQ(monitor.WantedResolution(), 600);
    EXPECT_EQ(planes, 3);
    EXPECT_EQ(s.unitCode, kUnitFeeder);
    EXPECT_EQ(s.twoSided, 1);
}

TEST_F(SensorMonitorTest, SetLedAndSaveToFlashCopyTheLiveValues) {
    CSensorMonitor monitor(scanner);
    monitor.StoreLive(LiveField::LedValue(kFront, kLedGreen), 2222);
    monitor.StoreLive(LiveField::GainByte(4), 77);
    // SetLed copies the live LEDs into the saved set and the live gains into the adjusted group.
    monitor.SetLed();
    const tagSETTING s = monitor.Snapshot();
    EXPECT_EQ(s.led[kLedSaved][kFront][kLedGreen], 2222);
    EXPECT_EQ(s.gain[kGroupAdjusted][4], 77);
    simulator->device().ClearTrace();
    monitor.SaveToFlash();
    EXPECT_EQ(scanner.Settings().led[kLedGray][kFront][kLedGreen], 2222);
    std::vector<uint8_t> data;
    // The last vendor 0x1F command's data is kept.
    for (const auto& c : Commands(0xFF)) {
        if (c.cdb[2] == 0x1F) {
            data = c.dataOut;
        }
    }
    ASSERT_GE(data.size(), 4u);
    // Bytes 2 and 3 hold the gray set's front green, big-endian: 0x08AE is 2222.
    EXPECT_EQ(data[2] << 8 | data[3], 2222); // gray set, front green
}

} // namespace
