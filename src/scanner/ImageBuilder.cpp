/*
 * Turns raw scanner lines into image lines. In a raw line, each segment of each side read
 * contributes one byte per cycle. Plan runs again on every setting change and reduces the segment
 * table to a list of runs. Each run copies every cycle-th raw byte to rising image bytes, or to
 * falling ones for the back side. BuildLine replays those runs for each colour plane, and Build
 * does so for every line of a strip image. The 12-bit expanders are separate helpers for packed
 * samples.
 */
#include "scanner/ImageBuilder.h"

#include <algorithm>
#include <immintrin.h>

#include "imaging/MessageImage.h"

namespace {

// ScanSegmentTable picks one of these three tables by layout type; Plan reads each segment's
// lengths, kept flags and sequence number from the front and back rows.
constexpr SegmentTable kLayout2{
    {{{0, 48, 1, 1680, 4}, {1, 1728, 0, 0, 2}, {1, 1696, 0, 32, 5}}},
    {{{0, 48, 1, 1680, 0}, {1, 1728, 0, 0, 3}, {1, 1696, 0, 32, 1}}},
};
constexpr SegmentTable kLayout3{
    {{{0, 0, 1, 1728, 4}, {1, 1728, 0, 0, 2}, {1, 1728, 0, 0, 5}}},
    {{{0, 0, 1, 1728, 0}, {1, 1728, 0, 0, 3}, {1, 1728, 0, 0, 1}}},
};
constexpr SegmentTable kLayoutOther{
    {{{0, 22, 1, 1850, 4}, {1, 1404, 0, 468, 2}, {1, 1850, 0, 22, 5}}},
    {{{0, 22, 1, 1850, 0}, {1, 1404, 0, 468, 3}, {1, 1850, 0, 22, 1}}},
};

// Sums each segment's Raw(); Plan uses the front total as the offset where the back side's output
// area begins.
int32_t SideRaw(const std::array<tagSEGMENT, 3>& side) {
    int32_t raw = 0;
    for (const auto& s : side) {
        raw += s.Raw();
    }
    return raw;
}

// Sums each segment's Kept(); for the back side, this total fixes the highest byte its reversed
// output reaches.
int32_t SideKept(const std::array<tagSEGMENT, 3>& side) {
    int32_t kept = 0;
    for (const auto& s : side) {
        kept += s.Kept();
    }
    return kept;
}

// Sixteen samples one cycle apart (cycle 3 or 6) into one vector with byte shuffles: each of
// the 16-byte pieces the samples lie in gives its bytes through a mask. Reads 16 × Cycle bytes.
template <uint32_t Cycle> struct ShuffleMasks {
    alignas(16) uint8_t mask[Cycle][16];
    ShuffleMasks() {
        for (uint32_t piece = 0; piece < Cycle; ++piece) {
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t at = i * Cycle;
                // Sample i sits at byte i × Cycle: with Cycle 3, sample 5 is byte 15 of piece 0
                // and sample 6 is byte 2 of piece 1. Every other slot gets 0x80, which makes the
                // shuffle write zero, so OR-ing the pieces' results assembles all 16 samples.
                mask[piece][i] = at / 16 == piece ? static_cast<uint8_t>(at % 16) : 0x80;
            }
        }
    }
};

template <uint32_t Cycle>
__attribute__((target("ssse3"))) size_t GatherVectors(const uint8_t* in, uint8_t* out, size_t count,
                                                      bool backwards) {
    // The masks are built once for each Cycle, on the first call.
    static const ShuffleMasks<Cycle> masks;
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    size_t i = 0;
    // Only whole groups of 16 are done here; the count done is returned so the caller can finish
    // the remainder.
    for (; i + 16 <= count; i += 16) {
        const uint8_t* p = in + i * Cycle;
        __m128i v = _mm_setzero_si128();
        for (uint32_t piece = 0; piece < Cycle; ++piece) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * piece));
            const __m128i mask =
                _mm_load_si128(reinterpret_cast<const __m128i*>(masks.mask[piece]));
            v = _mm_or_si128(v, _mm_shuffle_epi8(bytes, mask));
        }
        if (backwards) {
            // The reversed vector is stored so that element j lands at out - i - j, matching the
            // scalar backwards loop.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out - i - 15),
                             _mm_shuffle_epi8(v, reverse));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        }
    }
    return i;
}

bool HasByteShuffles() {
    // The processor check runs once, and later calls read the cached flag.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// One byte every `Cycle` raw bytes into consecutive image bytes (or backwards for the mirrored
// side), sixteen at a time where the processor shuffles bytes and the line holds the reads.
template <uint32_t Cycle>
void CopyRuns(const uint8_t* raw, const uint8_t* rawEnd, uint8_t* image, const auto& runs) {
    const bool vectors = HasByteShuffles();
    for (const auto& run : runs) {
        const uint8_t* in = raw + run.source;
        uint8_t* out = image + run.destination;
        size_t i = 0;
        if (vectors) {
            // Whole vectors only while their reads stay inside the line.
            const size_t room = static_cast<size_t>(rawEnd - in) / Cycle;
            // Vectors need room for at least 17 samples. With room 20, safe is at most 19, so one
            // vector of 16 runs and the scalar loop copies the rest.
            const size_t safe = room >= 16 ? std::min<size_t>(run.count, room - 1) : 0;
            i = GatherVectors<Cycle>(in, out, safe, run.backwards);
        }
        // The scalar loops continue from i, where the vector pass stopped, or from 0 when it was
        // skipped.
        if (run.backwards) {
            for (; i < run.count; ++i) {
                *(out - i) = in[i * Cycle];
            }
        } else {
            for (; i < run.count; ++i) {
                out[i] = in[i * Cycle];
            }
        }
    }
}

} // namespace

SegmentTable ScanSegmentTable(int layoutType, int xResolution) {
    // Every layout type other than 2 and 3 takes kLayoutOther.
    SegmentTable table = layoutType == 2 ? kLayout2 : layoutType == 3 ? kLayout3 : kLayoutOther;
    // At an x resolution of 300, each length is halved by integer division, so 1850 becomes 925
    // and 22 becomes 11.
    if (xResolution == 300) {
        for (auto* side : {&table.front, &table.back}) {
            for (auto& segment : *side) {
                segment.firstLength /= 2;
                segment.secondLength /= 2;
            }
        }
    }
    return table;
}

CImageBuilder::CImageBuilder(const tagSETTING& settings, int layoutType) : layoutType_(layoutType) {
    settings_.Settings() = settings;
    // Runs are derived here and again on each Apply, so BuildLine always uses runs planned for the
    // current settings.
    Plan();
}

void CImageBuilder::Apply(int32_t id, int32_t value) {
    settings_.Apply(id, value);
    Plan();
}

void CImageBuilder::Plan() {
    runs_.clear();
    const tagSETTING& s = settings_.Settings();
    const bool twoSided = s.twoSided != 0;
    // The walk reads one byte per sample: a colour line is read plane by plane.
    planes_ = s.planes > 1 && s.bytesPerLine % s.planes == 0 ? s.planes : 1;
    // A bytesPerLine of 5184 with 3 planes gives 1728 bytes per plane; when the plane count does
    // not divide bytesPerLine, the line is treated as one plane.
    planeBytes_ = s.bytesPerLine > 0 ? s.bytesPerLine / planes_ : 0;
    // With no plane bytes or no width, runs_ stays empty and BuildLine copies nothing.
    if (planeBytes_ <= 0 || s.width <= 0) {
        return;
    }
    const SegmentTable table = ScanSegmentTable(layoutType_, s.xResolution);
    // A cycle visits the segments of the sides read in the order of their sequence numbers.
    std::vector<int32_t> sequences;
    for (const auto& segment : table.front) {
        sequences.push_back(segment.sequence);
    }
    if (twoSided) {
        for (const auto& segment : table.back) {
            sequences.push_back(segment.sequence);
        }
    }
    std::sort(sequences.begin(), sequences.end());
    // The cycle is 3 for one side and 6 for two, which picks CopyRuns<3> or CopyRuns<6> in
    // BuildLine.
    cycle_ = static_cast<uint32_t>(sequences.size());
    // Each cycle index t gives one byte per segment; t stops below width / 3, so a width of 5000
    // gives 1666 cycles.
    const int64_t cycles = s.width / 3;
    const int64_t lineBytes = planeBytes_;
    const int32_t frontRaw = SideRaw(table.front);

    const auto addSide = [&](const std::array<tagSEGMENT, 3>& side, bool back) {
        const int64_t kept = SideKept(side);
        int64_t keptBefore = 0;
        for (const auto& segment : side) {
            // The rank is the segment's position among the sorted sequence numbers, which is its
            // byte offset within each cycle.
            const int64_t rank =
                std::find(sequences.begin(), sequences.end(), segment.sequence) - sequences.begin();
            int64_t stored = keptBefore;
            // The second stretch starts after the first's length, so t counts along the segment's
            // whole span; a start of -1 marks a stretch that is not kept.
            const std::array<std::pair<int64_t, int64_t>, 2> keptRuns{{
                {segment.firstKept ? 0 : -1, segment.firstLength},
                {segment.secondKept ? segment.firstLength : -1, segment.secondLength},
            }};
            for (const auto& [start, length] : keptRuns) {
                if (start < 0) {
                    continue;
                }
                for (int64_t t = start; t < start + length && t < cycles; ++t, ++stored) {
                    // With a cycle of 6, t = 10 at rank 2 reads raw byte 62.
                    const int64_t source = t * cycle_ + rank;
                    // The back side's kept pixels come out in reverse order.
                    const int64_t destination = back ? frontRaw + kept - 1 - stored : stored;
                    // Pairs falling outside the plane line are dropped, so those image bytes are
                    // never written.
                    if (source >= lineBytes || destination < 0 || destination >= lineBytes) {
                        continue;
                    }
                    Run* last = runs_.empty() ? nullptr : &runs_.back();
                    const int64_t step = back ? -1 : 1;
                    // A pair that continues the last run by one cycle in the source and one step
                    // in the output, in the same direction, lengthens that run. With a cycle of 6,
                    // a run at source 2, destination 0 and count 3 absorbs source 20, destination
                    // 3.
                    if (last && last->backwards == back &&
                        int64_t{last->source} + int64_t{last->count} * cycle_ == source &&
                        int64_t{last->destination} + step * int64_t{last->count} == destination) {
                        ++last->count;
                    } else {
                        runs_.push_back({static_cast<uint32_t>(source),
                                         static_cast<uint32_t>(destination), 1, back});
                    }
                }
            }
            keptBefore += segment.Kept();
        }
    };
    addSide(table.front, false);
    if (twoSided) {
        addSide(table.back, true);
    }
}

void CImageBuilder::BuildLine(const uint8_t* raw, uint8_t* image) const {
    for (int32_t plane = 0; plane < planes_; ++plane) {
        const size_t at = size_t(plane) * size_t(planeBytes_);
        // end limits the vector reads to this plane's bytes.
        const uint8_t* end = raw + at + size_t(planeBytes_);
        if (cycle_ == 6) {
            CopyRuns<6>(raw + at, end, image + at, runs_);
        } else {
            CopyRuns<3>(raw + at, end, image + at, runs_);
        }
    }
}

std::unique_ptr<CMessageImage> CImageBuilder::Build(std::span<const uint8_t> firstLine,
                                                    std::span<const uint8_t> rest, int32_t lines,
                                                    std::unique_ptr<CMessageImage> reuse) {
    const tagSETTING& s = settings_.Settings();
    const int32_t sides = s.twoSided ? 2 : 1;
    lines = std::max(lines, 0);
    std::unique_ptr<CMessageImage> strip;
    // A passed-in image is reused only when all its geometry matches; it is zeroed because the
    // runs may leave bytes unwritten.
    if (reuse && reuse->GetWidth() == sides * s.width && reuse->GetBytesPerLine() == planeBytes_ &&
        reuse->GetLines() == lines && reuse->GetBitsPerSample() == s.bitsPerSample &&
        reuse->GetSamplesPerPixel() == planes_ &&
        reuse->GetPlaneLayout() == CImage::kPlanesSeparate) {
        strip = std::move(reuse);
        std::fill(strip->Pixels().begin(), strip->Pixels().end(), uint8_t{0});
    } else {
        strip = std::make_unique<CMessageImage>();
        if (!strip->Init(sides * s.width, planeBytes_, lines, s.bitsPerSample, planes_,
                         CImage::kPlanesSeparate)) {
            // The result is nullptr when Init fails.
            return nullptr;
        }
    }
    strip->SetResolution(s.xResolution, s.yResolution);
    const size_t lineBytes = size_t(planeBytes_) * size_t(planes_);
    const size_t stride = static_cast<size_t>(strip->LineStride());
    const bool joined = !firstLine.empty();
    for (int32_t r = 0; r < lines; ++r) {
        // With a non-empty firstLine, row 0 comes from it and row r from rest at (r - 1) ×
        // lineBytes; so for 3 lines, the rows read firstLine, rest at 0 and rest at lineBytes.
        const uint8_t* raw = joined && r == 0
                                 ? firstLine.data()
                                 : rest.data() + size_t(r - (joined ? 1 : 0)) * lineBytes;
        // Rows are placed at the strip's stride, which need not equal lineBytes.
        BuildLine(raw, strip->GetPixels() + size_t(r) * stride);
    }
    return strip;
}

void Expand12To16Bit(uint16_t* output, const uint8_t* input, size_t count) {
    if (output == nullptr || input == nullptr) {
        return;
    }
    const size_t pairs = count / 2;
    for (size_t k = 0; k < pairs; ++k) {
        const uint8_t* in = input + 3 * k;
        // Two 12-bit samples are packed in 3 bytes: the bytes AB CD EF give 0xDAB and 0xEFC.
        output[2 * k] = static_cast<uint16_t>(in[0] | (in[1] & 0x0F) << 8);
        output[2 * k + 1] = static_cast<uint16_t>(in[1] >> 4 | in[2] << 4);
    }
    // An odd count ends with one sample built from the next two bytes, in the same way as the
    // first sample of a pair.
    if (count % 2 != 0) {
        const uint8_t* in = input + 3 * pairs;
        output[count - 1] = static_cast<uint16_t>(in[0] | (in[1] & 0x0F) << 8);
    }
}

bool Expand12To16BitTwoSided(uint16_t* output, const uint8_t* input, size_t count) {
    if (output == nullptr || input == nullptr) {
        return true;
    }
    // The count must be a multiple of 6, which is nine bytes per group; otherwise nothing is
    // written and false is returned.
    if ((count / 2) % 3 != 0 || count % 2 != 0) {
        return false;
    }
    const size_t t = count / 6;
    // Each group's six samples go to six blocks of t outputs, filled from each block's end. With a
    // count of 12, t is 2: group 0 writes outputs 1, 3, 5, 7, 9 and 11, and group 1 writes 0, 2,
    // 4, 6, 8 and 10.
    for (size_t g = 0; g < t; ++g) {
        uint16_t u[6];
        Expand12To16Bit(u, input + 9 * g, 6);
        output[t - 1 - g] = u[5];
        output[2 * t - 1 - g] = u[2];
        output[3 * t - 1 - g] = u[4];
        output[4 * t - 1 - g] = u[1];
        output[5 * t - 1 - g] = u[3];
        output[6 * t - 1 - g] = u[0];
    }
    return true;
}
