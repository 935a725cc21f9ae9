/*
 * Measures the feeder registration: it scans a chart at one position or three, finds top and
 * bottom edges in column profiles of the front and back images, and writes the resulting on, off
 * and front-back offset values to the scanner. RegistAdjust saves the scanner's registration,
 * writes the widest one so that edges are read against maxRegist, and restores the user's settings
 * record however it ends. RegistFromEdges turns edge rows into 600-dpi dots, and
 * RegistLimitFailure rejects values beyond ±maxRegist. Any exception inside the measurement writes
 * the saved registration back before it goes on.
 */
#include "calibration/RegistAdjust.h"

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "calibration/AdjustLine.h"
#include "calibration/AdjustSettings.h"
#include "calibration/Calibration.h"
#include "calibration/ChartScan.h"
#include "calibration/ImageCapture.h"
#include "scanner/Setting.h"
#include "config/TraceLog.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"
#include "imaging/Image.h"

namespace {

// Registration values are counted in 600-dpi dots, whatever resolution the image was scanned at.
constexpr int32_t kRegistDpi = 600;
constexpr int kEdgeThreshold = 20;
constexpr int kEdgeMargin = 2;
constexpr int kEdgeHalfWidth = 2;
// Used when the scanner reports no positive maximum.
constexpr int32_t kDefaultMaxRegist = 100;
constexpr AdjustSetting kDebugRegistAdjust{"DebugRegistAdjust", 0};

// The registration as read before the adjustment, in the form it will be written.
struct SavedRegistration {
    bool three = false;
    CScanner::FeederRegistration single;
    CScanner::ThreePositionRegistration positions;

    // Writes the registration back in the same form, three-position or single, that was read.
    void WriteBack(CScanner& scanner) const {
        if (three) {
            scanner.WriteRegistration(positions);
        } else {
            scanner.WriteRegistration(single);
        }
    }
};

// Joins the fixed prefix, the position's name and the suffix into a debug file name.
std::string FileName(std::string_view position, std::string_view suffix) {
    return "DebugAdjust" + std::string(position) + std::string(suffix);
}

// One edge search of one profile; a search that finds nothing fails the adjustment.
int Edge(int found) {
    // A search result of 0 means no edge was found.
    if (found == 0) {
        throw CCmdError(std::string(kRegistNoEdgeText));
    }
    return found;
}

std::string DebugText(int top, int bottom, int32_t maxRegist, const RegistValues& v) {
    // Converts dots to millimetres at 600 dpi: 60 dots gives 2.54 mm.
    const auto mm = [](int32_t dots) { return dots * 25.4 / kRegistDpi; };
    char text[1024];
    std::snprintf(text, sizeof text,
                  "On Regist dot %d dot\n\t\t\t\t\t\t   Off Regsit dot: %2d dot\n\t\t\t\t\t\t   "
                  "MaxRegist: %d dot\n\t\t\t\t\t\t   Resolution: %d dpi\n\t\t\t\t\t\t   Set On "
                  "Regist : %.d dot\n\t\t\t\t\t\t   Set Off Regist : %d dot\n\t\t\t\t\t\t   Set "
                  "FB Offset : %d dot\n\t\t\t\t\t\t   Set On Regist : %.03f mm\n\t\t\t\t\t\t   "
                  "Set Off Regist : %.03f mm\n\t\t\t\t\t\t   Set FBOffset : %.03f "
                  "mm\n\t\t\t\t\t\t   [HKEY_Current_USER/Software/\n\t\t\t\t\t\t   Kelvo "
                  "Electronics Inc./Corvane-ServiceTool/\n\t\t\t\t\t\t   "
                  "M500Tool/Scanner/DebugRegistAdjust]\n\t\t\t\t\t\t   DebugAdjust.bmp and "
                  "DebugAdjustC.txt is saved in temp folder.\n",
                  top, bottom, maxRegist, kRegistDpi, v.on, v.off, v.fb, mm(v.on), mm(v.off),
                  mm(v.fb));
    return text;
}

} // namespace

RegistValues RegistFromEdges(int32_t maxRegist, int32_t yResolution, int32_t top, int32_t bottom,
                             int32_t backBottom) {
    RegistValues v;
    // A resolution of 0 or below would divide by zero, so it fails as a software error.
    if (yResolution <= 0) {
        throw CCmdError(std::string(kSoftwareErrorText));
    }
    // For example, maxRegist 100 at 300 dpi: top 40 becomes 80 dots, so on = 20. Bottom 30 becomes
    // 60, so off = 40. Back bottom 35 becomes 70, so fb = 100 − 70 − 40 = -10. The conversion
    // truncates.
    v.on = maxRegist - top * kRegistDpi / yResolution;
    v.off = maxRegist - bottom * kRegistDpi / yResolution;
    v.fb = maxRegist - backBottom * kRegistDpi / yResolution - v.off;
    return v;
}

// Checks on, off and fb in that order and returns the first failing value's text. Limits of
// exactly ±maxRegist pass; an empty view means all three pass.
std::string_view RegistLimitFailure(const RegistValues& v, int32_t maxRegist) {
    const auto outside = [maxRegist](int32_t value) {
        return value > maxRegist || value < -maxRegist;
    };
    if (outside(v.on)) {
        return kRegistOnLimitText;
    }
    if (outside(v.off)) {
        return kRegistOffLimitText;
    }
    // The FB offset is held to the same range: a value beyond it is a failed measurement.
    if (outside(v.fb)) {
        return kRegistFbLimitText;
    }
    return {};
}

int32_t AverageFbOffset(const std::array<RegistValues, 3>& positions) {
    // Integer division truncates toward zero: 5, 5 and 6 give 5.
    return (positions[0].fb + positions[1].fb + positions[2].fb) / 3;
}

bool UsesThreePositions(std::string_view identification) {
    // The marker may appear anywhere in the identification text.
    return identification.find("M500") != std::string_view::npos;
}

void CCalibration::RegistAdjustForAll() {
    RegistAdjust(UsesThreePositions(scanner_.IdentificationText()) ? 3 : 1);
}

void CCalibration::RegistAdjust(int count) {
    // Any count other than 3 runs the single-position adjustment.
    const bool three = count == 3;
    TraceLog("Regist Adjustment\r\n");
    scanner_.PostStatus("Regist Adjustment");

    // The registration is read before anything is written, so it can be written back on failure.
    SavedRegistration saved;
    saved.three = three;
    if (three) {
        saved.positions = scanner_.ReadThreePositionRegistration();
    } else {
        saved.single = scanner_.ReadRegistration();
    }

    // The chart scans change the settings record; the user's set-up comes back however the
    // adjustment ends.
    tagSETTING& s = scanner_.Settings();
    const CSettingRestore keep(s);

    ChartScanSetup(scanner_);
    s.length = scanner_.MaxLength();
    // The object position and lamp adjustment run outside the try. They come before any
    // registration is written, so a failure there leaves nothing to restore.
    scanner_.ObjectPosition(1);
    AdjustLampAnapro();

    try {
        int32_t maxRegist = scanner_.SettingValue("Resist Max");
        if (maxRegist <= 0) {
            maxRegist = kDefaultMaxRegist;
        }
        // The registration fields are 16-bit.
        const auto max16 = static_cast<int16_t>(maxRegist);
        if (three) {
            // Each position gets +max first and -max second with offset 0, the set-up against
            // which RegistFromEdges subtracts the measured edges from maxRegist.
            scanner_.WriteRegistration(CScanner::ThreePositionRegistration{
                max16, static_cast<int16_t>(-max16), max16, static_cast<int16_t>(-max16), max16,
                static_cast<int16_t>(-max16), 0});
        } else {
            scanner_.WriteRegistration(
                CScanner::FeederRegistration{max16, static_cast<int16_t>(-max16), 0});
        }

        s.autoLength = 1;
        const bool debug = ReadAdjustSetting(kDebugRegistAdjust) != 0;
        std::array<RegistValues, 3> found{};
        const int passes = three ? 3 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            // Three passes use the three chart positions in order; one pass uses the single
            // position.
            const RegistPosition& position =
                three ? kThreePositions[static_cast<size_t>(pass)] : kSinglePosition;
            s.scanMode = position.scanMode;
            CImage front;
            CImage back;
            CaptureTwoSidedImage(scanner_, front, back, true);

            const int32_t width = scanner_.EffectiveWidth();
            const auto profile = [width](const CImage& image, const std::array<int, 2>& at) {
                return ColumnProfile(image, ProfileColumn(width, at[0], at[1]));
            };
            // Two columns per side, each reduced to a profile along the feed direction.
            const auto frontFirst = profile(front, position.front[0]);
            const auto frontSecond = profile(front, position.front[1]);
            const auto backFirst = profile(back, position.back[0]);
            const auto backSecond = profile(back, position.back[1]);
            // Only the front profiles are saved as debug text.
            if (debug) {
                SaveDebugImage(front, FileName(position.name, ".bmp"));
                SaveDebugImage(back, FileName(position.name, "Back.bmp"));
                SaveDebugProfile(frontFirst, FileName(position.name, "L.txt"));
                SaveDebugProfile(frontSecond, FileName(position.name, "R.txt"));
            }

            // Each profile must show its edge: a search that finds none would pass as the
            // widest value and be written.
            const auto top = [](const std::vector<uint8_t>& p, int direction) {
                return Edge(
                    SearchTopEdge(p, direction, kEdgeThreshold, kEdgeMargin, kEdgeHalfWidth));
            };
            const auto bottom = [](const std::vector<uint8_t>& p, int direction) {
                return Edge(
                    SearchBtmEdge(p, direction, kEdgeThreshold, kEdgeMargin, kEdgeHalfWidth));
            };
            // The two columns' edges are averaged with integer halving. The back's bottom edge is
            // searched with direction 0, the front's with 1.
            const int topEdge = (top(frontFirst, 0) + top(frontSecond, 0)) / 2;
            const int bottomEdge = (bottom(frontFirst, 1) + bottom(frontSecond, 1)) / 2;
            const int backBottom = (bottom(backFirst, 0) + bottom(backSecond, 0)) / 2;
            const RegistValues values =
                RegistFromEdges(maxRegist, s.yResolution, topEdge, bottomEdge, backBottom);
            // The debug text is shown only when a message sink is set.
            if (debug && messageSink_) {
                messageSink_(DebugText(topEdge, bottomEdge, maxRegist, values), "");
            }
            // The first pass out of range stops the adjustment; values of earlier passes are not
            // written.
            if (const auto failure = RegistLimitFailure(values, maxRegist); !failure.empty()) {
                throw CCmdError(std::string(failure));
            }
            scanner_.PostStatus("Saving Regist Data...");
            found[static_cast<size_t>(pass)] = values;
        }

        // The scan mode is reset before the final write.
        s.scanMode = 0;
        // Packs a pass into the scanner's pair: off first, then the negated on.
        const auto pair = [](const RegistValues& v) {
            return std::pair{static_cast<int16_t>(v.off), static_cast<int16_t>(-v.on)};
        };
        if (three) {
            CScanner::ThreePositionRegistration data;
            std::tie(data.leftFirst, data.leftSecond) = pair(found[0]);
            std::tie(data.centreFirst, data.centreSecond) = pair(found[1]);
            std::tie(data.rightFirst, data.rightSecond) = pair(found[2]);
            // One front-back offset for all three positions: the average of the three passes.
            data.offset = static_cast<int16_t>(AverageFbOffset(found));
            scanner_.WriteRegistration(data);
        } else {
            const auto [off, negatedOn] = pair(found[0]);
            // The single position writes its own front-back offset.
            scanner_.WriteRegistration(
                CScanner::FeederRegistration{off, negatedOn, static_cast<int16_t>(found[0].fb)});
        }
    } catch (...) {
        // The scanner keeps the registration it had, whatever ended the adjustment; a failed
        // write-back is logged and the first failure goes on.
        try {
            // Writes back the registration read at the start.
            saved.WriteBack(scanner_);
        } catch (const CCmdError& restore) {
            TraceLog("Regist Adjustment: the old registration could not be written back: %s\n",
                     restore.GetText().c_str());
        }
        // Rethrows the failure that ended the adjustment, not the write-back's.
        throw;
    }
}
