#pragma once

// Takes a two-sided capture apart: every line holds the front half followed by the back half,
// and the back sensor reads a line of the sheet `distance` lines later than the front one (the
// front later when the distance is negative).

#include <cstdint>

class CImage;

// Front and back images of `width` pixels and (source lines - |distance|) lines; the delayed
// side's first line is never written (it stays 0). False, with both images left empty, when
// the source holds no more lines than the distance or an image cannot be made.
bool SplitTwoSided(const CImage& source, int32_t distance, int32_t width, CImage& front,
                   CImage& back);
