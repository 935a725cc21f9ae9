#pragma once

// The scale rate adjustment's parameters and arithmetic: the settings-file section that tunes
// the chart measurement, the measurement of the chart's length from two column profiles, the
// accepted window and the rate written. The adjustment itself is CCalibration::ScaleRateAdjust
// (Calibration.h).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr uint16_t kUnitScaleRate = 32768; // 1.0
inline constexpr std::string_view kScaleAdjustSection = "ScaleAdjust";
inline constexpr std::string_view kScaleErrorText = "Scale Rate Adjustment Error";

// Section "ScaleAdjust" of the settings file, read as text.
struct ScaleParameters {
    int edgeSearchType = 1;           // "EdgeSearchType": direction of the searches
    int edgeSearchSlice = 50;         // "EdgeSearchSlice": edge threshold
    int edgeSearchStartLine = 30;     // "EdgeSearchStartLine": margin of the searches
    int edgeSearchEndLine = 50;       // "EdgeSearchEndLine": read, not used by the measurement
    int edgeSearchSpanLine = 2;       // "EdgeSearchSpanLine": half width of the comparison
    double measurementLength = 276.5; // "MesurementLength": the chart's length in millimetres
};
// A value that is not a number keeps its default.
ScaleParameters ReadScaleParameters();

// What one column profile showed: the chart's start line (the second top edge), its end
// (bottom edge, counted from the end), the profile's length and the chart's length in lines.
struct ScaleProfile {
    int top = 0;
    int bottom = 0;
    int size = 0;
    int line = 0;
};

struct ScaleMeasurement {
    ScaleProfile right;
    ScaleProfile left;
    uint32_t lines = 0; // the shorter of the two lengths
    uint16_t yResolution = 0;
    double currentMm = 0; // lines at the Y resolution in millimetres
    double targetMm = 0;  // the chart's true length
    double ratio = 0;     // target / current; 0 when nothing was measured
};

ScaleProfile MeasureScaleProfile(std::span<const uint8_t> profile, const ScaleParameters& p);
ScaleMeasurement MeasureScale(std::span<const uint8_t> right, std::span<const uint8_t> left,
                              const ScaleParameters& p, uint16_t yResolution);

// 1 − max / 100 ≤ ratio ≤ 1 + max / 100.
bool ScaleRatioAccepted(double ratio, int scaleMaxPercent);
// trunc(ratio × 32768), in 16 bits.
uint16_t ScaleRateValue(double ratio);
// v × 100 / 32768 − 100, and that as "%.2f percent".
double ScalePercent(int value);
std::string ScalePercentText(int value);
