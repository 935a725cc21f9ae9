/*
 * Computes where a fed sheet lies in the page a SCAN produces and how many lines that page has,
 * from the registration written to the unit against its hidden true registration, the feed and
 * scale rates and the front-to-back sensor distance. It also builds the two adjustment charts and
 * moves the hidden paper-path values and sheet placements to and from JSON. PlanPage picks the
 * written registration through WrittenFor, turns 600-dpi differences into lines with flooring
 * division, and fills a SheetPlacement whose SheetLineAt then maps each image line of a side to a
 * sheet line or to the backing.
 */
#include "sim/PaperPath.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "sim/Bytes.h"
#include "sim/JsonFields.h"
#include "sim/Records.h"
#include "sim/State.h"

namespace sim {

using json = nlohmann::ordered_json;

namespace {

// Fixed point of the scale rates: a stored rate of 32768 is 1.0, so 36045 scales by about 1.1.
constexpr double kUnitRate = 32768.0;
constexpr int64_t kRegistrationDpi = 600;
// One 300-dpi line in millimetres, about 0.0847; the scale chart's end mark is pulled in by this
// much.
constexpr double kMmPerLine300 = 25.4 / 300;

// JSON keys of the truth entries, indexed by RegistPosition.
constexpr const char* kPositionNames[kRegistPositionCount] = {"single", "left", "centre", "right"};

// Rounds toward negative infinity rather than zero, so a negative registration difference loses a
// whole line: FloorDiv(-7, 2) is -4 where -7 / 2 is -3. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) {
        --q;
    }
    return q;
}

// Reads two big-endian bytes as a signed 16-bit value, so 0xFFFE gives -2.
int32_t Signed16(std::span<const uint8_t> data, size_t offset) {
    return static_cast<int16_t>(LoadBE(data, offset, 2));
}

// The registration written for a window-list byte, and the position it belongs to.
struct Written {
    int32_t on, off, fb;
    int position;
};

// The 6-byte feeder data holds off at 0, the negated on at 2 and FB at 4; negating byte 2 again
// gives on. Every mode outside the three chart bytes uses it with the single position.
Written WrittenFor(const State& state, uint8_t mode) {
    if (!IsChartMode(mode)) {
        const auto& d = state.registration.feeder;
        return {-Signed16(d, 2), Signed16(d, 0), Signed16(d, 4), kPositionSingle};
    }
    // Pairs of off and negated on: centre at 0, left at 4, right at 8; the FB offset at 32.
    const auto& d = state.registration.threePosition;
    // 0xF8 is left, 0xF7 centre, and the remaining chart byte 0xF6 right; all three share the one
    // FB offset at 32.
    const auto [pair, position] = mode == kChartModeLeft     ? std::pair{4, kPositionLeft}
                                  : mode == kChartModeCentre ? std::pair{0, kPositionCentre}
                                                             : std::pair{8, kPositionRight};
    return {-Signed16(d, static_cast<size_t>(pair) + 2), Signed16(d, static_cast<size_t>(pair)),
            Signed16(d, 32), position};
}

// One band of a sheet: mm long, with the same level in all three planes.
SheetBand Band(double mm, uint8_t level) {
    SheetBand band;
    band.mm = mm;
    band.level = {level, level, level};
    return band;
}

json TruthJson(const RegistrationTruth& t) {
    return json{{"on", t.on}, {"off", t.off}, {"fb", t.fb}};
}

} // namespace

int64_t SheetPlacement::SheetLineAt(int side, int64_t y) const {
    const auto s = static_cast<size_t>(side);
    const int64_t d = y - lead[s];
    if (d < 0 || (visible[s] >= 0 && d >= visible[s])) {
        return -1;
    }
    return scale == 1.0 ? d : static_cast<int64_t>(std::floor(static_cast<double>(d) / scale));
}

// Each division truncates, toward zero for a negative distance: 1000 µm at 300 dpi gives 3,000,000
// / 254 = 11811, then / 1000 = 11 lines.
int64_t SensorDistanceLines(int32_t micrometres, uint16_t resolution) {
    return int64_t{micrometres} * resolution * 10 / 254 / 1000;
}

PagePlan PlanPage(const State& state, uint8_t mode, int32_t upperLeftY, uint16_t divisor,
                  uint64_t windowLines, int64_t sheetLines, uint16_t yResolution, bool twoSided) {
    const Written written = WrittenFor(state, mode);
    const RegistrationTruth& truth = state.paperPath.truth[static_cast<size_t>(written.position)];
    // 600-dpi dots to lines at the Y resolution, floored: 61 dots at 300 dpi give 30 lines, -61
    // give -31.
    const auto lines = [yResolution](int64_t dots) {
        return FloorDiv(dots * yResolution, kRegistrationDpi);
    };
    // A negative upper-left Y pushes the sheet further into the page, so the page starts that much
    // earlier against the sheet: Y -600 in 1/1200 inch at 300 dpi gives 150 lines. A divisor of 0
    // leaves this at 0.
    const int64_t windowStart =
        divisor == 0 ? 0 : FloorDiv(-int64_t{upperLeftY} * yResolution, divisor);
    // The sheet's first line lands at image line lead: writing on 60 dots above the truth at 300
    // dpi puts it 30 lines into the page, and writing below the truth gives a negative lead that
    // cuts lines off.
    const int64_t lead = lines(written.on - truth.on) + windowStart;
    // The FB difference in lines; only the back side's lead loses it.
    const int64_t shift = lines(written.fb - truth.fb);

    PagePlan plan;
    SheetPlacement& p = plan.placement;
    p.backing = state.paperPath.backing;
    // A rate of 0 has never been set: the unit scans at 1.0.
    const auto rate = [](uint32_t value) { return value == 0 ? 1.0 : value / kUnitRate; };
    // The three factors multiply: feedFactor 1.1 with both rates at 32768 gives 1.1 image lines
    // per sheet line.
    p.scale = state.paperPath.feedFactor * rate(state.factoryScale) *
              rate(LoadBE(state.records.user, user::kUserScale, 2));
    // The side whose sensor comes later reads the sheet that many lines later.
    const int64_t distance =
        twoSided ? SensorDistanceLines(state.paperPath.sensorDistanceUm, yResolution) : 0;
    // A positive distance delays the back by that many lines and a negative one the front; the
    // back also loses the FB shift.
    p.lead = {lead + std::max<int64_t>(-distance, 0),
              lead + std::max<int64_t>(distance, 0) - shift};
    // An endless sheet: the page runs the whole window and visible keeps -1 on both sides.
    if (sheetLines < 0) {
        plan.lines = windowLines;
        return plan;
    }
    const int64_t scaled =
        p.scale == 1.0 ? sheetLines : std::llround(static_cast<double>(sheetLines) * p.scale);
    // The page ends after the sheet's scaled length, the off difference and the sensor distance,
    // clamped at 0 and never past the window. Example: lead 0, 1000 sheet lines at scale 1, off 20
    // dots over the truth at 300 dpi and distance 0 give an end of 1010.
    const int64_t end =
        std::max<int64_t>(lead + scaled + lines(written.off - truth.off) + std::abs(distance), 0);
    plan.lines = std::min<uint64_t>(windowLines, static_cast<uint64_t>(end));
    // When the page runs past a side's sheet end (tail > 0), that side's last sheet line shows the
    // backing, so visible drops by one. In the example above visible is 999 on both sides; a page
    // ending exactly with the sheet keeps all 1000.
    for (size_t side = 0; side < 2; ++side) {
        const int64_t tail = static_cast<int64_t>(plan.lines) - (p.lead[side] + scaled);
        p.visible[side] = std::max<int64_t>(scaled - (tail > 0 ? 1 : 0), 0);
    }
    return plan;
}

Sheet RegistrationChart() {
    Sheet chart;
    // 297 mm long: the front is 287 mm white then 10 mm black, and the back is all white.
    chart.lengthMm = 297;
    chart.front = {Band(287, 255), Band(10, 0)};
    chart.back = {Band(297, 255)};
    return chart;
}

Sheet ScaleChart() {
    constexpr double kStartMm = 10;
    constexpr double kMarkMm = 2;
    Sheet chart;
    chart.lengthMm = 297;
    // between is the white gap that puts the start mark's leading edge and the end mark's trailing
    // edge (mark, gap, mark) 276.5 mm less one 300-dpi line apart; rest fills the sheet to 297 mm,
    // since 5 + 3 + 2 + 2 + between + 2 + rest = 297.
    const double between = kScaleChartLengthMm - kMmPerLine300 - 2 * kMarkMm;
    const double rest = chart.lengthMm - kStartMm - 2 * kMarkMm - between;
    chart.front = {Band(5, 255),       Band(3, 0),       Band(2, 255),   Band(kMarkMm, 0),
                   Band(between, 255), Band(kMarkMm, 0), Band(rest, 255)};
    chart.back = {Band(chart.lengthMm, 255)};
    return chart;
}

json PaperPathToJson(const PaperPath& path) {
    json truth = json::object();
    // Each of the four positions goes under its key, in RegistPosition order.
    for (int p = 0; p < kRegistPositionCount; ++p) {
        truth[kPositionNames[p]] = TruthJson(path.truth[static_cast<size_t>(p)]);
    }
    return json{{"truth", truth},
                {"feedFactor", path.feedFactor},
                {"sensorDistanceUm", path.sensorDistanceUm},
                {"backing", path.backing}};
}

// Absent positions and fields are skipped. A field that is present but unusable throws out of
// WholeField or RealField, and values read before it stay changed in path.
void PaperPathFromJson(const json& value, PaperPath& path) {
    const std::string at = "paperPath";
    if (const json* truth = Member(value, at, "truth")) {
        for (int p = 0; p < kRegistPositionCount; ++p) {
            const std::string where = at + ".truth." + kPositionNames[p];
            const json* t = Member(*truth, at + ".truth", kPositionNames[p]);
            if (!t) {
                continue;
            }
            auto& out = path.truth[static_cast<size_t>(p)];
            for (const auto& [name, field] :
                 {std::pair{"on", &out.on}, {"off", &out.off}, {"fb", &out.fb}}) {
                if (const json* number = Member(*t, where, name)) {
                    *field = WholeField<int32_t>(*number, where + "." + name);
                }
            }
        }
    }
    if (const json* factor = Member(value, at, "feedFactor")) {
        path.feedFactor = RealField(*factor, at + ".feedFactor", 0.5, 2.0);
        // Exactly 0.5 or 2.0 is rejected here as well, so only factors strictly between them pass.
        if (path.feedFactor == 0.5 || path.feedFactor == 2.0) {
            throw StateError("paperPath.feedFactor: must lie between 0.5 and 2");
        }
    }
    if (const json* distance = Member(value, at, "sensorDistanceUm")) {
        path.sensorDistanceUm = WholeField<int32_t>(*distance, at + ".sensorDistanceUm");
    }
    if (const json* backing = Member(value, at, "backing")) {
        path.backing = WholeField<uint8_t>(*backing, at + ".backing");
    }
}

json PlacementToJson(const SheetPlacement& placement) {
    return json{{"lead", placement.lead},
                {"visible", placement.visible},
                {"scale", placement.scale},
                {"backing", placement.backing}};
}

// Unlike PaperPathFromJson, every field is required: lead and visible as two whole numbers each,
// scale within the bounds 0.01 and 100, and a backing byte.
SheetPlacement PlacementFromJson(const json& value, const std::string& at) {
    SheetPlacement placement;
    const auto pair = [&](const char* name, std::array<int64_t, 2>& out) {
        const json* both = Member(value, at, name);
        if (!both || !both->is_array() || both->size() != 2) {
            throw StateError(FieldName(at, name) + ": two whole numbers are needed");
        }
        for (size_t side = 0; side < 2; ++side) {
            // Lines of a page: far beyond any page, far below where sums overflow.
            constexpr int64_t kFarthest = int64_t{1} << 40;
            out[side] =
                WholeField(both->at(side), FieldName(at, name) + "[" + std::to_string(side) + "]",
                           -kFarthest, kFarthest);
        }
    };
    pair("lead", placement.lead);
    pair("visible", placement.visible);
    const json* scale = Member(value, at, "scale");
    const json* backing = Member(value, at, "backing");
    if (!scale || !backing) {
        throw StateError(at + ": \"scale\" and \"backing\" are needed");
    }
    placement.scale = RealField(*scale, FieldName(at, "scale"), 0.01, 100);
    placement.backing = WholeField<uint8_t>(*backing, FieldName(at, "backing"));
    return placement;
}

} // namespace sim
