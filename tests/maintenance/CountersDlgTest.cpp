/*
 * Drives the counters dialog against the simulated scanner and checks what it shows and what ends
 * up stored on the unit, plus the temp descriptor ID dialog's length limit. Each test gets a fresh
 * tool from CountersWindowTest and finds widgets by object names that are the dialog's numeric
 * ids. Writes are checked by reading the counters straight back from the scanner rather than from
 * the dialog. Failures come from the fixture's simulator, which fails the next command of a given
 * opcode, and the fixture's script counts the messages the dialog shows. Tests of the stored
 * record skip themselves when the simulator lacks vendor commands.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "results/ResultStore.h"
#include "ui/Prompt.h"
#include "ui/UpDown.h"
#include "maintenance/ui/CountersDlg.h"
#include "maintenance/ui/TempDescriptorIDDlg.h"
#include "../app/AppFixture.h"

namespace {

// Opcodes handed to the simulator's FailNext to pick the command that fails: kRead10 for the
// dialog's reads of the record, kSend10 for its writes.
constexpr int kRead10 = 0x28;
constexpr int kSend10 = 0x2A;

// Edit field and Set button of each counter.
struct Field {
    Counter counter;
    int edit;
    int button;
};
// Eight rows, one per counter with its own Set button; the loops below look up each row's edit and
// button in the dialog.
constexpr Field kFields[] = {
    {Counter::Total, 1253, 1052},     {Counter::JamP01, 1140, 3},
    {Counter::JamP02, 1141, 4},       {Counter::JamP03, 1142, 5},
    {Counter::Replacement1, 1144, 7}, {Counter::Replacement2, 1145, 8},
    {Counter::Replacement3, 1146, 9}, {Counter::RollerFeed, 1147, 11},
};

// Until the simulator answers the service data record, tests of its contents are skipped.
#define REQUIRE_VENDOR_COMMANDS()                                                                  \
    if (!vendorCommands)                                                                           \
    GTEST_SKIP() << "the simulator does not answer the service data record yet"

class CountersWindowTest : public apptest::ToolFixture {
protected:
    void SetUp() override {
        // Queried before the tool is opened so that REQUIRE_VENDOR_COMMANDS can skip at the top of
        // a test; Open(RoleNone) leaves each test to pick its role with PresetRole before it
        // builds a dialog.
        vendorCommands = SimulatorHasVendorCommands();
        Open(RoleNone);
    }
    // A tool of the role with the scanner connected (RoleNone: the role is set later).
    void Open(UserRole role) {
        // The previous tool is destroyed before the next one is made, so two tools never exist at
        // once; a failed ASSERT_TRUE here ends only this helper, not the test.
        app.reset();
        app = std::make_unique<CCorvaneToolApp>();
        app->PresetRole(role);
        ASSERT_TRUE(app->Scanner().ConnectWithNames({kAcceptedDeviceName}));
    }

    // Widgets are found by object names equal to their numeric ids; findChild gives null when no
    // child has that name.
    QLineEdit* Edit(QWidget& w, int id) { return w.findChild<QLineEdit*>(QString::number(id)); }
    QPushButton* Button(QWidget& w, int id) {
        return w.findChild<QPushButton*>(QString::number(id));
    }
    void Type(QWidget& w, int id, const QString& text) { Edit(w, id)->setText(text); }
    // The counters as the simulated scanner holds them.
    CounterValues Stored() { return ReadCounters(app->Scanner()); }

    std::unique_ptr<CCorvaneToolApp> app;
    bool vendorCommands = false;
    // Tests compare MessageTexts().size() before and after an action to count the messages the
    // dialog showed.
    prompt::Script messages;
};

TEST_F(CountersWindowTest, FailedReadLeavesNothingToWrite) {
    app->PresetRole(RoleAdmin);
    // Only the next read fails, and that is the read made while the dialog is built and shown, so
    // it starts without a record: empty fields, no enabled button, label 1310 empty and exactly
    // one message.
    simulator->FailNext(1, sim::Sense::HardwareError(), kRead10);
    CCountersDlg dialog;
    dialog.show();
    for (const Field& f : kFields) {
        EXPECT_EQ(Edit(dialog, f.edit)->text(), "") << f.edit;
        EXPECT_FALSE(Button(dialog, f.button)->isEnabled()) << f.button;
    }
    EXPECT_FALSE(Button(dialog, 6)->isEnabled());
    EXPECT_FALSE(Button(dialog, 10)->isEnabled());
    EXPECT_EQ(dialog.findChild<QLabel*>("1310")->text(), "");
    EXPECT_EQ(messages.MessageTexts().size(), 1u);
}

TEST_F(CountersWindowTest, AdministratorSeesTheReplacementRowsOthersDoNot) {
    // Each role gets a freshly opened tool before its dialog is built; the listed widgets, which
    // include the replacement and roller feed edits and buttons of kFields, must be hidden for
    // every role but administrator.
    for (const UserRole role : {RoleService, RoleAdmin}) {
        Open(role);
        CCountersDlg dialog;
        dialog.show();
        for (const char* name : {"1144", "1145", "1146", "1147", "1055", "1058", "7", "11", "1330",
                                 "RollerFeedLabel"}) {
            EXPECT_EQ(dialog.findChild<QWidget*>(name)->isHidden(), role != RoleAdmin)
                << RoleKey(role) << " " << name;
        }
    }
}

TEST_F(CountersWindowTest, EachSetButtonWritesItsCounter) {
    REQUIRE_VENDOR_COMMANDS();
    app->PresetRole(RoleAdmin);
    CCountersDlg dialog;
    dialog.show();
    // Pre-incremented, so the rows receive 1001 to 1008 in order; because each counter gets a
    // different value, a button that wrote the wrong counter would fail its own row's check.
    uint32_t value = 1000;
    for (const Field& f : kFields) {
        Type(dialog, f.edit, QString::number(++value));
        Button(dialog, f.button)->click();
        EXPECT_EQ(Stored()[f.counter], value) << f.edit;
    }
    EXPECT_TRUE(messages.MessageTexts().empty());
    // Text that is no number leaves its counter alone, even under "&Set".
    const uint32_t total = Stored()[Counter::Total];
    // One click of button 6 handles both fields: unparsable text leaves Total as stored, while the
    // valid JamP01 text beside it is written.
    Type(dialog, 1253, "12abc");
    Type(dialog, 1140, "55");
    Button(dialog, 6)->click();
    EXPECT_EQ(Stored()[Counter::Total], total);
    EXPECT_EQ(Stored()[Counter::JamP01], 55u);
}

TEST_F(CountersWindowTest, ResetShowsTheNewRecordSoSetCannotUndoIt) {
    REQUIRE_VENDOR_COMMANDS();
    app->PresetRole(RoleAdmin);
    {
        // Seeds the record directly with RollerFeed 12345 and Replacement1 100, all other counters
        // as a default CounterValues holds them; WriteCounters takes one optional per counter, so
        // every slot is filled and every counter bit is set.
        CounterValues start;
        start[Counter::RollerFeed] = 12345;
        start[Counter::Replacement1] = 100;
        std::array<std::optional<uint32_t>, kCounterCount> values;
        for (int i = 0; i < kCounterCount; ++i) {
            values[i] = start.values[i];
        }
        WriteCounters(app->Scanner(), kAllCounterBits, values);
    }
    CCountersDlg dialog;
    dialog.show();
    // Label 1310 reads 12245 here, which is 12345 - 100, the RollerFeed value less Replacement1's.
    EXPECT_EQ(dialog.findChild<QLabel*>("1310")->text(), "12245");
    // Button 10 resets the roller count; afterwards the label reads 0 and the three replacement
    // fields show 12345, the record the unit holds after the reset, so the old 100 is no longer on
    // screen.
    Button(dialog, 10)->click();
    EXPECT_EQ(dialog.findChild<QLabel*>("1310")->text(), "0");
    for (const int edit : {1144, 1145, 1146}) {
        EXPECT_EQ(Edit(dialog, edit)->text(), "12345") << edit;
    }
    // Set writes what the fields now show, so it stores the reset values again instead of bringing
    // back 100, and the unit's roller count stays 0.
    Button(dialog, 6)->click();
    const CounterValues stored = Stored();
    for (const Counter c : {Counter::Replacement1, Counter::Replacement2, Counter::Replacement3}) {
        EXPECT_EQ(stored[c], 12345u);
    }
    EXPECT_EQ(stored.RollerCount(), 0u);
}

// Each change from the window leaves a run in the unit history: every counter as the unit
// held it before and holds it afterwards; a refused write a failed run with the unit unchanged.
TEST_F(CountersWindowTest, ChangesLeaveRunsWithWhatTheUnitHeldAndHolds) {
    REQUIRE_VENDOR_COMMANDS();
    app->PresetRole(RoleService);
    // Taken before any change so the filter below keeps only the runs this test makes.
    const int64_t since = results::NowMs();
    CCountersDlg dialog;
    dialog.show();
    const CounterValues start = Stored();
    // Total + 77 always differs from the stored total, so the first run records a real change,
    // made through the Total row's own Set button 1052.
    Type(dialog, 1253, QString::number(start[Counter::Total] + 77));
    Button(dialog, 1052)->click();
    const CounterValues set = Stored();
    Button(dialog, 10)->click();
    const CounterValues reset = Stored();
    // Only the next write fails; SetCounters is called directly with JamP01's bit so its false
    // result can be checked, and the unit must keep the value it had after the reset.
    simulator->FailNext(1, sim::Sense::HardwareError(), kSend10);
    Type(dialog, 1140, "999");
    EXPECT_FALSE(dialog.SetCounters(CounterBit(Counter::JamP01)));
    EXPECT_EQ(Stored()[Counter::JamP01], reset[Counter::JamP01]);

    // This test's runs (the program's other tests keep theirs in the same history).
    results::Filter mine;
    mine.serial = app->Scanner().GetSerialNumber();
    mine.sinceMs = since;
    mine.withSteps = true;
    // The serial and the start time narrow the shared history to the three runs made above;
    // withSteps brings each run's written counters along.
    const auto runs = results::OpenStore(results::DatabaseSetting())->List(mine);
    ASSERT_EQ(runs.size(), 3u);
    struct Expected {
        const char* job;
        const char* result;
        CounterValues before;
        CounterValues after;
    };
    // Newest first.
    const Expected expected[] = {{"counters set", "fail", reset, reset},
                                 {"roller count reset", "pass", set, reset},
                                 {"counters set", "pass", start, set}};
    // Each run has one step that lists every counter as decimal text; the failed run's
    // after-values equal the values the unit held after the reset, since the refused write changed
    // nothing.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].job);
        EXPECT_EQ(runs[i].job, expected[i].job);
        EXPECT_EQ(runs[i].result, expected[i].result);
        EXPECT_EQ(runs[i].role, "service");
        ASSERT_EQ(runs[i].steps.size(), 1u);
        const auto& written = runs[i].steps[0].written;
        ASSERT_EQ(written.size(), size_t(kCounterCount));
        for (int c = 0; c < kCounterCount; ++c) {
            SCOPED_TRACE(written[c].name);
            // A refused write read nothing before it.
            EXPECT_EQ(written[c].before,
                      i == 0 ? "" : std::to_string(expected[i].before.values[c]));
            EXPECT_EQ(written[c].after, std::to_string(expected[i].after.values[c]));
        }
    }
}

TEST_F(CountersWindowTest, FailedReadOrWriteIsShownAndNothingChanges) {
    REQUIRE_VENDOR_COMMANDS();
    app->PresetRole(RoleService);
    const uint32_t before = Stored()[Counter::Total];
    CCountersDlg dialog;
    dialog.show();
    struct Row {
        const char* name;
        int opcode;
    };
    // Both failures go through SetCounters: a failing re-read makes it return false just as a
    // failing write does, which shows it reads the record before writing. Each must add exactly
    // one message and leave Total as it was; shown is taken per row so that only that row's
    // message is counted.
    for (const Row& row : {Row{"re-read", kRead10}, Row{"write", kSend10}}) {
        const size_t shown = messages.MessageTexts().size();
        simulator->FailNext(1, sim::Sense::HardwareError(), row.opcode);
        Type(dialog, 1253, QString::number(before + 50));
        EXPECT_FALSE(dialog.SetCounters(CounterBit(Counter::Total))) << row.name;
        EXPECT_EQ(messages.MessageTexts().size(), shown + 1) << row.name;
        EXPECT_EQ(Stored()[Counter::Total], before) << row.name;
    }
}

TEST_F(CountersWindowTest, UpDownStepsWithinItsRange) {
    app->PresetRole(RoleService);
    // The failed opening read leaves the dialog without a record, so only the typed text decides
    // where the up-down starts.
    simulator->FailNext(1, sim::Sense::HardwareError(), kRead10);
    CCountersDlg dialog;
    dialog.show();
    auto* upDown = dialog.findChild<CUpDown*>("1048");
    ASSERT_NE(upDown, nullptr);
    // 2147483647, the largest int, is the top of the range: a step up leaves it there, a step down
    // from 0 leaves 0, and a step up from 0 gives 1.
    Type(dialog, 1253, "2147483647");
    upDown->Step(1);
    EXPECT_EQ(Edit(dialog, 1253)->text(), "2147483647");
    Type(dialog, 1253, "0");
    upDown->Step(-1);
    EXPECT_EQ(Edit(dialog, 1253)->text(), "0");
    upDown->Step(1);
    EXPECT_EQ(Edit(dialog, 1253)->text(), "1");
}

TEST(TempDescriptorIdTest, RefusesANinthCharacter) {
    CTempDescriptorIDDlg dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Temp Descriptor ID");
    auto* edit = dialog.findChild<QLineEdit*>("1166");
    // Nine characters are typed and the edit keeps eight; button 1 accepts the dialog, so result()
    // is 1 and Text() returns the eight that were kept.
    QTest::keyClicks(edit, "123456789");
    EXPECT_EQ(edit->text(), "12345678");
    dialog.findChild<QPushButton*>("1")->click();
    EXPECT_EQ(dialog.Text(), "12345678");
    EXPECT_EQ(dialog.result(), 1);
}

} // namespace
