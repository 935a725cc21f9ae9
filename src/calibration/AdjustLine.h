#pragma once

// The pieces of the adjustment captures that work on lines and profiles: the sensor's dummy
// pixels, averaging, the distance between the two sensors, edge searches, the range check and
// the text dumps.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "imaging/SumBuf.h"

// One run of a dummy-pixel table: keep this many pixels, then remove that many.
struct DummyRun {
    int32_t keep;
    int32_t remove;
};

// The dummy-pixel table of a sensor layout (0 to 3) at 300 or 600 dpi; nothing at any other
// resolution. Layouts above 3 are those of layout 0.
std::optional<std::span<const DummyRun>> DummyPixelTable(int layout, int xResolution);
// Raw and valid pixels of one side and plane.
int32_t RawPixels(std::span<const DummyRun> table);
int32_t ValidPixels(std::span<const DummyRun> table);

// Removes the dummy pixels of every side and plane, the table applied `segments` times from a
// position that runs on through the buffer. A resolution without a table: CCmdError "Software
// error". A buffer too short for the table keeps what it has; nothing is read past its end.
void RemoveDummyPixels(CSumBuf& line, int layout, int xResolution, int segments);

// Every value v becomes (v + n / 2) / n with n the buffer's line count; line count 1 after.
// A buffer without lines stays as it is.
void AverageLine(CSumBuf& line);

// The distance between the front and back reading lines, in lines: micrometres at a
// resolution, two divisions that truncate toward zero.
int32_t SensorDistanceLines(int32_t micrometres, int32_t resolution);

// Edge searches over a profile of bytes. `direction` 0 looks for a rise, 1 for a fall; the
// result is the edge's position (top) or its distance from the end (bottom), 0 when none. The
// search never reads outside the profile.
int SearchTopEdge(std::span<const uint8_t> profile, int direction, int threshold, int margin,
                  int halfWidth);
int SearchBtmEdge(std::span<const uint8_t> profile, int direction, int threshold, int margin,
                  int halfWidth);
// The mean of the two profiles' results, truncated; a failed search counts as 0.
int SearchTopEdgeAverage(std::span<const uint8_t> first, int firstDirection,
                         std::span<const uint8_t> second, int secondDirection, int threshold,
                         int margin, int halfWidth);
int SearchBtmEdgeAverage(std::span<const uint8_t> first, int firstDirection,
                         std::span<const uint8_t> second, int secondDirection, int threshold,
                         int margin, int halfWidth);

// True when every value from `start` (for `length` values, -1: to the end) lies in
// [min, max]. A start beyond the buffer checks nothing. Logs the limits and what failed.
bool CheckRange(int32_t max, int32_t length, int32_t start, const CSumBuf& buffer, int32_t min);

// Every byte as "%d\n". False when the file cannot be created. The file is opened without
// following a symbolic link.
bool DumpProfileText(const std::filesystem::path& path, std::span<const uint8_t> profile);
