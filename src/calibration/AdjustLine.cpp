/*
 * Line and profile helpers for the adjustment captures. A dummy-pixel table, picked by sensor
 * layout and resolution, feeds the pixel counts and RemoveDummyPixels, which compacts a CSumBuf in
 * place. AverageLine turns a summed line into its per-line mean. The edge searches look for a step
 * above a threshold in a byte profile, and the averaging forms combine two such searches.
 * CheckRange tests a span of a buffer against limits, and DumpProfileText writes a profile out.
 */
#include "calibration/AdjustLine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "config/TraceLog.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "scsi/CmdError.h"

namespace {

// clang-format off
constexpr DummyRun kLayout01At600[] = {{0, 22}, {1850, 468}, {3254, 22}};
// Each 300 dpi entry is half its 600 dpi counterpart, rounded down (1679 gives 839), except the
// remove count of 1 in layout 2, which stays 1.
constexpr DummyRun kLayout01At300[] = {{0, 11}, {925, 234}, {1627, 11}};
constexpr DummyRun kLayout2At600[] = {{0, 48}, {1679, 1}, {3424, 32}};
constexpr DummyRun kLayout2At300[] = {{0, 24}, {839, 1}, {1712, 16}};
constexpr DummyRun kLayout3At600[] = {{5184, 0}};
constexpr DummyRun kLayout3At300[] = {{2592, 0}};
// clang-format on

} // namespace

// The resolution is checked first, so any layout at another resolution gives nothing; the default
// branch serves layouts 0 and 1 and every value other than 2 and 3.
std::optional<std::span<const DummyRun>> DummyPixelTable(int layout, int xResolution) {
    if (xResolution != 300 && xResolution != 600) {
        return std::nullopt;
    }
    const bool high = xResolution == 600;
    switch (layout) {
    case 2:
        return high ? std::span<const DummyRun>(kLayout2At600) : kLayout2At300;
    case 3:
        return high ? std::span<const DummyRun>(kLayout3At600) : kLayout3At300;
    default:
        return high ? std::span<const DummyRun>(kLayout01At600) : kLayout01At300;
    }
}

// Example: layout 0 at 600 dpi gives 22 + 2318 + 3276 = 5616 raw pixels, of which 0 + 1850 + 3254
// = 5104 are valid.
int32_t RawPixels(std::span<const DummyRun> table) {
    int32_t total = 0;
    for (const auto& run : table) {
        total += run.keep + run.remove;
    }
    return total;
}

int32_t ValidPixels(std::span<const DummyRun> table) {
    int32_t total = 0;
    for (const auto& run : table) {
        total += run.keep;
    }
    return total;
}

void RemoveDummyPixels(CSumBuf& line, int layout, int xResolution, int segments) {
    const auto table = DummyPixelTable(layout, xResolution);
    if (!table) {
        throw CCmdError(std::string(kSoftwareErrorText));
    }
    // The buffer is compacted in place: `to` never passes `from`, so every kept run moves toward
    // the start or stays where it is.
    auto values = line.Values();
    const size_t size = values.size();
    size_t from = 0;
    size_t to = 0;
    // Trace for layout 0 at 600 dpi, one segment, 5616 values: skip 22, copy 1850 to 0..1849, skip
    // 468, copy 3254 to 1850..5103, skip 22; the size becomes 5104.
    for (int segment = 0; segment < segments; ++segment) {
        for (const auto& run : *table) {
            // The kept and removed counts are both cut to what is left, so `from` never exceeds
            // `size`.
            const size_t keep = std::min<size_t>(static_cast<size_t>(run.keep), size - from);
            std::copy_n(values.begin() + static_cast<ptrdiff_t>(from), keep,
                        values.begin() + static_cast<ptrdiff_t>(to));
            from += keep;
            to += keep;
            from += std::min<size_t>(static_cast<size_t>(run.remove), size - from);
        }
    }
    // Whatever follows the last segment stays behind it, as the table leaves it.
    std::copy(values.begin() + static_cast<ptrdiff_t>(from), values.end(),
              values.begin() + static_cast<ptrdiff_t>(to));
    line.SetSize(to + (size - from));
}

// Rounds half up: with 8 lines a sum of 1003 gives 1007 / 8 = 125, and 1004 gives 1008 / 8 = 126.
// The 64-bit divisor keeps value + n / 2 from wrapping.
void AverageLine(CSumBuf& line) {
    const int32_t lines = line.GetLineCount();
    if (lines < 1) {
        return;
    }
    const uint64_t n = static_cast<uint64_t>(lines);
    for (auto& value : line.Values()) {
        value = static_cast<uint32_t>((value + n / 2) / n);
    }
    line.SetLineCount(1);
}

// This is micrometres times resolution over 25400, truncated twice: 5000 at 600 dpi gives 30000000
// / 254 = 118110, then 118 lines.
int32_t SensorDistanceLines(int32_t micrometres, int32_t resolution) {
    const int64_t tenths = int64_t{micrometres} * resolution * 10 / 254;
    return static_cast<int32_t>(tenths / 1000);
}

// Compares the values halfWidth before and after each index and returns the index just past the
// step. Example: n 10, h 1, margin 0 scans i = 2..8; a step found at i = 4 returns 5. Any
// direction other than 0 or 1 skips every index.
int SearchTopEdge(std::span<const uint8_t> profile, int direction, int threshold, int margin,
                  int halfWidth) {
    const int n = static_cast<int>(profile.size());
    const int h = std::max(halfWidth, 0);
    if (n < 2 * h + 1) {
        return 0;
    }
    // Only where both compared values lie inside the profile.
    const int first = std::max(margin + 2, h);
    const int end = std::min(n - margin, n - h);
    for (int i = first; i < end; ++i) {
        int diff = 0;
        if (direction == 0) {
            diff = profile[i + h] - profile[i - h];
        } else if (direction == 1) {
            diff = profile[i - h] - profile[i + h];
        } else {
            continue;
        }
        if (diff > threshold) {
            TraceLog("SearchTopEdge found an edge %d(diff = %d).\n", i, diff);
            return i + h;
        }
    }
    TraceLog("SearchTopEdge failed\n");
    return 0;
}

// Walks from the end toward the start. Example: n 10, h 1, margin 0 scans i = 8 down to 1, and a
// step at i = 6 gives 4. Only a success is traced.
int SearchBtmEdge(std::span<const uint8_t> profile, int direction, int threshold, int margin,
                  int halfWidth) {
    const int n = static_cast<int>(profile.size());
    const int h = std::max(halfWidth, 0);
    if (n < 2 * h + 1) {
        return 0;
    }
    const int first = std::min(n - margin - 1, n - h - 1);
    const int last = std::max(margin, h);
    for (int i = first; i >= last; --i) {
        int diff = 0;
        if (direction == 0) {
            diff = profile[i - h] - profile[i + h];
        } else if (direction == 1) {
            diff = profile[i + h] - profile[i - h];
        } else {
            continue;
        }
        if (diff > threshold) {
            TraceLog("SearchBtmEdge found an edge %d(diff = %d).\n", i, diff);
            return n - i;
        }
    }
    return 0;
}

// The sum is divided once: results 121 and 124 give 122, and 120 with a failure gives 60.
int SearchTopEdgeAverage(std::span<const uint8_t> first, int firstDirection,
                         std::span<const uint8_t> second, int secondDirection, int threshold,
                         int margin, int halfWidth) {
    return (SearchTopEdge(first, firstDirection, threshold, margin, halfWidth) +
            SearchTopEdge(second, secondDirection, threshold, margin, halfWidth)) /
           2;
}

int SearchBtmEdgeAverage(std::span<const uint8_t> first, int firstDirection,
                         std::span<const uint8_t> second, int secondDirection, int threshold,
                         int margin, int halfWidth) {
    return (SearchBtmEdge(first, firstDirection, threshold, margin, halfWidth) +
            SearchBtmEdge(second, secondDirection, threshold, margin, halfWidth)) /
           2;
}

// The start is clamped to 0..size, and any negative length, not only -1, runs to the end. Example:
// 100 values, start 90 and length 20 check the last 10. The limits are compared in 64 bits.
bool CheckRange(int32_t max, int32_t length, int32_t start, const CSumBuf& buffer, int32_t min) {
    TraceLog("Check Range Min = %d, Max = %d, Start = %d, Length = %d\n", min, max, start, length);
    const int64_t size = static_cast<int64_t>(buffer.GetSize());
    const int64_t from = std::clamp<int64_t>(start, 0, size);
    const int64_t count = length < 0 ? size - from : std::min<int64_t>(length, size - from);
    if (count <= 0) {
        return true; // nothing left to check
    }
    const auto range =
        buffer.Values().subspan(static_cast<size_t>(from), static_cast<size_t>(count));
    const uint32_t highest = *std::max_element(range.begin(), range.end());
    const uint32_t lowest = *std::min_element(range.begin(), range.end());
    if (int64_t{highest} > max) {
        TraceLog("Check Range - Max Error = %d\n", static_cast<int>(highest));
        return false;
    }
    if (int64_t{lowest} < min) {
        TraceLog("Check Range - Min Error = %d\n", static_cast<int>(lowest));
        return false;
    }
    return true;
}

// Builds the whole text, then writes it in one call; at most three digits and a newline per byte
// fit the reservation. close runs before `written` is tested, so the descriptor is closed after a
// failed write too.
bool DumpProfileText(const std::filesystem::path& path, std::span<const uint8_t> profile) {
    const int fd = platform::CreatePrivateFile(path);
    if (fd < 0) {
        return false;
    }
    std::string text;
    text.reserve(profile.size() * 4);
    for (const uint8_t value : profile) {
        text += std::to_string(value);
        text += '\n';
    }
    const bool written = platform::WriteAll(
        fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return ::close(fd) == 0 && written;
}
