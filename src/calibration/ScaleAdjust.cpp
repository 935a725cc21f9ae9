/*
 * Measures the chart's length for the scale rate adjustment and turns it into the factory scale
 * rate. ReadScaleParameters takes the edge-search tuning from the settings file. MeasureScaleChart
 * scans the chart and takes two column profiles of the front, and MeasureScale finds the chart's
 * edges in each and compares the shorter length with the configured one. ScaleRateAdjust then
 * accepts or rejects the ratio and writes it. Both scale rates are set to 1.0 before the scan so
 * the chart is measured unscaled, and the old rates are written back whenever the adjustment ends
 * with an exception.
 */
#include "calibration/ScaleAdjust.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "calibration/AdjustLine.h"
#include "calibration/AdjustSettings.h"
#include "calibration/Calibration.h"
#include "calibration/ChartScan.h"
#include "calibration/ImageCapture.h"
#include "scanner/Setting.h"
#include "config/IniFile.h"
#include "config/TraceLog.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"
#include "imaging/Image.h"

namespace {

constexpr double kMmPerInch = 25.4;
constexpr AdjustSetting kDebugScaleAdjust{"DebugScaleAdjust", 0};
constexpr int32_t kDefaultScaleMax = 3;

// Reads a whole number from the ScaleAdjust section; the fallback is also the default text, so a
// missing key parses back to it.
int IniNumber(std::string_view key, int fallback) {
    const std::string text = ReadIniString(kScaleAdjustSection, key, std::to_string(fallback));
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Refused: text with no leading digits, a value strtol could not hold, or one beyond half the
    // 32-bit range. Text after the digits is ignored, so "40mm" reads as 40.
    if (end == text.c_str() || errno != 0 || value < INT32_MIN / 2 || value > INT32_MAX / 2) {
        TraceLog("ScaleAdjust: %.*s = \"%s\" is no number; %d is used\n",
                 static_cast<int>(key.size()), key.data(), text.c_str(), fallback);
        return fallback;
    }
    return static_cast<int>(value);
}

double IniReal(std::string_view key, double fallback) {
    const std::string text = ReadIniString(kScaleAdjustSection, key, "");
    // An empty or missing entry falls back silently; only a present text that is no finite number
    // is logged.
    if (text.empty()) {
        return fallback;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(value)) {
        TraceLog("ScaleAdjust: %.*s = \"%s\" is no number\n", static_cast<int>(key.size()),
                 key.data(), text.c_str());
        return fallback;
    }
    return value;
}

// The rate shown is 100 − ratio × 100, so a ratio of 1.01 shows as -1.00 percent.
std::string DebugText(const ScaleMeasurement& m) {
    char text[2048];
    std::snprintf(
        text, sizeof text,
        "Scale Rate Adjustment Log.\n\t\t\t\t\t   Scale Rate: %.02f percent\n\t\t\t\t\t   "
        "Resolution: %d dpi\n\t\t\t\t\t   Current Length: %.02f mm\n\t\t\t\t\t   Target Length: "
        "%.02f mm\n\t\t\t\t\t   Right Edge Top: %d\n\t\t\t\t\t   Right Edge Btm: "
        "%d\n\t\t\t\t\t   Right Size: %d\n\t\t\t\t\t   Right Line: %d\n\t\t\t\t\t   Left Edge "
        "Top: %d\n\t\t\t\t\t   Left Edge Btm: %d\n\t\t\t\t\t   Left Edge Size: "
        "%d\n\t\t\t\t\t   Left Edge Line: %d\n\t\t\t\t\t   Front side and a center line of "
        "image is used for Adjustment.\n\t\t\t\t\t   When you need more detailes make "
        "registory key enable\n\t\t\t\t\t   [HKEY_Current_USER/Software/\n\t\t\t\t\t   Kelvo "
        "Electronics Inc./Corvane-ServiceTool/\n\t\t\t\t\t   "
        "M500Tool/Scanner/DebugScaleAdjust]\n\t\t\t\t\t   DebugAdjust.bmp and DebugAdjustC.txt "
        "is saved in temp folder.\n",
        100 - m.ratio * 100, m.yResolution, m.currentMm, m.targetMm, m.right.top, m.right.bottom,
        m.right.size, m.right.line, m.left.top, m.left.bottom, m.left.size, m.left.line);
    return text;
}

} // namespace

ScaleParameters ReadScaleParameters() {
    ScaleParameters p;
    p.edgeSearchType = IniNumber("EdgeSearchType", p.edgeSearchType);
    p.edgeSearchSlice = IniNumber("EdgeSearchSlice", p.edgeSearchSlice);
    p.edgeSearchStartLine = IniNumber("EdgeSearchStartLine", p.edgeSearchStartLine);
    p.edgeSearchEndLine = IniNumber("EdgeSearchEndLine", p.edgeSearchEndLine);
    p.edgeSearchSpanLine = IniNumber("EdgeSearchSpanLine", p.edgeSearchSpanLine);
    p.measurementLength = IniReal("MesurementLength", p.measurementLength);
    return p;
}

ScaleProfile MeasureScaleProfile(std::span<const uint8_t> profile, const ScaleParameters& p) {
    ScaleProfile result;
    const int margin = p.edgeSearchStartLine;
    // The first top edge found from the margin is only a starting point: the chart's start is the
    // next top edge found at least a margin further on.
    const int first =
        SearchTopEdge(profile, p.edgeSearchType, p.edgeSearchSlice, margin, p.edgeSearchSpanLine);
    result.top = SearchTopEdge(profile, p.edgeSearchType, p.edgeSearchSlice, first + margin,
                               p.edgeSearchSpanLine);
    result.bottom =
        SearchBtmEdge(profile, p.edgeSearchType, p.edgeSearchSlice, margin, p.edgeSearchSpanLine);
    result.size = static_cast<int>(profile.size());
    // Bottom is counted from the end of the profile, so 3600 samples with top 200 and bottom 140
    // give a chart of 3260 lines.
    result.line = result.size - result.bottom - result.top;
    return result;
}

ScaleMeasurement MeasureScale(std::span<const uint8_t> right, std::span<const uint8_t> left,
                              const ScaleParameters& p, uint16_t yResolution) {
    ScaleMeasurement m;
    m.right = MeasureScaleProfile(right, p);
    m.left = MeasureScaleProfile(left, p);
    m.yResolution = yResolution;
    m.targetMm = p.measurementLength;
    // A negative length (searches that crossed) compares as a huge one, so the other wins.
    m.lines = std::min(static_cast<uint32_t>(m.right.line), static_cast<uint32_t>(m.left.line));
    // No ratio without a resolution or a length, or when the shorter length was negative (above
    // INT32_MAX as unsigned); ratio then stays 0, which ScaleRateAdjust rejects.
    if (yResolution != 0 && m.lines != 0 && m.lines <= INT32_MAX) {
        // E.g. 3260 lines at 300 dpi are 276.01 mm, and the default 276.5 mm target gives a ratio
        // of about 1.0018.
        m.currentMm = m.lines * kMmPerInch / yResolution;
        m.ratio = m.targetMm / m.currentMm;
    }
    return m;
}

bool ScaleRatioAccepted(double ratio, int scaleMaxPercent) {
    // With a Scale Max of 3 the window is 0.97 to 1.03, both bounds included.
    return ratio >= 1 - scaleMaxPercent / 100.0 && ratio <= 1 + scaleMaxPercent / 100.0;
}

uint16_t ScaleRateValue(double ratio) {
    // Truncated toward zero: a ratio of 1.01 gives 33095.68, written as 33095; 1.03 gives 33751.
    return static_cast<uint16_t>(static_cast<int64_t>(ratio * kUnitScaleRate) & 0xFFFF);
}

double ScalePercent(int value) {
    // The inverse of ScaleRateValue as a percent change: 33095 gives about 0.998, which
    // ScalePercentText shows as "1.00 percent".
    return value * 100.0 / kUnitScaleRate - 100;
}

std::string ScalePercentText(int value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f percent", ScalePercent(value));
    return text;
}

// Scans the chart with auto length, from 10 mm before the sheet, and measures it from two columns
// of the front image.
ScaleMeasurement CCalibration::MeasureScaleChart() {
    tagSETTING& s = scanner_.Settings();
    const CSettingRestore keep(s);

    ChartScanSetup(scanner_);
    s.autoLength = 1;
    scanner_.ObjectPosition(1);
    AdjustLampAnapro();
    // Set again after AdjustLampAnapro, so the capture below is made with auto length whatever
    // that call left in the settings.
    s.autoLength = 1;

    // The window starts 10 mm before the sheet.
    const int32_t width = scanner_.EffectiveWidth();
    // 10 mm as 100 / 254 inch, truncated: at 300 dpi the window starts 118 lines early.
    const int32_t yOffset = -(int32_t{s.xResolution} * 100 / 254);
    CImage front;
    CImage back;
    CaptureWindowImage(scanner_, front, back, 0, yOffset, width, scanner_.MaxLength(),
                       s.xResolution, s.yResolution, s.autoLength != 0, s.twoSided != 0,
                       messageSink_);
    // The columns at four fifths and one fifth of the width are the right and left measurements;
    // the back image is only saved for debugging.
    const auto right = ColumnProfile(front, width * 4 / 5);
    const auto left = ColumnProfile(front, width / 5);
    const ScaleMeasurement m = MeasureScale(right, left, ReadScaleParameters(), s.yResolution);
    TraceLog("Scale Rate Adjustment: %u lines, %.02f mm, ratio %f\n", m.lines, m.currentMm,
             m.ratio);
    // With DebugScaleAdjust set, the images and both profiles are saved and the report is shown;
    // the returned measurement is the same either way.
    if (ReadAdjustSetting(kDebugScaleAdjust) != 0) {
        SaveDebugImage(front, "DebugScaleAdjustFront.bmp");
        SaveDebugImage(back, "DebugScaleAdjustBack.bmp");
        SaveDebugProfile(right, "DebugScaleAdjustRight.txt");
        SaveDebugProfile(left, "DebugScaleAdjustLeft.txt");
        if (messageSink_) {
            messageSink_(DebugText(m), "");
        }
    }
    return m;
}

void CCalibration::ScaleRateAdjust() {
    TraceLog("Scale Rate Adjustment\r\n");
    scanner_.PostStatus("Scale Rate Adjustment");
    // Both rates as they were: written back whatever ends the adjustment early.
    const uint16_t oldFactory = scanner_.ReadFactoryScale();
    const uint16_t oldUser = scanner_.GetUserScale();
    try {
        // Both rates go to 1.0 first, so the ratio is the whole correction. On success only the
        // factory rate gets the new value, and the user rate stays at 1.0.
        scanner_.WriteFactoryScale(kUnitScaleRate);
        scanner_.SetUserScale(kUnitScaleRate);
        const ScaleMeasurement m = MeasureScaleChart();
        int32_t scaleMax = scanner_.SettingValue("Scale Max");
        // A missing or non-positive Scale Max setting means ±3 %.
        if (scaleMax <= 0) {
            scaleMax = kDefaultScaleMax;
        }
        // A rejected measurement is a failed adjustment: the old rates go back.
        if (m.ratio == 0 || !ScaleRatioAccepted(m.ratio, scaleMax)) {
            throw CCmdError(std::string(kScaleErrorText));
        }
        const uint16_t value = ScaleRateValue(m.ratio);
        scanner_.PostStatus("Saving Scale Rate Data...");
        scanner_.WriteFactoryScale(value);
    } catch (...) {
        try {
            scanner_.WriteFactoryScale(oldFactory);
            scanner_.SetUserScale(oldUser);
        } catch (const CCmdError& restore) {
            TraceLog("Scale Rate Adjustment: the old scale rates could not be written back: %s\n",
                     restore.GetText().c_str());
        }
        throw;
    }
}
