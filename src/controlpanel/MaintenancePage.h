#pragma once

// What the "Maintenance" page does, free of the window: the reads when it opens, the roller
// reset, the length, power-off and ratio changes, and Apply. The window shows what these
// return and hands in what the user chose.
//
// Service page 0 (READ/SEND(10) type 0x8C, qualifier 0): total count at 4, the total count at
// the last roller reset at 68 (copy at 84), its time at 72 (copy at 88). Service page 1
// (qualifier 1): a setting at 12 that is only kept, the maximum document length at 16, the
// reduction ratio code at 44 (16 bits) and the power-off time at 56. All big-endian.
//
// Every group of commands runs under the device lock and each 128-byte page is written only
// from a full read of it in the same group.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "controlpanel/PageDevice.h"

enum class LengthChoice : int { Unknown = -1, Standard = 1, Long1000 = 2, Long3000 = 3 };

constexpr uint32_t kStandardLength = 355'600; // micrometres
constexpr uint32_t kLongLength = 1'000'000;
constexpr uint32_t kLongerLength = 3'000'000;
constexpr uint32_t kPowerOffTime = 14'400'000; // ms: 4 hours
constexpr size_t kServicePageLength = 128;

namespace page0 {
constexpr size_t kTotalCount = 4;
constexpr size_t kRollerResetCount = 68;
constexpr size_t kRollerResetTime = 72;
constexpr size_t kRollerResetCountCopy = 84;
constexpr size_t kRollerResetTimeCopy = 88;
} // namespace page0

namespace page1 {
constexpr size_t kKeptSetting = 12;
constexpr size_t kMaxLength = 16;
constexpr size_t kRatioCode = 44;
constexpr size_t kPowerOff = 56;
} // namespace page1

// The first firmware revision that offers the 3,000 mm length.
constexpr std::string_view kLongerLengthRevision = "0.01";

using ServicePage = std::array<uint8_t, kServicePageLength>;

struct PageCounters {
    uint32_t total = 0;
    uint32_t rollers = 0; // pages since the rollers were last reset
};

struct PageLengthSettings {
    LengthChoice choice = LengthChoice::Unknown;
    bool longerLengthOffered = false; // firmware "0.01" or newer
    bool powerOff = false;
};

class CMaintenancePage {
public:
    enum class ApplyResult { Unhandled, NoError, Invalid };

    // `decimalSeparator`: the user's, at most 8 characters.
    explicit CMaintenancePage(std::string decimalSeparator);

    CPageDevice& Device() { return device_; }
    const std::string& DecimalSeparator() const { return separator_; }
    // Seconds since 1970 written with a roller reset (the system clock unless a test sets one).
    void SetClock(std::function<int64_t()> now) { now_ = std::move(now); }

    // Reading at opening; nothing when the page's main read failed.
    std::optional<PageCounters> ReadCounters();
    std::optional<PageLengthSettings> ReadLengthAndPowerOff();
    // The ratio as shown (with the user's separator).
    std::optional<std::string> ReadRatio();

    // The roller reset once the user said yes; false when it failed (lock or command).
    bool ResetRollerCounter();

    // A length radio was chosen; true when the page is now changed.
    bool SelectLength(LengthChoice choice);
    // The power-off box was toggled (the page is changed).
    void PowerOffToggled() { powerOffChanged_ = true; }
    // The ratio edit's text changed to `shown`. `show` puts a normalised text back into the
    // edit (which calls this again). True when the page is now changed.
    bool RatioTextChanged(std::string_view shown,
                          const std::function<void(const std::string&)>& show);
    // The up-down was clicked: the text to show.
    std::string RatioStep(std::string_view shown, int delta);

    // The sheet's apply, with what the page's controls hold.
    ApplyResult Apply(LengthChoice checked, bool powerOffChecked, std::string_view ratioShown);
    // The sheet's cancel.
    void ResetChanges();

    LengthChoice Choice() const { return choice_; }
    bool LengthChanged() const { return lengthChanged_; }
    bool PowerOffChanged() const { return powerOffChanged_; }
    const std::string& OpeningRatio() const { return openingRatio_; }
    const std::string& LastValidRatio() const { return lastValidRatio_; }

private:
    // Runs `commands` under the device lock; false when the lock or a command failed.
    bool Locked(const std::function<void()>& commands);
    void TestUnitReady();
    void ReadPage(uint8_t page, ServicePage& data);
    void WritePage(uint8_t page, ServicePage& data);
    bool LongerLengthOffered();
    std::string Shown(std::string_view dotted) const;
    std::string Dotted(std::string_view shown) const;

    CPageDevice device_;
    std::string separator_;
    std::function<int64_t()> now_;
    LengthChoice choice_ = LengthChoice::Unknown;
    bool lengthChanged_ = false;
    bool powerOffChanged_ = false;
    std::string openingRatio_;
    std::string lastValidRatio_;
    bool reentry_ = true;
};

uint32_t LoadBe32(const ServicePage& page, size_t offset);
void StoreBe32(ServicePage& page, size_t offset, uint32_t value);
