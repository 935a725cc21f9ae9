#pragma once

// What the unit reads with the analog values it has: per side and plane the darkest pixel of
// a dark line and the brightest of a lamp line, the levels the adjustments aim at.

#include <array>
#include <cstdint>

class CCalibration;

struct PlaneLevels {
    uint32_t dark = 0;
    uint32_t white = 0;
};

struct UnitLevels {
    int planes = 1;                                    // 1 gray, 3 colour (red, green, blue)
    std::array<std::array<PlaneLevels, 3>, 2> level{}; // [side][plane]
};

// Scans a dark and a lamp line (both sides, the settings' planes and resolution) with the
// live values of the settings record, which the scans send. Throws CCmdError.
UnitLevels MeasureUnitLevels(CCalibration& calibration, int planes);
