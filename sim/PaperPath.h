#pragma once

// The simulated unit's paper path: where a page starts and ends against the sheet that is fed,
// and how long the sheet comes out in the feed direction.
//
// - Registration. Every unit has its own true registration, in dots at 600 dpi, per chart
//   position: the single position of ordinary scans (scan mode 0, the 6-byte registration data)
//   and the left, centre and right positions of the three-position data (scan modes 248, 247
//   and 246). The page starts (on written − true on) dots before the leading edge (a negative
//   difference cuts the sheet's first lines off) and ends (off written − true off) dots after
//   the trailing edge; the back image is moved up by (FB written − true FB) dots against the
//   front. With the values written equal to the true ones a page starts and ends with its sheet.
//   The line in which the trailing edge passes reads as the backing when the page goes on past
//   it. The window's upper-left Y moves the start as well: a negative value starts earlier.
// - Scale. The feeder transports a sheet `feedFactor` times as far as it should; the unit
//   scales the feed direction by its factory and user scale rates (32768 = 1.0), so a sheet
//   comes out feedFactor × factory / 32768 × user / 32768 times its length (a rate of 0 counts
//   as 1.0).
// - Backing. Where no sheet is, the sensors see the backing, a mid grey.
//
// Tests and `m500ctl sim set regist.* / feed.ppm` change the hidden values; `m500ctl sim chart`
// loads the two adjustment charts into the feeder.

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "sim/Sheet.h"

namespace sim {

struct State;

// Chart positions, in the order of the hidden values.
enum RegistPosition : int {
    kPositionSingle = 0,
    kPositionLeft = 1,
    kPositionCentre = 2,
    kPositionRight = 3,
    kRegistPositionCount = 4
};

// The SCAN window-list bytes of the three chart positions.
constexpr uint8_t kChartModeRight = 0xF6, kChartModeCentre = 0xF7, kChartModeLeft = 0xF8;
constexpr bool IsChartMode(uint8_t mode) {
    return mode >= kChartModeRight && mode <= kChartModeLeft;
}

// The register values at which a page lines up with its sheet, in dots at 600 dpi.
struct RegistrationTruth {
    int32_t on = 0;
    int32_t off = 0;
    int32_t fb = 0;
    bool operator==(const RegistrationTruth&) const = default;
};

struct PaperPath {
    std::array<RegistrationTruth, kRegistPositionCount> truth{};
    double feedFactor = 1.0;
    int32_t sensorDistanceUm = 0;
    uint8_t backing = 128;
    bool operator==(const PaperPath&) const = default;
};

// Where a fed sheet lies in a page, per side: the image line of the sheet's first line (negative
// when the page starts inside the sheet), how many image lines from there show the sheet (−1: to
// the end of the page), and image lines per sheet line.
struct SheetPlacement {
    std::array<int64_t, 2> lead{0, 0};
    std::array<int64_t, 2> visible{-1, -1};
    double scale = 1.0;
    uint8_t backing = 128;

    bool IsIdentity() const { return *this == SheetPlacement{}; }
    // The sheet line that image line y of a side shows; −1 where it shows the backing.
    int64_t SheetLineAt(int side, int64_t y) const;
    bool operator==(const SheetPlacement&) const = default;
};

struct PagePlan {
    uint64_t lines = 0;
    SheetPlacement placement;
};

// The page of a sheet fed with the window-list byte `mode`: `windowLines` is the window's
// length, `upperLeftY` its upper-left Y in 1/divisor inch (signed), `sheetLines` the sheet's
// length at the Y resolution (−1: endless).
PagePlan PlanPage(const State& state, uint8_t mode, int32_t upperLeftY, uint16_t divisor,
                  uint64_t windowLines, int64_t sheetLines, uint16_t yResolution, bool twoSided);

// The sensor distance in lines at a resolution, truncated twice as the unit counts it.
int64_t SensorDistanceLines(int32_t micrometres, uint16_t resolution);

// The registration chart: white on both sides, the front's last 10 mm black, so that the
// leading edge rises from the backing and the trailing edges rise (front) and fall (back) to it.
Sheet RegistrationChart();

// The scale chart's measured length in millimetres.
constexpr double kScaleChartLengthMm = 276.5;
// The scale chart: on the front a lead mark 5 mm from the leading edge, a start mark at 10 mm
// and an end mark whose trailing edge lies kScaleChartLengthMm less one 300-dpi line after the
// start mark's leading edge (the bottom edge search reports the line after an edge, so the
// adjustment measures kScaleChartLengthMm at 300 dpi).
Sheet ScaleChart();

nlohmann::ordered_json PaperPathToJson(const PaperPath& path);
// Missing fields keep their values; throws StateError naming a field it cannot use.
void PaperPathFromJson(const nlohmann::ordered_json& value, PaperPath& path);
nlohmann::ordered_json PlacementToJson(const SheetPlacement& placement);
// Throws StateError naming the field (under `at`) that is missing or out of range.
SheetPlacement PlacementFromJson(const nlohmann::ordered_json& value,
                                 const std::string& at = "placement");

} // namespace sim
