// The main window's light adjustment buttons against the simulated scanner: the measurement in
// the wait window, the correction stored in the scanner's flash, the restart and the wait for
// the unit; a failure shown once and nothing stored.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>

#include "app/ui/CorvaneToolDlg.h"
#include "app/ui/ToolMain.h"
#include "calibration/LightSource.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "scanner/FlashMap.h"
#include "sim/Flash.h"
#include "ui/DeviceWait.h"
#include "ui/Prompt.h"
#include "ui/WaitDialog.h"
#include "../app/AppFixture.h"

namespace {

class LightAdjustmentWindowTest : public apptest::ToolFixture {
protected:
    LightAdjustmentWindowTest() {
        RegisterToolCommands();
        DeviceWaitTiming() = {200, 100, 100};
    }
    ~LightAdjustmentWindowTest() override {
        UnregisterMainCommands();
        DeviceWaitTiming() = {};
    }
    void SetUp() override {
        simulator->ChangeState([](sim::State& s) { s.analog.noise = 0; });
        ASSERT_TRUE(app.Scanner().ConnectWithNames({kAcceptedDeviceName}));
        app.PresetRole(RoleAdmin);
        generation = simulator->ReadState().arrival.generation;
    }
    void TearDown() override { app.Scanner().Close(); }

    void Click(QWidget& window, int id) {
        auto* button = window.findChild<QPushButton*>(QString::number(id));
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << id;
        button->click();
    }
    static std::vector<uint8_t> CorrectionFile() {
        std::ifstream in(*platform::PrivateFolder() / kLightFileName, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<uint8_t> Stored(size_t length) {
        std::vector<uint8_t> bytes(length);
        sim::FlashMemory(simulator->FlashPath()).Read(CCorvaneFlash::kAdjustDataAddress, bytes, {});
        return bytes;
    }

    platform::InstantClock clock;
    CCorvaneToolApp app;
    prompt::Script messages;
    uint32_t generation = 0;
};

TEST_F(LightAdjustmentWindowTest, LightAdjustmentStoresTheCorrectionAndWaitsForTheRestart) {
    CCorvaneToolDlg main;
    main.show();
    Click(main, 1289);
    EXPECT_TRUE(messages.MessageTexts().empty());
    const auto file = CorrectionFile();
    ASSERT_GT(file.size(), 12u);
    EXPECT_EQ(Stored(file.size()), file);
    EXPECT_GT(simulator->ReadState().arrival.generation, generation) << "the unit restarted";
    EXPECT_FALSE(app.Scanner().IsBootMode());
    EXPECT_NO_THROW(app.Scanner().TestUnitReady()) << "connected to the unit that came back";
}

TEST_F(LightAdjustmentWindowTest, TheWaitWindowShowsTheStepTheMeasurementHasReached) {
    // A unit that answers as slowly as a real one, so the steps last longer than the window's
    // 100 ms timer that shows them.
    simulator->SetLatency(5);
    CCorvaneToolDlg main;
    main.show();
    std::set<std::string> steps;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* wait = qobject_cast<CWaitDialog*>(QApplication::activeModalWidget())) {
            auto* status = wait->findChild<QLabel*>(QString::number(CWaitDialog::kStatusText));
            if (status && status->isVisible() && !status->text().isEmpty()) {
                steps.insert(status->text().toStdString());
            }
        }
    });
    watch.start(5);
    Click(main, 1289);
    watch.stop();
    // The steps the adjustment posts for its log, under the window's own text.
    EXPECT_FALSE(steps.empty());
    for (const auto& step : steps) {
        EXPECT_EQ(step.find("Wait!"), std::string::npos) << step;
    }
}

TEST_F(LightAdjustmentWindowTest, AFailureIsShownOnceAndNothingIsStored) {
    simulator->SetPaper(0);
    const auto before = Stored(64);
    CCorvaneToolDlg main;
    main.show();
    Click(main, 1289);
    EXPECT_EQ(messages.MessageTexts(), std::vector<std::string>{"No paper"});
    EXPECT_EQ(Stored(64), before);
    EXPECT_EQ(simulator->ReadState().arrival.generation, generation) << "no restart";
    EXPECT_TRUE(main.isVisible());
}

TEST_F(LightAdjustmentWindowTest, PlateAdjustmentAsksForThePlateThenForAClearPath) {
    messages.OnRequest([this](const prompt::Request&) {
        // The operator does as asked: the plate goes in, then comes out again.
        simulator->ChangeState(
            [&](sim::State& s) { s.lightPath.whitePlate = messages.Requests().size() == 1; });
    });
    CCorvaneToolDlg main;
    main.show();
    Click(main, 1290);
    EXPECT_EQ(messages.MessageTexts(),
              (std::vector<std::string>{"白板を入れて", "搬送路をクリアにして"}));
    const auto file = CorrectionFile();
    ASSERT_GT(file.size(), 12u);
    EXPECT_EQ(Stored(file.size()), file);
    EXPECT_FALSE(app.Scanner().IsBootMode());
}

} // namespace
