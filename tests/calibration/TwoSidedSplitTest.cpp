// The two-sided split with the distance between the sensors taken out.

#include "calibration/TwoSidedSplit.h"

#include <gtest/gtest.h>

#include "imaging/Image.h"

namespace {

// Line i holds (front: i, back: 100 + i) in every byte of its half.
void Source(CImage& image, int32_t width, int32_t lines) {
    ASSERT_TRUE(image.Init(2 * width, 2 * width, lines, 8, 1, 1));
    for (int32_t i = 0; i < lines; ++i) {
        auto line = image.Line(i);
        std::fill(line.begin(), line.begin() + width, static_cast<uint8_t>(i));
        std::fill(line.begin() + width, line.begin() + 2 * width, static_cast<uint8_t>(100 + i));
    }
}

TEST(TwoSidedSplitTest, TheDelayedSideMovesUpByTheDistance) {
    struct Case {
        int32_t distance;
        int frontFirst; // source line of the front's line 1
        int backFirst;  // source line of the back's line 1
    };
    const Case cases[] = {{3, 1, 4}, {-3, 4, 1}, {0, 1, 1}};
    for (const auto& c : cases) {
        CImage source, front, back;
        Source(source, 4, 10);
        ASSERT_TRUE(SplitTwoSided(source, c.distance, 4, front, back)) << c.distance;
        const int32_t kept = 10 - std::abs(c.distance);
        EXPECT_EQ(front.GetLines(), kept);
        EXPECT_EQ(back.GetLines(), kept);
        EXPECT_EQ(front.GetWidth(), 4);
        EXPECT_EQ(front.Line(1)[0], c.frontFirst) << c.distance;
        EXPECT_EQ(back.Line(1)[3], 100 + c.backFirst) << c.distance;
        EXPECT_EQ(front.Line(kept - 1)[0], c.frontFirst + kept - 2) << c.distance;
        // The delayed side's first line is never written.
        if (c.distance > 0) {
            EXPECT_EQ(back.Line(0)[0], 0);
        } else if (c.distance < 0) {
            EXPECT_EQ(front.Line(0)[0], 0);
        }
    }
}

TEST(TwoSidedSplitTest, NoImageFromFewerLinesThanTheDistance) {
    CImage source, front, back;
    Source(source, 4, 5);
    EXPECT_FALSE(SplitTwoSided(source, 5, 4, front, back));
    EXPECT_FALSE(SplitTwoSided(source, -9, 4, front, back));
    EXPECT_EQ(front.GetLines(), 0);
    EXPECT_EQ(back.GetLines(), 0);
    EXPECT_TRUE(SplitTwoSided(source, 4, 4, front, back));
    EXPECT_EQ(front.GetLines(), 1);
}

} // namespace
