/*
 * Tests the maintenance page against the simulated unit: reading the usage counters, showing and
 * editing the ratio code at user offset 44, choosing the stored length by firmware revision,
 * writing changes with Apply, and resetting the roller counter. Open performs the three reads the
 * window does, which set the values Apply compares against, then clears the trace so that
 * PageWrites counts only what the test itself causes.
 */
#include "controlpanel/MaintenancePage.h"

#include <gtest/gtest.h>

#include "M300Fixture.h"

namespace {

using cpltest::M300Test;
using Result = CMaintenancePage::ApplyResult;

class PageTest : public M300Test {
protected:
    // An opened page that has read what it shows, as the window does.
    std::unique_ptr<CMaintenancePage> Open(const std::string& separator = ".") {
        auto page = std::make_unique<CMaintenancePage>(separator);
        EXPECT_TRUE(page->Device().OpenDevice(&device));
        page->ReadCounters();
        page->ReadLengthAndPowerOff();
        page->ReadRatio();
        simulator->device().ClearTrace();
        return page;
    }
    // Types `text` into the ratio edit; the text it then shows.
    static std::string Type(CMaintenancePage& page, const std::string& text) {
        std::string shown = text;
        // The page may hand back a normalised text; feeding it back once, as an edit control
        // raising its change event again would, with a do-nothing callback stops normalising after
        // one round.
        page.RatioTextChanged(text, [&](const std::string& normalised) {
            shown = normalised;
            page.RatioTextChanged(normalised, [](const std::string&) {});
        });
        return shown;
    }
};

// The roller count is the total minus the value at service offset 68: 50,000 − 49,000 = 1,000.
TEST_F(PageTest, CountersAtOpening) {
    simulator->ChangeState([](sim::State& state) {
        sim::StoreBE(state.records.service, 4, 4, 50'000);
        sim::StoreBE(state.records.service, 68, 4, 49'000);
    });
    CMaintenancePage page(".");
    ASSERT_TRUE(page.Device().OpenDevice(&device));
    const auto counters = page.ReadCounters();
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->total, 50'000u);
    EXPECT_EQ(counters->rollers, 1'000u);
    // A failing TEST UNIT READY does not stop the read; a failing read leaves "Unknown".
    simulator->FailNext(1, sim::Sense::HardwareError(), 0x00);
    EXPECT_TRUE(page.ReadCounters());
    simulator->FailNext(1, sim::Sense::HardwareError(), 0x28);
    EXPECT_FALSE(page.ReadCounters());
}

// Code 32768 shows 0.0 and 33095 shows 1.0; 60000 lies past the range and shows the 3.0 limit,
// while 32766 and 32765 still show zero. The separator changes only the decimal mark.
TEST_F(PageTest, RatioShownFromTheCode) {
    const struct {
        uint16_t code;
        const char* separator;
        const char* shown;
    } cases[] = {{32768, ".", "0.0"}, {33095, ".", "1.0"},  {33095, ",", "1,0"},
                 {33259, ",", "1,5"}, {31784, ".", "-3.0"}, {60000, ".", "3.0"},
                 {32766, ".", "0.0"}, {32765, ",", "0,0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        SetUser(44, 2, c.code);
        CMaintenancePage page(c.separator);
        ASSERT_TRUE(page.Device().OpenDevice(&device));
        EXPECT_EQ(page.ReadRatio(), c.shown);
    }
}

// Each case starts from code 32768 (0.0). Out-of-range "12" becomes 0.0 and "-0.0" becomes 0.0,
// while texts that are not yet numbers ("", "-", ".") are left as typed. Page 1 is written only
// when the text gives a value other than the loaded 0.0, for example "1.5" gives 33259.
TEST_F(PageTest, RatioWrittenFromTheTypedText) {
    const struct {
        const char* typed;
        const char* separator;
        const char* shown; // after the edit's rules
        int code;          // -1: nothing written
    } cases[] = {
        {"1.5", ".", "1.5", 33259}, {"-3", ".", "-3", 31784},    {"1,5", ",", "1,5", 33259},
        {".5", ".", "0.5", 32931},  {"-.5", ".", "-0.5", 32604}, {"3.", ".", "3.0", 33751},
        {"12", ".", "0.0", -1},     {"-0.0", ".", "0.0", -1},    {"", ".", "", -1},
        {"-", ".", "-", -1},        {".", ".", ".", -1},         {"0.0", ".", "0.0", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        SetUser(44, 2, 32768);
        auto page = Open(c.separator);
        EXPECT_EQ(Type(*page, c.typed), c.shown);
        EXPECT_EQ(page->Apply(LengthChoice::Standard, true, c.shown), Result::NoError);
        EXPECT_EQ(PageWrites(1), c.code < 0 ? 0 : 1);
        if (c.code >= 0) {
            EXPECT_EQ(sim::LoadBE(UserRecord(), 44, 2), static_cast<uint32_t>(c.code));
        }
    }
}

// A negative delta raises the shown value (0,0 with −1 gives 0,1), steps stop at ±3,0, and an
// empty text steps from zero. The last valid ratio is kept with a point whatever the page's
// separator.
TEST_F(PageTest, UpDownSteps) {
    auto page = Open(",");
    const struct {
        const char* shown;
        int delta;
        const char* result;
    } cases[] = {{"0,0", -1, "0,1"},  {"0,1", 1, "0,0"},  {"3,0", -1, "3,0"},
                 {"-3,0", 1, "-3,0"}, {"2,9", -1, "3,0"}, {"", 1, "-0,1"}};
    for (const auto& c : cases) {
        EXPECT_EQ(page->RatioStep(c.shown, c.delta), c.result) << c.shown;
    }
    EXPECT_EQ(page->LastValidRatio(), "-0.1");
}

// Revision 0.00 offers no longer length and reads a stored 3,000,000 as Standard; from 0.01 on
// that choice is offered, and a length matching no choice, such as 500,000, reads as Unknown. A
// zero at offset 56 reads as power-off disabled.
TEST_F(PageTest, LengthChoicesByFirmwareRevision) {
    const struct {
        const char* revision;
        uint32_t length;
        LengthChoice choice;
        bool offered;
    } cases[] = {
        {"0.00", 355'600, LengthChoice::Standard, false},
        {"0.00", 1'000'000, LengthChoice::Long1000, false},
        {"0.00", 3'000'000, LengthChoice::Standard, false},
        {"0.01", 3'000'000, LengthChoice::Long3000, true},
        {"0.01", 355'600, LengthChoice::Standard, true},
        {"1.20", 1'000'000, LengthChoice::Long1000, true},
        {"1.20", 500'000, LengthChoice::Unknown, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.revision) + " " + std::to_string(c.length));
        SetRevision(c.revision);
        SetUser(16, 4, c.length);
        SetUser(56, 4, 0);
        CMaintenancePage page(".");
        ASSERT_TRUE(page.Device().OpenDevice(&device));
        const auto settings = page.ReadLengthAndPowerOff();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->choice, c.choice);
        EXPECT_EQ(settings->longerLengthOffered, c.offered);
        EXPECT_FALSE(settings->powerOff);
    }
    // A failed INQUIRY offers no 3,000 mm.
    SetRevision("1.20");
    SetUser(16, 4, 3'000'000);
    // Opcode 0x12 is the INQUIRY named above.
    simulator->FailNext(1, sim::Sense::HardwareError(), 0x12);
    CMaintenancePage page(".");
    ASSERT_TRUE(page.Device().OpenDevice(&device));
    const auto settings = page.ReadLengthAndPowerOff();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->longerLengthOffered);
    EXPECT_EQ(settings->choice, LengthChoice::Standard);
}

// Offset 12 holds 77, a field the page never edits, so writes must carry it over as read. Changing
// length, power-off and ratio in one apply takes two page-1 writes; ratio −1.0 is stored as 32440,
// and afterwards both changed flags are clear.
TEST_F(PageTest, ApplyWritesPageOneOnceOrTwice) {
    SetUser(12, 4, 77);
    auto page = Open();
    // Nothing changed: nothing written.
    EXPECT_EQ(page->Apply(LengthChoice::Standard, true, "0.0"), Result::NoError);
    EXPECT_EQ(PageWrites(1), 0);

    Type(*page, "1.5");
    EXPECT_EQ(page->Apply(LengthChoice::Standard, true, "1.5"), Result::NoError);
    EXPECT_EQ(PageWrites(1), 1);

    simulator->device().ClearTrace();
    EXPECT_TRUE(page->SelectLength(LengthChoice::Long1000));
    page->PowerOffToggled();
    Type(*page, "-1.0");
    EXPECT_EQ(page->Apply(LengthChoice::Long1000, false, "-1.0"), Result::NoError);
    EXPECT_EQ(PageWrites(1), 2);
    EXPECT_EQ(User32(12), 77u) << "kept as read";
    EXPECT_EQ(User32(16), 1'000'000u);
    EXPECT_EQ(User32(56), 0u);
    EXPECT_EQ(sim::LoadBE(UserRecord(), 44, 2), 32440u);
    EXPECT_FALSE(page->LengthChanged());
    EXPECT_FALSE(page->PowerOffChanged());
}

// Each successful apply becomes the new baseline, so going back to 0.0 after 1.5 is a change and
// is written again.
TEST_F(PageTest, RatioChangedBackIsWrittenAgain) {
    SetUser(44, 2, 32768);
    auto page = Open();
    Type(*page, "1.5");
    ASSERT_EQ(page->Apply(LengthChoice::Standard, true, "1.5"), Result::NoError);
    Type(*page, "0.0");
    ASSERT_EQ(page->Apply(LengthChoice::Standard, true, "0.0"), Result::NoError);
    EXPECT_EQ(PageWrites(1), 2);
    EXPECT_EQ(sim::LoadBE(UserRecord(), 44, 2), 32768u);
}

// With the stored length Unknown, the power-off change is still written while the stored 500,000
// is left alone; power-off on stores 14,400,000 at offset 56.
TEST_F(PageTest, PowerOffIsWrittenWhenTheStoredLengthIsUnknown) {
    SetUser(16, 4, 500'000);
    SetUser(56, 4, 0);
    auto page = Open();
    page->PowerOffToggled();
    EXPECT_EQ(page->Apply(LengthChoice::Unknown, true, "0.0"), Result::NoError);
    EXPECT_EQ(User32(16), 500'000u);
    EXPECT_EQ(User32(56), 14'400'000u);
}

// Each fault makes Apply return Invalid and leaves both stored fields as they were. The pending
// change survives, so the next Apply without a fault writes 1,000,000 for the length or 33423 for
// ratio 2.0.
TEST_F(PageTest, FailuresDuringApplyRefuseIt) {
    const struct {
        const char* name;
        bool ratio;
        std::function<void(sim::Simulator&)> fault;
    } cases[] = {
        {"settings write", false,
         [](auto& s) { s.FailNext(1, sim::Sense::HardwareError(), 0x2A); }},
        {"settings read", false, [](auto& s) { s.FailNext(1, sim::Sense::HardwareError(), 0x28); }},
        {"settings lock", false, [](auto& s) { s.SetFaultOption("lock.count", 1); }},
        {"ratio write", true, [](auto& s) { s.FailNext(1, sim::Sense::HardwareError(), 0x2A); }},
        {"ratio lock", true, [](auto& s) { s.SetFaultOption("lock.count", 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUser(16, 4, 355'600);
        SetUser(44, 2, 32768);
        auto page = Open();
        if (c.ratio) {
            Type(*page, "2.0");
        } else {
            page->SelectLength(LengthChoice::Long1000);
        }
        c.fault(*simulator);
        EXPECT_EQ(page->Apply(LengthChoice::Long1000, true, c.ratio ? "2.0" : "0.0"),
                  Result::Invalid);
        EXPECT_EQ(User32(16), 355'600u);
        EXPECT_EQ(sim::LoadBE(UserRecord(), 44, 2), 32768u);
        // The change is kept: the next apply writes it.
        EXPECT_EQ(page->Apply(LengthChoice::Long1000, true, c.ratio ? "2.0" : "0.0"),
                  Result::NoError);
        EXPECT_EQ(c.ratio ? sim::LoadBE(UserRecord(), 44, 2) : User32(16),
                  c.ratio ? 33423u : 1'000'000u);
    }
}

// With no opened device, Apply returns Unhandled rather than Invalid.
TEST_F(PageTest, ApplyWithoutDeviceInformationIsNotHandled) {
    CMaintenancePage page(".");
    EXPECT_FALSE(page.Device().OpenDevice(nullptr));
    EXPECT_EQ(page.Apply(LengthChoice::Standard, false, "1.0"), Result::Unhandled);
}

// The reset copies the total 60,000 to offsets 68 and 84 and the clock's value to 72 and 88,
// keeping all other bytes such as offset 100; the roller count then reads 0, because the total
// minus offset 68 is zero.
TEST_F(PageTest, RollerResetWritesCountAndTime) {
    simulator->ChangeState([](sim::State& state) {
        sim::StoreBE(state.records.service, 4, 4, 60'000);
        state.records.service[100] = 0x5A;
    });
    auto page = Open();
    page->SetClock([] { return int64_t{1'765'000'000}; });
    ASSERT_TRUE(page->ResetRollerCounter());
    EXPECT_EQ(Service32(68), 60'000u);
    EXPECT_EQ(Service32(84), 60'000u);
    EXPECT_EQ(Service32(72), 1'765'000'000u);
    EXPECT_EQ(Service32(88), 1'765'000'000u);
    EXPECT_EQ(ServiceRecord()[100], 0x5A) << "the other bytes are kept";
    EXPECT_EQ(page->ReadCounters()->rollers, 0u);
}

// If the service record cannot be locked or read, the reset must not write page 0 at all, so bytes
// from a failed read never replace the stored record.
TEST_F(PageTest, RollerResetNeverWritesFromAFailedRead) {
    for (const bool lockFails : {false, true}) {
        SCOPED_TRACE(lockFails ? "lock" : "read");
        auto page = Open();
        const auto before = ServiceRecord();
        if (lockFails) {
            simulator->SetFaultOption("lock.count", 1);
        } else {
            simulator->FailNext(1, sim::Sense::HardwareError(), 0x28);
        }
        EXPECT_FALSE(page->ResetRollerCounter());
        EXPECT_EQ(PageWrites(0), 0);
        EXPECT_EQ(ServiceRecord(), before);
    }
}

// ResetChanges drops the pending selections and sets the choice to Unknown; Apply then writes
// nothing even with other arguments, which shows it writes on change flags, not on its arguments.
TEST_F(PageTest, SheetResetForgetsTheChanges) {
    auto page = Open();
    page->SelectLength(LengthChoice::Long1000);
    page->PowerOffToggled();
    page->ResetChanges();
    EXPECT_FALSE(page->LengthChanged());
    EXPECT_FALSE(page->PowerOffChanged());
    EXPECT_EQ(page->Choice(), LengthChoice::Unknown);
    EXPECT_EQ(page->Apply(LengthChoice::Long1000, false, "0.0"), Result::NoError);
    EXPECT_EQ(PageWrites(1), 0);
}

} // namespace
