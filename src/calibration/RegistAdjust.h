#pragma once

// The registration adjustment's arithmetic and tables: where each chart position is profiled,
// how edge positions become register values, and the limits they must keep. The adjustment
// itself is CCalibration::RegistAdjust (Calibration.h).

#include <array>
#include <cstdint>
#include <string_view>

// The texts a failed registration ends with.
inline constexpr std::string_view kRegistOnLimitText =
    "Regist adjustment failed!\nOver limitation regist on value.\nIf you already set "
    "[DebugRegistAdjust] registory key in [Scanner] entry, please check DebugAdjust.bmp in temp "
    "folder.";
inline constexpr std::string_view kRegistOffLimitText =
    "Regist adjustment failed!\nOver limitation  regist off value.\n If you already set "
    "[DebugRegistAdjust] registory key in [Scanner] entry, please check DebugAdjust.bmp in temp "
    "folder.";
inline constexpr std::string_view kRegistFbLimitText =
    "Regist adjustment failed!\nOver limitation FB offset value.\nIf you already set "
    "[DebugRegistAdjust] registory key in [Scanner] entry, please check DebugAdjust.bmp in temp "
    "folder.";
inline constexpr std::string_view kRegistNoEdgeText =
    "Regist adjustment failed!\nThe edge of the chart was not found.\nIf you already set "
    "[DebugRegistAdjust] registory key in [Scanner] entry, please check DebugAdjust.bmp in temp "
    "folder.";

// One chart position: its scan mode, its name in file names and the log, and the pixel
// columns (numerator, denominator of the effective width) of the front and back profiles.
struct RegistPosition {
    int32_t scanMode;
    std::string_view name; // "" for the single position
    std::array<std::array<int, 2>, 2> front;
    std::array<std::array<int, 2>, 2> back;
};
inline constexpr RegistPosition kSinglePosition{0, "", {{{1, 6}, {5, 6}}}, {{{1, 6}, {5, 6}}}};
// In the order they are scanned: left (scan mode 248), centre (247), right (246).
inline constexpr std::array<RegistPosition, 3> kThreePositions{{
    {248, "Left", {{{1, 22}, {9, 22}}}, {{{17, 22}, {18, 22}}}},
    {247, "Center", {{{4, 22}, {18, 22}}}, {{{10, 22}, {12, 22}}}},
    {246, "Right", {{{13, 22}, {21, 22}}}, {{{4, 22}, {5, 22}}}},
}};

// Register values of one position, in dots at 600 dpi.
struct RegistValues {
    int32_t on = 0;
    int32_t off = 0;
    int32_t fb = 0;
    bool operator==(const RegistValues&) const = default;
};

// From the front's top edge, the front's bottom edge and the back's bottom edge (lines at the
// Y resolution; bottoms counted from the end): on = max − top × 600 / Y, off = max − bottom ×
// 600 / Y, FB = max − backBottom × 600 / Y − off, each division truncated.
RegistValues RegistFromEdges(int32_t maxRegist, int32_t yResolution, int32_t top, int32_t bottom,
                             int32_t backBottom);

// The text of the first value outside ±maxRegist (on, then off, then FB), or empty.
std::string_view RegistLimitFailure(const RegistValues& values, int32_t maxRegist);

// The FB offset written for three positions: the mean, truncated toward zero.
int32_t AverageFbOffset(const std::array<RegistValues, 3>& positions);

// True when the identification text names an "M500" (three chart positions).
bool UsesThreePositions(std::string_view identification);
