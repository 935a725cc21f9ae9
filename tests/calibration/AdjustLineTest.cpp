// Dummy pixels, averaging, the sensor distance, edge searches, the range check and the dumps.

#include "calibration/AdjustLine.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <sstream>

#include "scsi/CmdError.h"
#include "support/TempDir.h"

namespace {

// Fills the line with 0, 1, 2, and so on, so each value equals its original index and shows which
// pixels a removal kept.
CSumBuf Numbered(size_t size) {
    CSumBuf line(size);
    std::iota(line.Values().begin(), line.Values().end(), 0u);
    return line;
}

TEST(AdjustLineTest, DummyPixelTablesByLayoutAndResolution) {
    struct Case {
        int layout, resolution, raw, valid;
    };
    // Layout 2 at 600 keeps 5103 of 5184 pixels, dropping 81: the next test shows these are 48 at
    // the front, 1 at index 1727 and 32 at the end.
    const Case cases[] = {
        {0, 600, 5616, 5104}, {1, 600, 5616, 5104}, {0, 300, 2808, 2552}, {2, 600, 5184, 5103},
        {2, 300, 2592, 2551}, {3, 600, 5184, 5184}, {3, 300, 2592, 2592},
    };
    for (const auto& c : cases) {
        const auto table = DummyPixelTable(c.layout, c.resolution);
        ASSERT_TRUE(table) << c.layout << " " << c.resolution;
        EXPECT_EQ(RawPixels(*table), c.raw) << c.layout << " " << c.resolution;
        EXPECT_EQ(ValidPixels(*table), c.valid) << c.layout << " " << c.resolution;
    }
    // A resolution outside the tables gives no table at all.
    EXPECT_FALSE(DummyPixelTable(0, 200));
}

TEST(AdjustLineTest, Layout2RemovesItsDummyPixelsFromEverySegment) {
    CSumBuf line = Numbered(2 * 5184); // two sides (or planes)
    // The last argument is the number of segments, each one raw line long, and removal runs on
    // each of them.
    RemoveDummyPixels(line, 2, 600, 2);
    ASSERT_EQ(line.GetSize(), 2u * 5103);
    for (size_t segment = 0; segment < 2; ++segment) {
        // base is the segment's first value in the numbered input; at is where the segment starts
        // in the shortened output.
        const uint32_t base = static_cast<uint32_t>(segment * 5184);
        const size_t at = segment * 5103;
        EXPECT_EQ(line[at], base + 48);          // 0..47 gone
        EXPECT_EQ(line[at + 1678], base + 1726); // the last before the gap
        // Output 1678 holds input 1726 (1678 + 48); the next output skips input 1727, so from here
        // on the offset is 49.
        EXPECT_EQ(line[at + 1679], base + 1728); // 1727 gone
        EXPECT_EQ(line[at + 5102], base + 5151); // 5152..5183 gone
    }
}

TEST(AdjustLineTest, Layout3KeepsEverythingAndOtherResolutionsFail) {
    CSumBuf line = Numbered(5184);
    RemoveDummyPixels(line, 3, 600, 1);
    // Layout 3 has as many valid pixels as raw ones, so the line is unchanged.
    EXPECT_EQ(line, Numbered(5184));
    try {
        RemoveDummyPixels(line, 0, 200, 1);
        // Reached only if no CCmdError was thrown.
        FAIL();
    } catch (const CCmdError& e) {
        EXPECT_EQ(e.GetMessage(), "Software error");
    }
}

TEST(AdjustLineTest, ShortLineIsCutWithoutReadingPastIt) {
    CSumBuf line = Numbered(100); // far less than one segment of layout 0
    // Layout 0 has 5616 raw pixels per segment, but here the line holds only 100 values in all.
    RemoveDummyPixels(line, 0, 600, 2);
    // The first 22 values are dropped and values 22 to 99 are kept, so the cut stops at the line's
    // own end.
    ASSERT_EQ(line.GetSize(), 78u);
    EXPECT_EQ(line[0], 22u);
    EXPECT_EQ(line[77], 99u);
}

TEST(AdjustLineTest, AverageRoundsAndLeavesALineWithoutLinesAlone) {
    CSumBuf line(2);
    line[0] = 28;
    line[1] = 27;
    line.SetLineCount(8);
    // Each sum is divided by the line count and rounded: 28 / 8 = 3.5 gives 4, and 27 / 8 = 3.375
    // gives 3.
    AverageLine(line);
    EXPECT_EQ(line[0], 4u);
    EXPECT_EQ(line[1], 3u);
    EXPECT_EQ(line.GetLineCount(), 1);

    CSumBuf empty(2);
    empty[0] = 5;
    AverageLine(empty); // no lines were added: nothing to divide by
    EXPECT_EQ(empty[0], 5u);
    EXPECT_EQ(empty.GetLineCount(), 0);
}

TEST(AdjustLineTest, SensorDistanceInLines) {
    EXPECT_EQ(SensorDistanceLines(5000, 300), 59);
    EXPECT_EQ(SensorDistanceLines(-5000, 300), -59);
    // The result doubles with the resolution, keeps the sign of the distance, and 0 stays 0.
    EXPECT_EQ(SensorDistanceLines(5000, 600), 118);
    EXPECT_EQ(SensorDistanceLines(0, 600), 0);
}

// Gives size values, low before index at and high from at onward.
std::vector<uint8_t> Step(size_t size, size_t at, uint8_t low, uint8_t high) {
    std::vector<uint8_t> profile(size, low);
    std::fill(profile.begin() + static_cast<ptrdiff_t>(at), profile.end(), high);
    return profile;
}

TEST(AdjustLineTest, TopEdgeSearch) {
    const auto rise = Step(100, 40, 10, 200);
    // The arguments after the profile are the direction (0 a rise, 1 a fall), the threshold, the
    // margin and the half width.
    EXPECT_EQ(SearchTopEdge(rise, 0, 50, 5, 2), 40); // found at i = 38, returns i + h
    EXPECT_EQ(SearchTopEdge(rise, 1, 50, 5, 2), 0);  // looking for a fall
    EXPECT_EQ(SearchTopEdge(rise, 7, 50, 5, 2), 0);  // no such direction
    const auto fall = Step(100, 40, 200, 10);
    EXPECT_EQ(SearchTopEdge(fall, 1, 50, 5, 2), 40);
    EXPECT_EQ(SearchTopEdge(std::vector<uint8_t>(4, 0), 0, 0, 0, 2), 0); // too short to search
    // An edge exactly at the threshold is not one.
    EXPECT_EQ(SearchTopEdge(Step(100, 40, 10, 60), 0, 50, 5, 2), 0);
    // 61 - 10 = 51 clears the threshold of 50, while 60 - 10 = 50 does not.
    EXPECT_EQ(SearchTopEdge(Step(100, 40, 10, 61), 0, 50, 5, 2), 40);
}

TEST(AdjustLineTest, BottomEdgeSearchGivesTheDistanceFromTheEnd) {
    const auto fall = Step(100, 90, 200, 10);
    // Searching down from the end, the first i where p[i - 2] - p[i + 2] > 50 is 91.
    EXPECT_EQ(SearchBtmEdge(fall, 0, 50, 5, 2), 9);
    // Direction 1 does not find this falling step from the bottom.
    EXPECT_EQ(SearchBtmEdge(fall, 1, 50, 5, 2), 0);
}

TEST(AdjustLineTest, EdgeSearchesNeverReadOutsideTheProfile) {
    // Margins smaller than the half width, and negative: every index stays inside.
    const auto rise = Step(20, 3, 0, 255);
    // The search starts where i - 8 is 0, so i = 8: p[16] - p[0] = 255 gives 8 + 8 = 16.
    EXPECT_EQ(SearchTopEdge(rise, 0, 100, -10, 8), 16);
    EXPECT_EQ(SearchBtmEdge(rise, 0, 100, -10, 8), 0);
    EXPECT_GT(SearchBtmEdge(Step(20, 17, 255, 0), 0, 100, -10, 8), 0);
    EXPECT_EQ(SearchTopEdge({}, 0, 0, 0, 0), 0);
}

TEST(AdjustLineTest, AveragingFormsCountAFailedSearchAsZero) {
    const auto a = Step(100, 40, 10, 200);
    const auto b = Step(100, 45, 10, 200);
    const auto flat = std::vector<uint8_t>(100, 10);
    // The two results are added and divided as integers, so (40 + 0) / 2 = 20 when one profile has
    // no edge.
    EXPECT_EQ(SearchTopEdgeAverage(a, 0, b, 0, 50, 5, 2), 42); // (40 + 45) / 2
    EXPECT_EQ(SearchTopEdgeAverage(a, 0, flat, 0, 50, 5, 2), 20);
    EXPECT_EQ(SearchBtmEdgeAverage(Step(100, 90, 200, 10), 0, Step(100, 80, 200, 10), 0, 50, 5, 2),
              14); // (9 + 19) / 2
}

TEST(AdjustLineTest, CheckRange) {
    CSumBuf line(10);
    line.Fill(500);
    line[2] = 0; // within the ignored start
    // With limits 1000 and 100, the 500s pass, and the 0 at index 2 is skipped because checking
    // starts at 3.
    EXPECT_TRUE(CheckRange(1000, -1, 3, line, 100));
    EXPECT_FALSE(CheckRange(1000, -1, 2, line, 100));
    line[9] = 5000;
    // A 5000 inside the checked span fails the line.
    EXPECT_FALSE(CheckRange(1000, -1, 3, line, 100));
    EXPECT_TRUE(CheckRange(1000, 6, 3, line, 100));    // the length stops before it
    EXPECT_TRUE(CheckRange(1000, -1, 50, line, 100));  // starts beyond the line: nothing to check
    EXPECT_FALSE(CheckRange(1000, -1, -7, line, 100)); // a negative start checks from 0
    EXPECT_TRUE(CheckRange(1000, 1, 0, CSumBuf(), 100));
}

TEST(AdjustLineTest, DumpProfileTextWritesOneValuePerLine) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> profile{0, 7, 255};
    ASSERT_TRUE(DumpProfileText(dir / "profile.txt", profile));
    std::ifstream in(dir / "profile.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "0\n7\n255\n");
    // A missing parent directory makes the dump fail; it is not created.
    EXPECT_FALSE(DumpProfileText(dir / "missing" / "profile.txt", profile));
}

TEST(AdjustLineTest, DumpProfileTextDoesNotFollowALink) {
    testsupport::TempDir dir;
    { std::ofstream(dir / "elsewhere.txt") << "keep"; }
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "profile.txt");
    // The dump refuses a path that is a symbolic link, and the file the link points to keeps its
    // text.
    EXPECT_FALSE(DumpProfileText(dir / "profile.txt", std::vector<uint8_t>{1, 2}));
    std::ifstream in(dir / "elsewhere.txt");
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
}

} // namespace
