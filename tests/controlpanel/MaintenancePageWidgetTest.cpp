/*
 * Drives the maintenance page widget against the simulated unit from the shared fixture. Each test
 * sets values in the simulator, opens the page through Show and works its controls by their
 * numeric object names. It then checks the labels, the data written back and the message boxes
 * raised. PageWindowTest routes every page message box through a handler that records it, and
 * TearDown clears that handler so the page never calls into a destroyed fixture.
 */
#include "controlpanel/ui/MaintenancePageWidget.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include "M300Fixture.h"

namespace {

class PageWindowTest : public cpltest::M300Test {
protected:
    void TearDown() override { SetPageBoxHandler(nullptr); }

    // Defaults to language 1033 with "." as the decimal separator. The trace is cleared only after
    // the window is exposed, so command counts in a test cover only what happens after opening.
    std::unique_ptr<CMaintenancePageWidget> Show(uint16_t language = 1033,
                                                 const std::string& separator = ".") {
        auto page = std::make_unique<CMaintenancePageWidget>(&device, FindPageLanguage(language),
                                                             separator);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        simulator->device().ClearTrace();
        return page;
    }
    // Looks a control up by its object name, the decimal form of id, so 1015 finds the child named
    // "1015". A missing control is recorded as a failure carrying the id.
    template <class W> static W* Control(QWidget& page, int id) {
        auto* control = page.findChild<W*>(QString::number(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    // Answers the page's message boxes and keeps what they said.
    void Answer(bool yes) {
        // Replaces any earlier handler, but boxes is never cleared, so records accumulate across
        // Answer calls within one test.
        SetPageBoxHandler([this, yes](PageBox kind, const QString& text) {
            boxes.push_back({kind, text.toStdString()});
            return yes;
        });
    }
    std::vector<std::pair<PageBox, std::string>> boxes;
};

TEST_F(PageWindowTest, OpensWithTheUnitsValues) {
    // Offset 16 gets the 4-byte value 1,000,000 and offset 44 the 2-byte code 33259, which the
    // page shows as 1,5 with the comma separator.
    SetUser(16, 4, 1'000'000);
    SetUser(44, 2, 33259);
    SetRevision("0.00");
    auto page = Show(1031, ",");
    EXPECT_EQ(page->windowTitle(), "Wartung");
    EXPECT_EQ(Control<QLabel>(*page, 1004)->text(), "12345");
    EXPECT_EQ(Control<QLabel>(*page, 1005)->text(), "11345");
    EXPECT_EQ(Control<QLineEdit>(*page, 1015)->text(), "1,5");
    EXPECT_TRUE(Control<QRadioButton>(*page, 1003)->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(*page, 1018)->isChecked());
    EXPECT_TRUE(Control<QTextEdit>(*page, 1007)->isEnabled());
    // With revision "0.00" the radio button 1008 is hidden.
    EXPECT_FALSE(Control<QRadioButton>(*page, 1008)->isVisible()) << "firmware 0.00";
    EXPECT_TRUE(Control<QTextEdit>(*page, 1007)->toPlainText().startsWith("- Ist die"));
}

TEST_F(PageWindowTest, EveryControlIsDisabledWhenTheDeviceCannotBeLocked) {
    // One failure of the device lock is enough for the page to open with all ten listed controls
    // disabled and label 1004 showing Unknown.
    simulator->SetFaultOption("lock.count", 1);
    auto page = Show();
    for (const int id : {1000, 1019, 1015, 1017, 1018, 1011, 1001, 1003, 1008, 1007}) {
        EXPECT_FALSE(Control<QWidget>(*page, id)->isEnabled()) << id;
    }
    EXPECT_EQ(Control<QLabel>(*page, 1004)->text(), "Unknown");
}

TEST_F(PageWindowTest, TypingAndApplyingWritesTheRatio) {
    auto page = Show(1033, ",");
    QSignalSpy changed(page.get(), SIGNAL(changed()));
    auto* edit = Control<QLineEdit>(*page, 1015);
    edit->selectAll();
    // Typing "-,5" over the selection gives "-0,5" because a leading zero is inserted. Apply then
    // stores code 32604, which is 164 below the zero code 32768.
    QTest::keyClicks(edit, "-,5");
    EXPECT_EQ(edit->text(), "-0,5");
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(page->apply());
    EXPECT_EQ(sim::LoadBE(UserRecord(), 44, 2), 32604u);
    EXPECT_EQ(PageWrites(1), 1);

    // The up arrow adds 0.1.
    QTest::mouseClick(page->findChild<QToolButton*>("up"), Qt::LeftButton);
    EXPECT_EQ(edit->text(), "-0,4");
    EXPECT_TRUE(page->apply());
    // "-0,4" gives 32636, which is 132 below 32768.
    EXPECT_EQ(sim::LoadBE(UserRecord(), 44, 2), 32636u);
}

TEST_F(PageWindowTest, LengthAndPowerOffAreAppliedTogether) {
    auto page = Show();
    QSignalSpy changed(page.get(), SIGNAL(changed()));
    // Each click raises changed once. A single apply then writes 3,000,000 at offset 16 and 0 at
    // offset 56, counted as one write by PageWrites(1).
    QTest::mouseClick(Control<QRadioButton>(*page, 1008), Qt::LeftButton);
    QTest::mouseClick(Control<QCheckBox>(*page, 1018), Qt::LeftButton);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(Control<QTextEdit>(*page, 1007)->isEnabled());
    EXPECT_TRUE(page->apply());
    EXPECT_EQ(User32(16), 3'000'000u);
    EXPECT_EQ(User32(56), 0u);
    EXPECT_EQ(PageWrites(1), 1);
}

TEST_F(PageWindowTest, FailedApplyIsReportedAndRefused) {
    auto page = Show();
    Answer(true);
    QTest::mouseClick(Control<QRadioButton>(*page, 1003), Qt::LeftButton);
    // The first apply hits the simulated hardware error and shows one error box. The change stays
    // pending, so the second apply succeeds and stores 1,000,000.
    simulator->FailNext(1, sim::Sense::HardwareError(), 0x2A);
    EXPECT_FALSE(page->apply());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, PageBox::Error);
    EXPECT_EQ(boxes[0].second, "The settings cannot be changed.");
    EXPECT_TRUE(page->apply());
    EXPECT_EQ(User32(16), 1'000'000u);
}

TEST_F(PageWindowTest, ResetAsksAndShowsTheNewCount) {
    auto page = Show(1049);
    Answer(false);
    // Declining the question writes nothing.
    QTest::mouseClick(Control<QPushButton>(*page, 1000), Qt::LeftButton);
    EXPECT_EQ(PageWrites(0), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, "Сбросить счетчик?");

    Answer(true);
    QTest::mouseClick(Control<QPushButton>(*page, 1000), Qt::LeftButton);
    EXPECT_EQ(PageWrites(0), 1);
    EXPECT_EQ(Control<QLabel>(*page, 1005)->text(), "0");

    // Boxes add up across both Answer calls: the refused question, the accepted question, and on
    // this third click the question again followed by the error box. That makes four in all, with
    // the error last.
    simulator->FailNext(1, sim::Sense::HardwareError(), 0x2A);
    QTest::mouseClick(Control<QPushButton>(*page, 1000), Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[3].first, PageBox::Error);
    EXPECT_EQ(boxes[3].second, "Не удается сбросить счетчик.");
}

} // namespace
