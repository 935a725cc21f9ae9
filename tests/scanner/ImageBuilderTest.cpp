// The image builder's segment walk on raw lines whose bytes name their own position, and the
// 12-bit unpacking.

#include "scanner/ImageBuilder.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "imaging/MessageImage.h"

namespace {

// Settings for an 8-bit, single-plane line. Each side adds width bytes to the raw line, so
// bytesPerLine doubles when two-sided.
tagSETTING Settings(int32_t width, int dpi, bool twoSided) {
    tagSETTING s;
    s.width = width;
    s.xResolution = s.yResolution = static_cast<uint16_t>(dpi);
    s.twoSided = twoSided ? 1 : 0;
    s.bitsPerSample = 8;
    s.planes = 1;
    s.bytesPerLine = (twoSided ? 2 : 1) * width;
    return s;
}

// A raw line whose byte i is i modulo 251 (a prime, so no run of the walk repeats it).
std::vector<uint8_t> CountingLine(size_t bytes) {
    std::vector<uint8_t> line(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        line[i] = static_cast<uint8_t>(i % 251);
    }
    return line;
}

// The byte CountingLine puts at raw position rawIndex. An assertion can therefore name the raw
// position that must land at each output pixel.
uint8_t From(size_t rawIndex) {
    return static_cast<uint8_t>(rawIndex % 251);
}

TEST(ImageBuilderTest, LayoutZeroOneSidedKeepsItsThreeRuns) {
    for (const int dpi : {600, 300}) {
        SCOPED_TRACE(dpi);
        const int32_t width = dpi == 600 ? 5616 : 2808;
        // At 300 dpi every run length halves: 1850 becomes 925, 1404 becomes 702, and the 22
        // dropped pixels become 11.
        const int32_t half = dpi == 600 ? 1 : 2;
        CImageBuilder builder(Settings(width, dpi, false), 0);
        const auto raw = CountingLine(size_t(width));
        const auto strip = builder.Build({}, raw, 1);
        ASSERT_NE(strip, nullptr);
        const uint8_t* line = strip->LinePointer(0);
        // A one-sided cycle reads segment 1, segment 0, segment 2.
        const int32_t s0 = 1850 / half, s1 = 1404 / half, drop = 22 / half;
        for (int32_t i = 0; i < s0; ++i) {
            // The raw line interleaves three runs, so raw byte 3k + 1 is pixel k of segment 1,
            // after its first drop pixels. At 600 dpi, line[0] comes from raw (22 + 0) * 3 + 1 =
            // 67.
            ASSERT_EQ(line[i], From(size_t(drop + i) * 3 + 1)) << i;
        }
        for (int32_t i = 0; i < s1; ++i) {
            ASSERT_EQ(line[s0 + i], From(size_t(i) * 3)) << i;
        }
        for (int32_t i = 0; i < s0; ++i) {
            ASSERT_EQ(line[s0 + s1 + i], From(size_t(i) * 3 + 2)) << i;
        }
        // 5104 (2552) pixels stored; the rest of the line stays zero.
        for (int32_t i = 2 * s0 + s1; i < width; ++i) {
            ASSERT_EQ(line[i], 0) << i;
        }
    }
}

TEST(ImageBuilderTest, TwoSidedLayoutThreeMirrorsTheBack) {
    CImageBuilder builder(Settings(5184, 600, true), 3);
    const auto raw = CountingLine(2 * 5184);
    const auto strip = builder.Build({}, raw, 1);
    ASSERT_NE(strip, nullptr);
    const uint8_t* line = strip->LinePointer(0);
    // Cycle: back 0, back 2, front 1, back 1, front 0, front 2.
    EXPECT_EQ(line[0], From(4));
    EXPECT_EQ(line[1727], From(1727 * 6 + 4));
    EXPECT_EQ(line[1728], From(2));
    EXPECT_EQ(line[5183], From(1727 * 6 + 5));
    // Back segment 0's first pixel ends last, segment 2's last pixel first.
    EXPECT_EQ(line[10367], From(0));
    EXPECT_EQ(line[10367 - 1728], From(3));
    // Byte 5184, the first of the back half, holds back 2's last pixel (slot 1, k = 1727). The
    // back runs therefore come in the order 2, 1, 0, each reversed.
    EXPECT_EQ(line[5184], From(1727 * 6 + 1));
}

TEST(ImageBuilderTest, LineJoinedFromTwoBlocksEqualsTheWholeLine) {
    CImageBuilder builder(Settings(5184, 600, true), 2);
    const auto raw = CountingLine(3 * 2 * 5184);
    const auto whole = builder.Build({}, raw, 3);
    const std::vector<uint8_t> first(raw.begin(), raw.begin() + 2 * 5184);
    const auto joined = builder.Build(first, std::span<const uint8_t>(raw).subspan(2 * 5184), 3);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(joined, nullptr);
    EXPECT_TRUE(CImage::Equal(*whole, *joined));
}

TEST(ImageBuilderTest, ZeroBytesPerLineBuildsNothing) {
    tagSETTING s = Settings(5184, 600, false);
    s.bytesPerLine = 0;
    CImageBuilder builder(s, 3);
    EXPECT_EQ(builder.BytesPerLine(), 0);
    // With zero bytes per line the builder still returns a strip, holding zero lines, rather than
    // null.
    const auto strip = builder.Build({}, {}, 0);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->GetLines(), 0);
}

TEST(ImageBuilderTest, Expand12To16Bit) {
    const uint8_t packed[] = {0x21, 0x43, 0x65, 0x98, 0x0A};
    uint16_t out[3] = {};
    // Two samples share three bytes, low bits first. 0x21 and the low nibble 3 of 0x43 give 0x321;
    // the high nibble 4 and 0x65 give 0x654. The odd third sample takes 0x98 and the low nibble of
    // 0x0A.
    Expand12To16Bit(out, packed, 3);
    EXPECT_EQ(out[0], 0x321);
    EXPECT_EQ(out[1], 0x654);
    EXPECT_EQ(out[2], 0xA98);
    Expand12To16Bit(nullptr, packed, 3); // nothing happens
}

TEST(ImageBuilderTest, Expand12To16BitTwoSidedFillsTheBlocksFromTheirEnds) {
    // t = 2 groups; sample value = 0x100 * group + u.
    std::vector<uint8_t> packed;
    for (int g = 0; g < 2; ++g) {
        for (int u = 0; u < 6; u += 2) {
            const int a = 0x100 * g + u, b = 0x100 * g + u + 1;
            // Each pair a, b packs as in Expand12To16Bit. First comes a's low byte. Then a byte
            // holds a's top nibble in its low half and b's low nibble in its high half. Last come
            // b's top eight bits.
            packed.push_back(static_cast<uint8_t>(a & 0xFF));
            packed.push_back(static_cast<uint8_t>((a >> 8) | (b & 0x0F) << 4));
            packed.push_back(static_cast<uint8_t>(b >> 4));
        }
    }
    std::vector<uint16_t> out(12);
    ASSERT_TRUE(Expand12To16BitTwoSided(out.data(), packed.data(), 12));
    // The two groups alternate in the output, group 1 before group 0. Within each group the
    // samples appear in the order 5, 2, 4, 1, 3, 0.
    EXPECT_EQ(out, (std::vector<uint16_t>{0x105, 0x005, 0x102, 0x002, 0x104, 0x004, 0x101, 0x001,
                                          0x103, 0x003, 0x100, 0x000}));
    // A count of 8 samples is refused with false.
    EXPECT_FALSE(Expand12To16BitTwoSided(out.data(), packed.data(), 8));
}

} // namespace
