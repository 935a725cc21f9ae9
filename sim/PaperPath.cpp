#include "sim/PaperPath.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "sim/Bytes.h"
#include "sim/Records.h"
#include "sim/State.h"

namespace sim {

using json = nlohmann::ordered_json;

namespace {

constexpr double kUnitRate = 32768.0;
constexpr int64_t kRegistrationDpi = 600;
constexpr double kMmPerLine300 = 25.4 / 300;

constexpr const char* kPositionNames[kRegistPositionCount] = {"single", "left", "centre", "right"};

int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) {
        --q;
    }
    return q;
}

int32_t Signed16(std::span<const uint8_t> data, size_t offset) {
    return static_cast<int16_t>(LoadBE(data, offset, 2));
}

// The registration written for a window-list byte, and the position it belongs to.
struct Written {
    int32_t on, off, fb;
    int position;
};

Written WrittenFor(const State& state, uint8_t mode) {
    if (!IsChartMode(mode)) {
        const auto& d = state.registration.feeder;
        return {-Signed16(d, 2), Signed16(d, 0), Signed16(d, 4), kPositionSingle};
    }
    // Pairs of off and negated on: centre at 0, left at 4, right at 8; the FB offset at 32.
    const auto& d = state.registration.threePosition;
    const auto [pair, position] = mode == kChartModeLeft     ? std::pair{4, kPositionLeft}
                                  : mode == kChartModeCentre ? std::pair{0, kPositionCentre}
                                                             : std::pair{8, kPositionRight};
    return {-Signed16(d, static_cast<size_t>(pair) + 2), Signed16(d, static_cast<size_t>(pair)),
            Signed16(d, 32), position};
}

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

int64_t SensorDistanceLines(int32_t micrometres, uint16_t resolution) {
    return int64_t{micrometres} * resolution * 10 / 254 / 1000;
}

PagePlan PlanPage(const State& state, uint8_t mode, int32_t upperLeftY, uint16_t divisor,
                  uint64_t windowLines, int64_t sheetLines, uint16_t yResolution, bool twoSided) {
    const Written written = WrittenFor(state, mode);
    const RegistrationTruth& truth = state.paperPath.truth[static_cast<size_t>(written.position)];
    const auto lines = [yResolution](int64_t dots) {
        return FloorDiv(dots * yResolution, kRegistrationDpi);
    };
    const int64_t windowStart =
        divisor == 0 ? 0 : FloorDiv(-int64_t{upperLeftY} * yResolution, divisor);
    const int64_t lead = lines(written.on - truth.on) + windowStart;
    const int64_t shift = lines(written.fb - truth.fb);

    PagePlan plan;
    SheetPlacement& p = plan.placement;
    p.backing = state.paperPath.backing;
    // A rate of 0 has never been set: the unit scans at 1.0.
    const auto rate = [](uint32_t value) { return value == 0 ? 1.0 : value / kUnitRate; };
    p.scale = state.paperPath.feedFactor * rate(state.factoryScale) *
              rate(LoadBE(state.records.user, user::kUserScale, 2));
    // The side whose sensor comes later reads the sheet that many lines later.
    const int64_t distance =
        twoSided ? SensorDistanceLines(state.paperPath.sensorDistanceUm, yResolution) : 0;
    p.lead = {lead + std::max<int64_t>(-distance, 0),
              lead + std::max<int64_t>(distance, 0) - shift};
    if (sheetLines < 0) {
        plan.lines = windowLines;
        return plan;
    }
    const int64_t scaled =
        p.scale == 1.0 ? sheetLines : std::llround(static_cast<double>(sheetLines) * p.scale);
    const int64_t end =
        std::max<int64_t>(lead + scaled + lines(written.off - truth.off) + std::abs(distance), 0);
    plan.lines = std::min<uint64_t>(windowLines, static_cast<uint64_t>(end));
    for (size_t side = 0; side < 2; ++side) {
        const int64_t tail = static_cast<int64_t>(plan.lines) - (p.lead[side] + scaled);
        p.visible[side] = std::max<int64_t>(scaled - (tail > 0 ? 1 : 0), 0);
    }
    return plan;
}

Sheet RegistrationChart() {
    Sheet chart;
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
    const double between = kScaleChartLengthMm - kMmPerLine300 - 2 * kMarkMm;
    const double rest = chart.lengthMm - kStartMm - 2 * kMarkMm - between;
    chart.front = {Band(5, 255),       Band(3, 0),       Band(2, 255),   Band(kMarkMm, 0),
                   Band(between, 255), Band(kMarkMm, 0), Band(rest, 255)};
    chart.back = {Band(chart.lengthMm, 255)};
    return chart;
}

json PaperPathToJson(const PaperPath& path) {
    json truth = json::object();
    for (int p = 0; p < kRegistPositionCount; ++p) {
        truth[kPositionNames[p]] = TruthJson(path.truth[static_cast<size_t>(p)]);
    }
    return json{{"truth", truth},
                {"feedFactor", path.feedFactor},
                {"sensorDistanceUm", path.sensorDistanceUm},
                {"backing", path.backing}};
}

void PaperPathFromJson(const json& value, PaperPath& path) {
    try {
        if (value.contains("truth")) {
            const json& truth = value.at("truth");
            for (int p = 0; p < kRegistPositionCount; ++p) {
                if (!truth.contains(kPositionNames[p])) {
                    continue;
                }
                const json& t = truth.at(kPositionNames[p]);
                auto& out = path.truth[static_cast<size_t>(p)];
                out.on = t.value("on", out.on);
                out.off = t.value("off", out.off);
                out.fb = t.value("fb", out.fb);
            }
        }
        path.feedFactor = value.value("feedFactor", path.feedFactor);
        path.sensorDistanceUm = value.value("sensorDistanceUm", path.sensorDistanceUm);
        path.backing = value.value("backing", path.backing);
    } catch (const json::exception& e) {
        throw SheetError(std::string("paperPath: ") + e.what());
    }
    if (!(path.feedFactor > 0.5 && path.feedFactor < 2.0)) {
        throw SheetError("paperPath: feedFactor must lie between 0.5 and 2");
    }
}

json PlacementToJson(const SheetPlacement& placement) {
    return json{{"lead", placement.lead},
                {"visible", placement.visible},
                {"scale", placement.scale},
                {"backing", placement.backing}};
}

SheetPlacement PlacementFromJson(const json& value) {
    SheetPlacement placement;
    placement.lead = value.at("lead").get<std::array<int64_t, 2>>();
    placement.visible = value.at("visible").get<std::array<int64_t, 2>>();
    placement.scale = value.at("scale").get<double>();
    placement.backing = value.at("backing").get<uint8_t>();
    return placement;
}

} // namespace sim
