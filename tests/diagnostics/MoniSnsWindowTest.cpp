// The CMOS monitor window driven through its controls against the simulated scanner, and its
// start in the sensor-monitor role.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "app/ui/AppWindows.h"
#include "app/ui/CorvaneToolDlg.h"
#include "app/ui/ToolMain.h"
#include "diagnostics/ui/DrawGraph.h"
#include "diagnostics/ui/MoniSnsDlg.h"
#include "platform/Clock.h"
#include "sim/Device.h"
#include "ui/Prompt.h"
#include "../app/ModalDriver.h"
#include "MonitorFixture.h"

namespace {

// Analog write and read opcodes, used to count the writes in the trace and to make the next read
// fail.
constexpr int kAnalogWrite = 0xE1;
constexpr int kAnalogRead = 0xE0;

class MoniSnsWindowTest : public monitortest::MonitorFixture {
protected:
    void SetUp() override {
        MonitorFixture::SetUp();
        // Line scans are prepared only after the fixture's own setup has connected the scanner.
        PrepareLineScans();
    }

    // Controls are found by an object name equal to their numeric id; a missing one records a
    // failure and returns null, because gtest's ASSERT macros work only in functions returning
    // void.
    template <class T = QWidget> static T* Find(QWidget& w, int id) {
        auto* control = w.findChild<T*>(QString::number(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    static QString Text(QWidget& w, int id) { return Find<QLabel>(w, id)->text(); }
    // Shows the worker's lines as the timer would until one satisfies `shown` (any line by
    // default).
    static bool ShowLine(CMoniSnsDlg& dialog, const std::function<bool()>& shown = {}) {
        bool done = false;
        return WaitUntil([&] {
            // `done` latches, so once a line satisfying `shown` has appeared, later polls stay
            // true; `shown` is consulted only after a line is actually shown.
            done = done || (dialog.ShowNextLine() && (!shown || shown()));
            return done;
        });
    }
    static bool HasColour(const QImage& picture, QRgb colour) {
        // The one-pixel edge of the picture is skipped, so only colour inside it counts.
        for (int y = 1; y < picture.height() - 1; ++y) {
            for (int x = 1; x < picture.width() - 1; ++x) {
                if (picture.pixel(x, y) == colour) {
                    return true;
                }
            }
        }
        return false;
    }

    platform::InstantClock clock;
    prompt::Script messages;
};

TEST_F(MoniSnsWindowTest, MonitorDrawsColourAndGrayLinesUntilSwitchedOff) {
    CMoniSnsDlg dialog(scanner);
    dialog.show();
    // By default the window opens at 300 dpi in colour, with controls 1179 and 1029 disabled until
    // monitoring starts.
    EXPECT_EQ(Find<QComboBox>(dialog, 1231)->currentText(), "300");
    EXPECT_EQ(Find<QComboBox>(dialog, 1232)->currentText(), "Color");
    EXPECT_FALSE(Find<QCheckBox>(dialog, 1179)->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(dialog, 1029)->isEnabled());

    Find<QCheckBox>(dialog, 1009)->click();
    EXPECT_TRUE(dialog.Monitor().Monitoring());
    ASSERT_TRUE(ShowLine(dialog));
    const QString front = Text(dialog, 1016);
    // In colour mode each side shows three lines, R, G and B, so the text holds two line breaks.
    EXPECT_EQ(front.count('\n'), 2) << front.toStdString();
    EXPECT_TRUE(front.startsWith("R : Max = ")) << front.toStdString();
    EXPECT_TRUE(Text(dialog, 1017).contains("\nB : Max = "));
    const QImage& picture = dialog.Graph().Picture();
    EXPECT_TRUE(HasColour(picture, qRgb(255, 0, 0)));
    EXPECT_TRUE(HasColour(picture, qRgb(0, 255, 0)));
    EXPECT_TRUE(HasColour(picture, qRgb(0, 0, 255)));

    auto* colour = Find<QComboBox>(dialog, 1232);
    colour->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, so the signal is raised by hand to run the handler
    // as a user's choice would.
    emit colour->activated(1);
    // Lines scanned in colour may still be queued, so the wait goes on until a one-line gray
    // reading appears.
    ASSERT_TRUE(ShowLine(dialog, [&] { return !Text(dialog, 1016).contains('\n'); }));
    EXPECT_TRUE(Text(dialog, 1016).startsWith("F : Max = "));
    EXPECT_TRUE(Text(dialog, 1017).startsWith("B : Max = "));
    EXPECT_TRUE(HasColour(dialog.Graph().Picture(), qRgb(255, 255, 0)));

    Find<QCheckBox>(dialog, 1009)->click();
    EXPECT_FALSE(dialog.Monitor().Monitoring());
    // After a gray run is switched off, the settings are left at one plane.
    EXPECT_EQ(scanner.Settings().planes, 1);
}

TEST_F(MoniSnsWindowTest, TheLinesStayWhenTheWindowChangesItsSize) {
    CMoniSnsDlg dialog(scanner);
    dialog.show();
    Find<QCheckBox>(dialog, 1009)->click();
    ASSERT_TRUE(ShowLine(dialog));
    // With monitoring off, only a resize can redraw the graph, so the lines must survive the
    // redraw.
    Find<QCheckBox>(dialog, 1009)->click(); // no newer line redraws the graph
    for (const QSize size : {QSize(900, 700), QSize(700, 500)}) {
        dialog.resize(size);
        QApplication::processEvents();
        const QImage& picture = dialog.Graph().Picture();
        // The picture is rebuilt at the new size of the plot area.
        EXPECT_EQ(picture.size(), dialog.Graph().PlotArea().size());
        EXPECT_TRUE(HasColour(picture, qRgb(255, 0, 0))) << size.width();
        EXPECT_TRUE(HasColour(picture, qRgb(0, 255, 0))) << size.width();
        EXPECT_TRUE(HasColour(picture, qRgb(0, 0, 255))) << size.width();
    }
    // The level marks lie left of the plot, the legend above it, in the control itself: the
    // marks at 0 and full scale, and the colour of each plane once per side.
    const QImage control = dialog.Graph().grab().toImage();
    const QRect plot = dialog.Graph().PlotArea();
    int marks = 0;
    for (int y = 0; y < control.height(); ++y) {
        // Level marks are counted in the column two pixels left of the plot, which is outside the
        // picture itself.
        marks += control.pixel(plot.left() - 2, y) == qRgb(200, 200, 200) ? 1 : 0;
    }
    EXPECT_EQ(marks, 5);
    for (const QRgb colour : {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)}) {
        int sides = 0;
        // The strip above the plot is split at its centre; each plane's colour must appear once in
        // each half, once for each side.
        for (const auto& [from, to] : {std::pair{0, plot.center().x()},
                                       std::pair{plot.center().x(), control.width()}}) {
            bool found = false;
            for (int y = 0; y < plot.top() && !found; ++y) {
                for (int x = from; x < to && !found; ++x) {
                    found = control.pixel(x, y) == colour;
                }
            }
            sides += found ? 1 : 0;
        }
        EXPECT_EQ(sides, 2) << std::hex << colour;
    }
}

TEST_F(MoniSnsWindowTest, BarsStoreTheLiveValuesAndTheLinesFollow) {
    CMoniSnsDlg dialog(scanner);
    dialog.show();
    auto* red = Find<QScrollBar>(dialog, 1002);
    EXPECT_EQ(red->value(), 150); // the saved LEDs are live
    EXPECT_EQ(Text(dialog, 1022), "150");
    red->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // A page step on the LED bar is 819, and the label beside it follows the value at once.
    EXPECT_EQ(red->value(), 150 + 819);
    EXPECT_EQ(Text(dialog, 1022), "969");
    auto* gain = Find<QScrollBar>(dialog, 1008);
    gain->triggerAction(QAbstractSlider::SliderPageStepAdd);
    gain->triggerAction(QAbstractSlider::SliderToMaximum);
    gain->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(gain->value(), 254);
    // The snapshot already holds the bar values, without any scan in between.
    const tagSETTING s = dialog.Monitor().Snapshot();
    EXPECT_EQ(s.led[kLedLive][kFront][kLedRed], 969);
    EXPECT_EQ(s.gain[kGroupLive][3], 254);

    // Lines scanned afterwards carry the values: the front red is far brighter than the back.
    Find<QCheckBox>(dialog, 1009)->click();
    ASSERT_TRUE(ShowLine(dialog));
    const QString front = Text(dialog, 1016), back = Text(dialog, 1017);
    const auto average = [](const QString& text) {
        // The average is the number between "Avg =" and the end of that text line.
        return text.section("Avg =", 1, 1).section('\n', 0, 0).trimmed().toInt();
    };
    // Only the front red LED was raised, to 969, while the back stayed at its saved level.
    EXPECT_GT(average(front), 2 * average(back))
        << front.toStdString() << " / " << back.toStdString();
}

TEST_F(MoniSnsWindowTest, ShadingNeedsFittingReferences) {
    {
        CMoniSnsDlg dialog(scanner);
        dialog.show();
        // Without shading references, the box rejects the click and shows one message; the
        // resolution control stays enabled.
        Find<QCheckBox>(dialog, 1010)->click();
        ASSERT_EQ(messages.Requests().size(), 1u);
        EXPECT_EQ(messages.Requests()[0].text, "No Shading Data.");
        EXPECT_EQ(messages.Requests()[0].caption, " QDTool.exe");
        EXPECT_FALSE(Find<QCheckBox>(dialog, 1010)->isChecked());
        EXPECT_TRUE(Find<QComboBox>(dialog, 1231)->isEnabled());
    }
    // The references are taken with no dialog open, and a fresh dialog is needed to use them.
    TakeShadingReferences();

    CMoniSnsDlg dialog(scanner);
    dialog.show();
    Find<QCheckBox>(dialog, 1010)->click();
    EXPECT_TRUE(Find<QCheckBox>(dialog, 1010)->isChecked());
    // While shading is on, resolution and colour are locked, so the lines stay matched to the
    // references.
    EXPECT_FALSE(Find<QComboBox>(dialog, 1231)->isEnabled());
    EXPECT_FALSE(Find<QComboBox>(dialog, 1232)->isEnabled());
    // The only message is still the one from the first dialog.
    EXPECT_EQ(messages.Requests().size(), 1u);
    Find<QCheckBox>(dialog, 1009)->click();
    ASSERT_TRUE(ShowLine(dialog));
    // A shaded line: every level near the white target, none clipped at the top.
    EXPECT_FALSE(Text(dialog, 1016).contains("Max = 4095"));
}

TEST_F(MoniSnsWindowTest, LedFileRoundTripAndLineFile) {
    CMoniSnsDlg dialog(scanner);
    dialog.show();
    auto* blue = Find<QScrollBar>(dialog, 1007);
    blue->setValue(3000);
    Find<QPushButton>(dialog, 1038)->click(); // Sa&veLED
    const auto file = LedFilePath();
    ASSERT_TRUE(file && std::filesystem::exists(*file));
    blue->setValue(10);
    // The trace is cleared so that only the writes caused by reading the LED file are counted.
    simulator->device().ClearTrace();
    Find<QPushButton>(dialog, 1039)->click(); // Read LE&D
    EXPECT_EQ(blue->value(), 3000);
    // Reading the file sends the LEDs to the unit in exactly one analog write and restores the
    // bar.
    EXPECT_EQ(Commands(kAnalogWrite).size(), 1u);
    EXPECT_TRUE(messages.Requests().empty());

    const auto saved = dir.path() / "cwhite.txt";
    // The save dialog receives this path as the operator's answer.
    messages.AnswerFile(saved.string());
    Find<QPushButton>(dialog, 1114)->click(); // Save To Fi&le...
    ASSERT_TRUE(std::filesystem::exists(saved));
    std::ifstream in(saved);
    int values = 0;
    for (std::string line; std::getline(in, line);) {
        ++values;
    }
    EXPECT_GT(values, 0);
    // Each scanned line gives six text lines, two sides of three planes each, so the count must be
    // a multiple of six.
    EXPECT_EQ(values % 6, 0); // two sides, three planes
}

TEST_F(MoniSnsWindowTest, FeedOutAndLightAdjust) {
    CMoniSnsDlg dialog(scanner);
    dialog.show();
    simulator->device().ClearTrace();
    Find<QPushButton>(dialog, 1011)->click();
    Find<QPushButton>(dialog, 1012)->click();
    const auto moves = Commands(0x31);
    ASSERT_EQ(moves.size(), 2u);
    // The two buttons send opcode 0x31 with CDB byte 1 set to 5 and then to 4.
    EXPECT_EQ(moves[0].cdb[1], 5);
    EXPECT_EQ(moves[1].cdb[1], 4);

    // The adjustment's line is shown at once and the bars show the values it found.
    Find<QPushButton>(dialog, 1165)->click();
    EXPECT_TRUE(Text(dialog, 1016).startsWith("R : Max = "));
    // The unit's current values are read back first, so the bars are compared with what the
    // adjustment left in the scanner.
    scanner.ReadAnalogValues();
    EXPECT_EQ(Find<QScrollBar>(dialog, 1008)->value(), scanner.Settings().gain[kGroupLive][3]);
    EXPECT_EQ(Find<QScrollBar>(dialog, 1002)->value(),
              scanner.Settings().led[kLedLive][kFront][kLedRed]);
    EXPECT_TRUE(messages.Requests().empty());
}

TEST_F(MoniSnsWindowTest, CommandFailuresOfGetLedAreShown) {
    CMoniSnsDlg dialog(scanner);
    dialog.show();
    simulator->FailNext(1, sim::Sense::HardwareError(), kAnalogRead);
    Find<QPushButton>(dialog, 1030)->click();
    ASSERT_EQ(messages.Requests().size(), 1u);
    // A failed LED read is reported as a topmost message with an empty caption, unlike the shading
    // message.
    EXPECT_TRUE(messages.Requests()[0].topmost);
    EXPECT_EQ(messages.Requests()[0].caption, "");
}

TEST_F(MoniSnsWindowTest, SensorMonitorRoleOpensTheMonitorWithTheSettingsFileLeds) {
    // The fixture's connection is closed so that the application opens its own.
    scanner.Close();
    RegisterToolCommands();
    // The settings file's LEDs override the saved ones: Front.Red appears on bar 1002 and
    // Back.Blue on bar 1007.
    AppendSettings("[SensorMonitor]\nFront.Red=1234\nBack.Blue=4321\n");
    // The key file selects the sensor-monitor role at start.
    std::ofstream(KeyFile()) << apptest::TestWord(RoleSensorMonitor);
    bool opened = false;
    apptest::ModalDriver driver;
    // The first modal window must be the monitor, already monitoring at 300 dpi in colour;
    // clicking button 2 closes it so that the next step can run.
    driver.Then([&](QWidget* w) {
        auto* monitor = qobject_cast<CMoniSnsDlg*>(w);
        ASSERT_NE(monitor, nullptr) << w->metaObject()->className();
        opened = true;
        EXPECT_EQ(Find<QScrollBar>(*w, 1002)->value(), 1234);
        EXPECT_EQ(Find<QScrollBar>(*w, 1007)->value(), 4321);
        EXPECT_TRUE(Find<QCheckBox>(*w, 1009)->isChecked());
        EXPECT_TRUE(monitor->Monitor().Monitoring());
        EXPECT_EQ(Find<QComboBox>(*w, 1231)->currentText(), "300");
        EXPECT_EQ(Find<QComboBox>(*w, 1232)->currentText(), "Color");
        Find<QPushButton>(*w, 2)->click();
    });
    // The second modal window is answered with button 8.
    driver.Then([](QWidget* w) { Find<QPushButton>(*w, 8)->click(); });
    {
        CCorvaneToolApp app;
        CQtAppWindows windows;
        // Once both windows have closed, InitInstance is expected to return false.
        EXPECT_FALSE(app.InitInstance(windows));
    }
    EXPECT_TRUE(opened);
    EXPECT_TRUE(driver.Finished());
    // This undoes the registration made at the start of the test.
    UnregisterMainCommands();
}

} // namespace
