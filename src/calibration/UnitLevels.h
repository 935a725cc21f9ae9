#pragma once

// What the unit reads with the analog values it has: per side and plane a dark and a lamp line
// along the sensor, and their darkest and brightest pixels, the levels the adjustments aim at.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CCalibration;

// One side's plane along the sensor line.
struct LineProfile {
    std::string side;  // "front", "back"
    std::string plane; // "red", "green", "blue", "gray"
    std::vector<uint32_t> dark;
    std::vector<uint32_t> white;
};

struct PlaneLevels {
    uint32_t dark = 0;
    uint32_t white = 0;
};

struct UnitLevels {
    int planes = 1;                                    // 1 gray, 3 colour (red, green, blue)
    std::array<std::array<PlaneLevels, 3>, 2> level{}; // [side][plane]
};

// Scans a dark and a lamp line (both sides, `planes` 3 for colour or else gray, the settings'
// resolution) with the live values of the settings record, which the scans send: front then
// back, each side's planes in order. Throws CCmdError.
std::vector<LineProfile> ReadLineProfiles(CCalibration& calibration, int planes);

// The darkest pixel of each dark line and the brightest of each lamp line.
UnitLevels LevelsOf(const std::vector<LineProfile>& profiles);

UnitLevels MeasureUnitLevels(CCalibration& calibration, int planes);
