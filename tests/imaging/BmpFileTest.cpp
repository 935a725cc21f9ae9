/*
 * Checks the BMP writers byte by byte and through Qt's reader. WriteBmpFile takes raw lines with a
 * caller's stride, bit depth and dots per inch, and returns 0 or -1. CImage::SaveBmp writes an
 * image object and returns 1 or 0. The tests read fields back with U16At and U32At at fixed
 * offsets: 2 file size, 10 pixel-data offset, 18 width, 22 height, 28 bits, 34 image size, 38
 * horizontal pixels per metre, 46 and 50 colour counts, and 54 palette or pixels. Refused writes
 * must also leave no file, temporary or otherwise, in the folder.
 */
#include "imaging/BmpFile.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

#include <fstream>
#include <string>
#include <vector>

#include "ImageFileHelpers.h"
#include "imaging/Image.h"
#include "support/TempDir.h"

namespace {

// Loads through Qt's BMP decoder so the files are checked by an independent reader; a failed load
// records a test failure and returns a null image.
QImage ReadWithQt(const std::filesystem::path& path) {
    QImage image;
    EXPECT_TRUE(image.load(QString::fromStdString(path.string()), "BMP")) << path;
    return image;
}

} // namespace

TEST(WriteBmpFile, OnePixelColourAt300Dpi) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> pixel{0x10, 0x20, 0x30};
    ASSERT_EQ(WriteBmpFile(dir / "one.bmp", pixel, 1, 1, 300, 24, 3), 0);
    // The 14-byte file header and 40-byte info header put the pixels at 54, and the 3 pixel bytes
    // padded to 4 give 58 in all. 300 dpi is 300 / 0.0254 ≈ 11811 pixels per metre, 0x2E23, stored
    // little-endian as 0x23, 0x2E. The pixel bytes are written in the order given, and the image
    // size field stays 0.
    const std::vector<uint8_t> expected{
        'B',  'M',  58,   0, 0, 0, 0, 0, 0,    0,    54, 0, 0,    0, // file header
        40,   0,    0,    0, 1, 0, 0, 0, 1,    0,    0,  0, 1,    0,
        24,   0, // size, width, height, planes, bits
        0,    0,    0,    0, 0, 0, 0, 0, 0x23, 0x2E, 0,  0, 0x23, 0x2E,
        0,    0,                         // compression, size, 11811 ppm
        0,    0,    0,    0, 0, 0, 0, 0, // colours
        0x10, 0x20, 0x30, 0};            // the pixel, padded to 4
    EXPECT_EQ(ReadBytes(dir / "one.bmp"), expected);
}

TEST(WriteBmpFile, OneBitLinesAreInvertedOverBlackThenWhite) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> line{0xFF, 0xC0};
    // A set input bit means black: the bits are inverted and written over a palette of black at
    // index 0 and white at 1, so 0xFF, 0xC0 become 0x00, 0x3F, including the bits past pixel 10.
    // Sizes: 54 + 8 palette bytes = 62, plus one 2-byte line padded to 4 = 66; 200 dpi gives 7874
    // pixels per metre.
    ASSERT_EQ(WriteBmpFile(dir / "bw.bmp", line, 10, 1, 200, 1, 2), 0);
    const std::vector<uint8_t> file = ReadBytes(dir / "bw.bmp");
    ASSERT_EQ(file.size(), 66u);
    EXPECT_EQ(U32At(file, 2), 66u);
    EXPECT_EQ(U32At(file, 10), 62u);
    EXPECT_EQ(U32At(file, 18), 10u);
    EXPECT_EQ(U16At(file, 28), 1u);
    EXPECT_EQ(U32At(file, 38), 7874u);
    EXPECT_EQ(U32At(file, 46), 2u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.end()),
              (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0, 0x00, 0x3F, 0, 0}));
}

TEST(WriteBmpFile, GreyLinesAreStoredBottomUpWithGreyPalette) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> pixels{1, 2, 3, 4, 5, 0xEE, 6, 7, 8, 9, 10};
    // Width 5 with stride 6 but only 11 bytes, because the last line needs just its width, not a
    // whole stride. The 0xEE source padding is dropped, and lines are padded to 8 and written
    // bottom line first, as the positive height of 2 signals. The 256-entry grey palette puts the
    // data at 54 + 1024 = 1078; entry 200 is 0x00C8C8C8, level 200 on all three channels.
    ASSERT_EQ(WriteBmpFile(dir / "grey.bmp", pixels, 5, 2, 300, 8, 6), 0);
    const std::vector<uint8_t> file = ReadBytes(dir / "grey.bmp");
    ASSERT_EQ(file.size(), 1094u);
    EXPECT_EQ(U32At(file, 2), 1094u);
    EXPECT_EQ(U32At(file, 10), 1078u);
    EXPECT_EQ(U32At(file, 22), 2u);
    EXPECT_EQ(U32At(file, 46), 256u);
    EXPECT_EQ(U32At(file, 54 + 4 * 200), 0x00C8C8C8u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 1078, file.end()),
              (std::vector<uint8_t>{6, 7, 8, 9, 10, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(WriteBmpFile, RefusedInputLeavesNoFile) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> pixels(64, 0x55);
    struct Row {
        const char* name;
        int32_t width, lines, bits;
        size_t stride;
    };
    // Depths other than 1, 8 and 24 are refused. With 9 lines of stride 8, the last line would
    // start at byte 64 of a 64-byte buffer. With stride 1, the second line of 30 24-bit pixels
    // needs bytes 1 to 90. 65535 pixels of 3 bytes pad to 196608 per line, and times 32768 lines
    // that is past 2^32.
    const Row rows[] = {
        {"16 bits", 4, 2, 16, 8},
        {"32 bits", 4, 2, 32, 16},
        {"4 bits", 4, 2, 4, 2},
        {"pixels too few", 8, 9, 8, 8},
        {"last line too short", 30, 2, 24, 1},
        {"file size past 32 bits", 65535, 32768, 24, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(
            WriteBmpFile(dir / "x.bmp", pixels, row.width, row.lines, 300, row.bits, row.stride),
            -1)
            << row.name;
        // The folder must still be empty after each refusal, so a refused call creates no file,
        // not even a temporary one.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << row.name;
    }
    // A missing parent folder also makes the write return -1.
    EXPECT_EQ(WriteBmpFile(dir / "no folder" / "x.bmp", pixels, 4, 2, 300, 8, 4), -1);
}

TEST(WriteBmpFile, ReplacesAnExistingFileOnlyOnSuccess) {
    testsupport::TempDir dir;
    std::ofstream(dir / "scan.bmp") << "old picture";
    const std::vector<uint8_t> pixels(16, 0x55);
    // 12 bits is refused, so the 11-byte old file must survive untouched. The valid 8-bit write
    // then replaces it with 1078 bytes of headers and palette plus 2 lines of 4 pixels, and
    // OtherFiles shows nothing was left beside it.
    EXPECT_EQ(WriteBmpFile(dir / "scan.bmp", pixels, 4, 2, 300, 12, 4), -1);
    EXPECT_EQ(ReadBytes(dir / "scan.bmp").size(), 11u);
    EXPECT_EQ(WriteBmpFile(dir / "scan.bmp", pixels, 4, 2, 300, 8, 4), 0);
    EXPECT_EQ(ReadBytes(dir / "scan.bmp").size(), 1078u + 8u);
    EXPECT_EQ(OtherFiles(dir.path(), dir / "scan.bmp").size(), 0u);
}

TEST(WriteBmpFile, QtReadsTheSamePixelsAtOddWidths) {
    testsupport::TempDir dir;
    // Width 13 forces line padding at every depth: 2 bytes at 1 bit pad to 4, 13 bytes at 8 bits
    // pad to 16, and 39 bytes at 24 bits pad to 40.
    for (const int bits : {1, 8, 24}) {
        const int width = 13;
        const int lines = 5;
        const size_t stride = 48; // longer than any line: the source has its own padding
        std::vector<uint8_t> pixels(stride * lines);
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<uint8_t>(i * 29 + 7);
        }
        const auto path = dir / ("odd" + std::to_string(bits) + ".bmp");
        ASSERT_EQ(WriteBmpFile(path, pixels, width, lines, 150, bits, stride), 0);
        const QImage image = ReadWithQt(path);
        ASSERT_EQ(image.width(), width);
        ASSERT_EQ(image.height(), lines);
        // Qt gives the top line as y = 0 while the file stores lines bottom-up, so matching
        // colours also prove the line order.
        for (int y = 0; y < lines; ++y) {
            const uint8_t* row = pixels.data() + static_cast<size_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                QColor expected;
                if (bits == 1) {
                    // At 1 bit a set source bit is black, with pixels taken from the most
                    // significant bit first.
                    const bool black = (row[x / 8] >> (7 - x % 8)) & 1;
                    expected = black ? QColor(0, 0, 0) : QColor(255, 255, 255);
                } else if (bits == 8) {
                    expected = QColor(row[x], row[x], row[x]);
                } else {
                    // 24-bit source bytes are already blue, green, red, so the third byte of a
                    // pixel is red.
                    expected = QColor(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
                }
                ASSERT_EQ(image.pixelColor(x, y), expected)
                    << bits << " bits, pixel " << x << "," << y;
            }
        }
    }
}

// With min-is-white, SaveBmp makes palette index 0 white and index 1 black and copies the pixel
// bytes uninverted, so a set bit still shows black. The size is 62 + 2 lines of 2 bytes padded to
// 4 = 70, and the image size field holds those 8 bytes.
TEST(SaveBmp, OneBitImageWithMinIsWhiteHasWhiteFirst) {
    testsupport::TempDir dir;
    CImage image;
    ASSERT_TRUE(image.Init(10, 2, 2, 1, 1, 1));
    image.SetMinIsWhite(true);
    image.SetResolution(300);
    *image.LinePointer(0, 0) = 0x80;
    ASSERT_EQ(image.SaveBmp(dir / "bw.bmp"), 1);
    const std::vector<uint8_t> file = ReadBytes(dir / "bw.bmp");
    ASSERT_EQ(file.size(), 70u);
    EXPECT_EQ(U32At(file, 2), 70u);
    EXPECT_EQ(U32At(file, 10), 62u);
    EXPECT_EQ(U32At(file, 34), 8u) << "image size";
    EXPECT_EQ(U32At(file, 38), 0u) << "no resolution";
    EXPECT_EQ(U32At(file, 46), 2u);
    EXPECT_EQ(U32At(file, 50), 2u);
    EXPECT_EQ(U32At(file, 54), 0x00FFFFFFu);
    EXPECT_EQ(U32At(file, 58), 0u);
    // Bottom line first, the top line's first pixel set and copied as it is.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 62, file.end()),
              (std::vector<uint8_t>{0, 0, 0, 0, 0x80, 0, 0, 0}));

    // Without min-is-white the palette flips to black first and white second, over the same bytes.
    image.SetMinIsWhite(false);
    ASSERT_EQ(image.SaveBmp(dir / "bw.bmp"), 1);
    EXPECT_EQ(U32At(ReadBytes(dir / "bw.bmp"), 54), 0u);
    EXPECT_EQ(U32At(ReadBytes(dir / "bw.bmp"), 58), 0x00FFFFFFu);
}

TEST(SaveBmp, ColourPlanesBecomeBlueGreenRed) {
    testsupport::TempDir dir;
    CImage planes;
    ASSERT_TRUE(planes.Init(2, 2, 1, 8, 3, 1));
    // In separate planes the red, green and blue lines follow each other, and each pixel is
    // written as blue, green, red, so pixel 0 becomes 5, 3, 1. Six bytes padded to 8 after the
    // 54-byte header give 62; 24 bits needs no palette.
    const uint8_t values[] = {1, 2, 3, 4, 5, 6}; // R = 1 2, G = 3 4, B = 5 6
    std::copy(std::begin(values), std::end(values), planes.Pixels().begin());
    ASSERT_EQ(planes.SaveBmp(dir / "planes.bmp"), 1);
    std::vector<uint8_t> file = ReadBytes(dir / "planes.bmp");
    ASSERT_EQ(file.size(), 62u);
    EXPECT_EQ(U32At(file, 10), 54u);
    EXPECT_EQ(U16At(file, 28), 24u);
    EXPECT_EQ(U32At(file, 46), 0u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.end()),
              (std::vector<uint8_t>{5, 3, 1, 6, 4, 2, 0, 0}));

    CImage together;
    // Layout 0 keeps the samples of a pixel together: pixel 0 is 1, 2, 3 as red, green, blue and
    // is stored reversed as 3, 2, 1.
    ASSERT_TRUE(together.Init(2, 6, 1, 8, 3, 0));
    std::copy(std::begin(values), std::end(values), together.Pixels().begin());
    ASSERT_EQ(together.SaveBmp(dir / "together.bmp"), 1);
    file = ReadBytes(dir / "together.bmp");
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.end()),
              (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 0, 0}));
}

TEST(SaveBmp, GreyPalettes) {
    testsupport::TempDir dir;
    for (const int bits : {4, 8}) {
        CImage image;
        ASSERT_TRUE(image.InitForBitmap(3, 1, bits));
        const auto path = dir / ("grey" + std::to_string(bits) + ".bmp");
        ASSERT_EQ(image.SaveBmp(path), 1);
        const std::vector<uint8_t> file = ReadBytes(path);
        // 4 bits give 16 grey entries in steps of 0x11 and 8 bits give 256 entries in steps of 1,
        // both ending at white. One line of 3 pixels fits in 4 bytes at either depth.
        const uint32_t entries = 1u << bits;
        EXPECT_EQ(U32At(file, 10), 54 + 4 * entries);
        EXPECT_EQ(U32At(file, 46), entries);
        EXPECT_EQ(U32At(file, 54 + 4), bits == 4 ? 0x111111u : 0x010101u);
        EXPECT_EQ(U32At(file, 54 + 4 * (entries - 1)), 0xFFFFFFu);
        EXPECT_EQ(file.size(), 54 + 4 * entries + 4);
    }
}

// Init accepts each of these geometries, even zero bits and samples, but SaveBmp must return 0 and
// write nothing.
TEST(SaveBmp, DepthsABitmapCannotHoldAreRefused) {
    testsupport::TempDir dir;
    struct Row {
        const char* name;
        int32_t bits, samples;
    };
    const Row rows[] = {{"12-bit grey", 12, 1},
                        {"16-bit colour", 16, 3},
                        {"two samples", 8, 2},
                        {"empty image", 0, 0}};
    for (const Row& row : rows) {
        CImage image;
        ASSERT_TRUE(image.Init(4, 8, 2, row.bits, row.samples, 0)) << row.name;
        EXPECT_EQ(image.SaveBmp(dir / "x.bmp"), 0) << row.name;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << row.name;
    }
}

TEST(SaveBmp, QtReadsTheSamePixels) {
    testsupport::TempDir dir;
    CImage colour;
    // Width 7 with 9 bytes per line in separate planes puts red at 0, green at 9 and blue at 18 of
    // each line.
    ASSERT_TRUE(colour.Init(7, 9, 3, 8, 3, 1));
    for (size_t i = 0; i < colour.Pixels().size(); ++i) {
        colour.Pixels()[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    ASSERT_EQ(colour.SaveBmp(dir / "colour.bmp"), 1);
    const QImage read = ReadWithQt(dir / "colour.bmp");
    ASSERT_EQ(read.size(), QSize(7, 3));
    for (int y = 0; y < 3; ++y) {
        const uint8_t* line = colour.LinePointer(y, 0);
        for (int x = 0; x < 7; ++x) {
            ASSERT_EQ(read.pixelColor(x, y), QColor(line[x], line[9 + x], line[18 + x]))
                << x << "," << y;
        }
    }

    CImage bw;
    ASSERT_TRUE(bw.Init(11, 2, 2, 1, 1, 1));
    bw.SetMinIsWhite(true);
    *bw.LinePointer(1, 0) = 0xA5;
    *bw.LinePointer(1, 1) = 0x20;
    ASSERT_EQ(bw.SaveBmp(dir / "bw.bmp"), 1);
    const QImage readBw = ReadWithQt(dir / "bw.bmp");
    ASSERT_EQ(readBw.size(), QSize(11, 2));
    for (int x = 0; x < 11; ++x) {
        const uint8_t* line = bw.LinePointer(1, 0);
        const bool set = (line[x / 8] >> (7 - x % 8)) & 1;
        EXPECT_EQ(readBw.pixelColor(x, 1), set ? QColor(0, 0, 0) : QColor(255, 255, 255)) << x;
        EXPECT_EQ(readBw.pixelColor(x, 0), QColor(255, 255, 255)) << x;
    }
}
