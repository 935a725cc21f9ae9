/*
 * Drives the Qt dialog CFactoryQAMode over the simulated unit. Each test opens the window modally
 * through Run and acts from a zero-delay timer once the event loop is running. Buttons are found
 * by their numeric object names, and the checks cover the return code, the step marks, the
 * simulator state and the station's result store. The fixture zeroes the device-wait timing and
 * restores it in its destructor. It also records every prompt text in `shown`, so tests can assert
 * that no message appeared or read the one that did.
 */
#include "factory/ui/FactoryQAMode.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>

#include "LineFixture.h"
#include "sim/PaperPath.h"
#include "config/RegistrySettings.h"
#include "results/ResultStore.h"
#include "ui/DeviceWait.h"
#include "ui/Prompt.h"
#include "ui/WaitDialog.h"

namespace {

using linetest::LineFixture;

// Step n's mark label id sits at index n − 1, so step 1 → 1310 and step 4 → 1306.
constexpr int kMarks[] = {1310, 1308, 1307, 1306, 1309};

class FactoryWindowTest : public LineFixture {
public:
    FactoryWindowTest() {
        saved = DeviceWaitTiming();
        // Zero waits keep device pauses from slowing the tests; the destructor puts the saved
        // timing back.
        DeviceWaitTiming() = {0, 0, 0};
        messages.OnRequest([this](const prompt::Request& r) { shown.push_back(r.text); });
    }
    ~FactoryWindowTest() override { DeviceWaitTiming() = saved; }

    static void Click(QWidget* window, int id) {
        // The ASSERT only returns from Click, so a missing button fails the test, but the rest of
        // the act still runs.
        auto* button = window->findChild<QPushButton*>(QString::number(id));
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static bool MarkShown(CFactoryQAMode& window, int step) {
        return !window.Control<QLabel>(kMarks[step - 1])->isHidden();
    }
    // Runs the window modally; `act` runs once it is open.
    int Run(CFactoryQAMode& window, std::function<void()> act) {
        // A zero-delay single shot queues `act` so it runs inside exec's event loop after the
        // window is shown. exec then returns the window's result code once it closes.
        QTimer::singleShot(0, &window, std::move(act));
        return window.exec();
    }

    DeviceWaitTimes saved;
    prompt::Script messages;
    std::vector<std::string> shown;
};

TEST_F(FactoryWindowTest, OpensWithTheUnitsSerialNumberAndLiveIndicators) {
    simulator->SetSensorWord(0x80000001);
    Connect();
    CFactoryQAMode window(scanner);
    const int result = Run(window, [&] {
        EXPECT_EQ(window.Control<QLineEdit>(10)->text().toStdString(),
                  scanner.IdentificationText() + "\tKX000001");
        EXPECT_EQ(window.Control<QLineEdit>(1334)->text(), "CRV");
        EXPECT_EQ(window.Control<QLineEdit>(1333)->text(), "00001");
        for (int step = 1; step <= 5; ++step) {
            EXPECT_FALSE(MarkShown(window, step));
        }
        QElapsedTimer waited;
        waited.start();
        // The sensor word arrives from the poller asynchronously, so events are pumped for up to
        // five seconds until it shows.
        while (window.SensorWord() != 0x80000001 && waited.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_EQ(window.SensorWord(), 0x80000001u);
        EXPECT_EQ(window.Control<QLabel>(1022)->property("bitmap").toInt(), 158);
        EXPECT_EQ(window.Control<QLabel>(1021)->property("bitmap").toInt(), 138);
        EXPECT_EQ(window.Control<QLabel>(1028)->property("bitmap").toInt(), 1343);
        // Button 2 closes the window, which also stops polling and clears the unit's counters.
        Click(&window, 2);
    });
    EXPECT_EQ(result, CFactoryQAMode::kResultClosed);
    EXPECT_FALSE(window.Flow().Polling());
    // "Close" cleared the unit.
    EXPECT_EQ(TotalCount(), 0u);
}

TEST_F(FactoryWindowTest, SettingTheSerialNumberRunsTheChainToTheApplication) {
    InstallApplication();
    // The operator has put the scale chart and the registration charts in the feeder.
    simulator->ChangeState([](sim::State& s) {
        sim::PlaceRegistrationCharts(s);
        s.sheets.insert(s.sheets.begin(), sim::ScaleChart());
        // The feeder count is set to match the sheets, so every chart placed can be fed.
        s.feederSheets = static_cast<int>(s.sheets.size());
    });
    Connect();
    CFactoryQAMode window(scanner);
    bool grabbed = false;
    // Mid-chain, while the analog check runs, the window shows the marks of steps 2 to 4.
    QTimer watch;
    // Every 5 ms the timer looks for the wait dialog as the active modal widget with mark 4 shown,
    // and grabs the window once. Setting M500_SCREENSHOTS also saves the picture.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* wait = qobject_cast<CWaitDialog*>(QApplication::activeModalWidget());
        if (!grabbed && wait && MarkShown(window, 4)) {
            grabbed = true;
            const QPixmap picture = window.grab();
            EXPECT_FALSE(picture.isNull());
            if (const char* folder = std::getenv("M500_SCREENSHOTS")) {
                picture.save(QString(folder) + "/factory-window.png");
            }
        }
    });
    watch.start(5);
    const int result = Run(window, [&] {
        window.Control<QLineEdit>(1333)->setText("01234");
        // Button 1170 writes the serial number typed into field 1333 and starts the chain.
        Click(&window, 1170);
    });
    watch.stop();
    EXPECT_EQ(result, CFactoryQAMode::kResultHandedOver);
    EXPECT_TRUE(grabbed);
    EXPECT_TRUE(shown.empty()) << shown.front();
    for (int step = 2; step <= 5; ++step) {
        EXPECT_TRUE(MarkShown(window, step)) << step;
    }
    EXPECT_FALSE(MarkShown(window, 1));
    EXPECT_FALSE(window.Flow().Polling());
    EXPECT_EQ(sim::SerialNumber(simulator->ReadState()), "CRV01234");
    EXPECT_EQ(TotalCount(), 0u);
    EXPECT_EQ(ReadText("args.txt"), "/ISISDriverName:KXM500.pxn\n");
    const sim::State state = simulator->ReadState();
    EXPECT_NE(state.factoryScale, 32768);
    EXPECT_EQ(ReadText(factory::kScaleLogName),
              factory::ScaleLogLine("CRV01234", state.factoryScale));
    // No sheets remain, so the chain fed every chart placed above.
    EXPECT_TRUE(state.sheets.empty());

    // The unit's run in the station's history: every step the chain ran, and the scale rate
    // the unit holds.
    const auto runs = results::OpenStore(results::DatabaseSetting())->Show("CRV01234");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].result, "pass");
    std::vector<std::string> steps;
    for (const auto& step : runs[0].steps) {
        steps.push_back(step.name + ":" + step.result);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"serial number:pass", "scale adjustment:pass",
                                               "all adjustment:pass", "analog check:pass",
                                               "hand-over:pass"}));
    ASSERT_FALSE(runs[0].steps[1].values.empty());
    // The scale step's first value uses the same percentage as the scale log line, (scale / 32768
    // − 1) × 100.
    EXPECT_DOUBLE_EQ(runs[0].steps[1].values[0].number,
                     (state.factoryScale / 32768.0 - 1) * 100);
}

// A serial number the line already gave another unit is refused with the station and time;
// the unit keeps its own number and the chain does not start.
TEST_F(FactoryWindowTest, ASerialNumberAnotherUnitHasIsRefused) {
    // Gives CRV00077 to another unit at another station beforehand, so the window's claim meets it
    // as already taken.
    results::OpenStore(results::DatabaseSetting())->ClaimSerial("CRV00077", "KX000099", "line-9");
    Connect();
    CFactoryQAMode window(scanner);
    const int result = Run(window, [&] {
        window.Control<QLineEdit>(1333)->setText("00077");
        Click(&window, 1170);
        Click(&window, 2);
    });
    EXPECT_EQ(result, CFactoryQAMode::kResultClosed);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("CRV00077 was given to another unit at line-9 on "), std::string::npos)
        << shown[0];
    EXPECT_FALSE(MarkShown(window, 2));
    EXPECT_EQ(sim::SerialNumber(simulator->ReadState()), "KX000001");
}

TEST_F(FactoryWindowTest, AFailedSerialNumberWriteIsShownAndStartsNothing) {
    Connect();
    CFactoryQAMode window(scanner);
    const int result = Run(window, [&] {
        // The single injected hardware error makes the serial-number write fail.
        simulator->FailNext(1, sim::Sense::HardwareError(), 0x2A);
        window.Control<QLineEdit>(1333)->setText("555");
        QTest::keyClick(window.Control<QLineEdit>(1333), Qt::Key_Return);
        // Lets the handling queued by the Return key run before the checks.
        QApplication::processEvents();
        EXPECT_EQ(shown.size(), 1u);
        EXPECT_FALSE(MarkShown(window, 2));
        EXPECT_EQ(window.Control<QLineEdit>(10)->text().toStdString(),
                  scanner.IdentificationText() + "\tKX000001");
        Click(&window, 2);
    });
    // No start-signal window opened: the window closed from its own button.
    EXPECT_EQ(result, CFactoryQAMode::kResultClosed);
    EXPECT_EQ(sim::SerialNumber(simulator->ReadState()), "KX000001");
}

TEST_F(FactoryWindowTest, SelectAppHandsOverToTheChosenProgramWithoutItsExtension) {
    const auto program = dir.path() / "Mello3.sh";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '"
                           << (dir.path() / "args.txt").string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The file prompt answers with the .sh script. The stored path drops the extension, and
    // ResolveProgram finds the script again from it.
    messages.AnswerFile(program.string());
    Connect();
    CFactoryQAMode window(scanner);
    EXPECT_EQ(Run(window, [&] { Click(&window, 1167); }), CFactoryQAMode::kResultHandedOver);
    EXPECT_EQ(ReadText("args.txt"), "/ISISDriverName:KXM500.pxn\n");
    EXPECT_EQ(GetProfileString("FactoryQAMode", "Selected Application", ""),
              (dir.path() / "Mello3").string());
}

} // namespace
