/*
 * Holds the scan setting record and maps numeric setting ids to its fields. Apply stores a value
 * for an id, narrowing it to 8 or 16 bits where the field needs that, and ignores unknown ids.
 * ValueOf reads a value back, returning nullopt for unknown ids. The geometry helpers scale the
 * maximum width and length from the base resolution to the current one and give 0 when the base is
 * 0. SelectImageMode copies the saved LED and adjusted gain slots into the live ones and clears
 * drop-out.
 */
#include "scanner/Setting.h"

#include <algorithm>
#include <iterator>

namespace {

// value × numerator / denominator in 64 bits, truncating; 0 when the denominator is 0 (no
// geometry, as in boot mode) or the result does not fit 32 bits.
int32_t Scale(int64_t value, int64_t numerator, int64_t denominator) {
    if (denominator == 0) {
        return 0;
    }
    // The product is taken in 64 bits before dividing, so 300 × 2550 / 600 gives 1275.
    const int64_t result = value * numerator / denominator;
    return result > INT32_MAX || result < INT32_MIN ? 0 : static_cast<int32_t>(result);
}

uint8_t Low8(int32_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}
uint16_t Low16(int32_t v) {
    return static_cast<uint16_t>(v & 0xFFFF);
}

} // namespace

// With maxWidth 2550 at a base of 300 dpi and an xResolution of 600, the result is 5100 pixels.
int32_t CSetting::MaxWidth() const {
    return Scale(setting_.xResolution, setting_.maxWidth, setting_.baseXResolution);
}

int32_t CSetting::MaxLength() const {
    return Scale(setting_.yResolution, setting_.maxLength, setting_.baseYResolution);
}

// Bits for all sides are rounded up to a multiple of 16, turned into bytes and multiplied by
// planes. With one side, 8 bits, width 1001 and 3 planes: 8008 + 15 = 8023, rounded down to 8016
// bits, which is 1002 bytes, and × 3 gives 3006.
int32_t CSetting::BytesPerLine(int32_t width) const {
    const int64_t sides = setting_.twoSided ? 2 : 1;
    const int64_t bits = sides * setting_.bitsPerSample * width + 15;
    const int64_t bytes = int64_t{setting_.planes} * ((bits / 16 * 16) / 8);
    return bytes > INT32_MAX || bytes < INT32_MIN ? 0 : static_cast<int32_t>(bytes);
}

// bytesPerLine is recomputed here so it stays in step with the width.
void CSetting::SetWidth(int32_t pixels) {
    setting_.width = pixels;
    setting_.bytesPerLine = BytesPerLine(pixels);
}

// The value goes to 1200-dpi units and back, truncating each time. So 101 dots at 500 dpi become
// 242 and then 100.
int32_t CSetting::WindowDots(int32_t dots, uint16_t resolution) {
    if (resolution == 0) {
        return 0;
    }
    return Scale(Scale(dots, 1200, resolution), resolution, 1200);
}

// The width, which also recomputes bytesPerLine, and the length are reset to the full maximum at
// the new resolution. Offsets are left as they were.
void CSetting::SetResolution(uint16_t x, uint16_t y) {
    setting_.xResolution = x;
    setting_.yResolution = y;
    SetWidth(Scale(x, setting_.maxWidth, setting_.baseXResolution));
    setting_.length = Scale(y, setting_.maxLength, setting_.baseYResolution);
}

// Ids 48 to 52 and any others not listed fall to default and change nothing.
void CSetting::Apply(int32_t id, int32_t value) {
    tagSETTING& s = setting_;
    auto& liveFront = s.led[kLedLive][kFront];
    auto& liveBack = s.led[kLedLive][kBack];
    switch (id) {
    case 1:
        s.twoSided = value;
        break;
    case 2:
        s.xResolution = Low16(value);
        break;
    case 3:
        s.yResolution = Low16(value);
        break;
    case 4:
        // A negative value selects the full width. s.width is set directly here, so bytesPerLine
        // is not recomputed as it is in SetWidth.
        s.width = value < 0 ? MaxWidth() : value;
        break;
    case 5:
        s.length = value < 0 ? MaxLength() : value;
        break;
    case 6:
        // Only -1 centres the window, and other negative values are stored as they are. With a
        // maximum of 5100 and a width of 5000, xOffset becomes 50.
        s.xOffset = value == -1 ? (MaxWidth() - s.width) / 2 : value;
        break;
    case 7:
        s.yOffset = value == -1 ? (MaxLength() - s.length) / 2 : value;
        break;
    case 8:
        s.bitsPerSample = static_cast<int16_t>(Low16(value));
        break;
    case 9:
        s.planes = static_cast<int16_t>(Low16(value));
        break;
    case 10:
        s.bytesPerLine = value;
        break;
    case 11:
        s.scanMode = value;
        break;
    case 12:
        s.specialModeParameter = static_cast<int16_t>(Low16(value));
        break;
    case 13:
        // Sets every entry of every offset group, not only the live one.
        for (auto& group : s.offset) {
            std::fill(std::begin(group), std::end(group), Low8(value));
        }
        break;
    case 14:
        // Ids 14, 15 and 16 map to live entries 0, 2 and 1, in that order.
        s.offset[kGroupLive][0] = Low8(value);
        break;
    case 15:
        s.offset[kGroupLive][2] = Low8(value);
        break;
    case 16:
        s.offset[kGroupLive][1] = Low8(value);
        break;
    case 17:
        for (auto& group : s.gain) {
            std::fill(std::begin(group), std::end(group), Low8(value));
        }
        break;
    case 18:
        s.gain[kGroupLive][0] = Low8(value);
        break;
    case 19:
        s.gain[kGroupLive][2] = Low8(value);
        break;
    case 20:
        s.gain[kGroupLive][1] = Low8(value);
        break;
    case 21:
    case 22: {
        auto& side = id == 21 ? liveFront : liveBack;
        side[kLedRed] = side[kLedGreen] = side[kLedBlue] = Low16(value);
        break;
    }
    case 23:
        liveFront[kLedRed] = Low16(value);
        break;
    case 24:
        liveBack[kLedRed] = Low16(value);
        break;
    case 25:
        liveFront[kLedGreen] = Low16(value);
        break;
    case 26:
        liveBack[kLedGreen] = Low16(value);
        break;
    case 27:
        liveFront[kLedBlue] = Low16(value);
        break;
    case 28:
        liveBack[kLedBlue] = Low16(value);
        break;
    case 29:
        liveFront[kLedOppositeRed] = Low16(value);
        break;
    case 30:
        liveBack[kLedOppositeRed] = Low16(value);
        break;
    case 31:
        liveFront[kLedOppositeGreen] = Low16(value);
        break;
    case 32:
        liveBack[kLedOppositeGreen] = Low16(value);
        break;
    case 33:
        liveFront[kLedOppositeBlue] = Low16(value);
        break;
    case 34:
        liveBack[kLedOppositeBlue] = Low16(value);
        break;
    case 35:
    case 36: {
        uint16_t& yg = (id == 35 ? liveFront : liveBack)[kLedYG];
        // The high byte is kept and only the low byte is replaced, so 0x1234 with value 0x56
        // becomes 0x1256.
        yg = static_cast<uint16_t>((yg & 0xFF00) | Low8(value));
        break;
    }
    case 37:
    case 38: {
        auto& side = id == 37 ? liveFront : liveBack;
        // Green and blue get only the low 8 bits, and red is untouched.
        side[kLedGreen] = side[kLedBlue] = Low8(value);
        break;
    }
    case 39:
        // Each group of three ids sets a drop-out pair or one of its two halves.
        s.dropOut[0] = s.dropOut[1] = Low8(value);
        break;
    case 40:
        s.dropOut[0] = Low8(value);
        break;
    case 41:
        s.dropOut[1] = Low8(value);
        break;
    case 42:
        s.dropOut[2] = s.dropOut[3] = Low8(value);
        break;
    case 43:
        s.dropOut[2] = Low8(value);
        break;
    case 44:
        s.dropOut[3] = Low8(value);
        break;
    case 45:
        s.dropOut[4] = s.dropOut[5] = Low8(value);
        break;
    case 46:
        s.dropOut[4] = Low8(value);
        break;
    case 47:
        s.dropOut[5] = Low8(value);
        break;
    case 53:
        // 1 clears both modes. 2 and 3 each set one mode without clearing the other, and other
        // values are ignored.
        if (value == 1) {
            s.outputMode[0] = s.outputMode[1] = 0;
        } else if (value == 2) {
            s.outputMode[0] = 1;
        } else if (value == 3) {
            s.outputMode[1] = 1;
        }
        break;
    default:
        break;
    }
}

std::optional<int32_t> CSetting::ValueOf(int32_t id) const {
    const tagSETTING& s = setting_;
    const auto& liveFront = s.led[kLedLive][kFront];
    const auto& liveBack = s.led[kLedLive][kBack];
    // The single LED values of ids 23 to 34, in id order.
    static constexpr int kSingleLed[12][2] = {
        {kFront, kLedRed},          {kBack, kLedRed},           {kFront, kLedGreen},
        {kBack, kLedGreen},         {kFront, kLedBlue},         {kBack, kLedBlue},
        {kFront, kLedOppositeRed},  {kBack, kLedOppositeRed},   {kFront, kLedOppositeGreen},
        {kBack, kLedOppositeGreen}, {kFront, kLedOppositeBlue}, {kBack, kLedOppositeBlue}};
    static constexpr int kDropOut[9] = {0, 0, 1, 2, 2, 3, 4, 4, 5};
    switch (id) {
    case 1:
        return s.twoSided;
    case 2:
        return s.xResolution;
    case 3:
        return s.yResolution;
    case 4:
        return s.width;
    case 5:
        return s.length;
    case 6:
        return s.xOffset;
    case 7:
        return s.yOffset;
    case 8:
        return s.bitsPerSample;
    case 9:
        return s.planes;
    case 10:
        return s.bytesPerLine;
    case 11:
        return s.scanMode;
    case 12:
        return s.specialModeParameter;
    case 13:
        // Ids 13 and 17 report only live entry 0, even though Apply writes every group.
        return s.offset[kGroupLive][0];
    case 14:
        return s.offset[kGroupLive][0];
    case 15:
        return s.offset[kGroupLive][2];
    case 16:
        return s.offset[kGroupLive][1];
    case 17:
        return s.gain[kGroupLive][0];
    case 18:
        return s.gain[kGroupLive][0];
    case 19:
        return s.gain[kGroupLive][2];
    case 20:
        return s.gain[kGroupLive][1];
    case 21:
        // Ids 21 and 22 report the red value as the representative of the three LEDs they set.
        return liveFront[kLedRed];
    case 22:
        return liveBack[kLedRed];
    case 35:
        return liveFront[kLedYG] & 0xFF;
    case 36:
        return liveBack[kLedYG] & 0xFF;
    case 37:
        return liveFront[kLedGreen];
    case 38:
        return liveBack[kLedGreen];
    case 53:
        // ValueOf and Apply use the same 1, 2 and 3 codes for this field.
        return OutputModeValue();
    default:
        break;
    }
    if (id >= 23 && id <= 34) {
        const auto& cell = kSingleLed[id - 23];
        return s.led[kLedLive][cell[0]][cell[1]];
    }
    if (id >= 39 && id <= 47) {
        // A pair id reports the pair's first index, so id 42 maps to slot 3 in the table and
        // returns dropOut[2].
        return s.dropOut[kDropOut[id - 39]];
    }
    return std::nullopt;
}

// Mode 0 wins when both are set. So after Apply(53, 3) and then Apply(53, 2), this returns 2.
int32_t CSetting::OutputModeValue() const {
    if (setting_.outputMode[0]) {
        return 2;
    }
    return setting_.outputMode[1] ? 3 : 1;
}

// The copy takes 2 × kLedValueCount values starting at the saved front entry, which also covers
// the back side that follows it in the array. Offsets are not reset.
void CSetting::SelectImageMode(int32_t mode) {
    std::copy(&setting_.led[kLedSaved][0][0], &setting_.led[kLedSaved][0][0] + 2 * kLedValueCount,
              &setting_.led[kLedLive][0][0]);
    std::copy(std::begin(setting_.gain[kGroupAdjusted]), std::end(setting_.gain[kGroupAdjusted]),
              std::begin(setting_.gain[kGroupLive]));
    std::fill(std::begin(setting_.dropOut), std::end(setting_.dropOut), 0);
    setting_.imageMode = mode;
}
