/*
 * Helpers that the chart adjustments share. ChartScanSetup puts the scanner object's settings
 * record into a two-sided feeder scan at 300 dpi. ProfileColumn picks a column as a fraction of
 * the width, and ColumnProfile reads that pixel column out of a captured image. The two debug
 * writers put images and profiles into the private folder. A failed column read throws CCmdError,
 * while a failed debug write is only logged and the caller goes on.
 */
#include "calibration/ChartScan.h"

#include <string>

#include "calibration/AdjustLine.h"
#include "config/TraceLog.h"
#include "platform/Folders.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"
#include "imaging/Image.h"

namespace {

constexpr uint16_t kChartResolution = 300;

} // namespace

void ChartScanSetup(CScanner& scanner) {
    tagSETTING& s = scanner.Settings();
    scanner.SetResolutionBoth(kChartResolution);
    s.unitCode = kUnitFeeder;
    scanner.ResetScanMode();
    s.twoSided = 1;
    // Bytes per line are taken from the width the record holds after the resolution and unit are
    // set.
    s.bytesPerLine = scanner.BytesPerLine(s.width);
    s.windowOption = 0;
}

std::vector<uint8_t> ColumnProfile(const CImage& image, int32_t x) {
    std::vector<uint8_t> profile;
    // A failed read and an empty column both count as failure.
    if (image.GetColumn(x, profile) == 0 || profile.empty()) {
        TraceLog("ColumnProfile: column %d of a %d x %d image\n", x, image.GetWidth(),
                 image.GetLines());
        throw CCmdError("Not enough memory.");
    }
    return profile;
}

int32_t ProfileColumn(int32_t width, int numerator, int denominator) {
    // The product is formed in 64 bits so that width × numerator cannot overflow. For example,
    // width 2480 with 1/3 gives 826.
    return static_cast<int32_t>(int64_t{width} * numerator / denominator);
}

void SaveDebugImage(const CImage& image, std::string_view name) {
    const auto folder = platform::PrivateFolder();
    if (!folder || image.SaveBmp(*folder / std::string(name)) == 0) {
        TraceLog("Debug image %.*s not written\n", static_cast<int>(name.size()), name.data());
    }
}

void SaveDebugProfile(std::span<const uint8_t> profile, std::string_view name) {
    const auto folder = platform::PrivateFolder();
    if (!folder || !DumpProfileText(*folder / std::string(name), profile)) {
        TraceLog("Debug profile %.*s not written\n", static_cast<int>(name.size()), name.data());
    }
}
