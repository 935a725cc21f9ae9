#pragma once

// How the unit sends a sheet's picture: the raw line orders of its contact sensors.
//
// Each side's sensor is three chips read in parallel, so a raw line interleaves them:
// - 8 bits, chip order (the unit's normal output): one sample of each chip in turn in a fixed
//   sequence (three chips one-sided, six two-sided), each chip's run starting or ending with
//   dummy pixels by the sensor layout type (service data byte 60) and halved at 300 dpi. The
//   back sensor reads the sheet mirrored.
// - 8 bits, sensor order (the filter scan-mode page's option byte set to 3): groups of three
//   bytes, right, left and middle chip, each chip from its far end toward its start; two-sided
//   groups of six: front right, front left, back middle, front middle, back right, back left.
//   No dummy pixels.
// - 12 bits packed two samples in three bytes (low nibble first): one-sided in pixel order;
//   two-sided in groups of nine bytes whose six samples fill the six chips from their ends;
//   dummy pixels by the layout's chip gaps. 16 bits: big-endian samples in pixel order.
// Colour lines hold the red, green and blue planes one after the other. Every line is padded
// to whole 16-bit words per plane.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "sim/PaperPath.h"
#include "sim/Sheet.h"

namespace sim {

struct ReadoutFormat {
    uint32_t width = 0; // pixels per side
    uint8_t sides = 1;
    uint8_t planes = 1;
    uint8_t bits = 8;
    uint16_t xResolution = 600;
    uint16_t yResolution = 600;
    uint8_t layout = 2;       // sensor layout type
    bool sensorOrder = false; // 8-bit data in the sensor's own order
    uint64_t lines = 0;       // lines of the page

    // Bytes of one plane of one line, padded to 16 bits.
    uint64_t PlaneBytes() const;
    uint64_t LineBytes() const { return planes * PlaneBytes(); }
    uint64_t PageBytes() const { return lines * LineBytes(); }
    bool operator==(const ReadoutFormat&) const = default;
};

// The filter scan-mode page's option byte that asks for the sensor order.
constexpr uint8_t kSensorOrderFilter = 3;

// The value a dummy pixel reads (12-bit level).
constexpr uint16_t kDummyLevel = 0xA5A;

// Pixels of one side that carry the picture in chip order (8 bits): the kept runs of the
// layout's chip table at this resolution.
uint32_t ChipOrderPixels(uint8_t layout, uint16_t xResolution);
// Raw pixels of one side at 600 dpi, dummy runs included: 5616 for layouts 0 and 1 (and any
// other), 5184 for layouts 2 and 3.
uint32_t SensorRawPixels(uint8_t layout);

// Renders the raw bytes of a page, line by line, repeating a rendered line while the picture
// does not change down the sheet.
class SheetReadout {
public:
    // `placement` says which sheet line each image line of a side shows (PaperPath.h).
    SheetReadout(const ReadoutFormat& format, Sheet sheet, const SheetPlacement& placement = {});

    const ReadoutFormat& Format() const { return format_; }
    // The page's bytes from `offset` on; nothing past the page's end is written. The state and
    // session are what the pixel level model reads (lights, gains).
    void Fill(const State& state, const Session& session, uint64_t offset, std::span<uint8_t> out);

private:
    // Where each sample slot of one plane's line comes from: side << 24 | x, or kDummy, kPad.
    static constexpr int32_t kDummy = -1;
    static constexpr int32_t kPad = -2;
    void BuildSlots();
    void RenderLine(const State& state, const Session& session, int64_t y);
    // True when image line y reads as line y - 1 did.
    bool RepeatsLine(int64_t y) const;
    // Lines with equal keys read the same (SheetLineKey of each side, or the backing).
    std::array<int64_t, 2> LineKey(int64_t y) const;

    ReadoutFormat format_;
    Sheet sheet_;
    SheetPlacement placement_;
    std::shared_ptr<const PixelLevelModel> model_;
    std::vector<int32_t> slots_;
    size_t pictureWidth_ = 1;       // columns of the picture the slots reach
    std::vector<uint8_t> values_;   // one picture line: side, plane, x
    std::vector<uint16_t> levels_;  // the same as sensor levels
    std::vector<uint16_t> samples_; // one plane's slots
    std::vector<uint8_t> line_;     // the rendered raw line
    int64_t renderedLine_ = -1;
    const uint8_t* current_ = nullptr; // the raw line of renderedLine_: line_ or a kept one
    // Raw lines already drawn, by LineKey, while the pixel level model lets lines repeat: a
    // pattern's repeating lines are drawn once a page.
    std::map<std::array<int64_t, 2>, std::vector<uint8_t>> drawn_;
    size_t drawnBytes_ = 0;
};

} // namespace sim
