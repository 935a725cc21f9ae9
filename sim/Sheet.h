#pragma once

// The pictures the simulated scanner reads: a sheet is a list of bands per side, each a length
// in millimetres with a grey or colour level and an optional pattern. Tests and
// `m500ctl sim sheet FILE.json` load sheets into the feeder; without one the unit reads an
// endless sheet of the test pattern on both sides.
//
// Picture coordinates: x is the pixel column at the scan's X resolution (0 at the left edge of
// the image the tool builds, after the unit's dummy pixels are gone), y the line at the scan's
// Y resolution from the leading edge. Values are 8-bit; the unit's 12-bit level of a value v
// is v × 16 + v / 16, so 8-bit data gives v back exactly and 255 is full scale (4095).
//
// JSON (one sheet, or {"sheets": [sheet, ...]}):
//   {"lengthMm": 297,            // optional; 0 or absent: the longer side's bands
//    "jamAtLine": 1200,          // optional; the sheet jams when this line is read
//    "front": [{"mm": 100, "grey": 200},
//              {"mm": 50, "colour": [255, 0, 0]},
//              {"mm": 0, "pattern": "test"}],   // 0 mm: to the end of the sheet
//    "back": [...]}
// Patterns: "flat" (the level), "ramp" (x mod 256 in every plane), "edges" (bars of "period"
// pixels, default 64, alternating the level and black), "test" (TestValue below). Areas that no
// band covers are white paper.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

struct State;
struct Session;

enum class SheetPattern { Flat, Ramp, Edges, Test };

// Planes of a picture value: the three colours, and the grey that a one-plane scan reads.
enum SheetPlane : int { kPlaneRed = 0, kPlaneGreen = 1, kPlaneBlue = 2, kPlaneGrey = 3 };

struct SheetBand {
    double mm = 0; // 0: to the end of the sheet
    std::array<uint8_t, 3> level{255, 255, 255};
    SheetPattern pattern = SheetPattern::Flat;
    uint32_t period = 64;
    bool operator==(const SheetBand&) const = default;
};

struct Sheet {
    std::vector<SheetBand> front;
    std::vector<SheetBand> back;
    double lengthMm = 0;
    int64_t jamAtLine = -1;

    // The sheet the feeder gives when none was loaded: the test pattern, as long as any window.
    static Sheet Endless();
    // Lines the sheet covers at a Y resolution; -1 when it is endless.
    int64_t Lines(uint32_t yResolution) const;
    bool operator==(const Sheet&) const = default;
};

// A sheet description that cannot be used; the message names the field.
class SheetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The test pattern: changes with every column, line, side and plane, so a shifted, mirrored,
// swapped or misplaced pixel never reads right.
constexpr uint8_t TestValue(int64_t x, int64_t y, int side, int plane) {
    return static_cast<uint8_t>((x * 3 + (x >> 8) * 11 + y * 5 + side * 97 + plane * 41) & 0xFF);
}

constexpr uint16_t LevelOf(uint8_t value) {
    return static_cast<uint16_t>(value * 16 + value / 16);
}

// The picture's value at one pixel; side 0 front, 1 back.
uint8_t SheetValue(const Sheet& sheet, int side, int plane, int64_t x, int64_t y,
                   uint32_t yResolution);

// The values of one line, x = 0 .. out.size() - 1.
void SheetLine(const Sheet& sheet, int side, int plane, int64_t y, uint32_t yResolution,
               std::span<uint8_t> out);

// True when line y reads the same as line y - 1 on both sides (same band, a pattern that does
// not change down the sheet), so a renderer may repeat the line it made.
bool SheetRepeatsLine(const Sheet& sheet, int64_t y, uint32_t yResolution);

// A key of line y of a side: lines with equal keys read the same in every column and plane
// (the same band; the test pattern repeats every 256 lines), so a repeating line need be drawn
// only once.
int64_t SheetLineKey(const Sheet& sheet, int side, int64_t y, uint32_t yResolution);

// What stands between the picture and the data: light, LEDs, gain and offset per side, plane
// and pixel. The default is the unit's analog model (AnalogModel.h), which passes the pictures
// of ordinary scans through and shapes the adjustment scans; tests may set another.
class PixelLevelModel {
public:
    virtual ~PixelLevelModel() = default;
    // Turns one line's 12-bit picture levels of one side and plane into sensor levels (0..4095).
    virtual void Apply(const State& state, const Session& session, int side, int plane,
                       int64_t line, std::span<uint16_t> levels) const = 0;
    // True when equal picture lines of the session's page give equal sensor lines (no noise,
    // no drift).
    virtual bool RepeatsLines(const Session& /*session*/) const { return true; }
};

// Null restores the default model. Process-wide; set before scanning.
void SetPixelLevelModel(std::shared_ptr<const PixelLevelModel> model);
std::shared_ptr<const PixelLevelModel> CurrentPixelLevelModel();

nlohmann::ordered_json SheetToJson(const Sheet& sheet);
// Throws SheetError for anything it cannot use.
Sheet SheetFromJson(const nlohmann::ordered_json& value);
// One sheet or {"sheets": [...]}; throws SheetError.
std::vector<Sheet> SheetsFromText(std::string_view text);

} // namespace sim
