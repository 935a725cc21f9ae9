/*
 * Measures, for each side and plane, the darkest reading of a dark reference line and the
 * brightest of a lamp line, scanning the dark line first. Each line is cut into 2 × planes equal
 * blocks, ordered plane by plane with front before back.
 */
#include "calibration/UnitLevels.h"

#include <algorithm>

#include "calibration/Calibration.h"

UnitLevels MeasureUnitLevels(CCalibration& calibration, int planes) {
    const CSumBuf dark = calibration.ScanReferenceLine(false);
    const CSumBuf white = calibration.ScanReferenceLine(true);
    UnitLevels levels;
    // Any plane count other than 3 is measured as one gray plane.
    levels.planes = planes == 3 ? 3 : 1;
    // The line holds [front][back] per plane.
    const size_t width = dark.GetSize() / static_cast<size_t>(2 * levels.planes);
    for (int p = 0; p < levels.planes; ++p) {
        for (int side = 0; side < 2; ++side) {
            // Block 2p + side: with 3 planes and a width of 100, plane 1's back starts at pixel
            // 300.
            const size_t first = static_cast<size_t>(2 * p + side) * width;
            PlaneLevels& l = levels.level[static_cast<size_t>(side)][static_cast<size_t>(p)];
            // Starting at UINT32_MAX lets the first pixel become the minimum. An empty block
            // leaves both levels at 0.
            l.dark = width ? UINT32_MAX : 0;
            for (size_t x = first; x < first + width && x < white.GetSize(); ++x) {
                l.dark = std::min(l.dark, dark[x]);
                l.white = std::max(l.white, white[x]);
            }
        }
    }
    return levels;
}
