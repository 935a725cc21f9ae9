/*
 * Turns a page handed over row by row into TIFF or BMP bytes on an OutputFile, gathering rows into
 * blocks of about a megabyte so the output gets a few large writes. WritePage knows the line count
 * up front, so it writes the headers first and then every row. StreamedTiff instead writes a
 * zeroed header, takes rows over any number of Add calls, and has Finish flush the last block and
 * write the real header at offset 0 with the final line count. InterleavePlanes merges three
 * planes into RGB triples; on x86-64 it takes an SSSE3 path when the processor has it, chosen once
 * at run time.
 */
#include "tools/m500ctl/PageFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/AtomicFile.h"
#include "imaging/BmpFile.h"
#include "imaging/TiffFile.h"

namespace tools {

namespace {

// Rows are handed to the output in blocks of about this size.
constexpr size_t kBlockBytes = 1 << 20;

// Gathers rows of one size in a buffer holding a whole number of rows, at least one. For example,
// rowBytes 7000 gives 1048576 / 7000 = 149 rows, or 1043000 bytes, and a row over a megabyte gives
// a one-row block. rowBytes must not be zero because it divides; callers return before building
// one when a row has no bytes.
class BlockWriter {
public:
    BlockWriter(platform::OutputFile& file, size_t rowBytes)
        : file_(file), block_(std::max(kBlockBytes / rowBytes, size_t{1}) * rowBytes) {}
    // Room for the next row of `bytes` bytes; the block goes out when it is full.
    std::span<uint8_t> Next(size_t bytes) {
        // The block is written only when the next row would not fit. An empty span means that
        // write failed, and callers take it as failure. Callers always ask for exactly rowBytes,
        // so the room always fits the block.
        if (used_ + bytes > block_.size() && !Flush()) {
            return {};
        }
        const std::span<uint8_t> room(block_.data() + used_, bytes);
        used_ += bytes;
        return room;
    }
    bool Flush() {
        // Nothing pending counts as success. used_ is cleared even after a failed write, so those
        // rows are dropped.
        const bool ok = used_ == 0 || file_.Write({block_.data(), used_});
        used_ = 0;
        return ok;
    }

private:
    platform::OutputFile& file_;
    std::vector<uint8_t> block_;
    size_t used_ = 0;
};

// Scalar interleave from pixel `from` to the end: pixel x goes to out[3x], out[3x+1] and
// out[3x+2]. The SSSE3 path uses it for the last width % 16 pixels; with width 100, 96 go through
// shuffles and 4 come here.
void InterleaveTail(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out,
                    size_t from, size_t width) {
    for (size_t x = from; x < width; ++x) {
        out[3 * x] = red[x];
        out[3 * x + 1] = green[x];
        out[3 * x + 2] = blue[x];
    }
}

#if defined(__x86_64__)
// _mm_shuffle_epi8 gives zero for every mask byte with its high bit set (the -1 entries). ORing
// the three shuffled planes therefore puts their chosen bytes together in one 16-byte piece.
__attribute__((target("ssse3"))) __m128i Piece(__m128i r, __m128i g, __m128i b, __m128i mr,
                                               __m128i mg, __m128i mb) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, mr), _mm_shuffle_epi8(g, mg)),
                        _mm_shuffle_epi8(b, mb));
}

// Sixteen pixels at a time: each plane's bytes shuffled into their places in three 16-byte
// pieces of the output. Every x86-64 processor of the last fifteen years has the shuffle.
__attribute__((target("ssse3"))) void InterleaveSsse3(const uint8_t* red, const uint8_t* green,
                                                      const uint8_t* blue, uint8_t* out,
                                                      size_t width) {
    // For output piece k and plane p: the plane's byte for each output byte, -1 for none.
    const __m128i r0 = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
    const __m128i g0 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
    const __m128i b0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
    const __m128i g1 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
    const __m128i b1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
    const __m128i r2 =
        _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
    const __m128i g2 =
        _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
    const __m128i b2 =
        _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
    size_t x = 0;
    // Each pass reads 16 bytes of each plane and stores 48 output bytes as three pieces; loads and
    // stores are unaligned, so no buffer needs alignment.
    for (; x + 16 <= width; x += 16) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + x));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + x));
        auto* o = reinterpret_cast<__m128i*>(out + 3 * x);
        _mm_storeu_si128(o, Piece(r, g, b, r0, g0, b0));
        _mm_storeu_si128(o + 1, Piece(r, g, b, r1, g1, b1));
        _mm_storeu_si128(o + 2, Piece(r, g, b, r2, g2, b2));
    }
    InterleaveTail(red, green, blue, out, x, width);
}
#endif

} // namespace

void InterleavePlanes(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out,
                      size_t width) {
#if defined(__x86_64__)
    // The processor check runs once, at the first call, as a function-local static; later calls
    // reuse the answer.
    static const bool shuffle = __builtin_cpu_supports("ssse3");
    if (shuffle) {
        InterleaveSsse3(red, green, blue, out, width);
        return;
    }
#endif
    InterleaveTail(red, green, blue, out, 0, width);
}

bool WritePage(platform::OutputFile& file, PageFormat format, const PageGeometry& page,
               const PageRow& row, std::string& error) {
    // Negative width or line counts are clamped to zero. Sizes are computed in 64 bits so they can
    // be checked against the formats' 32-bit fields before anything is written.
    const uint64_t samples = uint64_t(std::max(page.width, 0)) * (page.colour ? 3 : 1);
    const uint64_t lines = uint64_t(std::max(page.lines, 0));
    const int32_t bits = page.colour ? 24 : 8;
    const auto failed = [&] {
        error = file.Error();
        return false;
    };
    if (format == PageFormat::Tiff) {
        // TIFF keeps all rows unpadded in a single strip. A colour page 2480 wide and 3508 lines
        // long is 7440 × 3508 = 26,099,520 bytes.
        const uint64_t strip = samples * lines;
        if (strip > UINT32_MAX) {
            error = "the page is too large for a TIFF file";
            return false;
        }
        const auto header = MakeTiffHeader(uint32_t(page.width), uint32_t(lines), uint32_t(strip),
                                           page.resolution, bits);
        if (!file.Write(header)) {
            return failed();
        }
        // A page with no row bytes gets its header only; this also keeps BlockWriter from being
        // built with a zero row size.
        if (samples == 0) {
            return true;
        }
        BlockWriter out(file, samples);
        for (uint64_t y = 0; y < lines; ++y) {
            const auto room = out.Next(samples);
            if (room.empty()) {
                return failed();
            }
            // TIFF rows are asked for top to bottom, each exactly `samples` bytes.
            row(static_cast<int32_t>(y), room);
        }
        // failed() copies the file's error and returns false, so a failed last flush reports the
        // file's message.
        return out.Flush() || failed();
    }

    // BMP: grey with a 256-entry palette, colour as blue, green, red; rows padded to 4 bytes.
    const uint64_t padded = (samples + 3) / 4 * 4;
    const uint64_t palette = page.colour ? 0 : 256 * 4;
    const uint64_t offset = kBmpHeadersSize + palette;
    // The whole file size, headers and palette included, must fit the 32-bit fileSize field.
    if (offset + padded * lines > UINT32_MAX) {
        error = "the page is too large for a BMP file";
        return false;
    }
    BmpHeaderFields fields;
    fields.fileSize = uint32_t(offset + padded * lines);
    fields.dataOffset = uint32_t(offset);
    fields.width = page.width;
    // A positive BMP height means the rows are stored bottom to top, which matches the order of
    // the loop below.
    fields.height = page.lines;
    fields.bitsPerPixel = uint16_t(bits);
    // Dots per inch become pixels per metre with integer division: 300 gives 3000000 / 254 =
    // 11811.
    fields.pixelsPerMetre = page.resolution * 10000 / 254;
    fields.coloursUsed = page.colour ? 0 : 256;
    if (!file.Write(MakeBmpHeaders(fields))) {
        return failed();
    }
    if (!page.colour) {
        std::vector<uint8_t> grey(palette);
        for (size_t i = 0; i < 256; ++i) {
            // Entry i is i, i, i, and the fourth byte stays zero from the vector's zero fill.
            std::memset(grey.data() + 4 * i, int(i), 3);
        }
        if (!file.Write(grey)) {
            return failed();
        }
    }
    if (samples == 0) {
        return true;
    }
    BlockWriter out(file, padded);
    for (uint64_t n = 0; n < lines; ++n) {
        const auto room = out.Next(padded);
        if (room.empty()) {
            return failed();
        }
        // The block is reused from row to row, so the padding is zeroed each time; the callback
        // fills only the first `samples` bytes.
        std::fill(room.begin() + std::ptrdiff_t(samples), room.end(), 0);
        const auto pixels = room.first(samples);
        // The first stored row is the bottom one: n = 0 asks for line lines - 1.
        row(static_cast<int32_t>(lines - 1 - n), pixels);
        if (page.colour) {
            // The callback fills red, green, blue; swapping each triple's first and third byte in
            // place gives BMP's blue, green, red.
            for (size_t x = 0; x < samples; x += 3) {
                std::swap(pixels[x], pixels[x + 2]); // red, green, blue to blue, green, red
            }
        }
    }
    return out.Flush() || failed();
}

// max(rowBytes_, 1) only guards the division; a zero-width page gets an empty block. A failed
// placeholder write is recorded, so Add and Finish then return false with that error.
StreamedTiff::StreamedTiff(platform::OutputFile& file, const PageGeometry& page)
    : file_(file), page_(page), rowBytes_(size_t(std::max(page.width, 0)) * (page.colour ? 3 : 1)),
      block_(std::max(kBlockBytes / std::max(rowBytes_, size_t{1}), size_t{1}) * rowBytes_) {
    // The header's place; its fields are known once the page has ended.
    const std::vector<uint8_t> placeholder(kTiffHeaderSize);
    if (!file_.Write(placeholder)) {
        Fail(file_.Error());
    }
}

bool StreamedTiff::Fail(std::string why) {
    failed_ = true;
    error_ = std::move(why);
    return false;
}

// `lines` is a total count, not an increment. Rows run from written_ up to lines - 1, and a count
// not above written_ writes nothing. The size check uses the requested count, so the header's
// strip size computed in Finish fits 32 bits.
bool StreamedTiff::Add(int32_t lines, const PageRow& row) {
    if (failed_) {
        return false;
    }
    if (uint64_t(rowBytes_) * uint64_t(std::max(lines, 0)) > UINT32_MAX) {
        return Fail("the page is too large for a TIFF file");
    }
    for (; written_ < lines && rowBytes_ != 0; ++written_) {
        // Rows wait in the block between Add calls and reach the file only as full blocks or in
        // Finish.
        if (used_ + rowBytes_ > block_.size()) {
            if (!file_.Write({block_.data(), used_})) {
                return Fail(file_.Error());
            }
            used_ = 0;
        }
        row(written_, {block_.data() + used_, rowBytes_});
        used_ += rowBytes_;
    }
    return true;
}

// A single failure, in the constructor or any call, makes every later Add or Finish return false.
bool StreamedTiff::Finish() {
    if (failed_) {
        return false;
    }
    if (used_ != 0 && !file_.Write({block_.data(), used_})) {
        return Fail(file_.Error());
    }
    used_ = 0;
    const auto header = MakeTiffHeader(uint32_t(std::max(page_.width, 0)), uint32_t(written_),
                                       uint32_t(rowBytes_ * size_t(written_)), page_.resolution,
                                       page_.colour ? 24 : 8);
    // The header overwrites the zeroed placeholder at offset 0, which needs an output that can be
    // written at a position.
    return file_.WriteAt(0, header) || Fail(file_.Error());
}

} // namespace tools
