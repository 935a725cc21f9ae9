#pragma once

// What the two chart adjustments (registration, scale rate) share: the scan set-up for a chart
// sheet, pixel-column profiles of the captured images and their debug files in the private
// folder.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

class CImage;
class CScanner;

// Both resolutions 300 dpi, the feeder, the scan-mode page reset, both sides, bytes per line
// for the current width, the window option 0.
void ChartScanSetup(CScanner& scanner);

// Column x of an 8-bit image from its first line to its last; CCmdError "Not enough memory."
// when it cannot be taken.
std::vector<uint8_t> ColumnProfile(const CImage& image, int32_t x);

// x = width × numerator / denominator, truncated.
int32_t ProfileColumn(int32_t width, int numerator, int denominator);

// Debug files in the private folder; a file that cannot be written is logged and skipped.
void SaveDebugImage(const CImage& image, std::string_view name);
void SaveDebugProfile(std::span<const uint8_t> profile, std::string_view name);
