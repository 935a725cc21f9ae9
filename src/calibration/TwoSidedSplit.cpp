/*
 * Splits a scan whose lines hold the front in their first half and the back in their second into
 * two images of width pixels. One side is shifted by distance lines to align the two. Returns
 * false with both images freed when no line would be left or an image cannot be set up.
 */
#include "calibration/TwoSidedSplit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imaging/Image.h"

bool SplitTwoSided(const CImage& source, int32_t distance, int32_t width, CImage& front,
                   CImage& back) {
    front.Free();
    back.Free();
    const int32_t lines = source.GetLines();
    const int32_t d = std::abs(distance);
    // Both outputs lose |distance| lines: 100 lines at distance 5 leave 95.
    const int32_t kept = lines - d;
    if (kept < 1 || width < 1) {
        return false;
    }
    const int32_t bits = source.GetBitsPerSample();
    const int32_t planes = source.GetSamplesPerPixel();
    // Rounded up to whole bytes: 1000 pixels at 12 bits take 1500 bytes.
    const int32_t sideBytes = static_cast<int32_t>((int64_t{width} * bits + 7) / 8);
    for (CImage* image : {&front, &back}) {
        if (!image->Init(width, sideBytes, kept, bits, planes, source.GetPlaneLayout())) {
            front.Free();
            back.Free();
            return false;
        }
        image->SetResolution(source.GetXResolution(), source.GetYResolution());
    }
    const int32_t half = source.GetBytesPerLine() / 2;
    // Each copy takes one side's bytes, but never more than half a source line.
    const size_t count = static_cast<size_t>(std::clamp(std::min(half, sideBytes), 0, half));
    const auto copy = [&](CImage& to, int32_t toLine, int32_t fromLine, int32_t offset) {
        uint8_t* destination = to.LinePointer(toLine);
        const uint8_t* from = source.LinePointer(fromLine, offset);
        if (destination && from) {
            std::memcpy(destination, from, count);
        }
    };
    for (int32_t i = 0; i < lines; ++i) {
        // A positive distance shifts the back: back line k comes from source line k + d, from k =
        // 1 on. A negative distance shifts the front the same way.
        if (distance >= 0) {
            if (i < kept) {
                copy(front, i, i, 0);
            }
            if (i > d) {
                copy(back, i - d, i, half);
            }
        } else {
            if (i > d) {
                copy(front, i - d, i, 0);
            }
            if (i < kept) {
                copy(back, i, i, half);
            }
        }
    }
    return true;
}
