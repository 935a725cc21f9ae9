// The adjustment windows, driven headless through their real controls and from the main
// window's buttons, on a simulated scanner with the adjustment charts in its feeder.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>

#include "app/ui/CorvaneToolDlg.h"
#include "app/ui/ToolMain.h"
#include "calibration/RegistAdjust.h"
#include "calibration/ScaleAdjust.h"
#include "calibration/ui/AdjustmentDlg.h"
#include "calibration/ui/RegistDataDlg.h"
#include "calibration/ui/ScallingControlDialog.h"
#include "diagnostics/ui/TestDlg.h"
#include "scanning/ui/TessopSettingDlg.h"
#include "imaging/MessageQueue.h"
#include "sim/Bytes.h"
#include "sim/Device.h"
#include "sim/PaperPath.h"
#include "sim/Records.h"
#include "config/LocText.h"
#include "support/TempDir.h"
#include "ui/Prompt.h"
#include "ui/QtTranslations.h"
#include "../app/AppFixture.h"
#include "../app/ModalDriver.h"

namespace {

class CalibrationWindowsTest : public apptest::ToolFixture {
protected:
    CalibrationWindowsTest() { RegisterToolCommands(); }
    ~CalibrationWindowsTest() override { UnregisterMainCommands(); }
    void SetUp() override { Start(RoleService); }
    void TearDown() override { app_->Scanner().Close(); }

    // A tool of this role, connected to the simulated unit.
    void Start(UserRole role) {
        if (app_) {
            app_->Scanner().Close();
            app_.reset();
        }
        app_ = std::make_unique<CCorvaneToolApp>();
        app_->PresetRole(role);
        ASSERT_TRUE(app_->Scanner().ConnectWithNames({kAcceptedDeviceName}));
    }
    CScannerCorvane& Scanner() { return app_->Scanner(); }

    // The feeder holds these sheets, then nothing; the unit's paper path is as given.
    void Feed(
        std::vector<sim::Sheet> sheets,
        const std::function<void(sim::State&)>& change = [](sim::State&) {}) {
        simulator->ChangeState([&](sim::State& state) {
            state.feederSheets = static_cast<int>(sheets.size());
            state.sheets = std::move(sheets);
            change(state);
        });
    }
    static std::vector<sim::Sheet> RegistrationCharts() {
        return {sim::RegistrationChart(), sim::RegistrationChart(), sim::RegistrationChart()};
    }
    CScanner::ThreePositionRegistration Registration() {
        return Scanner().ReadThreePositionRegistration();
    }
    // The texts of the message boxes shown so far.
    std::vector<std::string> Messages() const { return script.MessageTexts(); }

    std::unique_ptr<CCorvaneToolApp> app_;
    prompt::Script script;
};

// The cases run in order. The healthy case must come first, because it measures
// sendsBeforeCounters from its trace, and the counter case's fault reads that value by reference
// only when it is applied.
TEST_F(CalibrationWindowsTest, TheSequenceEndsWithOneOnAHealthyUnitAndTwoWithTheFailingStep) {
    // The counter reset's write is the first 128-byte SEND(10) of a healthy run; the fault for
    // that step lets the SEND(10) commands before it pass.
    int sendsBeforeCounters = -1;
    struct Case {
        const char* name;
        std::function<void(sim::State&)> fault;
        std::string text; // empty: the window ends with 1
    };
    const Case cases[] = {
        {"a healthy unit", [](sim::State&) {}, ""},
        {"a dark back sensor", [](sim::State& s) { s.analog.faults.darkSide = 1; },
         "Back Image sensor connect check error.\n Please check connector and sensor glass."},
        {"a registration chart fed too late",
         [](sim::State& s) { s.paperPath.truth[sim::kPositionCentre].on = -130; },
         std::string(kRegistOnLimitText)},
        {"the counters cannot be written",
         [&](sim::State& s) {
             // One 0x2A command fails after the given number of them have passed, which lands the
             // failure on the counter reset's write.
             s.faults.fail.count = 1;
             s.faults.fail.opcode = 0x2A;
             s.faults.fail.skip = sendsBeforeCounters;
         },
         "(command failure)"},
        {"a scale chart fed 4 % long", [](sim::State& s) { s.paperPath.feedFactor = 1.04; },
         std::string(kScaleErrorText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheets = RegistrationCharts();
        sheets.push_back(sim::ScaleChart());
        // Each case first undoes the previous case's faults: a darkSide of -1 faults neither
        // sensor, and the paper path and command failure go back to their defaults. Only then is
        // the case's own fault applied.
        Feed(sheets, [&](sim::State& s) {
            s.analog.faults.darkSide = -1;
            s.paperPath = {};
            s.faults.fail = {};
            c.fault(s);
        });
        // Clearing the trace makes the healthy case's count start at this run's first command.
        simulator->device().ClearTrace();
        const size_t before = Messages().size();
        AdjustmentRequest request;
        // All four steps are requested, so each case's fault meets the step it targets.
        request.connectCheck = request.registration = request.counterReset = request.scaleRate =
            true;
        CAdjustmentDlg dialog(Scanner());
        dialog.SetRequest(request);
        const int result = dialog.exec();
        // The window ends with kOk for the healthy unit and kCancel for any failing step, and
        // Failed() agrees.
        EXPECT_EQ(result, c.text.empty() ? CDialogBase::kOk : CDialogBase::kCancel);
        EXPECT_EQ(dialog.Failed(), !c.text.empty());
        const auto shown = Messages();
        if (c.text.empty()) {
            EXPECT_EQ(shown.size(), before);
            sendsBeforeCounters = 0;
            // Counts the 0x2A commands before the first one that carries 128 bytes. For example,
            // three earlier sends give a skip of 3, so the fourth send, the counter write, is the
            // one that fails.
            for (const auto& command : simulator->device().Trace()) {
                if (command.cdb[0] == 0x2A) {
                    if (command.dataOut.size() == 128) {
                        break;
                    }
                    ++sendsBeforeCounters;
                }
            }
        } else {
            // The connect check shows its measurement first.
            ASSERT_GE(shown.size(), before + 1);
            // A failed command's text is not fixed, so only the other cases compare against a
            // known text. Every failing case's last message must still equal FailureText.
            if (c.text != "(command failure)") {
                EXPECT_EQ(shown.back(), c.text);
            }
            EXPECT_EQ(shown.back(), dialog.FailureText());
        }
        // No status text may be left queued once the window has closed.
        EXPECT_TRUE(Scanner().StatusQueue().IsEmpty());
    }
}

TEST_F(CalibrationWindowsTest, TheWindowShowsTheNewestStatusWithTheUnitNumber) {
    CAdjustmentDlg dialog(Scanner());
    AdjustmentRequest numbered;
    numbered.unitNumber = 3;
    dialog.SetRequest(numbered);
    std::atomic<bool> seen{false};
    // The procedure runs off the window's thread, since the blocking queued call would otherwise
    // not return. It posts both statuses and then waits up to 500 × 10 ms = 5 s for the label to
    // show text, so the window stays open until the watch has read it.
    dialog.SetProcedure([&](CCalibration&) {
        // Both within one turn of the window's thread, so no poll falls between them.
        QMetaObject::invokeMethod(
            &dialog,
            [&] {
                Scanner().PostStatus("Regist Adjustment");
                Scanner().PostStatus("Saving Regist Data...");
            },
            Qt::BlockingQueuedConnection);
        for (int i = 0; i < 500 && !seen; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    QString shown;
    QTimer watch;
    // Polls label 1110 every 5 ms; the last text read before exec returns is the one checked.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        shown = dialog.findChild<QLabel*>("1110")->text();
        seen = !shown.isEmpty();
    });
    watch.start(5);
    // This status is posted before the window opens and must not reach the label, since the
    // expected text holds only the newest status after the unit number.
    Scanner().PostStatus("left over from an earlier job");
    EXPECT_EQ(dialog.exec(), CDialogBase::kOk);
    EXPECT_EQ(shown.toStdString(), "No.3\n\nSaving Regist Data...");
}

TEST_F(CalibrationWindowsTest, AWorkerFailureOfAnyKindEndsTheJobWithTwo) {
    CAdjustmentDlg dialog(Scanner());
    // Any exception from the procedure, a plain runtime_error included, ends the window with
    // kCancel and a "Software error" message.
    dialog.SetProcedure([](CCalibration&) { throw std::runtime_error("broken"); });
    EXPECT_EQ(dialog.exec(), CDialogBase::kCancel);
    EXPECT_EQ(Messages().back(), "Software error");
}

TEST_F(CalibrationWindowsTest, AllAdjustmentFromTheMainWindow) {
    struct Case {
        UserRole role;
        bool chartHasEdges;
        bool completed;
        int windows; // adjustment windows opened
    };
    // Only the service role with edged charts reports "Completed" once. The factory role opens two
    // adjustment windows and is the only role that clears the jam counter.
    const Case cases[] = {
        {RoleService, true, true, 1},
        {RoleService, false, false, 1},
        {RoleAdmin, true, false, 1},
        {RoleFactory, true, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << RoleKey(c.role) << (c.chartHasEdges ? "" : ", blank"));
        Start(c.role);
        auto charts = RegistrationCharts();
        // A single flat grey run on both sides gives the first chart no edges to measure.
        if (!c.chartHasEdges) {
            charts[0].front =
                charts[0].back = {{297, {128, 128, 128}, sim::SheetPattern::Flat, 64}};
        }
        Feed(charts, [](sim::State& s) {
            // The left position is skewed and the jam counter set to 3, so a measured registration
            // and a counter reset both show in the state afterwards.
            s.paperPath.truth[sim::kPositionLeft] = {12, -20, 4};
            sim::SetServiceCounter(s, sim::service::kJamCount, 3);
        });
        // Registration starts zeroed, so a written value can be told apart from the starting one.
        Scanner().WriteRegistration(CScanner::ThreePositionRegistration{});
        // The light-source step has tests of its own; here it stands in as done.
        RegisterMainCommand(1289, [](CCorvaneToolDlg&) {});
        CCorvaneToolDlg main;
        main.show();
        int windows = 0;
        QTimer count;
        QWidget* last = nullptr;
        // Every 2 ms, a newly active modal widget that is an adjustment window counts once.
        // Remembering the last one keeps a window that stays open from counting again.
        QObject::connect(&count, &QTimer::timeout, [&] {
            auto* modal = QApplication::activeModalWidget();
            if (modal && modal != last && dynamic_cast<CAdjustmentDlg*>(modal)) {
                ++windows;
            }
            last = modal;
        });
        count.start(2);
        const size_t before = Messages().size();
        main.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
        // F1 starts the all-adjustment run; the checks below read its results as soon as keyClick
        // returns.
        QTest::keyClick(&main, Qt::Key_F1);
        const auto shown = Messages();
        EXPECT_EQ(windows, c.windows);
        EXPECT_EQ(std::count(shown.begin() + long(before), shown.end(), "Completed"),
                  c.completed ? 1 : 0);
        const auto r = Registration();
        // Either -12 or -13 is accepted as the measured left value, and it is written only when
        // the charts have edges.
        EXPECT_EQ(r.leftSecond == -12 || r.leftSecond == -13, c.chartHasEdges);
        EXPECT_EQ(sim::ServiceCounter(simulator->ReadState(), sim::service::kJamCount) == 0,
                  c.role == RoleFactory);
    }
}

TEST_F(CalibrationWindowsTest, RegistrationAndScaleButtonsOfTheMainWindow) {
    Start(RoleAdmin);
    CCorvaneToolDlg main;
    main.show();
    // For the admin role, the registration and scale buttons are shown and enabled.
    for (const int id : {1028, 1314, 1315, 1029}) {
        auto* button = main.findChild<QPushButton*>(QString::number(id));
        EXPECT_TRUE(button->isVisible() && button->isEnabled()) << id;
    }
    // For this feed factor the expected factory scale 32645 is 32768 × 276.5 / 277.54, rounded.
    Feed({sim::ScaleChart()}, [](sim::State& s) { s.paperPath.feedFactor = 277.54 / 276.5; });
    // Cancel to the separation-mode question: nothing runs.
    script.Answer(prompt::kCancel);
    // With Cancel scripted for the separation-mode question, this click leaves the single scale
    // chart in the feeder. The second click's run reaches the scale checked below.
    main.findChild<QPushButton*>("1314")->click();
    EXPECT_EQ(simulator->ReadState().sheets.size(), 1u);
    main.findChild<QPushButton*>("1314")->click();
    // The last question asked is the separation-mode reminder under the scale caption.
    const auto asked = script.Requests();
    EXPECT_EQ(asked[asked.size() - 1].caption, "Scale adjustment");
    EXPECT_EQ(asked[asked.size() - 1].text, "Set separation-mode on, before you start adjustment.");
    EXPECT_EQ(simulator->ReadState().factoryScale, 32645);

    Feed(RegistrationCharts());
    // The registration button feeds all three charts.
    main.findChild<QPushButton*>("1028")->click();
    EXPECT_EQ(simulator->ReadState().sheets.size(), 0u);
}

TEST_F(CalibrationWindowsTest, ScalingWindowSetsWhatWasEditedAndKeepsTheRest) {
    Start(RoleAdmin);
    // Every registration field gets a distinct value, so a field the window changes by mistake
    // shows up below.
    const CScanner::ThreePositionRegistration old{-237, 25, 11, -2, 100, 90, 7};
    Scanner().WriteRegistration(old);
    Scanner().WriteFactoryScale(32645);
    Scanner().SetUserScale(32768);
    CCorvaneToolDlg main;
    main.show();
    apptest::ModalDriver driver;
    CScallingControlDialog* seen = nullptr;
    // Runs on the scaling window once button 1315 below has opened it modally.
    driver.Then([&](QWidget* window) {
        auto* dialog = dynamic_cast<CScallingControlDialog*>(window);
        ASSERT_NE(dialog, nullptr);
        seen = dialog;
        const auto text = [&](int id) {
            return dialog->findChild<QWidget*>(QString::number(id))->property("text").toString();
        };
        // -0.38 percent is 32645 / 32768 − 1 ≈ −0.375 %, shown with two decimals.
        EXPECT_EQ(text(CScallingControlDialog::kFactoryText), "-0.38 percent");
        EXPECT_EQ(text(CScallingControlDialog::kUserText), "0.00 percent");
        EXPECT_EQ(text(1167), "-10.0"); // left off: -237 dots
        EXPECT_EQ(text(1329), "1.1");   // left on: 25 dots
        EXPECT_EQ(text(1330), "0.0");   // middle on: -2 dots
        EXPECT_EQ(text(1336), "3.8");   // right on: 90 dots
        EXPECT_TRUE(dialog->findChild<QPushButton*>("ScaleAdjust")->isVisible());
        // The spinner stops at the limit: 4 mm with Resist Max 100.
        auto* up = dialog->findChild<QWidget*>("1337")->findChild<QToolButton*>("up");
        // More clicks than needed to reach the limit from 3.8; the field must stop at 4.0.
        for (int i = 0; i < 10; ++i) {
            up->click();
        }
        EXPECT_EQ(text(1336), "4.0");
        dialog->findChild<QSlider*>("1310")->setValue(33000);
        // 33000 / 32768 − 1 ≈ 0.708 %, shown as 0.71.
        EXPECT_EQ(text(CScallingControlDialog::kUserText), "0.71 percent");
        // Set writes the edits; Close then ends the modal loop, so the click on 1315 returns.
        dialog->findChild<QPushButton*>("Set")->click();
        dialog->findChild<QPushButton*>("Close")->click();
    });
    main.findChild<QPushButton*>("1315")->click();
    ASSERT_NE(seen, nullptr);
    const auto now = Registration();
    // Only the edited right value and the user scale may change; the other checked fields and the
    // factory scale keep their old values.
    EXPECT_EQ(now.leftFirst, old.leftFirst);
    EXPECT_EQ(now.leftSecond, old.leftSecond);
    EXPECT_EQ(now.centreSecond, old.centreSecond);
    EXPECT_EQ(now.rightSecond, 94); // 4.0 mm
    EXPECT_EQ(now.offset, old.offset);
    EXPECT_EQ(Scanner().GetUserScale(), 33000);
    EXPECT_EQ(Scanner().ReadFactoryScale(), 32645);
}

TEST_F(CalibrationWindowsTest, ScalingWindowShowsThePercentInTheUsersLanguage) {
    Start(RoleService);
    Scanner().WriteFactoryScale(32645);
    // The localised texts file is copied into dir so each dialog can load it for the chosen
    // language.
    std::filesystem::copy_file(testsupport::BuildPath("bin/M500 Tool.LOC"),
                               dir.path() / "M500 Tool.LOC");
    struct Row {
        uint16_t language;
        const char* factory;
    };
    // The rows use the Windows language ids for German, Japanese and US English; German writes the
    // decimal comma. Each row sets the language, unloads the loaded texts and installs Qt's
    // translations before its dialog is made.
    for (const Row& row : {Row{1031, "-0,38 Prozent"}, Row{1041, "-0.38 パーセント"},
                           Row{1033, "-0.38 percent"}}) {
        SetUiLanguageId(row.language);
        UnloadLocFile();
        const auto qtTexts = ui::InstallQtTranslations(row.language);
        CScallingControlDialog dialog(Scanner(), false);
        dialog.show();
        EXPECT_EQ(dialog.findChild<QLabel*>(QString::number(CScallingControlDialog::kFactoryText))
                      ->text()
                      .toStdString(),
                  row.factory);
    }
}

TEST_F(CalibrationWindowsTest, ScalingWindowResetsTheRatesAndPreviewsAScan) {
    Start(RoleService);
    const CScanner::ThreePositionRegistration old{-237, 25, 11, -3, 100, -100, 7};
    Scanner().WriteRegistration(old);
    // The factory scale of 33000 is not the default, so the reset is seen to return both scales to
    // 32768 while the registration stays as written.
    Scanner().WriteFactoryScale(33000);
    Feed({sim::ScaleChart()});
    CScallingControlDialog dialog(Scanner(), false);
    dialog.show();
    // The button is hidden in this window, unlike in the admin's scaling window above.
    EXPECT_FALSE(dialog.findChild<QPushButton*>("ScaleAdjust")->isVisible());
    dialog.findChild<QPushButton*>("Reset")->click();
    EXPECT_EQ(Scanner().ReadFactoryScale(), 32768);
    EXPECT_EQ(Scanner().GetUserScale(), 32768);
    const auto now = Registration();
    EXPECT_EQ(now.leftFirst, old.leftFirst);
    EXPECT_EQ(now.offset, old.offset);

    dialog.findChild<QPushButton*>("Scan")->click();
    // A4 at 300 dpi: 210 mm and 297 mm give 2480 by 3507 pixels, truncated.
    ASSERT_EQ(dialog.FrontImage().GetWidth(), 2480); // A4 at 300 dpi
    EXPECT_EQ(dialog.FrontImage().GetLines(), 3507);
    auto* picture = qobject_cast<QLabel*>(
        dialog.findChild<QScrollArea*>(QString::number(CScallingControlDialog::kFrontPreview))
            ->widget());
    // The preview starts at one eighth of the image width, 310 pixels, and zoom 7 shows it at full
    // size.
    EXPECT_EQ(picture->width(), 2480 / 8);
    dialog.findChild<QSlider*>(QString::number(CScallingControlDialog::kZoom))->setValue(7);
    EXPECT_EQ(picture->width(), 2480);
}

TEST_F(CalibrationWindowsTest, TestWindowShowsTheRegistrationDataAndAdjustsTheScale) {
    Start(RoleAdmin);
    // The data window shows the first two values of this feeder registration in edits 1275 and
    // 1167.
    Scanner().WriteRegistration(CScanner::FeederRegistration{-12, 34, 5});
    Feed({sim::ScaleChart()}, [](sim::State& s) { s.paperPath.feedFactor = 277.54 / 276.5; });
    CTestDlg test(Scanner());
    test.show();
    apptest::ModalDriver driver;
    driver.Then([&](QWidget* window) {
        ASSERT_NE(dynamic_cast<CRegistDataDlg*>(window), nullptr);
        EXPECT_EQ(window->findChild<QLineEdit*>("1275")->text(), "-12");
        EXPECT_EQ(window->findChild<QLineEdit*>("1167")->text(), "34");
        // Set starts disabled; button 8 ends the window so the click below returns.
        EXPECT_FALSE(window->findChild<QPushButton*>("Set")->isEnabled());
        window->findChild<QPushButton*>("8")->click();
    });
    test.findChild<QPushButton*>(QString::number(CTestDlg::kRegistData))->click();
    // The driver has run its step, so the data window did open.
    EXPECT_TRUE(driver.Finished());
    test.findChild<QPushButton*>(QString::number(CTestDlg::kScaleAdjust))->click();
    // The same feed factor as the main window's scale test gives the same 32645.
    EXPECT_EQ(simulator->ReadState().factoryScale, 32645);
}

TEST_F(CalibrationWindowsTest, TestScanSetupRunsItsAdjustmentsInTheAdjustmentWindow) {
    Start(RoleAdmin);
    CTessopSettingDlg setup;
    setup.show();
    EXPECT_TRUE(setup.findChild<QPushButton*>("AllAdjust")->isEnabled());
    EXPECT_TRUE(setup.findChild<QPushButton*>("TestScan")->isEnabled());
    // A darkSide of 0 faults the front sensor, 1 the back one and -1 neither.
    simulator->ChangeState([](sim::State& s) { s.analog.faults.darkSide = 0; });
    setup.findChild<QPushButton*>("ConnectCheck")->click();
    EXPECT_EQ(Messages().back(),
              "Front Image sensor connect check error.\n Please check connector and sensor glass.");
    simulator->ChangeState([](sim::State& s) { s.analog.faults.darkSide = -1; });
    const size_t before = Messages().size();
    setup.findChild<QPushButton*>("AllAdjust")->click();
    // The full adjustment must add no message; if it does, the newest one is printed with the
    // failure.
    EXPECT_EQ(Messages().size(), before) << Messages().back();
}

} // namespace
