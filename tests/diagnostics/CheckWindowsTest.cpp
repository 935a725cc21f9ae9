/*
 * Drives the check windows on a connected simulated unit through the Qt event loop. WaitFor pumps
 * events until a condition holds. Scripted sensors from the fixture make checks pass, hang or need
 * a skip, and widgets are found by the numeric object names the windows give them. The wizard
 * tests also read back the run the wizard stores in the shared results history, filtered by serial
 * number and start time. The last test switches the interface language, compares the texts each
 * window shows against the English ones, and restores English at the end.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWizard>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "CheckFixture.h"
#include "config/LocText.h"
#include "diagnostics/ui/AnalogDlg.h"
#include "diagnostics/ui/CheckWizard.h"
#include "diagnostics/ui/SensorCheckDlg.h"
#include "results/ResultStore.h"
#include "support/TempDir.h"
#include "ui/Prompt.h"
#include "ui/QtTranslations.h"

namespace {

// Runs the event loop until `done` holds (at most 20 s of real time).
bool WaitFor(const std::function<bool()>& done) {
    // The limit is real time, not the fixture's clock, so a check that never finishes fails its
    // assertion after 20 s instead of hanging the run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        // Each round handles events for at most 5 ms and then sleeps 1 ms, which gives worker
        // threads time to post their updates.
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Pictures for the README when M500_SCREENSHOTS names a folder.
void Screenshot(QWidget& window, const char* name) {
    if (const char* folder = std::getenv("M500_SCREENSHOTS")) {
        // Nothing is saved unless the variable is set; the name is joined to the folder with "/".
        window.grab().save(QString(folder) + "/" + name);
    }
}

class CheckWindowsTest : public checktest::CheckFixture {
protected:
    CheckWindowsTest() { Connect(); }
    // The unit's runs in the history since `since` (the program's tests share one history).
    std::vector<results::Run> RunsSince(int64_t since) {
        // The history is shared between tests, so the serial and the start time isolate this
        // test's run; withSteps also fetches each check's stored values.
        results::Filter mine;
        mine.serial = scanner.GetSerialNumber();
        mine.sinceMs = since;
        mine.withSteps = true;
        return results::OpenStore(results::DatabaseSetting())->List(mine);
    }
    static int Bitmap(QWidget& window, int id) {
        // Finds the label whose object name is the control id and returns its "bitmap" property as
        // an int.
        return window.findChild<QLabel*>(QString::number(id))->property("bitmap").toInt();
    }
    prompt::Script messages;
};

TEST_F(CheckWindowsTest, WizardOnAHealthyUnitEndsOKOnEveryPage) {
    // The unit shows 700 ms released, then each of the nine required bits on for 700 ms, which is
    // enough for both sensor phases to pass.
    PlaySensors(ReleaseThenEach(700, 700));
    const int64_t since = results::NowMs();
    CCheckWizard wizard(scanner, true, "MG1-???? checker");
    wizard.show();
    auto* finish = wizard.button(QWizard::FinishButton);
    // Finish counts as offered only when it is both visible and enabled; on the first page it is
    // not.
    EXPECT_FALSE(finish->isVisible() && finish->isEnabled()); // only on the last page
    // First waits for the page named 1191 to become current, then for its check to end, before any
    // result is read.
    ASSERT_TRUE(WaitFor([&] { return wizard.currentPage()->objectName() == "1191"; }))
        << wizard.currentPage()->objectName().toStdString();
    ASSERT_TRUE(WaitFor([&] {
        return !static_cast<CCheckTemplatePropertyPage*>(wizard.currentPage())->Core().IsChecking();
    }));
    // One more pass of the event loop lets the page update the Finish button after its check has
    // ended.
    QApplication::processEvents();
    EXPECT_TRUE(finish->isVisible() && finish->isEnabled());
    for (const char* line :
         {"Sensor Check.result=OK", "USS Check.result=OK", "Motor Check.result=OK",
          "CMOS Check.result=OK", "Firmware Version Check.result=OK"}) {
        EXPECT_EQ(wizard.Results().ValueOf(CResultSet::KeyOf(line)), "OK") << line;
    }
    // HasValue looks across all lines: at least one value is OK and none is NG.
    EXPECT_TRUE(wizard.Results().HasValue("OK"));
    EXPECT_FALSE(wizard.Results().HasValue("NG"));
    auto* page = wizard.currentPage();
    EXPECT_EQ(page->findChild<QLabel*>("1305")->text(), "Ver. 1.00\nMG1-???? OK!");
    EXPECT_EQ(Bitmap(*page, 1412), 217);
    EXPECT_EQ(Bitmap(*page, 1411), 217);
    EXPECT_EQ(Bitmap(*page, 1413), 217);
    EXPECT_EQ(page->findChild<QPlainTextEdit*>("1298")->toPlainText(), "KX-M500");
    Screenshot(wizard, "check-wizard.png");
    finish->click();
    EXPECT_EQ(wizard.result(), QDialog::Accepted);

    // The unit's history holds the run, each check with the verdict the wizard gave it.
    const auto runs = RunsSince(since);
    // Exactly one run since the start, with its steps in the order the pages ran.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].job, "check wizard");
    EXPECT_EQ(runs[0].result, "pass");
    EXPECT_EQ(runs[0].model, "KX-M500");
    std::vector<std::string> checks;
    for (const auto& step : runs[0].steps) {
        checks.push_back(step.name + "=" + step.values.at(0).text);
        EXPECT_EQ(step.result, "pass") << step.name;
    }
    EXPECT_EQ(checks, (std::vector<std::string>{"Sensor Check=OK", "USS Check=OK", "Motor Check=OK",
                                                "CMOS Check=OK", "Firmware Version Check=OK"}));
}

TEST_F(CheckWindowsTest, SkipRecordsNGAndRetryAllStartsOver) {
    // Bit 31, the first required bit, stays set for a million milliseconds, so the sensor page can
    // only end through Skip.
    PlaySensors({{1'000'000, 0x80000000}}); // the stop key never lets go
    const int64_t since = results::NowMs();
    CCheckWizard wizard(scanner, false, "checker");
    wizard.show();
    auto* page = wizard.currentPage();
    ASSERT_EQ(page->objectName(), "217");
    // Built with false, the wizard disables the USS page's marker control 1411.
    EXPECT_FALSE(page->findChild<QWidget*>("1411")->isEnabled()); // no USS page
    ASSERT_TRUE(WaitFor([&] {
        // The test waits for the status text to ask for paper removal, which it does while the
        // held key blocks the check.
        return page->findChild<QPlainTextEdit*>("1298")->toPlainText().contains("Remove paper");
    }));
    // Control 1165 is Skip; it records NG for the sensor page and moves on.
    page->findChild<QPushButton*>("1165")->click();
    ASSERT_TRUE(WaitFor([&] { return wizard.currentPage() != page; }));
    EXPECT_EQ(wizard.Results().ValueOf("Sensor Check.result"), "NG");
    // The motor page came next (and, on a healthy motor, went on by itself); it offers no Skip.
    auto* motor = wizard.page(wizard.pageIds().at(1));
    EXPECT_EQ(motor->objectName(), "1188");
    EXPECT_FALSE(motor->findChild<QPushButton*>("1165")->isEnabled());

    // Control 1166 returns to the first page, clears every result and resets the first page's mark
    // to bitmap 218.
    wizard.currentPage()->findChild<QPushButton*>("1166")->click();
    EXPECT_EQ(wizard.currentPage(), page);
    EXPECT_EQ(wizard.Results().Count(), 0u);
    EXPECT_EQ(Bitmap(*page, 1412), 218);
    page->findChild<QPushButton*>("1165")->click(); // skipped again
    ASSERT_TRUE(WaitFor([&] { return wizard.currentPage() != page; }));
    // The window closes while a check is still running, so the test depends on that check stopping
    // with it.
    wizard.reject(); // the running check stops with the window

    // Cancelled with a check NG: a failed run that names it.
    const auto runs = RunsSince(since);
    // The retry and the second skip still leave a single run, and closing with an NG verdict marks
    // that run failed.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].result, "fail");
    ASSERT_FALSE(runs[0].steps.empty());
    EXPECT_EQ(runs[0].steps[0].name, "Sensor Check");
    EXPECT_EQ(runs[0].steps[0].result, "fail");
    EXPECT_EQ(runs[0].steps[0].values.at(0).text, "NG");
}

TEST_F(CheckWindowsTest, SensorCheckWindowMarksBothPhases) {
    PlaySensors(ReleaseThenEach(700, 200));
    CSensorCheck window(scanner);
    window.show();
    // Process() may be null before the check starts, hence the null test before Passed.
    ASSERT_TRUE(WaitFor([&] { return window.Process() && window.Process()->Passed(); }));
    ASSERT_TRUE(WaitFor([&] { return window.Control<QLabel>(1361)->isVisible(); }));
    // These nine marks match the nine required bits.
    for (const int mark : {1361, 1318, 1319, 1310, 1309, 1317, 1313, 1312, 1311}) {
        EXPECT_TRUE(window.Control<QLabel>(mark)->isVisible()) << mark;
    }
    EXPECT_FALSE(window.Control<QLabel>(1314)->isVisible()); // the door is not required
    EXPECT_TRUE(window.Control<QLabel>(1363)->isHidden());   // phase I marks are cleared
    // Button 2 closes the window, and Result then reads 1 after the passed check.
    window.Control<QPushButton>(2)->click();
    EXPECT_EQ(window.Result(), 1);
}

TEST_F(CheckWindowsTest, StartSignalEndsWhenTheConditionHeld) {
    CStartSignalDialog none;
    // Without a condition, exec returns at once with kNoCondition.
    EXPECT_EQ(none.exec(), CStartSignalDialog::kNoCondition);
    CStartSignalDialog dialog;
    dialog.SetRequiredTime(300);
    dialog.SetMessage("Place a sheet");
    int ticks = 0;
    // The condition fails only on its second call, which restarts the 300 ms wait.
    dialog.SetCondition([&] { return ++ticks != 2; }); // drops once
    EXPECT_EQ(dialog.exec(), CStartSignalDialog::kHeld);
    // The first tick holds and the second drops and restarts. Since 2000 ms takes 21 ticks in the
    // countdown test, 300 ms takes 4 more, giving six calls in all.
    EXPECT_EQ(ticks, 2 + 4);
}

TEST_F(CheckWindowsTest, AnalogWindowShowsTheLiveBlock) {
    simulator->SetSensor("regiMid", true);
    CAnalogDlg window(scanner);
    window.show();
    // The worker fills the fields asynchronously, so the test waits for the first value before
    // checking its neighbour.
    ASSERT_TRUE(WaitFor([&] { return window.Control<QLineEdit>(1270)->text() == "80"; }));
    EXPECT_EQ(window.Control<QLineEdit>(1271)->text(), "10");
    Screenshot(window, "analog-window.png");
    // After the combo moves to its second entry, the same sensor state shows as C0, 20 and 80 in
    // three other fields.
    window.Control<QComboBox>(1234)->setCurrentIndex(1);
    ASSERT_TRUE(WaitFor([&] { return window.Control<QLineEdit>(1357)->text() == "C0"; }));
    EXPECT_EQ(window.Control<QLineEdit>(1352)->text(), "20");
    EXPECT_EQ(window.Control<QLineEdit>(1353)->text(), "80");
    EXPECT_EQ(window.Control<QLabel>(1360)->property("bitmap").toInt(), 187);
    EXPECT_TRUE(window.Control<QWidget>(1192)->isVisible());
    EXPECT_FALSE(window.Control<QWidget>(309)->isVisible());
    // Button 8 closes the window and must stop the worker; the block count staying the same over
    // 250 ms shows no read came after.
    window.Control<QPushButton>(8)->click();
    const int read = window.BlocksRead();
    EXPECT_GT(read, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(window.BlocksRead(), read); // the worker has ended
}

// Every text a window shows on its buttons, labels and title, with letters in it.
std::set<QString> ShownTexts(QWidget& window) {
    // The window title is always included, and the set keeps each repeated text once.
    std::set<QString> texts{window.windowTitle()};
    for (auto* button : window.findChildren<QAbstractButton*>()) {
        texts.insert(button->text());
    }
    for (auto* label : window.findChildren<QLabel*>()) {
        texts.insert(label->text());
    }
    // A wizard page's title is neither a button nor a label text, so it is added separately.
    if (auto* wizard = qobject_cast<QWizard*>(&window)) {
        texts.insert(wizard->currentPage()->title());
    }
    // Texts without a letter, such as numbers, punctuation or empty strings, are dropped because
    // they need no translation.
    std::erase_if(texts, [](const QString& text) {
        return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
    });
    return texts;
}

TEST_F(CheckWindowsTest, WizardInGermanAndJapaneseKeepsNoEnglishText) {
    // The LOC file the build makes, where the program looks for it.
    std::filesystem::copy_file(testsupport::BuildPath("bin/M500 Tool.LOC"),
                               dir.path() / "M500 Tool.LOC");
    // The held key keeps the first page waiting, so the texts are read from a page that does not
    // change underneath.
    PlaySensors({{1'000'000, 0x80000000}}); // the first page waits
    const auto shown = [&](uint16_t language) {
        // Unloading the LOC file makes the next wizard load its texts in the new language. The Qt
        // translations stay installed while qtTexts lives, which is until the lambda returns.
        SetUiLanguageId(language);
        UnloadLocFile();
        const auto qtTexts = ui::InstallQtTranslations(language);
        CCheckWizard wizard(scanner, false, "checker");
        wizard.show();
        QApplication::processEvents();
        auto texts = ShownTexts(wizard);
        // The waiting check sees the stop and ends with the window.
        for (const int id : wizard.pageIds()) {
            // Setting skip on every page core lets the waiting check end when the wizard is
            // destroyed on return.
            static_cast<CCheckTemplatePropertyPage*>(wizard.page(id))->Core().SetSkip(true);
        }
        return texts;
    };
    // 1033 is the US English Windows language id; 1031 and 1041 are German and Japanese.
    const auto english = shown(1033);
    // Cancel comes from Qt's own wizard buttons, so finding it shows that Qt's texts are collected
    // and compared as well.
    ASSERT_TRUE(english.count("Cancel")) << "Qt's own button";
    for (const uint16_t language : {1031, 1041}) {
        const auto translated = shown(language);
        for (const QString& text : translated) {
            // Names and model numbers stay as they are.
            if (text == "checker" || text.contains("KX-M") || text == "USS") {
                continue;
            }
            EXPECT_FALSE(english.count(text)) << language << ": \"" << text.toStdString() << "\"";
        }
    }
    // English is restored so that the language does not carry into later tests.
    SetUiLanguageId(1033);
    UnloadLocFile();
    const auto qtTexts = ui::InstallQtTranslations(1033);
}

} // namespace
