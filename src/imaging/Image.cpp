/*
 * Implements the image object. Init and its variants allocate zeroed pixel memory and fill in the
 * description record through Describe; Free, Reshape and TruncateLines change or drop that memory
 * and keep the record's pixel pointer and memory size in step with it. Each line access goes
 * through LineStride and the const Line, which checks the line against both the line count and the
 * bytes held. LinePointer, GetLine, GetColumn, Paste and Equal build on Line. Paste and Equal walk
 * each plane of a line separately when planes are separate, and copy one-bit pixels through the
 * local bit helpers.
 */
#include "imaging/Image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// Byte counts are capped at the largest int32 because the record's memorySize field is 32-bit; the
// int64 arithmetic below is checked against this before any narrowing cast.
constexpr int64_t kMaxBytes = std::numeric_limits<int32_t>::max();

// Bit 0 is the most significant bit of byte 0: bit 10 reads byte 1, shifted right by 7 - 2 = 5.
bool GetBit(const uint8_t* row, int64_t bit) {
    return (row[bit >> 3] >> (7 - (bit & 7))) & 1;
}

void SetBit(uint8_t* row, int64_t bit, bool value) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit & 7));
    row[bit >> 3] = value ? (row[bit >> 3] | mask) : (row[bit >> 3] & ~mask);
}

// Copies count one-bit pixels, the first bit of each byte being the leftmost pixel.
void CopyBits(uint8_t* dst, int64_t dstBit, const uint8_t* src, int64_t srcBit, int64_t count) {
    // Whole bytes move at once only when both starts are byte-aligned: a count of 13 moves one
    // byte and sends the last 5 bits through the loop. Otherwise every bit is copied singly.
    if ((dstBit & 7) == 0 && (srcBit & 7) == 0) {
        const int64_t whole = count >> 3;
        std::memmove(dst + (dstBit >> 3), src + (srcBit >> 3), static_cast<size_t>(whole));
        dstBit += whole << 3;
        srcBit += whole << 3;
        count &= 7;
    }
    for (int64_t i = 0; i < count; ++i) {
        SetBit(dst, dstBit + i, GetBit(src, srcBit + i));
    }
}

} // namespace

int CImage::Init(int32_t newWidth, int32_t newBytesPerLine, int32_t newLines,
                 int32_t newBitsPerSample, int32_t newSamplesPerPixel, int32_t newPlaneLayout) {
    // Freed first, so every refusal below leaves the image empty rather than holding its old
    // pixels.
    Free();
    if (newWidth < 0 || newBytesPerLine < 0 || newLines < 0 || newBitsPerSample < 0 ||
        newSamplesPerPixel < 0 ||
        (newPlaneLayout != kPlanesTogether && newPlaneLayout != kPlanesSeparate)) {
        return 0;
    }
    const int64_t stride = newPlaneLayout == kPlanesTogether
                               ? int64_t{newBytesPerLine}
                               : int64_t{newSamplesPerPixel} * newBytesPerLine;
    // Both factors are at most the int32 maximum, so the int64 product cannot overflow before it
    // is compared with kMaxBytes.
    const int64_t size = stride * newLines;
    if (stride > kMaxBytes || size > kMaxBytes) {
        return 0;
    }
    // A zero size allocates nothing and leaves memory_ null; the image is still described and Init
    // returns 1.
    if (size != 0) {
        memory_.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1)));
        if (!memory_) {
            return 0;
        }
    }
    memorySize_ = static_cast<size_t>(size);
    Describe(newWidth, newBytesPerLine, newLines, newBitsPerSample, newSamplesPerPixel,
             newPlaneLayout, size);
    return 1;
}

void CImage::Describe(int32_t newWidth, int32_t newBytesPerLine, int32_t newLines,
                      int32_t newBitsPerSample, int32_t newSamplesPerPixel,
                      int32_t newPlaneLayout, int64_t size) {
    width = newWidth;
    lines = newLines;
    bytesPerLine = newBytesPerLine;
    bitsPerSample = newBitsPerSample;
    samplesPerPixel = newSamplesPerPixel;
    planeLayout = newPlaneLayout;
    // Callers pass a size no greater than kMaxBytes, so the narrowing cast keeps the value.
    memorySize = static_cast<int32_t>(size);
    pixels = memory_.get();
}

int CImage::InitForBitmap(int32_t newWidth, int32_t newLines, int32_t bitsPerPixel) {
    if (newWidth < 0 || bitsPerPixel <= 0) {
        Free();
        return 0;
    }
    // Rounds the line's bits up to a multiple of 32 and converts them to bytes: width 10 at 1 bit
    // gives 41 & ~31 = 32 bits, so 4 bytes.
    const int64_t padded = ((int64_t{newWidth} * bitsPerPixel + 31) & ~int64_t{31}) / 8;
    if (padded > kMaxBytes) {
        Free();
        return 0;
    }
    // Only 24 bits is split into three 8-bit planes; any other depth becomes one sample of that
    // many bits.
    const bool colour = bitsPerPixel == 24;
    return Init(newWidth, static_cast<int32_t>(padded), newLines, colour ? 8 : bitsPerPixel,
                colour ? 3 : 1, kPlanesSeparate);
}

int CImage::InitLike(const CImage& other) {
    // The early return on self matters because Init frees this image first, which would wipe the
    // description being copied.
    if (&other == this) {
        return 1;
    }
    if (!Init(other.width, other.bytesPerLine, other.lines, other.bitsPerSample,
              other.samplesPerPixel, other.planeLayout)) {
        return 0;
    }
    // Init has just reset the flag and resolutions, so they are copied after it.
    minIsWhite_ = other.minIsWhite_;
    xResolution = other.xResolution;
    yResolution = other.yResolution;
    return 1;
}

int CImage::CopyFrom(const CImage& other) {
    if (&other == this) {
        return 1;
    }
    if (!InitLike(other)) {
        return 0;
    }
    // InitLike gave both images the same byte count, so memorySize_ bytes are in range on both
    // sides; a zero size skips memcpy entirely.
    if (memorySize_ != 0) {
        std::memcpy(memory_.get(), other.memory_.get(), memorySize_);
    }
    return 1;
}

void CImage::Free() {
    memory_.reset();
    memorySize_ = 0;
    // Resets the whole record to its defaults: pixels becomes null, memorySize 0 and planeLayout
    // planes-separate.
    static_cast<tagZYRIMAGEINFO2&>(*this) = tagZYRIMAGEINFO2{};
}

void CImage::FreeMemory::operator()(uint8_t* memory) const {
    std::free(memory);
}

int CImage::Reshape(int32_t newWidth, int32_t newBytesPerLine, int32_t newBitsPerSample,
                    int32_t newSamplesPerPixel, int32_t newPlaneLayout) {
    if (newWidth < 0 || newBytesPerLine < 0 || newBitsPerSample < 0 || newSamplesPerPixel < 0 ||
        (newPlaneLayout != kPlanesTogether && newPlaneLayout != kPlanesSeparate)) {
        return 0;
    }
    const int64_t stride = newPlaneLayout == kPlanesTogether
                               ? int64_t{newBytesPerLine}
                               : int64_t{newSamplesPerPixel} * newBytesPerLine;
    // The memory must already exist and hold at least one line of the new stride; a zero stride is
    // refused, which keeps the division below defined.
    if (stride <= 0 || stride > kMaxBytes || !memory_ ||
        memorySize_ < static_cast<size_t>(stride)) {
        return 0;
    }
    // Whole lines only: 1000 bytes held at a stride of 96 give 10 lines and a described size of
    // 960, while memorySize_ keeps the full 1000.
    const int64_t newLines = static_cast<int64_t>(memorySize_) / stride;
    const int64_t size = stride * newLines;
    // Clears the record, resolutions included, before Describe refills the geometry; the pixel
    // bytes are left as they were.
    static_cast<tagZYRIMAGEINFO2&>(*this) = tagZYRIMAGEINFO2{};
    minIsWhite_ = false;
    Describe(newWidth, newBytesPerLine, static_cast<int32_t>(newLines), newBitsPerSample,
             newSamplesPerPixel, newPlaneLayout, size);
    return 1;
}

int CImage::TruncateLines(int32_t keptLines) {
    const int64_t stride = LineStride();
    // A negative stride means an unknown layout. Keeping all lines is allowed and only rewrites
    // the sizes.
    if (keptLines < 0 || keptLines > lines || stride < 0) {
        return 0;
    }
    const auto size = static_cast<size_t>(stride * keptLines);
    if (size == 0) {
        memory_.reset();
    } else if (size < memorySize_) {
        // Shrinking in place never fails in practice; keep the larger block if it does.
        if (auto* smaller = static_cast<uint8_t*>(std::realloc(memory_.get(), size))) {
            // realloc has already freed or reused the old block, so memory_ lets go of it without
            // freeing before adopting the new pointer.
            memory_.release();
            memory_.reset(smaller);
        }
    }
    // The sizes and pixel pointer are updated even when realloc kept the old block, so the image
    // describes only the kept lines either way.
    memorySize_ = size;
    lines = keptLines;
    memorySize = static_cast<int32_t>(size);
    pixels = memory_.get();
    return 1;
}

int CImage::SetResolution(int32_t x, int32_t y) {
    xResolution = x;
    yResolution = y == -1 ? x : y;
    return 1;
}

int32_t CImage::LineStride() const {
    switch (planeLayout) {
    case kPlanesTogether:
        return bytesPerLine;
    case kPlanesSeparate:
        // Separate planes lie back to back within a line, so 3 samples of 32 bytes make a 96-byte
        // stride.
        return samplesPerPixel * bytesPerLine;
    default:
        return -1;
    }
}

std::span<const uint8_t> CImage::Line(int32_t line) const {
    const int64_t stride = LineStride();
    if (line < 0 || line >= lines || stride <= 0) {
        return {};
    }
    const int64_t start = int64_t{line} * stride;
    // Also checked against the bytes actually held, so a line the geometry claims but the memory
    // lacks comes back empty.
    if (start + stride > static_cast<int64_t>(memorySize_)) {
        return {};
    }
    return Pixels().subspan(static_cast<size_t>(start), static_cast<size_t>(stride));
}

std::span<uint8_t> CImage::Line(int32_t line) {
    // Delegates to the const version and casts the constness back off, which holds because this
    // object is non-const.
    const std::span<const uint8_t> row = std::as_const(*this).Line(line);
    return {const_cast<uint8_t*>(row.data()), row.size()};
}

const uint8_t* CImage::LinePointer(int32_t line, int32_t offset) const {
    const std::span<const uint8_t> row = Line(line);
    // The offset is checked against the whole line stride, so it may reach into later planes of a
    // planes-separate line.
    if (offset < 0 || static_cast<size_t>(offset) >= row.size()) {
        return nullptr;
    }
    return row.data() + offset;
}

uint8_t* CImage::LinePointer(int32_t line, int32_t offset) {
    return const_cast<uint8_t*>(std::as_const(*this).LinePointer(line, offset));
}

int CImage::GetLine(int32_t line, std::vector<uint8_t>& destination) const {
    const std::span<const uint8_t> row = Line(line);
    if (row.empty()) {
        return 0;
    }
    destination.assign(row.begin(), row.end());
    return 1;
}

int CImage::GetColumn(int32_t x, std::vector<uint8_t>& destination) const {
    // x must also lie inside bytesPerLine so that the byte read belongs to the first plane's line.
    if (bitsPerSample != 8 || samplesPerPixel != 1 || x < 0 || x >= width || x >= bytesPerLine) {
        return 0;
    }
    destination.resize(static_cast<size_t>(lines));
    for (int32_t line = 0; line < lines; ++line) {
        const uint8_t* at = LinePointer(line, x);
        if (at == nullptr) {
            return 0;
        }
        destination[static_cast<size_t>(line)] = *at;
    }
    return 1;
}

int64_t CImage::UsedBitsPerPlane() const {
    const int64_t bits = planeLayout == kPlanesSeparate
                             ? int64_t{width} * bitsPerSample
                             : int64_t{width} * bitsPerSample * samplesPerPixel;
    // Capped at the line's bits: width 10 at 1 bit gives 10 when bytesPerLine is 4, while a width
    // of 40 is cut to 32.
    return std::min(bits, int64_t{bytesPerLine} * 8);
}

void CImage::Paste(int32_t x, int32_t y, const CImage& source) {
    // Pasting an image onto itself goes through a full copy, so source rows are not overwritten
    // while they are read.
    if (&source == this) {
        CImage copy;
        if (copy.CopyFrom(source)) {
            Paste(x, y, copy);
        }
        return;
    }
    const int32_t bitsPerPixel = bitsPerSample * samplesPerPixel;
    if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24) {
        return;
    }
    if (source.bitsPerSample != bitsPerSample || source.samplesPerPixel != samplesPerPixel ||
        source.planeLayout != planeLayout) {
        return;
    }
    const bool separate = planeLayout == kPlanesSeparate;
    const int32_t planes = separate ? samplesPerPixel : 1;
    const int64_t pixelBits = separate ? bitsPerSample : bitsPerPixel;
    // Pixels each plane's line really holds, in the target and in the source.
    const int64_t targetWidth = std::min<int64_t>(width, int64_t{bytesPerLine} * 8 / pixelBits);
    const int64_t sourceWidth =
        std::min<int64_t>(source.width, int64_t{source.bytesPerLine} * 8 / pixelBits);

    const int64_t x0 = std::max<int64_t>(x, 0);
    // Clipping example: x = -3, source width 10 and target width 100 give x0 = 0 and x1 = 7, so 7
    // pixels are copied starting at source pixel 3.
    const int64_t x1 = std::min<int64_t>(int64_t{x} + sourceWidth, targetWidth);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + source.lines, lines);
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    const int64_t count = x1 - x0;
    for (int64_t line = y0; line < y1; ++line) {
        const std::span<uint8_t> to = Line(static_cast<int32_t>(line));
        // line - y is never negative because line starts at y0, which is at least y.
        const std::span<const uint8_t> from = source.Line(static_cast<int32_t>(line - y));
        if (to.empty() || from.empty()) {
            continue;
        }
        for (int32_t plane = 0; plane < planes; ++plane) {
            // Target and source may differ in bytesPerLine, so each plane's start is computed from
            // its own image.
            uint8_t* dst = to.data() + int64_t{plane} * bytesPerLine;
            const uint8_t* src = from.data() + int64_t{plane} * source.bytesPerLine;
            if (pixelBits == 1) {
                CopyBits(dst, x0, src, x0 - x, count);
            } else {
                // Depths of 8 and 24 bits reach here with whole-byte pixels: one byte per sample
                // with separate planes, three bytes per pixel with planes together.
                const int64_t bytes = pixelBits / 8;
                std::memcpy(dst + x0 * bytes, src + (x0 - x) * bytes,
                            static_cast<size_t>(count * bytes));
            }
        }
    }
}

bool CImage::Equal(const CImage& a, const CImage& b) {
    if (a.width != b.width || a.lines != b.lines || a.bitsPerSample != b.bitsPerSample ||
        a.samplesPerPixel != b.samplesPerPixel || a.planeLayout != b.planeLayout) {
        return false;
    }
    // Checked separately because equal widths can still give different used bits when one image's
    // lines are narrower.
    const int64_t bits = a.UsedBitsPerPlane();
    if (bits != b.UsedBitsPerPlane()) {
        return false;
    }
    if (bits <= 0) {
        return true;
    }
    const int32_t planes = a.planeLayout == kPlanesSeparate ? a.samplesPerPixel : 1;
    const size_t whole = static_cast<size_t>(bits / 8);
    const int rest = static_cast<int>(bits % 8);
    // For 10 used bits, whole is 1, rest 2 and the mask 0xC0, so only the two leftmost bits of
    // byte 1 are compared, matching GetBit's bit order; with rest 0 the mask is not used.
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    for (int32_t line = 0; line < a.lines; ++line) {
        const std::span<const uint8_t> rowA = a.Line(line);
        const std::span<const uint8_t> rowB = b.Line(line);
        if (rowA.empty() || rowB.empty()) {
            return false;
        }
        for (int32_t plane = 0; plane < planes; ++plane) {
            const uint8_t* pa = rowA.data() + int64_t{plane} * a.bytesPerLine;
            const uint8_t* pb = rowB.data() + int64_t{plane} * b.bytesPerLine;
            if (std::memcmp(pa, pb, whole) != 0) {
                return false;
            }
            if (rest != 0 && ((pa[whole] ^ pb[whole]) & mask) != 0) {
                return false;
            }
        }
    }
    return true;
}
