// The history window: the unit's runs from the station's history, newest first, a run's steps
// below; another serial number typed in shows that unit's.

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "results/ResultStore.h"
#include "results/RunTable.h"
#include "results/ui/HistoryDlg.h"

namespace {

// Three runs of CRV-H1 at bench and one of CRV-H2 at line-1 go into the store, and the window
// opened for CRV-H1 must list only the three.
TEST(HistoryDlgTest, ShowsTheUnitsRunsNewestFirstAndAnotherUnitOnRequest) {
    auto store = results::OpenStore(results::DatabaseSetting());
    for (int i = 1; i <= 3; ++i) {
        store->Record(testsupport::MakeRun(i, "CRV-H1", "bench"));
    }
    store->Record(testsupport::MakeRun(7, "CRV-H2", "line-1"));

    CHistoryDlg window(nullptr, "CRV-H1");
    window.show();
    auto* runs = window.findChild<QTreeWidget*>("runs");
    // The top row must carry the start time of run 3, the highest index of the three, which is
    // what newest first means here.
    ASSERT_EQ(runs->topLevelItemCount(), 3);
    EXPECT_EQ(runs->topLevelItem(0)->text(0).toStdString(),
              results::TimeText(testsupport::MakeRun(3, "CRV-H1", "bench").startMs));
    // Selecting the top row fills the details pane, so its text is read only after setCurrentItem.
    runs->setCurrentItem(runs->topLevelItem(0));
    const std::string details =
        window.findChild<QTextEdit*>("details")->toPlainText().toStdString();
    EXPECT_NE(details.find("step 2: fail"), std::string::npos) << details;
    EXPECT_NE(details.find("analog front: 00 1f 80 ff -> 00 20 7e 01"), std::string::npos)
        << details;

    auto* serial = window.findChild<QLineEdit*>("serial");
    // keyClicks adds to what the field already holds, so the field is cleared before the other
    // serial number is typed.
    serial->clear();
    QTest::keyClicks(serial, "CRV-H2");
    QTest::mouseClick(window.findChild<QPushButton*>("show"), Qt::LeftButton);
    ASSERT_EQ(runs->topLevelItemCount(), 1);
    // Column 1 holds the station and column 4 the result.
    EXPECT_EQ(runs->topLevelItem(0)->text(1).toStdString(), "line-1");
    EXPECT_EQ(runs->topLevelItem(0)->text(4).toStdString(), "pass");
}

} // namespace
