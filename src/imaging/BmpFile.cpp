/*
 * Writes uncompressed Windows BMP files. MakeBmpHeaders fills the file and info headers from a set
 * of fields. WriteBmpFile writes raw 1-, 8- or 24-bit rows from a caller's buffer and returns 0 or
 * -1. CImage::SaveBmp writes an image's own lines and returns 1 or 0. Both writers compute row
 * padding, palette size and file size in 64 bits, refuse files whose size would not fit the 32-bit
 * size field, and write rows bottom-up. Each reports success only if the AtomicFile commit
 * succeeds.
 */
#include "imaging/BmpFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/AtomicFile.h"
#include "imaging/Image.h"
#include "imaging/LittleEndian.h"
#include "imaging/SourceLines.h"

namespace {

// The BMP size fields are 32 bits wide, so no file may be larger than this.
constexpr uint64_t kMaxFileSize = std::numeric_limits<uint32_t>::max();

// A palette of grey levels: entry i = i x (255 / (count - 1)) in blue, green and red.
std::vector<uint8_t> GreyPalette(uint32_t count, bool reversed) {
    // Four bytes per entry; the fourth byte of each entry stays 0.
    std::vector<uint8_t> palette(size_t{count} * 4);
    // Example: count 2 gives step 255 and levels 0, 255; count 16 gives step 17; count 256 gives
    // step 1. A count of 1 gives one black entry.
    const uint32_t step = count > 1 ? 255 / (count - 1) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Reversed, a 2-entry palette is white then black.
        const uint32_t index = reversed ? count - 1 - i : i;
        const auto level = static_cast<uint8_t>(index * step);
        palette[size_t{i} * 4 + 0] = level;
        palette[size_t{i} * 4 + 1] = level;
        palette[size_t{i} * 4 + 2] = level;
    }
    return palette;
}

} // namespace

// File header: "BM", file size and pixel data offset. Info header at offset 14: size 40, width, a
// positive height (rows stored bottom-up), one plane and bits per pixel. The compression field at
// 30 stays 0 for uncompressed data, then come image size, resolution on both axes and colour
// counts.
std::array<uint8_t, kBmpHeadersSize> MakeBmpHeaders(const BmpHeaderFields& fields) {
    std::array<uint8_t, kBmpHeadersSize> header{};
    uint8_t* h = header.data();
    h[0] = 'B';
    h[1] = 'M';
    PutU32LE(h + 2, fields.fileSize);
    PutU32LE(h + 10, fields.dataOffset);
    PutU32LE(h + 14, 40);
    PutU32LE(h + 18, static_cast<uint32_t>(fields.width));
    PutU32LE(h + 22, static_cast<uint32_t>(fields.height));
    PutU16LE(h + 26, 1);
    PutU16LE(h + 28, fields.bitsPerPixel);
    PutU32LE(h + 34, fields.imageSize);
    PutU32LE(h + 38, static_cast<uint32_t>(fields.pixelsPerMetre));
    PutU32LE(h + 42, static_cast<uint32_t>(fields.pixelsPerMetre));
    PutU32LE(h + 46, fields.coloursUsed);
    PutU32LE(h + 50, fields.importantColours);
    return header;
}

int WriteBmpFile(const std::filesystem::path& path, std::span<const uint8_t> pixels, int32_t width,
                 int32_t lines, int32_t resolution, int32_t bitsPerPixel, size_t stride) {
    // Negative sizes and any depth other than 1, 8 or 24 return -1 before a file is opened.
    if (width < 0 || lines < 0) {
        return -1;
    }
    const uint64_t w = static_cast<uint64_t>(width);
    uint64_t rowBytes = 0;
    uint32_t colours = 0;
    switch (bitsPerPixel) {
    case 1:
        // One bit per pixel: width 10 needs 2 bytes, padded below to 4.
        rowBytes = (w + 7) / 8;
        colours = 2;
        break;
    case 8:
        rowBytes = w;
        colours = 256;
        break;
    case 24:
        rowBytes = 3 * w;
        break;
    default:
        return -1;
    }
    // BMP rows are padded to a multiple of 4 bytes; for example, 24-bit width 5 gives 15 bytes,
    // padded to 16.
    const uint64_t padded = (rowBytes + 3) / 4 * 4;
    const uint64_t dataOffset = kBmpHeadersSize + uint64_t{colours} * 4;
    const uint64_t fileSize = dataOffset + padded * static_cast<uint64_t>(lines);
    if (fileSize > kMaxFileSize) {
        return -1;
    }
    // Checks that the buffer holds lines rows of rowBytes at the given stride before any row is
    // read.
    if (!SourceHolds(pixels.size(), static_cast<uint64_t>(lines), stride, rowBytes)) {
        return -1;
    }

    try {
        std::vector<uint8_t> line(padded);
        platform::AtomicFile file(path);
        BmpHeaderFields fields;
        fields.fileSize = static_cast<uint32_t>(fileSize);
        fields.dataOffset = static_cast<uint32_t>(dataOffset);
        fields.width = width;
        fields.height = lines;
        fields.bitsPerPixel = static_cast<uint16_t>(bitsPerPixel);
        // Dots per inch to pixels per metre; for example, 300 dpi gives 3,000,000 / 254 = 11811.
        fields.pixelsPerMetre = static_cast<int32_t>(int64_t{resolution} * 10000 / 254);
        fields.coloursUsed = colours;
        file.Write(MakeBmpHeaders(fields));
        if (colours != 0) {
            // Black then white for one bit, 256 grey levels for eight.
            file.Write(GreyPalette(colours, false));
        }
        // The last source row is written first, because BMP stores rows bottom-up.
        for (int32_t n = lines - 1; n >= 0; --n) {
            const uint8_t* source = pixels.data() + static_cast<size_t>(n) * stride;
            if (bitsPerPixel == 1) {
                // The file's bit 0 is black, the source's bit 1.
                for (size_t i = 0; i < rowBytes; ++i) {
                    line[i] = static_cast<uint8_t>(~source[i]);
                }
            } else {
                // Padding bytes beyond rowBytes are never written and stay 0 from the vector's
                // initial zeroing.
                std::memcpy(line.data(), source, rowBytes);
            }
            file.Write(line);
        }
        // 0 only if the commit succeeds; any failure, including out-of-memory, returns -1.
        return file.Commit() ? 0 : -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int CImage::SaveBmp(const std::filesystem::path& path) const {
    // Computed in 64 bits so a large sample count times sample size does not overflow.
    const int64_t bitsPerPixel = int64_t{samplesPerPixel} * bitsPerSample;
    // Accepted formats are one sample of 1, 4, 8 or 16 bits, or three 8-bit samples; any other
    // format returns 0 and writes nothing.
    const bool oneSample = samplesPerPixel == 1 && (bitsPerPixel == 1 || bitsPerPixel == 4 ||
                                                    bitsPerPixel == 8 || bitsPerPixel == 16);
    const bool colour = samplesPerPixel == 3 && bitsPerSample == 8;
    if (!oneSample && !colour) {
        return 0;
    }
    const uint64_t padded =
        ((static_cast<uint64_t>(width) * bitsPerPixel + 31) & ~uint64_t{31}) / 8;
    const uint64_t imageSize = padded * static_cast<uint64_t>(lines);
    // Depths of 8 bits or less get 2, 16 or 256 palette entries; 16- and 24-bit images get none.
    const uint32_t entries = bitsPerPixel <= 8 ? uint32_t{1} << bitsPerPixel : 0;
    const uint64_t dataOffset = kBmpHeadersSize + uint64_t{entries} * 4;
    if (dataOffset + imageSize > kMaxFileSize) {
        return 0;
    }

    try {
        std::vector<uint8_t> line(padded);
        platform::AtomicFile file(path);
        BmpHeaderFields fields;
        fields.fileSize = static_cast<uint32_t>(dataOffset + imageSize);
        fields.dataOffset = static_cast<uint32_t>(dataOffset);
        fields.width = width;
        fields.height = lines;
        fields.bitsPerPixel = static_cast<uint16_t>(bitsPerPixel);
        fields.imageSize = static_cast<uint32_t>(imageSize);
        fields.coloursUsed = entries;
        fields.importantColours = entries;
        file.Write(MakeBmpHeaders(fields));
        if (entries != 0) {
            // When minIsWhite_ is set, a two-entry palette is reversed so that 0 is white.
            file.Write(GreyPalette(entries, entries == 2 && minIsWhite_));
        }
        const size_t bpl = static_cast<size_t>(bytesPerLine);
        for (int32_t n = lines - 1; n >= 0; --n) {
            const std::span<const uint8_t> row = Line(n);
            if (row.empty()) {
                // A line the image cannot supply is written as zeros.
                std::fill(line.begin(), line.end(), uint8_t{0});
            } else if (colour && planeLayout == kPlanesSeparate) {
                const size_t count = std::min<size_t>(static_cast<size_t>(width), bpl);
                const uint8_t* red = row.data();
                const uint8_t* green = red + bpl;
                const uint8_t* blue = green + bpl;
                for (size_t i = 0; i < count; ++i) {
                    line[3 * i + 0] = blue[i];
                    line[3 * i + 1] = green[i];
                    line[3 * i + 2] = red[i];
                }
            } else if (colour) {
                // Interleaved samples are read as red, green, blue and swapped to blue, green,
                // red; the count is capped so no more than bpl bytes are read.
                const size_t count = std::min<size_t>(static_cast<size_t>(width), bpl / 3);
                for (size_t i = 0; i < count; ++i) {
                    line[3 * i + 0] = row[3 * i + 2];
                    line[3 * i + 1] = row[3 * i + 1];
                    line[3 * i + 2] = row[3 * i + 0];
                }
            } else {
                // Bytes the pixels actually use, rounded up; for example, width 10 at 4 bits gives
                // 5. The copy never reads past bpl.
                const size_t used = static_cast<size_t>(
                    (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerSample) + 7) / 8);
                std::memcpy(line.data(), row.data(), std::min(used, bpl));
            }
            file.Write(line);
        }
        // This writer returns 1 on success and 0 on any failure, the opposite convention to
        // WriteBmpFile.
        return file.Commit() ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
