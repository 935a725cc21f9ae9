/*
 * Drives the maintenance page's scanner reads and writes and keeps the page's pending changes.
 * Each operation wraps its SCSI commands in Locked, which takes the device lock, turns a thrown
 * CPageCommandError into false and then tries to unlock. The opening reads fill choice_,
 * openingRatio_ and lastValidRatio_, and the edit handlers update those and the two changed flags.
 * Apply writes page 1 from a fresh read and clears what it wrote, while ResetChanges drops the
 * pending state.
 */
#include "controlpanel/MaintenancePage.h"

#include <ctime>

#include "controlpanel/RatioText.h"

namespace {

constexpr std::array<uint8_t, 6> kTestUnitReady = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 6> kInquiry = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
constexpr size_t kInquiryLength = 36;
constexpr size_t kRevisionOffset = 32;
constexpr size_t kRevisionLength = 4;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kSend10 = 0x2A;
constexpr uint8_t kServiceDataType = 0x8C;

// Builds a READ(10) or SEND(10) block with the service data type in byte 2, the page number in
// byte 5 and the 128-byte transfer length in byte 8.
std::array<uint8_t, 10> PageCdb(uint8_t opcode, uint8_t page) {
    return {opcode, 0x00, kServiceDataType, 0x00, 0x00, page, 0x00, 0x00, kServicePageLength, 0x00};
}

} // namespace

// Reads four bytes with the first one most significant: bytes 00 05 6D 10 at offset 16 give
// 355,600, the standard length.
uint32_t LoadBe32(const ServicePage& page, size_t offset) {
    return uint32_t{page[offset]} << 24 | uint32_t{page[offset + 1]} << 16 |
           uint32_t{page[offset + 2]} << 8 | uint32_t{page[offset + 3]};
}

void StoreBe32(ServicePage& page, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        page[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

// An empty separator falls back to "." so Shown and Dotted always have a separator to swap, and
// the clock defaults to the system time in seconds.
CMaintenancePage::CMaintenancePage(std::string decimalSeparator)
    : separator_(decimalSeparator.empty() ? std::string(".") : std::move(decimalSeparator)),
      now_([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

bool CMaintenancePage::Locked(const std::function<void()>& commands) {
    if (!device_.Lock()) {
        return false;
    }
    // Only a command error clears this. The unlock is still attempted afterwards, so a failed
    // command does not leave the device locked, and the result is true only when both succeeded.
    bool done = true;
    try {
        commands();
    } catch (const CPageCommandError&) {
        done = false;
    }
    const bool unlocked = device_.Unlock();
    return done && unlocked;
}

void CMaintenancePage::TestUnitReady() {
    try {
        device_.SendCdb(kTestUnitReady, {}, cpl::kNoData);
    } catch (const CPageCommandError&) {
        // A unit that is still waking up answers the reads that follow.
    }
}

void CMaintenancePage::ReadPage(uint8_t page, ServicePage& data) {
    device_.SendCdb(PageCdb(kRead10, page), data, cpl::kDataIn);
}

void CMaintenancePage::WritePage(uint8_t page, ServicePage& data) {
    device_.SendCdb(PageCdb(kSend10, page), data, cpl::kDataOut);
}

std::string CMaintenancePage::Shown(std::string_view dotted) const {
    return ReplaceFirst(std::string(dotted), ".", separator_);
}

std::string CMaintenancePage::Dotted(std::string_view shown) const {
    return ReplaceFirst(std::string(shown.substr(0, kRatioTextLimit)), separator_, ".");
}

std::optional<PageCounters> CMaintenancePage::ReadCounters() {
    ServicePage page{};
    const bool read = Locked([&] {
        TestUnitReady();
        ReadPage(0, page);
    });
    if (!read) {
        return std::nullopt;
    }
    // The rollers count is the total minus the total stored at the last reset: a total of 12,000
    // with 10,500 stored gives 1,500.
    const uint32_t total = LoadBe32(page, page0::kTotalCount);
    return PageCounters{total, total - LoadBe32(page, page0::kRollerResetCount)};
}

bool CMaintenancePage::LongerLengthOffered() {
    std::array<uint8_t, kInquiryLength> inquiry{};
    try {
        device_.SendCdb(kInquiry, inquiry, cpl::kDataIn);
    } catch (const CPageCommandError&) {
        return false;
    }
    const std::string_view revision(reinterpret_cast<const char*>(inquiry.data()) + kRevisionOffset,
                                    kRevisionLength);
    return revision >= kLongerLengthRevision;
}

std::optional<PageLengthSettings> CMaintenancePage::ReadLengthAndPowerOff() {
    ServicePage page{};
    PageLengthSettings settings;
    bool readPage = false;
    // LongerLengthOffered catches its own command errors, so once readPage is set a false result
    // can only come from the unlock, and the page that was read is still used.
    const bool done = Locked([&] {
        TestUnitReady();
        ReadPage(1, page);
        readPage = true;
        settings.longerLengthOffered = LongerLengthOffered();
    });
    if (!done && !readPage) {
        return std::nullopt;
    }
    const uint32_t length = LoadBe32(page, page1::kMaxLength);
    // A stored 3,000,000 on firmware that does not offer it reads as Standard. A length matching
    // none of the three stays Unknown and leaves choice_ as it was.
    if (length == kStandardLength || (length == kLongerLength && !settings.longerLengthOffered)) {
        settings.choice = LengthChoice::Standard;
    } else if (length == kLongLength) {
        settings.choice = LengthChoice::Long1000;
    } else if (length == kLongerLength) {
        settings.choice = LengthChoice::Long3000;
    }
    if (settings.choice != LengthChoice::Unknown) {
        choice_ = settings.choice;
    }
    settings.powerOff = LoadBe32(page, page1::kPowerOff) != 0;
    return settings;
}

std::optional<std::string> CMaintenancePage::ReadRatio() {
    ServicePage page{};
    const bool read = Locked([&] {
        TestUnitReady();
        ReadPage(1, page);
    });
    if (!read) {
        return std::nullopt;
    }
    const uint16_t code =
        static_cast<uint16_t>(page[page1::kRatioCode] << 8 | page[page1::kRatioCode + 1]);
    // Kept as the edit will hold it ("-0.0", from the codes just below 32,768, reads "0.0"),
    // so opening the page is no change of the user's and writes nothing.
    std::string text = FormatRatio(RatioPercentFromCode(code));
    NormalizeRatioText(text, text);
    // Both copies start equal: Apply compares against openingRatio_, and the edit handlers compare
    // against lastValidRatio_.
    openingRatio_ = text;
    lastValidRatio_ = openingRatio_;
    return Shown(openingRatio_);
}

bool CMaintenancePage::ResetRollerCounter() {
    return Locked([&] {
        ServicePage page{};
        ReadPage(0, page);
        const uint32_t total = LoadBe32(page, page0::kTotalCount);
        // The clock is cut to 32 bits to fit the page's time fields. Count and time are each
        // written twice, at their main and copy offsets, and every other byte goes back as read.
        const auto now = static_cast<uint32_t>(now_());
        StoreBe32(page, page0::kRollerResetCount, total);
        StoreBe32(page, page0::kRollerResetCountCopy, total);
        StoreBe32(page, page0::kRollerResetTime, now);
        StoreBe32(page, page0::kRollerResetTimeCopy, now);
        WritePage(0, page);
    });
}

bool CMaintenancePage::SelectLength(LengthChoice choice) {
    // Choosing the length already selected is not a change and leaves lengthChanged_ as it is.
    if (choice == choice_) {
        return false;
    }
    choice_ = choice;
    lengthChanged_ = true;
    return true;
}

bool CMaintenancePage::RatioTextChanged(std::string_view shown,
                                        const std::function<void(const std::string&)>& show) {
    std::string text = Dotted(shown);
    // show feeds the edit, which calls this method again. reentry_ is false during that inner
    // call, so the normalised text is not pushed back a second time.
    if (NormalizeRatioText(text, lastValidRatio_) && reentry_) {
        reentry_ = false;
        show(Shown(text));
        reentry_ = true;
    }
    if (text == lastValidRatio_) {
        return false;
    }
    lastValidRatio_ = text;
    return true;
}

std::string CMaintenancePage::RatioStep(std::string_view shown, int delta) {
    double value = RatioValue(Dotted(shown));
    // The up arrow sends a negative delta.
    value += delta < 0 ? 0.1 : delta > 0 ? -0.1 : 0.0;
    std::string text = FormatRatio(value);
    // Matches the "0.0" that ReadRatio keeps, so stepping to zero does not leave a text that
    // differs from an unchanged opening value.
    if (text == "-0.0") {
        text = "0.0";
    }
    lastValidRatio_ = text;
    return Shown(text);
}

CMaintenancePage::ApplyResult CMaintenancePage::Apply(LengthChoice checked, bool powerOffChecked,
                                                      std::string_view ratioShown) {
    // Without device information or the still-image service nothing is sent, and the sheet is told
    // the page did not handle Apply.
    if (!device_.HasDeviceInfo() || !device_.HasService()) {
        return ApplyResult::Unhandled;
    }
    if (lengthChanged_ || powerOffChanged_) {
        // One read-modify-write: offset 12 and every byte not set here go back as just read; a
        // length the page does not know stays as it is while the power-off setting is written.
        const bool written = Locked([&] {
            ServicePage page{};
            ReadPage(1, page);
            switch (checked) {
            case LengthChoice::Standard:
                StoreBe32(page, page1::kMaxLength, kStandardLength);
                break;
            case LengthChoice::Long1000:
                StoreBe32(page, page1::kMaxLength, kLongLength);
                break;
            case LengthChoice::Long3000:
                StoreBe32(page, page1::kMaxLength, kLongerLength);
                break;
            case LengthChoice::Unknown:
                break;
            }
            StoreBe32(page, page1::kPowerOff, powerOffChecked ? kPowerOffTime : 0);
            WritePage(1, page);
        });
        // The flags stay set on failure, so a later Apply tries the same write again.
        if (!written) {
            return ApplyResult::Invalid;
        }
        lengthChanged_ = false;
        powerOffChanged_ = false;
    }
    const std::string ratio = Dotted(ratioShown);
    // The ratio is written only when it differs from the value read at opening and holds a digit.
    // After a successful write openingRatio_ takes the new value, so a repeated Apply writes
    // nothing.
    if (ratio != openingRatio_ && RatioHasDigit(ratio)) {
        const bool written = Locked([&] {
            ServicePage page{};
            // Page 1 is read again here, so this write keeps the length and power-off values
            // written just above.
            ReadPage(1, page);
            const uint16_t code = RatioCodeFromPercent(RatioValue(ratio));
            page[page1::kRatioCode] = static_cast<uint8_t>(code >> 8);
            page[page1::kRatioCode + 1] = static_cast<uint8_t>(code);
            WritePage(1, page);
        });
        if (!written) {
            return ApplyResult::Invalid;
        }
        openingRatio_ = ratio;
    }
    return ApplyResult::NoError;
}

void CMaintenancePage::ResetChanges() {
    lengthChanged_ = false;
    powerOffChanged_ = false;
    choice_ = LengthChoice::Unknown;
}
