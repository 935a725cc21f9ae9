#include "imaging/TiffFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "platform/AtomicFile.h"
#include "imaging/LittleEndian.h"
#include "imaging/SourceLines.h"

namespace {

enum TiffType : uint16_t { kShort = 3, kLong = 4, kRational = 5 };

constexpr uint32_t kXResolutionOffset = 160;
constexpr uint32_t kYResolutionOffset = 168;
constexpr uint32_t kBitsPerSampleOffset = 224;
// The file is converted and written in blocks of this size (a multiple of the page size).
constexpr uint64_t kBlockBytes = 256 << 10;
// Files from this size on are made by two threads.
constexpr uint64_t kParallelBytes = 4 << 20;

void PutEntry(uint8_t* at, uint16_t tag, TiffType type, uint32_t count, uint32_t value) {
    PutU16LE(at, tag);
    PutU16LE(at + 2, type);
    PutU32LE(at + 4, count);
    if (type == kShort && count == 1) {
        // A single SHORT sits in the first two bytes of the value field.
        PutU16LE(at + 8, value);
    } else {
        PutU32LE(at + 8, value);
    }
}

// 16-bit little-endian samples shifted right by 4, the low byte of each kept. The conversion
// must keep up with the write it feeds: with SSE2 (every x86-64) sixteen samples at a time,
// with AVX2 where the processor has it thirty-two.
void ShiftToBytesPortable(const uint8_t* __restrict source, uint8_t* __restrict out, size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i + 16));
        const __m128i shiftedA = _mm_and_si128(_mm_srli_epi16(a, 4), lowByte);
        const __m128i shiftedB = _mm_and_si128(_mm_srli_epi16(b, 4), lowByte);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(shiftedA, shiftedB));
    }
#endif
    for (; i < count; ++i) {
        out[i] = static_cast<uint8_t>((source[2 * i] | source[2 * i + 1] << 8) >> 4);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define M500_TIFF_AVX2 1
__attribute__((target("avx2"))) void ShiftToBytesAvx2(const uint8_t* __restrict source,
                                                      uint8_t* __restrict out, size_t count) {
    const __m256i lowByte = _mm256_set1_epi16(0x00FF);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * i + 32));
        const __m256i packed =
            _mm256_packus_epi16(_mm256_and_si256(_mm256_srli_epi16(a, 4), lowByte),
                                _mm256_and_si256(_mm256_srli_epi16(b, 4), lowByte));
        // The pack works per 128-bit lane; put the four quarters back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(packed, 0xD8));
    }
    ShiftToBytesPortable(source + 2 * i, out + i, count - i);
}
#endif

void ShiftToBytes(const uint8_t* source, uint8_t* out, size_t count) {
#if defined(M500_TIFF_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        ShiftToBytesAvx2(source, out, count);
        return;
    }
#endif
    ShiftToBytesPortable(source, out, count);
}

} // namespace

std::array<uint8_t, kTiffHeaderSize> MakeTiffHeader(uint32_t width, uint32_t lines,
                                                    uint32_t stripBytes, int32_t resolution,
                                                    int32_t bitsPerPixel) {
    const bool colour = bitsPerPixel == 24 || bitsPerPixel == 48;
    const uint32_t bitsPerSample = (bitsPerPixel == 16 || bitsPerPixel == 48) ? 16 : 8;
    std::array<uint8_t, kTiffHeaderSize> header{};
    uint8_t* h = header.data();
    h[0] = 'I';
    h[1] = 'I';
    PutU16LE(h + 2, 42);
    PutU32LE(h + 4, 8);
    PutU16LE(h + 8, 12);
    PutEntry(h + 10, 254, kLong, 1, 0);
    PutEntry(h + 22, 256, kLong, 1, width);
    PutEntry(h + 34, 257, kLong, 1, lines);
    if (colour) {
        PutEntry(h + 46, 258, kShort, 3, kBitsPerSampleOffset);
    } else {
        PutEntry(h + 46, 258, kShort, 1, bitsPerSample);
    }
    PutEntry(h + 58, 259, kShort, 1, 1);
    PutEntry(h + 70, 262, kShort, 1, colour ? 2 : 1);
    PutEntry(h + 82, 273, kLong, 1, static_cast<uint32_t>(kTiffHeaderSize));
    PutEntry(h + 94, 277, kShort, 1, colour ? 3 : 1);
    PutEntry(h + 106, 279, kLong, 1, stripBytes);
    PutEntry(h + 118, 282, kRational, 1, kXResolutionOffset);
    PutEntry(h + 130, 283, kRational, 1, kYResolutionOffset);
    PutEntry(h + 142, 296, kShort, 1, 2);
    // Next IFD offset 0 at 154.
    PutU32LE(h + kXResolutionOffset, static_cast<uint32_t>(resolution) & 0xFFFF);
    PutU32LE(h + kXResolutionOffset + 4, 1);
    PutU32LE(h + kYResolutionOffset, static_cast<uint32_t>(resolution) & 0xFFFF);
    PutU32LE(h + kYResolutionOffset + 4, 1);
    if (colour) {
        for (uint32_t i = 0; i < 3; ++i) {
            PutU16LE(h + kBitsPerSampleOffset + 2 * i, bitsPerSample);
        }
    }
    return header;
}

int WriteTiffFile(const std::filesystem::path& path, std::span<const uint8_t> samples,
                  int32_t width, int32_t lines, size_t stride, int32_t resolution,
                  int32_t bitsPerPixel) {
    if (width < 0 || lines < 0) {
        return -1;
    }
    uint64_t samplesPerLine = 0;
    bool shift = false;
    switch (bitsPerPixel) {
    case 8:
    case 16:
        samplesPerLine = static_cast<uint64_t>(width);
        break;
    case 24:
    case 48:
        samplesPerLine = 3 * static_cast<uint64_t>(width);
        break;
    default:
        return -1;
    }
    shift = bitsPerPixel == 8 || bitsPerPixel == 24;
    const uint64_t sourceRow = 2 * samplesPerLine;
    const uint64_t outRow = shift ? samplesPerLine : sourceRow;
    const uint64_t stripBytes = outRow * static_cast<uint64_t>(lines);
    if (stripBytes > std::numeric_limits<uint32_t>::max() - kTiffHeaderSize) {
        return -1;
    }
    if (!SourceHolds(samples.size(), static_cast<uint64_t>(lines), stride, sourceRow)) {
        return -1;
    }

    try {
        platform::AtomicFile file(path);
        const auto header =
            MakeTiffHeader(static_cast<uint32_t>(width), static_cast<uint32_t>(lines),
                           static_cast<uint32_t>(stripBytes), resolution, bitsPerPixel);
        const uint64_t fileBytes = kTiffHeaderSize + stripBytes;
        if (!file.Reserve(fileBytes)) {
            return -1;
        }
        if (!shift && stride == sourceRow) {
            // The source lines follow each other: the strip is the source itself.
            return file.WriteAt(0, header) &&
                           file.WriteAt(kTiffHeaderSize,
                                        samples.first(static_cast<size_t>(stripBytes))) &&
                           file.Commit()
                       ? 0
                       : -1;
        }
        // Strip bytes [from, to) as they go into the file, line piece by line piece.
        const auto convert = [&](uint64_t from, uint64_t to, uint8_t* out) {
            while (from < to) {
                const uint64_t row = from / outRow;
                const uint64_t column = from % outRow;
                const size_t count = static_cast<size_t>(std::min(outRow - column, to - from));
                const uint8_t* source =
                    samples.data() + row * stride + (shift ? 2 * column : column);
                if (shift) {
                    ShiftToBytes(source, out, count);
                } else {
                    std::memcpy(out, source, count);
                }
                out += count;
                from += count;
            }
        };
        // The file is made in blocks that start on page boundaries, so the page cache takes
        // whole pages. Each block is converted into a buffer small enough to stay in the
        // processor's cache, from which the write copies it into the file. Whichever thread is
        // free takes the next block.
        const uint64_t blocks = (fileBytes + kBlockBytes - 1) / kBlockBytes;
        std::atomic<uint64_t> next{0};
        std::atomic<bool> written{true};
        const auto writeBlocks = [&]() noexcept {
            std::vector<uint8_t> buffer;
            try {
                buffer.resize(static_cast<size_t>(std::min<uint64_t>(kBlockBytes, fileBytes)));
            } catch (const std::bad_alloc&) {
                written = false;
                return;
            }
            for (uint64_t block = next++; block < blocks && written; block = next++) {
                const uint64_t first = block * kBlockBytes;
                const uint64_t end = std::min(fileBytes, first + kBlockBytes);
                uint8_t* out = buffer.data();
                uint64_t from = first;
                if (from < kTiffHeaderSize) {
                    std::memcpy(out, header.data(), kTiffHeaderSize);
                    out += kTiffHeaderSize;
                    from = kTiffHeaderSize;
                }
                convert(from - kTiffHeaderSize, end - kTiffHeaderSize, out);
                if (!file.WriteAt(first, std::span<const uint8_t>(
                                             buffer.data(), static_cast<size_t>(end - first)))) {
                    written = false;
                }
            }
        };
        // Reading the 16-bit samples costs more than copying the result into the file, so a
        // large strip is made by two threads: one converts while the other copies.
        std::thread second;
        if (fileBytes >= kParallelBytes && std::thread::hardware_concurrency() > 1) {
            try {
                second = std::thread(writeBlocks);
            } catch (const std::system_error&) {
                second = {};
            }
        }
        writeBlocks();
        if (second.joinable()) {
            second.join();
        }
        return written && file.Commit() ? 0 : -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
