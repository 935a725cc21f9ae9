/*
 * Tests CImage geometry, line access, comparison, copying and clipped pasting. PixelAt and
 * SetPixel read and write single pixels without CImage's own routines, for 1-bit, 8-bit, 24-bit
 * interleaved and 24-bit planar images, packing a colour as red << 16 | green << 8 | blue.
 * InitKind builds those four kinds with padded lines, and Pattern gives each position its own
 * value, so the paste test can predict every target pixel.
 */
#include "imaging/Image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// One pixel of any depth the tests use, read and written the plain way.
uint32_t PixelAt(const CImage& image, int x, int y) {
    const uint8_t* row = image.LinePointer(y, 0);
    const int bits = image.GetBitsPerSample() * image.GetSamplesPerPixel();
    // In separate planes the green and blue lines sit one and two bytes-per-line after red, all
    // within one stride.
    if (image.GetPlaneLayout() == CImage::kPlanesSeparate && image.GetSamplesPerPixel() == 3) {
        const int bpl = image.GetBytesPerLine();
        return uint32_t{row[x]} << 16 | uint32_t{row[bpl + x]} << 8 | row[2 * bpl + x];
    }
    switch (bits) {
    case 1:
        // Pixels are numbered from the most significant bit, so pixel 9 is bit 0x40 of byte 1.
        return (row[x / 8] >> (7 - x % 8)) & 1;
    case 8:
        return row[x];
    default:
        return uint32_t{row[3 * x]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x + 2];
    }
}

void SetPixel(CImage& image, int x, int y, uint32_t value) {
    uint8_t* row = image.LinePointer(y, 0);
    const int bits = image.GetBitsPerSample() * image.GetSamplesPerPixel();
    if (image.GetPlaneLayout() == CImage::kPlanesSeparate && image.GetSamplesPerPixel() == 3) {
        const int bpl = image.GetBytesPerLine();
        row[x] = static_cast<uint8_t>(value >> 16);
        row[bpl + x] = static_cast<uint8_t>(value >> 8);
        row[2 * bpl + x] = static_cast<uint8_t>(value);
        return;
    }
    switch (bits) {
    case 1:
        if (value & 1) {
            // Setting or clearing only the pixel's own bit leaves its neighbours in the same byte
            // intact.
            row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else {
            row[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
        }
        return;
    case 8:
        row[x] = static_cast<uint8_t>(value);
        return;
    default:
        row[3 * x] = static_cast<uint8_t>(value >> 16);
        row[3 * x + 1] = static_cast<uint8_t>(value >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(value);
    }
}

// The 8-bit and both 24-bit kinds get more bytes per line than the pixels need, so a write into
// padding would show. The 1-bit kind takes the fewest whole bytes.
void InitKind(CImage& image, int kind, int width, int lines) {
    switch (kind) {
    case 1:
        ASSERT_TRUE(image.Init(width, (width + 7) / 8, lines, 1, 1, 1));
        break;
    case 8:
        ASSERT_TRUE(image.Init(width, width + 1, lines, 8, 1, 1));
        break;
    case 24:
        ASSERT_TRUE(image.Init(width, 3 * width + 2, lines, 8, 3, 0));
        break;
    default: // 24 bits in three planes
        ASSERT_TRUE(image.Init(width, width + 3, lines, 8, 3, 1));
        break;
    }
}

// For kind 8 at 0,0: v = 5, and 5 × 0x010203 = 0x050A0F masked to 0x0F. For kind 1 the value is
// bit 0 of 5 ^ 1 = 4, that is 0.
uint32_t Pattern(int kind, int x, int y) {
    const uint32_t v = static_cast<uint32_t>(x * 37 + y * 11 + 5);
    return kind == 1 ? (v ^ (v >> 2)) & 1 : (v * 0x010203u) & 0xFFFFFF & (kind == 8 ? 0xFF : ~0u);
}

} // namespace

// A new or freed image reports the 68-byte record with null pixels, zero sizes and layout 1; Free
// also clears the resolution set before it.
TEST(Image, NewAndFreedImagesHoldTheEmptyRecord) {
    CImage image;
    const auto check = [&](const char* when) {
        const tagZYRIMAGEINFO2& info = image.GetInfo();
        EXPECT_EQ(info.recordSize, 68) << when;
        EXPECT_EQ(info.pixels, nullptr) << when;
        EXPECT_EQ(info.width, 0) << when;
        EXPECT_EQ(info.lines, 0) << when;
        EXPECT_EQ(info.bytesPerLine, 0) << when;
        EXPECT_EQ(info.memorySize, 0) << when;
        EXPECT_EQ(info.planeLayout, 1) << when;
        EXPECT_EQ(info.xResolution, 0) << when;
    };
    check("new");
    ASSERT_TRUE(image.Init(10, 12, 3, 8, 3, 1));
    image.SetResolution(300);
    image.Free();
    check("freed");
}

TEST(Image, InitDescribesItsMemory) {
    CImage image;
    // Layout 1 holds three planes per line: stride 3 × 12 = 36 and memory 36 × 3 lines = 108.
    // Offset 13 is still valid because LinePointer accepts offsets up to the stride. With layout 0
    // the stride is just the 12 bytes per line.
    ASSERT_EQ(image.Init(10, 12, 3, 8, 3, 1), 1);
    EXPECT_EQ(image.LineStride(), 36);
    EXPECT_EQ(image.GetMemorySize(), 108);
    EXPECT_EQ(image.GetPixels(), image.Pixels().data());
    EXPECT_EQ(image.LinePointer(2, 13), image.GetPixels() + 2 * 36 + 13);

    ASSERT_EQ(image.Init(10, 12, 3, 8, 3, 0), 1);
    EXPECT_EQ(image.LineStride(), 12);
    EXPECT_EQ(image.GetMemorySize(), 36);
}

TEST(Image, InitRefusesGeometryThatCannotBeHeld) {
    struct Row {
        const char* name;
        int32_t width, bytesPerLine, lines, bits, samples, layout;
    };
    // Each refused Init must leave no memory and a null pixel pointer. 65536 × 65536 bytes is 4
    // GiB, 65536 × 32768 is 2 GiB, and three planes of 0x40000000 bytes make a 3 GiB stride.
    const Row rows[] = {
        {"4 GiB of lines", 65536, 65536, 65536, 8, 1, 0},
        {"2 GiB and one line", 1, 65536, 32768, 8, 1, 0},
        {"planes times line past 32 bits", 1, 0x40000000, 1, 8, 3, 1},
        {"negative lines", 10, 10, -1, 8, 1, 0},
        {"negative bytes per line", 10, -10, 1, 8, 1, 0},
        {"unknown plane layout", 10, 10, 1, 8, 1, 2},
    };
    for (const Row& row : rows) {
        CImage image;
        EXPECT_EQ(
            image.Init(row.width, row.bytesPerLine, row.lines, row.bits, row.samples, row.layout),
            0)
            << row.name;
        EXPECT_EQ(image.GetMemorySize(), 0) << row.name;
        EXPECT_EQ(image.GetPixels(), nullptr) << row.name;
    }
}

TEST(Image, InitForBitmapPadsLinesTo32Bits) {
    struct Row {
        int32_t width, bits;
        int32_t bytesPerLine, samples, bitsPerSample;
    };
    // Lines are rounded up to whole 32-bit words: 10 bits → 2 bytes → 4, 33 bits → 5 → 8, 5 bytes
    // → 8, 9 bytes → 12, and 28 bits → 4.
    const Row rows[] = {
        {10, 1, 4, 1, 1}, {33, 1, 8, 1, 1}, {5, 8, 8, 1, 8}, {3, 24, 12, 3, 8}, {7, 4, 4, 1, 4}};
    for (const Row& row : rows) {
        CImage image;
        ASSERT_EQ(image.InitForBitmap(row.width, 2, row.bits), 1);
        EXPECT_EQ(image.GetBytesPerLine(), row.bytesPerLine) << row.width << "x" << row.bits;
        EXPECT_EQ(image.GetSamplesPerPixel(), row.samples);
        EXPECT_EQ(image.GetBitsPerSample(), row.bitsPerSample);
        EXPECT_EQ(image.GetPlaneLayout(), 1);
    }
}

TEST(Image, SetResolutionTakesXForMissingY) {
    CImage image;
    // A negative Y makes Y take the X value.
    EXPECT_EQ(image.SetResolution(300, -1), 1);
    EXPECT_EQ(image.GetXResolution(), 300);
    EXPECT_EQ(image.GetYResolution(), 300);
    image.SetResolution(600, 300);
    EXPECT_EQ(image.GetYResolution(), 300);
}

TEST(Image, CopyFromTakesGeometryFlagResolutionAndPixels) {
    CImage source;
    ASSERT_TRUE(source.Init(9, 2, 3, 1, 1, 1));
    source.SetMinIsWhite(true);
    source.SetResolution(200, 100);
    for (size_t i = 0; i < source.Pixels().size(); ++i) {
        source.Pixels()[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    CImage copy;
    ASSERT_EQ(copy.CopyFrom(source), 1);
    EXPECT_TRUE(copy.GetMinIsWhite());
    EXPECT_EQ(copy.GetXResolution(), 200);
    EXPECT_EQ(copy.GetYResolution(), 100);
    EXPECT_TRUE(CImage::Equal(source, copy));
    EXPECT_TRUE(std::equal(source.Pixels().begin(), source.Pixels().end(), copy.Pixels().begin()));
    // Copying onto itself returns 1 and leaves the image as it was.
    EXPECT_EQ(copy.CopyFrom(copy), 1);
    EXPECT_TRUE(CImage::Equal(source, copy)) << "copying onto itself keeps the image";
}

TEST(Image, LineAccessStaysInsideTheImage) {
    CImage image;
    ASSERT_TRUE(image.Init(4, 4, 3, 8, 1, 0));
    for (int i = 0; i < 12; ++i) {
        image.Pixels()[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    std::vector<uint8_t> line;
    ASSERT_EQ(image.GetLine(2, line), 1);
    EXPECT_EQ(line, (std::vector<uint8_t>{8, 9, 10, 11}));
    EXPECT_EQ(image.GetLine(3, line), 0);
    EXPECT_EQ(image.GetLine(-1, line), 0);
    EXPECT_EQ(image.LinePointer(3, 0), nullptr);
    EXPECT_EQ(image.LinePointer(0, 4), nullptr);
    EXPECT_EQ(image.LinePointer(-1, 0), nullptr);
    EXPECT_EQ(image.LinePointer(0, -1), nullptr);
    EXPECT_NE(image.LinePointer(2, 3), nullptr);
}

TEST(Image, GetColumnOfAGreyImage) {
    CImage image;
    // Width 3 with 4 bytes per line: column 2 gathers the third byte of each line, while the
    // padding column 3 and any colour image are refused.
    ASSERT_TRUE(image.Init(3, 4, 3, 8, 1, 1));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            *image.LinePointer(y, x) = static_cast<uint8_t>(10 * y + x);
        }
    }
    std::vector<uint8_t> column;
    ASSERT_EQ(image.GetColumn(2, column), 1);
    EXPECT_EQ(column, (std::vector<uint8_t>{2, 12, 22}));
    EXPECT_EQ(image.GetColumn(3, column), 0) << "inside the padding but outside the width";
    EXPECT_EQ(image.GetColumn(-1, column), 0);

    CImage colour;
    ASSERT_TRUE(colour.Init(3, 3, 3, 8, 3, 1));
    EXPECT_EQ(colour.GetColumn(0, column), 0);
}

TEST(Image, EqualComparesOnlyTheBitsOfTheWidth) {
    CImage a, b;
    // Width 10 at 1 bit covers byte 0 and the top two bits of byte 1. The rest of byte 1 and the
    // padding are ignored, so the differing bytes per line still compare equal.
    ASSERT_TRUE(a.Init(10, 3, 2, 1, 1, 1));
    ASSERT_TRUE(b.Init(10, 2, 2, 1, 1, 1));
    EXPECT_TRUE(CImage::Equal(a, b)) << "padding differs, pixels equal";
    *a.LinePointer(1, 1) = 0x3F; // bits past pixel 9
    *a.LinePointer(1, 2) = 0xFF; // padding byte
    EXPECT_TRUE(CImage::Equal(a, b));
    *b.LinePointer(1, 1) = 0x40; // pixel 9
    EXPECT_FALSE(CImage::Equal(a, b));

    CImage c;
    ASSERT_TRUE(c.Init(10, 2, 2, 1, 1, 0));
    EXPECT_FALSE(CImage::Equal(a, c)) << "plane layouts differ";
}

TEST(Image, EqualComparesEveryPlaneOfAColourLine) {
    CImage a, b;
    // With planes of 4 bytes, red is at 0–3, green at 4–7 and blue at 8–11, and only the first 2
    // bytes of each plane are pixels.
    ASSERT_TRUE(a.Init(2, 4, 1, 8, 3, 1));
    ASSERT_TRUE(b.Init(2, 4, 1, 8, 3, 1));
    *a.LinePointer(0, 2) = 9; // padding of the red plane
    EXPECT_TRUE(CImage::Equal(a, b));
    *a.LinePointer(0, 9) = 9; // second blue pixel
    EXPECT_FALSE(CImage::Equal(a, b));
}

TEST(Image, PasteIsClippedAtEveryEdge) {
    struct Position {
        const char* name;
        int x, y;
        bool large; // a 13 x 9 source instead of 5 x 3
    };
    const Position positions[] = {
        {"inside", 2, 1, false},        {"left", -2, 1, false},
        {"right", 9, 2, false},         {"top", 3, -2, false},
        {"bottom", 4, 5, false},        {"top left", -3, -1, false},
        {"bottom right", 8, 4, false},  {"outside left", -5, 0, false},
        {"outside below", 0, 7, false}, {"covering", -1, -1, true},
        {"byte aligned", 0, 0, true},   {"aligned past the right", 8, 1, true},
    };
    // 1 bit, 8 bits, 24 bits together and 24 bits in planes.
    for (const int kind : {1, 8, 24, 3}) {
        // Every position is checked for all four kinds. Each target pixel must equal the source
        // pixel lying over it, or else keep its Pattern value, and the source itself must stay
        // unchanged.
        for (const Position& at : positions) {
            CImage target, source;
            InitKind(target, kind, 11, 7);
            InitKind(source, kind, 5, 3);
            if (at.large) {
                // Init on an already initialised image replaces it, here with the larger 13 × 9
                // source.
                InitKind(source, kind, 13, 9);
            }
            for (int y = 0; y < target.GetLines(); ++y) {
                for (int x = 0; x < target.GetWidth(); ++x) {
                    SetPixel(target, x, y, Pattern(kind, x, y));
                }
            }
            for (int y = 0; y < source.GetLines(); ++y) {
                for (int x = 0; x < source.GetWidth(); ++x) {
                    // Source values are Pattern shifted by 3 and 5 and XORed, so each pasted pixel
                    // differs from the one it overwrites.
                    SetPixel(source, x, y, Pattern(kind, x + 3, y + 5) ^ (kind == 1 ? 1 : 0x5A));
                }
            }
            const std::vector<uint8_t> sourceBefore(source.Pixels().begin(), source.Pixels().end());
            const std::vector<uint8_t> targetBefore(target.Pixels().begin(), target.Pixels().end());
            target.Paste(at.x, at.y, source);
            for (int y = 0; y < target.GetLines(); ++y) {
                for (int x = 0; x < target.GetWidth(); ++x) {
                    const int sx = x - at.x;
                    const int sy = y - at.y;
                    const bool inside =
                        sx >= 0 && sy >= 0 && sx < source.GetWidth() && sy < source.GetLines();
                    const uint32_t expected =
                        inside ? PixelAt(source, sx, sy) : Pattern(kind, x, y);
                    ASSERT_EQ(PixelAt(target, x, y), expected)
                        << "kind " << kind << ", " << at.name << ", pixel " << x << "," << y;
                }
            }
            EXPECT_TRUE(
                std::equal(sourceBefore.begin(), sourceBefore.end(), source.Pixels().begin()));
            // Padding bytes of the target are never touched.
            if (kind == 8) {
                for (int y = 0; y < target.GetLines(); ++y) {
                    // Kind 8 lines are 12 bytes for width 11, so byte 11 of each line is padding.
                    const size_t pad = static_cast<size_t>(y * target.LineStride() + 11);
                    EXPECT_EQ(target.Pixels()[pad], targetBefore[pad]) << at.name;
                }
            }
        }
    }
}

TEST(Image, PasteOfAnotherDepthChangesNothing) {
    CImage target, source;
    ASSERT_TRUE(target.Init(4, 4, 2, 8, 1, 1));
    ASSERT_TRUE(source.Init(4, 1, 2, 1, 1, 1));
    source.Pixels()[0] = 0xFF;
    // A 1-bit source pasted into an 8-bit target must leave every target byte at 0.
    target.Paste(0, 0, source);
    for (const uint8_t byte : target.Pixels()) {
        EXPECT_EQ(byte, 0);
    }
}
