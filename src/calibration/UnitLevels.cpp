#include "calibration/UnitLevels.h"

#include <algorithm>

#include "calibration/Calibration.h"

namespace {
constexpr const char* kSideNames[] = {"front", "back"};
constexpr const char* kPlaneNames[] = {"red", "green", "blue"};
} // namespace

std::vector<LineProfile> ReadLineProfiles(CCalibration& calibration, int planes) {
    const CSumBuf dark = calibration.ScanReferenceLine(false);
    const CSumBuf white = calibration.ScanReferenceLine(true);
    planes = planes == 3 ? 3 : 1;
    // The capture holds each plane's front line, then its back line.
    const size_t width = dark.GetSize() / static_cast<size_t>(2 * planes);
    std::vector<LineProfile> profiles;
    for (int side = 0; side < 2; ++side) {
        for (int p = 0; p < planes; ++p) {
            LineProfile profile{kSideNames[side], planes == 3 ? kPlaneNames[p] : "gray", {}, {}};
            const size_t first = static_cast<size_t>(2 * p + side) * width;
            for (size_t x = first; x < first + width && x < white.GetSize(); ++x) {
                profile.dark.push_back(dark[x]);
                profile.white.push_back(white[x]);
            }
            profiles.push_back(std::move(profile));
        }
    }
    return profiles;
}

UnitLevels LevelsOf(const std::vector<LineProfile>& profiles) {
    UnitLevels levels;
    levels.planes = profiles.size() > 2 ? 3 : 1;
    for (size_t i = 0; i < profiles.size() && i < 6; ++i) {
        const LineProfile& profile = profiles[i];
        const size_t side = i / static_cast<size_t>(levels.planes);
        const size_t plane = i % static_cast<size_t>(levels.planes);
        PlaneLevels& l = levels.level[side][plane];
        if (!profile.dark.empty()) {
            l.dark = *std::min_element(profile.dark.begin(), profile.dark.end());
        }
        if (!profile.white.empty()) {
            l.white = *std::max_element(profile.white.begin(), profile.white.end());
        }
    }
    return levels;
}

UnitLevels MeasureUnitLevels(CCalibration& calibration, int planes) {
    return LevelsOf(ReadLineProfiles(calibration, planes));
}
