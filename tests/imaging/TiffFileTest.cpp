/*
 * Tests WriteTiffFile, which writes a 256-byte little-endian TIFF header followed by one
 * uncompressed strip. The source is 16-bit little-endian samples with an optional per-line stride.
 * 8- and 24-bit output stores each sample shifted right by 4 and truncated to a byte, while 16-
 * and 48-bit output copies the samples unchanged. The tests check the header byte for byte and
 * that no state carries from one call to the next. They also check that libtiff reads back the
 * same pixels, that multi-block pages land whole and in order, and that refused input leaves no
 * file.
 */
#include "imaging/TiffFile.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

#include <tiffio.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ImageFileHelpers.h"
#include "support/TempDir.h"

namespace {

// Little-endian 16-bit samples, each value distinct enough to show shifts and order.
std::vector<uint8_t> Samples(size_t count) {
    std::vector<uint8_t> bytes(2 * count);
    for (size_t i = 0; i < count; ++i) {
        // Each value is i * 331 + 17 truncated to 16 bits, so neighbouring samples differ in both
        // bytes.
        const uint16_t value = static_cast<uint16_t>(i * 331 + 17);
        bytes[2 * i] = static_cast<uint8_t>(value);
        bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    return bytes;
}

// One 12-byte TIFF directory entry: tag, field type, count, and the value or offset field.
struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};

// Compares one entry at the given offset field by field, naming the tag so a failure shows which
// entry differs.
void ExpectEntry(const std::vector<uint8_t>& file, size_t offset, const Entry& entry,
                 const std::string& what) {
    EXPECT_EQ(U16At(file, offset), entry.tag) << what << " at " << offset;
    EXPECT_EQ(U16At(file, offset + 2), entry.type) << what << " tag " << entry.tag;
    EXPECT_EQ(U32At(file, offset + 4), entry.count) << what << " tag " << entry.tag;
    EXPECT_EQ(U32At(file, offset + 8), entry.value) << what << " tag " << entry.tag;
}

} // namespace

TEST(WriteTiffFile, HeaderTemplateByteForByte) {
    struct Row {
        int32_t bits;
        uint32_t samples, bitsPerSample, photometric, lineBytes;
    };
    // Each row gives output bits, samples per pixel, bits per sample, the photometric value and
    // output bytes per line for width 7. The 8- and 24-bit rows halve the 16-bit source, hence 7
    // and 21 bytes.
    const Row rows[] = {{8, 1, 8, 1, 7}, {16, 1, 16, 1, 14}, {24, 3, 8, 2, 21}, {48, 3, 16, 2, 42}};
    testsupport::TempDir dir;
    for (const Row& row : rows) {
        const std::string what = std::to_string(row.bits) + " bits";
        const int32_t width = 7, lines = 3;
        // 63 samples (126 bytes) are exactly enough for the widest case, 48 bits: a stride of 2 *
        // 3 * 7 over 3 lines.
        const std::vector<uint8_t> source = Samples(3 * 7 * 3);
        const auto path = dir / (what + ".tif");
        ASSERT_EQ(
            WriteTiffFile(path, source, width, lines, 2 * row.samples * width, 0x12345, row.bits),
            0)
            << what;
        const std::vector<uint8_t> file = ReadBytes(path);
        ASSERT_EQ(file.size(), 256 + row.lineBytes * lines) << what;

        // Every header byte the test accounts for is marked here; the loop at the end requires all
        // other bytes to be zero.
        std::array<bool, 256> known{};
        const auto mark = [&](size_t from, size_t count) {
            for (size_t i = from; i < from + count; ++i) {
                known[i] = true;
            }
        };
        // The header is 'II' byte order, magic 42, first directory at offset 8, and 12 entries.
        EXPECT_EQ(file[0], 'I');
        EXPECT_EQ(file[1], 'I');
        EXPECT_EQ(U16At(file, 2), 42u);
        EXPECT_EQ(U32At(file, 4), 8u);
        EXPECT_EQ(U16At(file, 8), 12u);
        mark(0, 10);
        // With three samples, BitsPerSample has count 3 and points to the values at 224; with one
        // sample it holds the value directly. StripOffsets is 256, and StripByteCounts is the
        // strip size. The resolution entries point to rationals at 160 and 168, and ResolutionUnit
        // 2 means inches.
        const Entry entries[] = {
            {254, 4, 1, 0},
            {256, 4, 1, 7},
            {257, 4, 1, 3},
            {258, 3, row.samples, row.samples == 1 ? row.bitsPerSample : 224},
            {259, 3, 1, 1},
            {262, 3, 1, row.photometric},
            {273, 4, 1, 256},
            {277, 3, 1, row.samples},
            {279, 4, 1, row.lineBytes * lines},
            {282, 5, 1, 160},
            {283, 5, 1, 168},
            {296, 3, 1, 2},
        };
        for (size_t i = 0; i < std::size(entries); ++i) {
            // The entries follow the 10 bytes of header and entry count at 12 bytes each, so they
            // end at 154.
            ExpectEntry(file, 10 + 12 * i, entries[i], what);
        }
        mark(10, 12 * 12);
        // Resolution: only the low 16 bits of the number, over 1.
        EXPECT_EQ(U32At(file, 160), 0x2345u) << what;
        EXPECT_EQ(U32At(file, 164), 1u) << what;
        EXPECT_EQ(U32At(file, 168), 0x2345u) << what;
        EXPECT_EQ(U32At(file, 172), 1u) << what;
        mark(160, 16);
        if (row.samples == 3) {
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(U16At(file, 224 + 2 * i), row.bitsPerSample) << what;
            }
            mark(224, 6);
        }
        for (size_t i = 0; i < 256; ++i) {
            if (!known[i]) {
                EXPECT_EQ(file[i], 0) << what << ", byte " << i;
            }
        }
    }
}

TEST(WriteTiffFile, SixteenBitGrey100By10) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> source = Samples(1000);
    // The 200-byte stride equals 100 samples of 2 bytes, so the lines have no padding and the file
    // is 256 + 2000 bytes.
    ASSERT_EQ(WriteTiffFile(dir / "g16.tif", source, 100, 10, 200, 300, 16), 0);
    const std::vector<uint8_t> file = ReadBytes(dir / "g16.tif");
    ASSERT_EQ(file.size(), 2256u);
    // Entries 1, 2 and 8 are width, length and strip byte count, and +8 skips to the value field.
    EXPECT_EQ(U32At(file, 10 + 12 * 1 + 8), 100u);
    EXPECT_EQ(U32At(file, 10 + 12 * 2 + 8), 10u);
    EXPECT_EQ(U32At(file, 10 + 12 * 8 + 8), 2000u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 256, file.end()), source);
}

TEST(WriteTiffFile, EachFileStartsFromTheUnchangedTemplate) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> source = Samples(60);
    ASSERT_EQ(WriteTiffFile(dir / "a.tif", source, 10, 2, 20, 300, 8), 0);
    // The 24-bit call in the middle rewrites BitsPerSample and fills in the values at 224. The
    // 8-bit file written after it must still equal the first one.
    ASSERT_EQ(WriteTiffFile(dir / "b.tif", source, 10, 2, 60, 300, 24), 0);
    ASSERT_EQ(WriteTiffFile(dir / "c.tif", source, 10, 2, 20, 300, 8), 0);
    const std::vector<uint8_t> b = ReadBytes(dir / "b.tif");
    // Offset 46 is entry 3 (10 + 12 * 3), BitsPerSample, with count 3 and offset 224.
    EXPECT_EQ(U32At(b, 46 + 4), 3u);
    EXPECT_EQ(U32At(b, 46 + 8), 224u);
    EXPECT_EQ(U16At(b, 224), 8u);
    EXPECT_EQ(U16At(b, 228), 8u);
    const std::vector<uint8_t> a = ReadBytes(dir / "a.tif");
    const std::vector<uint8_t> c = ReadBytes(dir / "c.tif");
    EXPECT_EQ(a, c);
    // The 8-bit file has zero where the 24-bit one stored its per-sample bits.
    EXPECT_EQ(U16At(c, 224), 0u);
}

TEST(WriteTiffFile, LibtiffReadsTheSamePixels) {
    struct Row {
        int32_t bits;
        int samples;
        bool shifted;
    };
    const Row rows[] = {{8, 1, true}, {16, 1, false}, {24, 3, true}, {48, 3, false}};
    testsupport::TempDir dir;
    // Passing null turns off libtiff's warning handler for this test.
    TIFFSetWarningHandler(nullptr);
    for (const Row& row : rows) {
        const std::string what = std::to_string(row.bits) + " bits";
        // Lines longer than the wide conversion steps and not a multiple of them, so each
        // line also ends in the narrow steps.
        const int32_t width = 77, lines = 5;
        const size_t stride = 2 * row.samples * width + 6; // source lines carry padding
        const std::vector<uint8_t> source = Samples(stride * lines / 2);
        const auto path = dir / (what + ".tif");
        ASSERT_EQ(WriteTiffFile(path, source, width, lines, stride, 600, row.bits), 0) << what;

        std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
        ASSERT_NE(tif, nullptr) << what;
        uint32_t w = 0, h = 0;
        uint16_t bps = 0, spp = 0, photometric = 0;
        float xres = 0;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xres);
        EXPECT_EQ(w, 77u) << what;
        EXPECT_EQ(h, 5u) << what;
        EXPECT_EQ(bps, row.shifted ? 8 : 16) << what;
        EXPECT_EQ(spp, row.samples) << what;
        EXPECT_EQ(photometric, row.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        EXPECT_EQ(xres, 600.0f) << what;

        // TIFFScanlineSize is the packed output line, without the source's padding.
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif.get())));
        for (int y = 0; y < lines; ++y) {
            ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), static_cast<uint32_t>(y)), 1);
            const uint8_t* src = source.data() + static_cast<size_t>(y) * stride;
            for (int i = 0; i < row.samples * width; ++i) {
                // Rebuilds the source sample from its two little-endian bytes, then expects either
                // its bits 4 to 11 or the whole value.
                const uint16_t sample = static_cast<uint16_t>(src[2 * i] | src[2 * i + 1] << 8);
                if (row.shifted) {
                    ASSERT_EQ(line[static_cast<size_t>(i)], static_cast<uint8_t>(sample >> 4))
                        << what << ", line " << y << ", sample " << i;
                } else {
                    uint16_t read;
                    // libtiff hands back samples in host byte order, and memcpy avoids an
                    // unaligned 16-bit read.
                    std::memcpy(&read, line.data() + 2 * i, 2);
                    ASSERT_EQ(read, sample) << what << ", line " << y << ", sample " << i;
                }
            }
        }
    }
}

TEST(WriteTiffFile, APageOfSeveralBlocksIsWrittenWholeAndInOrder) {
    // Pages of several blocks whose boundaries fall inside lines; from 4 MiB on two threads
    // share the blocks. The 16-bit pages' source lines carry padding, so they are copied line
    // piece by line piece rather than written straight from the source.
    struct Row {
        int32_t bits, lines;
        size_t padding;
    };
    const Row rows[] = {{24, 400, 0}, {24, 801, 0}, {48, 300, 10}, {48, 401, 10}};
    testsupport::TempDir dir;
    for (const Row& row : rows) {
        const std::string what =
            std::to_string(row.bits) + " bits, " + std::to_string(row.lines) + " lines";
        const int32_t width = 2000;
        // Each pixel is three 16-bit samples, 6 bytes, plus the row's padding at the end of each
        // line.
        const size_t stride = size_t{6} * width + row.padding;
        const size_t sourceBytes = stride * size_t(row.lines);
        const std::vector<uint8_t> source = Samples(sourceBytes / 2 + 1);
        // 24-bit output keeps 1 byte per sample and 48-bit output keeps both.
        const size_t lineBytes = row.bits == 24 ? size_t{3} * width : size_t{6} * width;
        const size_t stripBytes = lineBytes * size_t(row.lines);
        const auto path = dir / "page.tif";
        ASSERT_EQ(WriteTiffFile(path, source, width, row.lines, stride, 600, row.bits), 0) << what;
        const std::vector<uint8_t> file = ReadBytes(path);
        ASSERT_EQ(file.size(), kTiffHeaderSize + stripBytes) << what;
        // The header must equal what MakeTiffHeader builds for the same width, lines, strip size,
        // resolution and depth.
        EXPECT_EQ(std::memcmp(file.data(),
                              MakeTiffHeader(width, uint32_t(row.lines), uint32_t(stripBytes), 600,
                                             row.bits)
                                  .data(),
                              kTiffHeaderSize),
                  0)
            << what;
        for (size_t y = 0; y < size_t(row.lines); ++y) {
            const uint8_t* src = source.data() + y * stride;
            const uint8_t* line = file.data() + kTiffHeaderSize + y * lineBytes;
            // A 48-bit line is its source line without the padding, byte for byte.
            if (row.bits == 48) {
                ASSERT_EQ(std::memcmp(line, src, lineBytes), 0) << what << ", line " << y;
                continue;
            }
            for (size_t i = 0; i < lineBytes; ++i) {
                const uint16_t sample = static_cast<uint16_t>(src[2 * i] | src[2 * i + 1] << 8);
                ASSERT_EQ(line[i], static_cast<uint8_t>(sample >> 4))
                    << what << ", line " << y << ", sample " << i;
            }
        }
    }
}

TEST(WriteTiffFile, RefusedInputLeavesNoFile) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> source = Samples(64);
    struct Row {
        const char* name;
        int32_t width, lines, bits;
        size_t stride;
    };
    // Depths of 12, 32 and 1 bits are refused. 'samples too few' needs 16 * 8 + 16 = 144 bytes but
    // gets 128. In 'last line too short', the second 126-byte line starts at 8 and runs past the
    // data. 65535 * 65535 pixels at 6 bytes exceed a 32-bit strip size.
    const Row rows[] = {
        {"12 bits", 4, 2, 12, 8},
        {"32 bits", 4, 2, 32, 8},
        {"1 bit", 4, 2, 1, 8},
        {"samples too few", 8, 9, 8, 16},
        {"last line too short", 21, 2, 24, 8},
        {"strip past 32 bits", 65535, 65535, 48, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(
            WriteTiffFile(dir / "x.tif", source, row.width, row.lines, row.stride, 300, row.bits),
            -1)
            << row.name;
        // A -1 return must leave nothing behind in the directory.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << row.name;
    }
}
