/*
 * Looks up the adjustment entries in the registry's "Scanner" section through GetProfileLong, with
 * each entry's default as the fallback, and can clamp the result. AdjustSettings returns the fixed
 * list of entries.
 */
#include "calibration/AdjustSettings.h"

#include <algorithm>

#include "config/RegistrySettings.h"

namespace {

constexpr std::string_view kSection = "Scanner";

// Holds the header's 36 entries in the header's order. An entry added to the header is missing
// from AdjustSettings() until it is also added here.
constexpr AdjustSetting kAll[] = {
    adjust::kAdjustScanLine,
    adjust::kScanLength,
    adjust::kGetRawImage,
    adjust::kGetShadingImage,
    adjust::kVBOffsetMin,
    adjust::kOffsetMinData,
    adjust::kOffsetMaxData,
    adjust::kGrayGainMin,
    adjust::kRedGainMin,
    adjust::kGainMax,
    adjust::kFrontDefaultGain,
    adjust::kBackDefaultGain,
    adjust::kOddDefaultGain,
    adjust::kSaturateRateGrayFront,
    adjust::kSaturateRateGrayBack,
    adjust::kSaturateRateColorFront,
    adjust::kSaturateRateColorBack,
    adjust::kGrayStartLevelFront,
    adjust::kGrayStartLevelBack,
    adjust::kColorStartLevelFront,
    adjust::kColorStartLevelBack,
    adjust::kSensorTargetRange,
    adjust::kLedAdjStep,
    adjust::kGainTarget,
    adjust::kBlackCheck,
    adjust::kBlackCheckMin,
    adjust::kBlackCheckMax,
    adjust::kWhiteCheck,
    adjust::kWhiteCheckMin,
    adjust::kWhiteCheckMax,
    adjust::kIgnorePixelsFront,
    adjust::kIgnorePixelsBack,
    adjust::kWhiteTargetVal,
    adjust::kConnectLedValue,
    adjust::kConnectLevelMinFeeder,
    adjust::kConnectLevelMinFlatBet,
};

} // namespace

std::span<const AdjustSetting> AdjustSettings() {
    return kAll;
}

int32_t ReadAdjustSetting(const AdjustSetting& setting) {
    return GetProfileLong(kSection, setting.entry, setting.defaultValue);
}

// std::clamp needs min <= max. Example: a stored 70000 read with 1..65535 gives 65535.
int32_t ReadAdjustSetting(const AdjustSetting& setting, int32_t min, int32_t max) {
    return std::clamp(ReadAdjustSetting(setting), min, max);
}
