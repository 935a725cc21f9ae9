#pragma once

// The image builder of the scan engine: raw 8-bit lines in the scanner's chip order become
// image lines. Each side of the contact sensor is three chips (segments); a raw line holds one
// sample of each segment in turn, in a fixed sequence (one cycle), and each segment's output
// begins or ends with dummy pixels. The builder drops the dummies, puts every segment's pixels
// at its place in the line and mirrors the back side.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "scanner/Setting.h"

class CMessageImage;

// One segment: two runs of cycles, each kept (1) or dropped (0), and the place of the
// segment's sample within one cycle.
struct tagSEGMENT {
    int32_t firstKept;
    int32_t firstLength;
    int32_t secondKept;
    int32_t secondLength;
    int32_t sequence;
    int32_t Kept() const { return (firstKept ? firstLength : 0) + (secondKept ? secondLength : 0); }
    int32_t Raw() const { return firstLength + secondLength; }
};

struct SegmentTable {
    std::array<tagSEGMENT, 3> front;
    std::array<tagSEGMENT, 3> back;
};

// The table of a sensor layout type (2, 3, anything else) at an X resolution; every run is
// halved at 300 dpi.
SegmentTable ScanSegmentTable(int layoutType, int xResolution);

class CImageBuilder {
public:
    CImageBuilder(const tagSETTING& settings, int layoutType);

    const tagSETTING& Settings() const { return settings_.Settings(); }
    // A settings parameter (ids of the settings record); the line plan follows it.
    void Apply(int32_t id, int32_t value);
    // Bytes of one raw line; 0 when the settings give none (no strip can be built then).
    int32_t BytesPerLine() const { return settings_.Settings().bytesPerLine; }

    // A strip of `lines` lines: the first from `firstLine` when it is not empty (a line whose
    // start came in an earlier block), the others one after another from `rest`. Null when the
    // memory can't be had. Throws nothing.
    // `reuse`, an earlier strip whose memory may be taken again, saves an allocation when its
    // geometry fits.
    std::unique_ptr<CMessageImage> Build(std::span<const uint8_t> firstLine,
                                         std::span<const uint8_t> rest, int32_t lines,
                                         std::unique_ptr<CMessageImage> reuse = nullptr);

    // Bytes of one plane of an image line, and how many planes a raw line holds.
    int32_t PlaneBytes() const { return planeBytes_; }
    int32_t Planes() const { return planes_; }

private:
    // A run of kept samples: from raw byte `source`, one every cycle, to image byte
    // `destination` onwards (or backwards for the mirrored back side).
    struct Run {
        uint32_t source;
        uint32_t destination;
        uint32_t count;
        bool backwards;
    };

    void Plan();
    void BuildLine(const uint8_t* raw, uint8_t* image) const;

    CSetting settings_;
    int layoutType_ = 0;
    int32_t planes_ = 1;
    int32_t planeBytes_ = 0;
    uint32_t cycle_ = 3;
    std::vector<Run> runs_;
};

// Packed 12-bit samples, two in three bytes (low nibble first), to 16-bit words (0..4095).
// Null pointers do nothing.
void Expand12To16Bit(uint16_t* output, const uint8_t* input, size_t count);
// One plane of a two-sided line: `count` samples of both sides in groups of nine bytes, each
// group's six samples counting down from the ends of six equal blocks; the first half of the
// output is the front, the second the back. A count whose half is not a multiple of 3 is
// refused (false). Null pointers do nothing.
bool Expand12To16BitTwoSided(uint16_t* output, const uint8_t* input, size_t count);
