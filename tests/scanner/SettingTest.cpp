/*
 * Unit tests for the scanner's setting record and its flash block map. CSetting wraps a tagSETTING
 * record reached through Settings(). The tests fill that record directly, then change it with
 * Apply(id, value), SetResolution and SelectImageMode. They read back fields or the derived sizes
 * MaxWidth, MaxLength and BytesPerLine. Each case builds its own CSetting, so no state carries
 * from one case to the next. The flash tests check CCorvaneFlash's block sizes and addresses, and
 * which map the CFlashMapPtr holder deletes.
 */
#include "scanner/FlashMap.h"
#include "scanner/Setting.h"

#include <functional>
#include <gtest/gtest.h>

#include "scsi/CmdError.h"

namespace {

// A two-sided, one-plane, 12-bit record whose maximum window is given in pixels at the 600 dpi
// base resolution, scanned at dpi in both directions; at 300 dpi the limits scale to 5184 * 300 /
// 600 = 2592 and 20400 * 300 / 600 = 10200.
CSetting Feeder(uint16_t dpi) {
    CSetting s;
    auto& r = s.Settings();
    r.baseXResolution = 600;
    r.baseYResolution = 600;
    r.maxWidth = 5184;
    r.maxLength = 20400;
    r.xResolution = dpi;
    r.yResolution = dpi;
    r.bitsPerSample = 12;
    r.planes = 1;
    r.twoSided = 1;
    return s;
}

TEST(SettingGeometry, WidthLengthAndBytesPerLine) {
    CSetting s = Feeder(300);
    EXPECT_EQ(s.MaxWidth(), 2592);
    EXPECT_EQ(s.MaxLength(), 10200);
    // Value -1 for id 4 takes the full width at the current resolution.
    s.Apply(4, -1);
    EXPECT_EQ(s.Settings().width, 2592);
    // Id 6 with -1 centres the window: (2592 - 2592) / 2 = 0 here, and (2592 - 2000) / 2 = 296
    // once the width is 2000 below.
    s.Apply(6, -1);
    EXPECT_EQ(s.Settings().xOffset, 0);
    s.Apply(4, 2000);
    s.Apply(6, -1);
    EXPECT_EQ(s.Settings().xOffset, 296);

    CSetting t = Feeder(600);
    // 5104 pixels on two sides at 12 bits take 5104 * 2 * 1.5 = 15312 bytes.
    EXPECT_EQ(t.BytesPerLine(5104), 15312);
    struct Case {
        const char* name;
        int sides, bits, planes, width, bytes;
    };
    // Line sizes round up to an even number of bytes: 3 pixels at 12 bits are 4.5 bytes, so 6, and
    // 5103 8-bit pixels need 5104; two sides of 100 pixels with 3 planes of 2 bytes give 1200.
    const Case cases[] = {
        {"one side 8 bit gray", 1, 8, 1, 5104, 5104},
        {"odd width 8 bit rounds to words", 1, 8, 1, 5103, 5104},
        {"two sides 16 bit colour", 2, 16, 3, 100, 1200},
        {"one side 12 bit odd", 1, 12, 1, 3, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSetting u = Feeder(600);
        // Each case starts from a fresh 600 dpi record, so only sides, depth and planes differ.
        u.Settings().twoSided = c.sides == 2;
        u.Settings().bitsPerSample = static_cast<int16_t>(c.bits);
        u.Settings().planes = static_cast<int16_t>(c.planes);
        EXPECT_EQ(u.BytesPerLine(c.width), c.bytes);
    }

    // SetResolution resets width and length to the maximum at the new resolution and recomputes
    // bytesPerLine: 20400 * 200 / 600 = 6800 lines.
    t.SetResolution(300, 200);
    EXPECT_EQ(t.Settings().width, 2592);
    EXPECT_EQ(t.Settings().length, 6800);
    EXPECT_EQ(t.Settings().bytesPerLine, t.BytesPerLine(2592));
}

TEST(SettingGeometry, NoGeometryAnswersZero) {
    CSetting s; // boot mode: the record is clear
    s.Settings().xResolution = 600;
    // With base resolution and maximum sizes left at zero, the limits and every width taken from
    // them stay zero, whatever resolution is set.
    EXPECT_EQ(s.MaxWidth(), 0);
    EXPECT_EQ(s.MaxLength(), 0);
    s.SetResolution(600, 600);
    EXPECT_EQ(s.Settings().width, 0);
    s.Apply(4, -1);
    EXPECT_EQ(s.Settings().width, 0);
}

TEST(SettingApply, IdsTable) {
    struct Case {
        int id;
        int32_t value;
        std::function<int32_t(const tagSETTING&)> field;
        int32_t expected;
    };
    // Builds an accessor for one LED entry, indexed by set, side and colour.
    const auto led = [](int set, int side, int v) {
        return [=](const tagSETTING& s) { return int32_t{s.led[set][side][v]}; };
    };
    // Apply keeps only the low bits each field holds: 0x10258 into the 16-bit x resolution gives
    // 0x0258, 0x1FF into an offset gives 0xFF, and ids 37 and 38 keep only the low byte of their
    // LED. Ids 14 to 16 and 18 to 20 fill columns 0, 2, 1 in that order. The dropout ids set a
    // pair from one value: 39 with 1 gives 1 + 1 * 10 = 11, 41 only the second entry, 43 only the
    // first, 45 both to 2, 47 the second to 3.
    const Case cases[] = {
        {1, 1, [](const tagSETTING& s) { return s.twoSided; }, 1},
        {2, 0x10258, [](const tagSETTING& s) { return int32_t{s.xResolution}; }, 0x0258},
        {3, 300, [](const tagSETTING& s) { return int32_t{s.yResolution}; }, 300},
        {5, 777, [](const tagSETTING& s) { return s.length; }, 777},
        {7, 12, [](const tagSETTING& s) { return s.yOffset; }, 12},
        {8, 16, [](const tagSETTING& s) { return int32_t{s.bitsPerSample}; }, 16},
        {9, 3, [](const tagSETTING& s) { return int32_t{s.planes}; }, 3},
        {10, 4096, [](const tagSETTING& s) { return s.bytesPerLine; }, 4096},
        {11, 509, [](const tagSETTING& s) { return s.scanMode; }, 509},
        {12, 0x12345, [](const tagSETTING& s) { return int32_t{s.specialModeParameter}; }, 0x2345},
        {13, 0x1FF, [](const tagSETTING& s) { return int32_t{s.offset[7][8]}; }, 0xFF},
        {14, 5, [](const tagSETTING& s) { return int32_t{s.offset[0][0]}; }, 5},
        {15, 6, [](const tagSETTING& s) { return int32_t{s.offset[0][2]}; }, 6},
        {16, 7, [](const tagSETTING& s) { return int32_t{s.offset[0][1]}; }, 7},
        {17, 0x120, [](const tagSETTING& s) { return int32_t{s.gain[5][4]}; }, 0x20},
        {18, 8, [](const tagSETTING& s) { return int32_t{s.gain[0][0]}; }, 8},
        {19, 9, [](const tagSETTING& s) { return int32_t{s.gain[0][2]}; }, 9},
        {20, 10, [](const tagSETTING& s) { return int32_t{s.gain[0][1]}; }, 10},
        {21, 0x10400, led(kLedLive, kFront, kLedBlue), 0x0400},
        {22, 500, led(kLedLive, kBack, kLedGreen), 500},
        {23, 11, led(kLedLive, kFront, kLedRed), 11},
        {24, 12, led(kLedLive, kBack, kLedRed), 12},
        {27, 13, led(kLedLive, kFront, kLedBlue), 13},
        {30, 14, led(kLedLive, kBack, kLedOppositeRed), 14},
        {34, 15, led(kLedLive, kBack, kLedOppositeBlue), 15},
        {37, 0x1234, led(kLedLive, kFront, kLedBlue), 0x34},
        {38, 0x1234, led(kLedLive, kBack, kLedGreen), 0x34},
        {39, 1, [](const tagSETTING& s) { return s.dropOut[0] + s.dropOut[1] * 10; }, 11},
        {41, 1, [](const tagSETTING& s) { return s.dropOut[0] + s.dropOut[1] * 10; }, 10},
        {43, 1, [](const tagSETTING& s) { return s.dropOut[2] + s.dropOut[3] * 10; }, 1},
        {45, 2, [](const tagSETTING& s) { return s.dropOut[4] + s.dropOut[5] * 10; }, 22},
        {47, 3, [](const tagSETTING& s) { return s.dropOut[4] + s.dropOut[5] * 10; }, 30},
        {48, 3, [](const tagSETTING& s) { return s.twoSided; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        // A fresh record for each id, so the field can only get its value from this Apply.
        CSetting s;
        s.Apply(c.id, c.value);
        EXPECT_EQ(c.field(s.Settings()), c.expected);
    }
}

TEST(SettingApply, YGKeepsItsHighByte) {
    CSetting s;
    s.Settings().led[kLedLive][kFront][kLedYG] = 0xAB12;
    s.Settings().led[kLedLive][kBack][kLedYG] = 0xCD34;
    // Ids 35 and 36 replace only the low byte of the front and back YG LEDs: 0xAB12 with 0x7F56
    // becomes 0xAB56.
    s.Apply(35, 0x7F56);
    s.Apply(36, 0x78);
    EXPECT_EQ(s.Settings().led[kLedLive][kFront][kLedYG], 0xAB56);
    EXPECT_EQ(s.Settings().led[kLedLive][kBack][kLedYG], 0xCD78);
}

TEST(SettingApply, OutputModes) {
    CSetting s;
    // The default output mode reads 1; the values 1, 2 and 3 are taken, while 7 leaves the
    // previous value, 2, in place.
    EXPECT_EQ(s.OutputModeValue(), 1);
    s.Apply(53, 3);
    EXPECT_EQ(s.OutputModeValue(), 3);
    s.Apply(53, 2);
    EXPECT_EQ(s.OutputModeValue(), 2);
    s.Apply(53, 7);
    EXPECT_EQ(s.OutputModeValue(), 2);
    s.Apply(53, 1);
    EXPECT_EQ(s.OutputModeValue(), 1);
}

TEST(SettingApply, SelectImageModeTakesTheSavedValues) {
    CSetting s;
    auto& r = s.Settings();
    r.led[kLedSaved][kBack][kLedYG] = 99;
    r.gain[kGroupAdjusted][8] = 42;
    r.dropOut[5] = 1;
    // Selecting an image mode copies the saved LEDs and the adjusted gain group into the live
    // ones, clears the dropout entries and records the mode number.
    s.SelectImageMode(7);
    EXPECT_EQ(r.led[kLedLive][kBack][kLedYG], 99);
    EXPECT_EQ(r.gain[kGroupLive][8], 42);
    EXPECT_EQ(r.dropOut[5], 0);
    EXPECT_EQ(r.imageMode, 7);
}

TEST(FlashMapTest, Edges) {
    const CCorvaneFlash map;
    // BlockSize answers 0 outside blocks 0 to 20, while BlockAddress throws CCmdError for block
    // 21.
    EXPECT_EQ(map.BlockSize(21), 0u);
    EXPECT_EQ(map.BlockSize(-1), 0u);
    EXPECT_EQ(map.BlockSize(100), 0u);
    EXPECT_EQ(map.BlockAddress(0), 0x4000u);
    // Block 0 sits apart at 0x4000; blocks 1 to 15 step by 0x10000 (14 steps cover 0xE0000) and
    // blocks 16 to 20 by 0x4000 (4 steps cover 0x10000).
    EXPECT_EQ(map.BlockAddress(1), 0x10000000u);
    EXPECT_EQ(map.BlockAddress(15), 0x100E0000u);
    EXPECT_EQ(map.BlockAddress(16), 0x100F0000u);
    EXPECT_EQ(map.BlockAddress(20), 0x10100000u);
    EXPECT_THROW(map.BlockAddress(21), CCmdError);
    // Of the three probes only 0x10070000 itself counts as data area; one byte past it and one
    // byte below 0x10060000 do not.
    EXPECT_TRUE(map.IsInDataArea(0x10070000));
    EXPECT_FALSE(map.IsInDataArea(0x10070001));
    EXPECT_FALSE(map.IsInDataArea(0x1005FFFF));

    // Blocks follow each other without gaps from block 1 to 20.
    for (int i = 1; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(map.BlockAddress(i) + map.BlockSize(i), map.BlockAddress(i + 1));
    }
}

TEST(FlashMapTest, HolderDeletesOnlyWhatItOwns) {
    CCorvaneFlash borrowed;
    CFlashMapPtr holder;
    // Reset gives the holder ownership of a new map; Borrow then points it at a map it must not
    // delete.
    holder.Reset(std::make_unique<CCorvaneFlash>());
    holder.Borrow(&borrowed); // deletes the owned map, keeps the borrowed one alive
    EXPECT_EQ(holder.Get(), &borrowed);
    holder.Reset(std::make_unique<CCorvaneFlash>());
    // The borrowed map outlives the second Reset and still answers: block 0 is 0x8000 bytes.
    EXPECT_EQ(borrowed.BlockSize(0), 0x8000u);
}

} // namespace
