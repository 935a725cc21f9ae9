#pragma once

// The "Scanner" registry entries that tune the adjustments, each with its default. They are
// read where they are used, so a change in the registry takes effect at the next adjustment.

#include <cstdint>
#include <span>
#include <string_view>

struct AdjustSetting {
    std::string_view entry;
    int32_t defaultValue;
};

namespace adjust {
// Line captures
inline constexpr AdjustSetting kAdjustScanLine{"AdjustScanLine", 64};
inline constexpr AdjustSetting kScanLength{"Scan Length", 0};
inline constexpr AdjustSetting kGetRawImage{"GetRawImage", 0};
inline constexpr AdjustSetting kGetShadingImage{"GetShadingImage", 1};
// Offset, gain and LEDs
inline constexpr AdjustSetting kVBOffsetMin{"VBOffsetMin", 10};
inline constexpr AdjustSetting kOffsetMinData{"Offset ADJ Min Data", 10};
inline constexpr AdjustSetting kOffsetMaxData{"Offset ADJ Max Data", 200};
inline constexpr AdjustSetting kGrayGainMin{"GrayGainMin", 35};
inline constexpr AdjustSetting kRedGainMin{"RedGainMin", 35};
inline constexpr AdjustSetting kGainMax{"Gain Max", 255};
inline constexpr AdjustSetting kFrontDefaultGain{"FrontFBRedDefaultGain", 1};
inline constexpr AdjustSetting kBackDefaultGain{"BackFBBlueGrayEvenDefaultGain", 1};
inline constexpr AdjustSetting kOddDefaultGain{"FBGreenGrayOddDefaultGain", 1};
inline constexpr AdjustSetting kSaturateRateGrayFront{"SensorSaturateRateGrayFront", 80};
inline constexpr AdjustSetting kSaturateRateGrayBack{"SensorSaturateRateGrayBack", 80};
inline constexpr AdjustSetting kSaturateRateColorFront{"SensorSaturateRateColorFront", 100};
inline constexpr AdjustSetting kSaturateRateColorBack{"SensorSaturateRateColorBack", 100};
inline constexpr AdjustSetting kGrayStartLevelFront{"SensorGrayStartLevelFront", 200};
inline constexpr AdjustSetting kGrayStartLevelBack{"SensorGrayStartLevelBack", 200};
inline constexpr AdjustSetting kColorStartLevelFront{"SensorColorStartLevelFront", 200};
inline constexpr AdjustSetting kColorStartLevelBack{"SensorColorStartLevelBack", 200};
inline constexpr AdjustSetting kSensorTargetRange{"SensorTargetRange", 3};
inline constexpr AdjustSetting kLedAdjStep{"LED ADJ STEP", 64};
inline constexpr AdjustSetting kGainTarget{"GainTarget", 3000};
// Shading and level checks
inline constexpr AdjustSetting kBlackCheck{"BlackDataLevelCheck", 1};
inline constexpr AdjustSetting kBlackCheckMin{"BlackDataLevelCheckMin", 1};
inline constexpr AdjustSetting kBlackCheckMax{"BlackDataLevelCheckMax", 8190};
inline constexpr AdjustSetting kWhiteCheck{"WhiteDataLevelCheck", 1};
inline constexpr AdjustSetting kWhiteCheckMin{"WhiteDataLevelCheckMin", 100};
inline constexpr AdjustSetting kWhiteCheckMax{"WhiteDataLevelCheckMax", 8190};
inline constexpr AdjustSetting kIgnorePixelsFront{"IgnorePixelsFront", 0};
inline constexpr AdjustSetting kIgnorePixelsBack{"IgnorePixelsBack", 0};
inline constexpr AdjustSetting kWhiteTargetVal{"WhiteTargetVal", 4094};
inline constexpr AdjustSetting kConnectLedValue{"ConnectCheckLEDValue", 8191};
inline constexpr AdjustSetting kConnectLevelMinFeeder{"ConnectCheckLevelMinFeeder", 1200};
inline constexpr AdjustSetting kConnectLevelMinFlatBet{"ConnectCheckLevelMinFlatBet", 1400};
} // namespace adjust

// Every entry above, for the tests and the settings listing.
std::span<const AdjustSetting> AdjustSettings();

// The stored value, or the default when the entry is absent.
int32_t ReadAdjustSetting(const AdjustSetting& setting);
// The same, limited to [min, max].
int32_t ReadAdjustSetting(const AdjustSetting& setting, int32_t min, int32_t max);
