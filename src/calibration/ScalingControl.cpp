/*
 * Converts between registration registers, counted in dots at 600 dpi, and the millimetre texts of
 * the scaling window, and carries out the window's reads, writes and preview scan. Load fills
 * values_ from the scanner, and FieldTexts shows values_.regist in millimetres. Set and Reset turn
 * the fields back through RegistFrom, which starts from values_ and replaces only the fields whose
 * text differs from FieldTexts. Load must therefore come first for unchanged fields to keep the
 * scanner's values.
 */
#include "calibration/ScalingControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "calibration/Calibration.h"
#include "calibration/ImageCapture.h"
#include "scanner/Setting.h"
#include "calibration/ScaleAdjust.h"
#include "config/TraceLog.h"
#include "platform/Folders.h"
#include "scsi/CmdError.h"
#include "imaging/Image.h"

namespace {

struct PaperSize {
    double widthMm;
    double lengthMm;
    bool autoLength;
};
// Indexed by the size entry: A4, Letter, and A4 with auto length.
constexpr PaperSize kSizes[] = {{210, 297, false}, {215.9, 279.4, false}, {210, 297, true}};

// The registration slots in the order of the fields.
std::array<int16_t*, kRegistFieldCount> Slots(CScanner::ThreePositionRegistration& r) {
    // This order must match the six RegistFields; FieldTexts and RegistFrom both index by it.
    return {&r.leftSecond,  &r.leftFirst,   &r.centreSecond,
            &r.centreFirst, &r.rightSecond, &r.rightFirst};
}

} // namespace

std::string RegistMmText(int32_t dots) {
    // 24 dots give 1.016 mm and show as "1.0"; 2 dots give 0.085 mm, which would print "0.1", and
    // show as 0.
    double mm = dots * 254.0 / 6000;
    if (std::fabs(mm) < 0.1) {
        mm = 0;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", mm);
    return text;
}

std::optional<int32_t> RegistDotsFromMm(const std::string& text) {
    char* end = nullptr;
    const double mm = std::strtod(text.c_str(), &end);
    // Refuses trailing text, a non-finite value or more than 1000 mm; that bound keeps the result
    // within int16_t, since 1000 mm is 23622 dots.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(mm) || std::fabs(mm) > 1000) {
        return std::nullopt;
    }
    // Truncated toward zero, so "1.0" gives 23 although 24 dots show as "1.0"; RegistFrom keeps
    // unchanged fields as read for this reason.
    return static_cast<int32_t>(mm * 600 * 10 / 254);
}

int RegistSpinLimitMm(int32_t resistMax) {
    // Integer division: a Resist Max of 300 gives 12, not 12.7.
    return resistMax * 254 / 6000;
}

std::string StepRegistMm(const std::string& text, int direction, int limitMm) {
    // A text that is no number steps from 0.
    const double mm = std::strtod(text.c_str(), nullptr);
    // In tenths, so that repeated steps land on the grid.
    long tenths = std::lround(mm * 10) + direction;
    // "1.2" stepped up is 13 tenths, "1.3"; with a limit of 12 the result stays within ±12.0.
    tenths = std::clamp<long>(tenths, -10L * limitMm, 10L * limitMm);
    char out[32];
    std::snprintf(out, sizeof out, "%.1f", static_cast<double>(tenths) / 10);
    return out;
}

int ScaleSliderLow(int32_t maxPercent) {
    // With 3 %: 0.97 × 32768 = 31784.96, truncated to 31784; the high end gives 33751.
    return static_cast<int>((1 - maxPercent / 100.0) * kUnitScaleRate);
}

int ScaleSliderHigh(int32_t maxPercent) {
    return static_cast<int>((1 + maxPercent / 100.0) * kUnitScaleRate);
}

bool CScalingControl::Load() {
    // Cleared first, and values_ replaced only after all three reads, so a read that throws leaves
    // Loaded false and the previous values in place.
    loaded_ = false;
    if (scanner_.OpenedDeviceName().empty()) {
        return false;
    }
    ScalingValues values;
    values.factoryScale = scanner_.ReadFactoryScale();
    values.userScale = scanner_.GetUserScale();
    values.regist = scanner_.ReadThreePositionRegistration();
    values_ = values;
    loaded_ = true;
    return true;
}

RegistFields CScalingControl::FieldTexts() const {
    RegistFields fields;
    auto regist = values_.regist;
    const auto slots = Slots(regist);
    for (size_t i = 0; i < kRegistFieldCount; ++i) {
        fields[i] = RegistMmText(*slots[i]);
    }
    return fields;
}

CScanner::ThreePositionRegistration CScalingControl::RegistFrom(const RegistFields& fields) const {
    CScanner::ThreePositionRegistration regist = values_.regist;
    const RegistFields shown = FieldTexts();
    const auto slots = Slots(regist);
    for (size_t i = 0; i < kRegistFieldCount; ++i) {
        if (fields[i] == shown[i]) {
            continue; // as read, to the dot
        }
        const auto dots = RegistDotsFromMm(fields[i]);
        // Throwing here leaves every register unwritten, since Set and Reset call RegistFrom
        // before any write.
        if (!dots) {
            TraceLog("Scaling Control: \"%s\" is no registration value\n", fields[i].c_str());
            throw CCmdError(std::string(kSoftwareErrorText));
        }
        *slots[i] = static_cast<int16_t>(*dots);
    }
    return regist;
}

void CScalingControl::Set(uint16_t factory, uint16_t user, const RegistFields& fields) {
    const auto regist = RegistFrom(fields);
    // Written in this order: user rate, factory rate, registration; a throw part way leaves the
    // earlier writes done.
    scanner_.SetUserScale(user);
    scanner_.WriteFactoryScale(factory);
    scanner_.WriteRegistration(regist);
}

void CScalingControl::Reset(const RegistFields& fields) {
    const auto regist = RegistFrom(fields);
    scanner_.SetUserScale(kUnitScaleRate);
    scanner_.WriteFactoryScale(kUnitScaleRate);
    scanner_.WriteRegistration(regist);
}

void CScalingControl::PreviewScan(CCalibration& calibration, uint16_t resolution, int size,
                                  CImage& front, CImage& back) {
    // An out-of-range size entry is clamped to the nearest of the three.
    const PaperSize& paper = kSizes[std::clamp(size, 0, 2)];
    tagSETTING& s = scanner_.Settings();
    const CSettingRestore keep(s);
    scanner_.SetResolutionBoth(resolution);
    // A4 width at 200 dpi: 210 × 2000 / 254 gives 1653 pixels, truncated.
    const auto width = static_cast<int32_t>(paper.widthMm * resolution * 10 / 254);
    const auto length = static_cast<int32_t>(paper.lengthMm * resolution * 10 / 254);
    s.autoLength = 0;
    s.twoSided = 1;
    calibration.AdjustLampAnapro();
    CaptureWindowImage(scanner_, front, back, 0, 0, width, length, resolution, resolution,
                       paper.autoLength, true);
    const auto folder = platform::PrivateFolder();
    // Saving is best effort: a missing folder or a SaveBmp returning 0 is only logged, and a
    // failed front save skips the back.
    if (!folder || front.SaveBmp(*folder / "PreViewFront.bmp") == 0 ||
        back.SaveBmp(*folder / "PreViewBack.bmp") == 0) {
        TraceLog("Scaling Control: the preview images could not be saved\n");
    }
}
