#include "scanner/ImageBuilder.h"

#include <algorithm>

#include "scanning/MessageImage.h"

namespace {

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

int32_t SideRaw(const std::array<tagSEGMENT, 3>& side) {
    int32_t raw = 0;
    for (const auto& s : side) {
        raw += s.Raw();
    }
    return raw;
}

int32_t SideKept(const std::array<tagSEGMENT, 3>& side) {
    int32_t kept = 0;
    for (const auto& s : side) {
        kept += s.Kept();
    }
    return kept;
}

// One byte every `Cycle` raw bytes into consecutive image bytes; the cycle is a constant so
// the compiler unrolls the gather.
template <uint32_t Cycle> void CopyRuns(const uint8_t* raw, uint8_t* image, const auto& runs) {
    for (const auto& run : runs) {
        const uint8_t* in = raw + run.source;
        if (run.backwards) {
            uint8_t* out = image + run.destination;
            for (uint32_t i = 0; i < run.count; ++i) {
                *(out - i) = in[size_t{i} * Cycle];
            }
        } else {
            uint8_t* out = image + run.destination;
            for (uint32_t i = 0; i < run.count; ++i) {
                out[i] = in[size_t{i} * Cycle];
            }
        }
    }
}

} // namespace

SegmentTable ScanSegmentTable(int layoutType, int xResolution) {
    SegmentTable table = layoutType == 2 ? kLayout2 : layoutType == 3 ? kLayout3 : kLayoutOther;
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
    planeBytes_ = s.bytesPerLine > 0 ? s.bytesPerLine / planes_ : 0;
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
    cycle_ = static_cast<uint32_t>(sequences.size());
    const int64_t cycles = s.width / 3;
    const int64_t lineBytes = planeBytes_;
    const int32_t frontRaw = SideRaw(table.front);

    const auto addSide = [&](const std::array<tagSEGMENT, 3>& side, bool back) {
        const int64_t kept = SideKept(side);
        int64_t keptBefore = 0;
        for (const auto& segment : side) {
            const int64_t rank =
                std::find(sequences.begin(), sequences.end(), segment.sequence) - sequences.begin();
            int64_t stored = keptBefore;
            const std::array<std::pair<int64_t, int64_t>, 2> keptRuns{{
                {segment.firstKept ? 0 : -1, segment.firstLength},
                {segment.secondKept ? segment.firstLength : -1, segment.secondLength},
            }};
            for (const auto& [start, length] : keptRuns) {
                if (start < 0) {
                    continue;
                }
                for (int64_t t = start; t < start + length && t < cycles; ++t, ++stored) {
                    const int64_t source = t * cycle_ + rank;
                    // The back side's kept pixels come out in reverse order.
                    const int64_t destination = back ? frontRaw + kept - 1 - stored : stored;
                    if (source >= lineBytes || destination < 0 || destination >= lineBytes) {
                        continue;
                    }
                    Run* last = runs_.empty() ? nullptr : &runs_.back();
                    const int64_t step = back ? -1 : 1;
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
        if (cycle_ == 6) {
            CopyRuns<6>(raw + at, image + at, runs_);
        } else {
            CopyRuns<3>(raw + at, image + at, runs_);
        }
    }
}

std::unique_ptr<CMessageImage> CImageBuilder::Build(std::span<const uint8_t> firstLine,
                                                    std::span<const uint8_t> rest, int32_t lines) {
    const tagSETTING& s = settings_.Settings();
    const int32_t sides = s.twoSided ? 2 : 1;
    auto strip = std::make_unique<CMessageImage>();
    if (!strip->Init(sides * s.width, planeBytes_, std::max(lines, 0), s.bitsPerSample, planes_,
                     CImage::kPlanesSeparate)) {
        return nullptr;
    }
    strip->SetResolution(s.xResolution, s.yResolution);
    const size_t lineBytes = size_t(planeBytes_) * size_t(planes_);
    const size_t stride = static_cast<size_t>(strip->LineStride());
    const bool joined = !firstLine.empty();
    for (int32_t r = 0; r < lines; ++r) {
        const uint8_t* raw = joined && r == 0
                                 ? firstLine.data()
                                 : rest.data() + size_t(r - (joined ? 1 : 0)) * lineBytes;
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
        output[2 * k] = static_cast<uint16_t>(in[0] | (in[1] & 0x0F) << 8);
        output[2 * k + 1] = static_cast<uint16_t>(in[1] >> 4 | in[2] << 4);
    }
    if (count % 2 != 0) {
        const uint8_t* in = input + 3 * pairs;
        output[count - 1] = static_cast<uint16_t>(in[0] | (in[1] & 0x0F) << 8);
    }
}

bool Expand12To16BitTwoSided(uint16_t* output, const uint8_t* input, size_t count) {
    if (output == nullptr || input == nullptr) {
        return true;
    }
    if ((count / 2) % 3 != 0 || count % 2 != 0) {
        return false;
    }
    const size_t t = count / 6;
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
