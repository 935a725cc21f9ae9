#pragma once

#include <cstdint>
#include <optional>

// Indexes into the settings record's groups.
enum Side : int { kFront = 0, kBack = 1 };

// The nine LED sets, each front then back.
enum LedSet : int {
    kLedSaved = 0,
    kLedLive = 1,
    kLedGray = 2,
    kLedUnused = 3,
    kLedRedDropOut = 4,
    kLedGreenDropOut = 5,
    kLedBlueDropOut = 6,
    kLedRedEmphasis = 7,
    kLedEmboss = 8,
    kLedSetCount = 9,
};

// The seven values of one side of an LED set.
enum LedValue : int {
    kLedRed = 0,
    kLedGreen = 1,
    kLedBlue = 2,
    kLedOppositeRed = 3,
    kLedOppositeGreen = 4,
    kLedOppositeBlue = 5,
    kLedYG = 6,
    kLedValueCount = 7,
};

// The eight gain and offset groups of nine bytes: channels 0..2, then front 3..5, back 6..8.
enum AnalogGroup : int {
    kGroupLive = 0,
    kGroupAdjusted = 1,
    kGroupGray = 2,
    kGroupRed = 3,
    kGroupGreen = 4,
    kGroupBlue = 5,
    kGroupRedEmphasis = 6,
    kGroupEmboss = 7,
    kGroupCount = 8,
};

// Unit codes of the window and scan-mode page.
constexpr uint8_t kUnitFeeder = 16;
constexpr uint8_t kUnitFlatbed = 32;

// The scan settings record that every scan and every adjustment fills in.
struct tagSETTING {
    uint16_t recordSize = sizeof(tagSETTING);
    int32_t scanMode = 0;
    int32_t twoSided = 0;
    int32_t autoLength = 0;
    uint16_t xResolution = 0;
    uint16_t yResolution = 0;
    int32_t xOffset = 0;
    int32_t yOffset = 0;
    int32_t width = 0;
    int32_t bytesPerLine = 0;
    int32_t length = 0;
    int16_t bitsPerSample = 0;
    int16_t planes = 0;
    int32_t colourCode = 0;
    int32_t reserved[2] = {};
    uint8_t filterOption = 0;
    int32_t windowOption = 0;
    int32_t additionalMode = 0;
    char imprinterText[64] = {};
    int32_t imprinterEnable = 0;
    int32_t imprinterCount = 0;
    int32_t imprinterOption = 0;
    uint8_t unitCode = 0;
    uint16_t baseXResolution = 0;
    uint16_t baseYResolution = 0;
    int32_t maxWidth = 0;
    int32_t maxLength = 0;
    uint8_t deviceByte = 0;
    int16_t specialModeParameter = 0;
    uint8_t gain[kGroupCount][9] = {};
    uint8_t offset[kGroupCount][9] = {};
    int32_t imageMode = 0;
    uint16_t led[kLedSetCount][2][kLedValueCount] = {};
    uint8_t dropOut[6] = {};
    int32_t outputMode[2] = {};

    bool operator==(const tagSETTING&) const = default;
};

// The settings record with the operations on it.
class CSetting {
public:
    CSetting() = default;
    virtual ~CSetting() = default;

    tagSETTING& Settings() { return setting_; }
    const tagSETTING& Settings() const { return setting_; }

    // All fields zero but the record size.
    void ClearSettings() { setting_ = tagSETTING{}; }
    void CopySettings(tagSETTING& destination) const { destination = setting_; }

    // Width of the scan area at the current X resolution, in pixels (0 without geometry).
    virtual int32_t MaxWidth() const;
    // Length of the scan area at the current Y resolution, in lines (0 without geometry).
    int32_t MaxLength() const;
    // Bytes of one line of data for a width at the current depth, planes and sides.
    int32_t BytesPerLine(int32_t width) const;

    void SetWidth(int32_t pixels);
    void SetLength(int32_t lines) { setting_.length = lines; }
    // The pixels (or lines) the unit sends for a window extent of `dots` at `resolution`: the
    // window travels in 1/1200 inch, truncated, and the unit truncates again on its side, so at
    // resolutions that do not divide 1200 it sends a pixel fewer than asked for.
    static int32_t WindowDots(int32_t dots, uint16_t resolution);
    void SetResolution(uint16_t x, uint16_t y);
    void SetResolutionBoth(uint16_t r) { SetResolution(r, r); }

    // One settings parameter (ids 1..47 and 53); other ids change nothing.
    void Apply(int32_t id, int32_t value);
    // What a parameter id currently stands at (for ids that set several values, the first of
    // them); nullopt for ids that Apply does not know.
    std::optional<int32_t> ValueOf(int32_t id) const;
    // The output-mode value the scan pipeline passes on: 2, 3 or 1.
    int32_t OutputModeValue() const;

    // Modes 0 (colour) and 7 (gray): the saved LEDs and adjusted gains become live.
    void SelectImageMode(int32_t mode);

protected:
    tagSETTING setting_;
};

// Puts a settings record back as it was when the scope ends, however it ends: a job that sets
// the record up for its own scans (checks, measurements) leaves the user's set-up as it found it.
class CSettingRestore {
public:
    explicit CSettingRestore(tagSETTING& record) : record_(record), saved_(record) {}
    ~CSettingRestore() { record_ = saved_; }
    CSettingRestore(const CSettingRestore&) = delete;
    CSettingRestore& operator=(const CSettingRestore&) = delete;

private:
    tagSETTING& record_;
    const tagSETTING saved_;
};
