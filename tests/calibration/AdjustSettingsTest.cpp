// The adjustments' registry entries: the defaults the settings catalogue lists, and what a
// technician stores.

#include "calibration/AdjustSettings.h"

#include <gtest/gtest.h>

#include "config/RegistrySettings.h"
#include "config/SettingsCatalog.h"

namespace {

// Each adjustment entry must be a number in the catalogue's Scanner section with the same default,
// and reading it with nothing stored gives that default.
TEST(AdjustSettingsTest, EveryEntryHasTheCataloguedDefault) {
    for (const auto& setting : AdjustSettings()) {
        const auto known = FindKnownSetting("Scanner", setting.entry);
        ASSERT_TRUE(known) << setting.entry;
        EXPECT_TRUE(known->isNumber) << setting.entry;
        EXPECT_EQ(known->numberDefault, setting.defaultValue) << setting.entry;
        EXPECT_EQ(ReadAdjustSetting(setting), setting.defaultValue) << setting.entry;
    }
}

TEST(AdjustSettingsTest, StoredValuesAreReadAndLimited) {
    ASSERT_TRUE(WriteProfileLong("Scanner", "GainTarget", 2500));
    EXPECT_EQ(ReadAdjustSetting(adjust::kGainTarget), 2500);
    ASSERT_TRUE(WriteProfileLong("Scanner", "IgnorePixelsFront", -20));
    // A stored value outside the given range is clamped: -20 reads as the lower limit 0, and 9000
    // (below) as the upper limit 255.
    EXPECT_EQ(ReadAdjustSetting(adjust::kIgnorePixelsFront, 0, 100000), 0);
    ASSERT_TRUE(WriteProfileLong("Scanner", "VBOffsetMin", 9000));
    EXPECT_EQ(ReadAdjustSetting(adjust::kVBOffsetMin, 0, 255), 255);
}

} // namespace
