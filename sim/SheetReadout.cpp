/*
 * Produces the bytes the simulated sensor sends for a page. BuildSlots maps each sample of one
 * plane's line to a side and picture column, a dummy pixel or padding, following the 8-bit chip
 * order, the 8-bit sensor order or the 12- and 16-bit pixel order. RenderLine draws the sheet's
 * values for every side and plane, turns them into 12-bit levels, passes them through the pixel
 * level model and packs them by that map. Fill serves any byte range of the page, reusing the
 * previous line when RepeatsLine allows it and keeping drawn lines by LineKey up to a byte bound.
 */
#include "sim/SheetReadout.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sim {

namespace {

// One chip of the 8-bit chip order: two runs of cycles, each kept or dummy, and the chip's
// place in the sequence of one cycle.
struct Chip {
    // Runs are read from the chip's first cycle: firstLength cycles, then secondLength cycles,
    // then dummies.
    bool firstKept;
    uint32_t firstLength;
    bool secondKept;
    uint32_t secondLength;
    // Place of the chip within one cycle. BuildSlots ranks the sequences of the sides in use, so a
    // one-sided scan closes up the gaps left by the back chips.
    uint32_t sequence;
};
using ChipTable = std::array<std::array<Chip, 3>, 2>; // side, chip

// Rows are sides, each with three chips, and run lengths are at 600 dpi; every table gives both
// sides the same lengths.
constexpr ChipTable kChipsLayout2{{
    {{{false, 48, true, 1680, 4}, {true, 1728, false, 0, 2}, {true, 1696, false, 32, 5}}},
    {{{false, 48, true, 1680, 0}, {true, 1728, false, 0, 3}, {true, 1696, false, 32, 1}}},
}};
constexpr ChipTable kChipsLayout3{{
    {{{false, 0, true, 1728, 4}, {true, 1728, false, 0, 2}, {true, 1728, false, 0, 5}}},
    {{{false, 0, true, 1728, 0}, {true, 1728, false, 0, 3}, {true, 1728, false, 0, 1}}},
}};
constexpr ChipTable kChipsOther{{
    {{{false, 22, true, 1850, 4}, {true, 1404, false, 468, 2}, {true, 1850, false, 22, 5}}},
    {{{false, 22, true, 1850, 0}, {true, 1404, false, 468, 3}, {true, 1850, false, 22, 1}}},
}};

// At 300 dpi every run is halved, so 1850 becomes 925 and 22 becomes 11. Any other resolution
// keeps the 600 dpi lengths.
ChipTable ChipsFor(uint8_t layout, uint16_t xResolution) {
    ChipTable table = layout == 2 ? kChipsLayout2 : layout == 3 ? kChipsLayout3 : kChipsOther;
    if (xResolution == 300) {
        for (auto& side : table) {
            for (auto& chip : side) {
                chip.firstLength /= 2;
                chip.secondLength /= 2;
            }
        }
    }
    return table;
}

// For layout 2 at 600 dpi: 1680 + 1728 + 1696 = 5104.
uint32_t KeptPixels(const std::array<Chip, 3>& side) {
    uint32_t kept = 0;
    for (const auto& chip : side) {
        kept += (chip.firstKept ? chip.firstLength : 0) + (chip.secondKept ? chip.secondLength : 0);
    }
    return kept;
}

// The gaps between the chips in pixel order (12 and 16 bits): alternating kept and dummy runs
// from the line's start; past the runs every pixel is kept.
std::vector<uint32_t> GapRuns(uint8_t layout, uint16_t xResolution) {
    const bool r600 = xResolution == 600, r300 = xResolution == 300;
    if (!r600 && !r300) {
        return {};
    }
    // Each list starts with a kept run of 0. So layout 0 or 1 at 600 dpi drops 22 pixels, keeps
    // 1850, drops 468, keeps 3254 and drops 22. Layouts above 2 get no runs, so every pixel is
    // kept.
    if (layout <= 1) {
        return r600 ? std::vector<uint32_t>{0, 22, 1850, 468, 3254, 22}
                    : std::vector<uint32_t>{0, 11, 925, 234, 1627, 11};
    }
    if (layout == 2) {
        return r600 ? std::vector<uint32_t>{0, 48, 1679, 1, 3424, 32}
                    : std::vector<uint32_t>{0, 24, 839, 1, 1712, 16};
    }
    return {};
}

// Picture column of each position of a side's pixel-order line, or -1 for a dummy pixel.
std::vector<int32_t> GapColumns(uint32_t width, uint8_t layout, uint16_t xResolution) {
    // Even-indexed runs take the next picture column and odd ones give -1. With runs {0, 22, ...},
    // positions 0..21 are -1 and position 22 is column 0.
    const auto runs = GapRuns(layout, xResolution);
    std::vector<int32_t> columns(width);
    uint32_t position = 0;
    int32_t x = 0;
    for (size_t i = 0; i < runs.size() && position < width; ++i) {
        const bool kept = i % 2 == 0;
        for (uint32_t n = 0; n < runs[i] && position < width; ++n) {
            columns[position++] = kept ? x++ : -1;
        }
    }
    while (position < width) {
        columns[position++] = x++;
    }
    return columns;
}

// Side goes in bits 24 and up and the column in the low 24 bits. A picture slot is never negative,
// and RenderLine reads negative slots as dummy or padding.
int32_t Slot(int side, int64_t x) {
    return static_cast<int32_t>((side << 24) | x);
}

// The three chips' starting (last) positions in the sensor order: left, middle, right.
std::array<int64_t, 3> SensorStarts(int64_t width) {
    const int64_t t = width / 3;
    switch (width % 3) {
    case 0:
        return {t - 1, 2 * t - 1, width - 1};
    case 1:
        return {t, 2 * t, width};
    default:
        return {t, 2 * t + 1, width};
    }
}

} // namespace

// Each plane's line is rounded up to whole 16-bit words: one side, 12 bits and width 5 make 60
// bits, padded to 64, which is 8 bytes.
uint64_t ReadoutFormat::PlaneBytes() const {
    const uint64_t bitsPerLine = uint64_t{sides} * bits * width;
    return (bitsPerLine + 15) / 16 * 16 / 8;
}

uint32_t ChipOrderPixels(uint8_t layout, uint16_t xResolution) {
    return KeptPixels(ChipsFor(layout, xResolution)[0]);
}

// All runs, kept or dummy, at 600 dpi: 5184 for layouts 2 and 3, 5616 for the others.
uint32_t SensorRawPixels(uint8_t layout) {
    const ChipTable chips = ChipsFor(layout, 600);
    uint32_t raw = 0;
    for (const auto& chip : chips[0]) {
        raw += chip.firstLength + chip.secondLength;
    }
    return raw;
}

// The model is captured here, so a later SetPixelLevelModel does not change this readout.
// pictureWidth_ becomes the highest column any slot reads plus one, which is how many values
// RenderLine draws per side and plane.
SheetReadout::SheetReadout(const ReadoutFormat& format, Sheet sheet,
                           const SheetPlacement& placement)
    : format_(format), sheet_(std::move(sheet)), placement_(placement),
      model_(CurrentPixelLevelModel()) {
    BuildSlots();
    for (const int32_t slot : slots_) {
        if (slot >= 0) {
            pictureWidth_ = std::max<size_t>(pictureWidth_, size_t(slot & 0xFFFFFF) + 1);
        }
    }
    line_.assign(format_.LineBytes(), 0);
}

void SheetReadout::BuildSlots() {
    const auto& f = format_;
    const int64_t width = f.width;
    const bool twoSided = f.sides == 2;
    // 8-bit chip order: byte t × cycle + rank holds cycle t of the chip with that rank. Cycles
    // past both runs are dummies.
    if (f.bits == 8 && !f.sensorOrder) {
        slots_.assign(f.PlaneBytes(), kPad);
        const ChipTable chips = ChipsFor(f.layout, f.xResolution);
        // The cycle reads the chips of the sides scanned in the order of their sequence numbers.
        std::vector<uint32_t> sequences;
        for (int side = 0; side < f.sides; ++side) {
            for (const auto& chip : chips[static_cast<size_t>(side)]) {
                sequences.push_back(chip.sequence);
            }
        }
        std::sort(sequences.begin(), sequences.end());
        const uint64_t cycle = sequences.size();
        // Each cycle reads one pixel from each chip of each side in use, so each chip gets width /
        // 3 cycles.
        const int64_t cycles = width / 3;
        for (int side = 0; side < f.sides; ++side) {
            const auto& sideChips = chips[static_cast<size_t>(side)];
            const int64_t kept = KeptPixels(sideChips);
            int64_t keptBefore = 0;
            for (const auto& chip : sideChips) {
                const uint64_t rank = static_cast<uint64_t>(
                    std::find(sequences.begin(), sequences.end(), chip.sequence) -
                    sequences.begin());
                int64_t k = keptBefore;
                for (int64_t t = 0; t < cycles; ++t) {
                    const bool inFirst = t < chip.firstLength;
                    const bool inSecond = !inFirst && t < chip.firstLength + chip.secondLength;
                    const bool isKept =
                        (inFirst && chip.firstKept) || (inSecond && chip.secondKept);
                    const uint64_t at = static_cast<uint64_t>(t) * cycle + rank;
                    if (at >= slots_.size()) {
                        break;
                    }
                    // The back sensor sees the sheet mirrored.
                    slots_[at] = isKept ? Slot(side, side == 0 ? k : kept - 1 - k) : kDummy;
                    k += isKept ? 1 : 0;
                }
                // keptBefore makes each chip's kept columns follow those of the chip before it.
                keptBefore += (chip.firstKept ? chip.firstLength : 0) +
                              (chip.secondKept ? chip.secondLength : 0);
            }
        }
        return;
    }
    // 8-bit sensor order: bytes go round the roles, and group g reads each role's chip at its
    // start minus g, so chips are read from their last position downward.
    if (f.bits == 8) {
        const int64_t bytes = static_cast<int64_t>(f.PlaneBytes());
        slots_.assign(static_cast<size_t>(bytes), kPad);
        const auto [left, middle, right] = SensorStarts(width);
        // Chip roles of one group: side and starting position.
        std::vector<std::pair<int, int64_t>> roles;
        if (twoSided) {
            roles = {{0, right}, {0, left}, {1, middle}, {0, middle}, {1, right}, {1, left}};
        } else {
            roles = {{0, right}, {0, left}, {0, middle}};
        }
        const int64_t size = static_cast<int64_t>(roles.size());
        // The loop runs one group past the whole groups. For example, 3 roles and 10 bytes give
        // groups 3, and byte 9 falls in group 3, role 0.
        const int64_t groups = bytes >= size ? (bytes - size) / size + 1 : 0;
        // Past the whole groups the last bytes go on to the first roles.
        const int64_t limit = twoSided ? width : bytes;
        for (int64_t at = 0; at < bytes; ++at) {
            const int64_t g = at / size;
            if (g > groups) {
                break;
            }
            const auto& [side, start] = roles[static_cast<size_t>(at % size)];
            const int64_t position = start - g;
            if (position >= 0 && position < limit && position < width) {
                slots_[static_cast<size_t>(at)] = Slot(side, position);
            }
        }
        return;
    }
    // 12 and 16 bits: samples in pixel order per side, or the two-sided nine-byte groups.
    slots_.assign(static_cast<size_t>(f.sides * width), kPad);
    std::vector<std::pair<int, int64_t>> positions(slots_.size(), {0, -1});
    if (twoSided && f.bits == 12) {
        // Two-sided 12 bits: each group of six samples takes one position from each third of both
        // sides, counting down from the end of each third. With width 6 (t = 2), group 0 places
        // back 5, back 1, front 3, back 3, front 5, front 1.
        const int64_t t = width / 3;
        // u0 .. u5 of group g and where each lands: side, position.
        for (int64_t g = 0; g < t; ++g) {
            const std::array<std::pair<int, int64_t>, 6> places{{
                {1, 3 * t - 1 - g}, // u0
                {1, t - 1 - g},     // u1
                {0, 2 * t - 1 - g}, // u2
                {1, 2 * t - 1 - g}, // u3
                {0, 3 * t - 1 - g}, // u4
                {0, t - 1 - g},     // u5
            }};
            for (size_t u = 0; u < places.size(); ++u) {
                positions[static_cast<size_t>(6 * g) + u] = places[u];
            }
        }
    } else {
        for (int side = 0; side < f.sides; ++side) {
            for (int64_t p = 0; p < width; ++p) {
                positions[static_cast<size_t>(side * width + p)] = {side, p};
            }
        }
    }
    const auto columns = GapColumns(f.width, f.layout, f.xResolution);
    for (size_t i = 0; i < positions.size(); ++i) {
        const auto [side, position] = positions[i];
        if (position >= 0) {
            const int32_t x = columns[static_cast<size_t>(position)];
            slots_[i] = x < 0 ? kDummy : Slot(side, x);
        }
    }
}

// levels_ is laid out by side, then plane, then column. A one-plane scan reads the grey plane, and
// the model shapes the levels before they are packed.
void SheetReadout::RenderLine(const State& state, const Session& session, int64_t y) {
    const auto& f = format_;
    const size_t w = pictureWidth_;
    values_.resize(w);
    levels_.resize(size_t{f.sides} * f.planes * w);
    for (int side = 0; side < f.sides; ++side) {
        for (int plane = 0; plane < f.planes; ++plane) {
            const int picturePlane = f.planes == 1 ? kPlaneGrey : plane;
            // A negative sheet line means the sensor sees the backing, not the sheet, at this page
            // line.
            const int64_t sheetLine = placement_.SheetLineAt(side, y);
            if (sheetLine < 0) {
                std::fill(values_.begin(), values_.end(), placement_.backing);
            } else {
                SheetLine(sheet_, side, picturePlane, sheetLine, f.yResolution, values_);
            }
            const std::span<uint16_t> levels(levels_.data() + (size_t(side) * f.planes + plane) * w,
                                             w);
            std::transform(values_.begin(), values_.end(), levels.begin(), LevelOf);
            model_->Apply(state, session, side, picturePlane, y, levels);
        }
    }
    const size_t planeBytes = f.PlaneBytes();
    samples_.resize(slots_.size());
    for (int plane = 0; plane < f.planes; ++plane) {
        for (size_t i = 0; i < slots_.size(); ++i) {
            const int32_t slot = slots_[i];
            if (slot >= 0) {
                const size_t side = static_cast<size_t>(slot >> 24);
                const size_t x = static_cast<size_t>(slot & 0xFFFFFF);
                samples_[i] = levels_[(side * f.planes + size_t(plane)) * w + x];
            } else {
                // Dummy slots carry kDummyLevel and padding slots carry zero.
                samples_[i] = slot == kDummy ? kDummyLevel : 0;
            }
        }
        uint8_t* out = line_.data() + size_t(plane) * planeBytes;
        // Cleared first, so bytes that no sample reaches stay zero.
        std::memset(out, 0, planeBytes);
        if (f.bits == 8) {
            for (size_t i = 0; i < samples_.size() && i < planeBytes; ++i) {
                // 8 bits keep the top eight of the twelve: level 4095 gives 255.
                out[i] = static_cast<uint8_t>(samples_[i] >> 4);
            }
        } else if (f.bits == 12) {
            // Two samples go into three bytes: a's low byte, then a's top nibble with b's low
            // nibble, then b's top eight. For example, a = 0xABC and b = 0x123 give BC, 3A, 12.
            for (size_t i = 0; i < samples_.size(); i += 2) {
                const uint16_t a = samples_[i] & 0xFFF;
                const uint16_t b = i + 1 < samples_.size() ? samples_[i + 1] & 0xFFF : 0;
                const size_t at = i / 2 * 3;
                out[at] = static_cast<uint8_t>(a & 0xFF);
                if (at + 1 < planeBytes) {
                    out[at + 1] = static_cast<uint8_t>((a >> 8) | ((b & 0x0F) << 4));
                }
                if (at + 2 < planeBytes) {
                    out[at + 2] = static_cast<uint8_t>(b >> 4);
                }
            }
        } else {
            for (size_t i = 0; i < samples_.size() && 2 * i + 1 < planeBytes; ++i) {
                // The 12-bit level is scaled to the full 16-bit range and stored big-endian: 4095
                // becomes 0xFFFF and 0x800 becomes 0x8008.
                const uint16_t s = static_cast<uint16_t>(samples_[i] << 4 | samples_[i] >> 8);
                out[2 * i] = static_cast<uint8_t>(s >> 8);
                out[2 * i + 1] = static_cast<uint8_t>(s & 0xFF);
            }
        }
    }
    // Marks which page line line_ holds, so Fill can skip drawing it again.
    renderedLine_ = y;
}

bool SheetReadout::RepeatsLine(int64_t y) const {
    // The first line has nothing before it to repeat, whatever part of the sheet it shows.
    if (y <= 0) {
        return false;
    }
    // With the identity placement, page lines are sheet lines. Otherwise each side must stay on
    // the same sheet line, or step to the next one where the sheet repeats.
    if (placement_.IsIdentity()) {
        return SheetRepeatsLine(sheet_, y, format_.yResolution);
    }
    for (int side = 0; side < format_.sides; ++side) {
        const int64_t now = placement_.SheetLineAt(side, y);
        const int64_t before = placement_.SheetLineAt(side, y - 1);
        const bool same = now == before || (now >= 0 && before == now - 1 &&
                                            SheetRepeatsLine(sheet_, now, format_.yResolution));
        if (!same) {
            return false;
        }
    }
    return true;
}

// Per side: -2 for the backing, -1 for white paper, otherwise the sheet's line key. A one-sided
// readout leaves the back at 0.
std::array<int64_t, 2> SheetReadout::LineKey(int64_t y) const {
    std::array<int64_t, 2> key{};
    for (int side = 0; side < format_.sides && side < 2; ++side) {
        const int64_t sheetLine = placement_.SheetLineAt(side, y);
        key[size_t(side)] =
            sheetLine < 0 ? -2 : SheetLineKey(sheet_, side, sheetLine, format_.yResolution);
    }
    return key;
}

void SheetReadout::Fill(const State& state, const Session& session, uint64_t offset,
                        std::span<uint8_t> out) {
    // Enough for the 256 lines of the test pattern at 600 dpi, both sides, colour.
    constexpr size_t kMaxDrawnBytes = size_t{64} << 20;
    const uint64_t lineBytes = format_.LineBytes();
    const uint64_t pageBytes = format_.PageBytes();
    size_t done = 0;
    // offset / lineBytes is the page line and offset % lineBytes the byte within it. Bytes past
    // the page end, or a zero line length, leave the rest of out untouched.
    while (done < out.size() && offset < pageBytes && lineBytes != 0) {
        const auto y = static_cast<int64_t>(offset / lineBytes);
        const uint64_t within = offset % lineBytes;
        if (renderedLine_ != y) {
            const bool repeats = model_->RepeatsLines(session);
            // When y - 1 was the last line drawn and the line repeats, current_ already holds the
            // right bytes, so only the line number moves.
            if (renderedLine_ == y - 1 && repeats && RepeatsLine(y)) {
                renderedLine_ = y;
            } else if (repeats) {
                // Lines with equal keys are drawn once and kept in drawn_. Past kMaxDrawnBytes, a
                // new line is drawn into line_ and not kept.
                const auto key = LineKey(y);
                const auto kept = drawn_.find(key);
                if (kept != drawn_.end()) {
                    current_ = kept->second.data();
                    renderedLine_ = y;
                } else {
                    RenderLine(state, session, y);
                    current_ = line_.data();
                    if (drawnBytes_ + line_.size() <= kMaxDrawnBytes) {
                        drawnBytes_ += line_.size();
                        // current_ points into the stored copy rather than line_, so a later
                        // RenderLine leaves those bytes as they are.
                        current_ = drawn_.emplace(key, line_).first->second.data();
                    }
                }
            } else {
                // A model whose output can differ between equal lines gets every line drawn
                // afresh.
                RenderLine(state, session, y);
                current_ = line_.data();
            }
        }
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(lineBytes - within, out.size() - done));
        std::memcpy(out.data() + done, current_ + within, n);
        done += n;
        offset += n;
    }
}

} // namespace sim
