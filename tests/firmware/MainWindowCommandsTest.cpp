// "&Firm Load..." and "&Hardware..." in the main window open their windows on the tool's
// scanner.

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "app/ui/CorvaneToolDlg.h"
#include "sim/Device.h"
#include "app/ui/ToolMain.h"
#include "ui/Prompt.h"
#include "../app/AppFixture.h"

namespace {

class MainWindowCommandsTest : public apptest::ToolFixture {
protected:
    MainWindowCommandsTest() { RegisterToolCommands(); }
    ~MainWindowCommandsTest() override { UnregisterMainCommands(); }
    void SetUp() override {
        ASSERT_TRUE(app.Scanner().ConnectWithNames({kAcceptedDeviceName}));
        app.PresetRole(RoleAdmin);
    }
    // Clicks the main window's button and returns the class of the modal window it opened,
    // closing that window with its button `close`.
    std::string Open(CCorvaneToolDlg& main, int button, int close) {
        std::string opened;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal != &main && opened.empty()) {
                opened = modal->metaObject()->className();
                modal->findChild<QPushButton*>(QString::number(close))->click();
            }
        });
        timer.start(5);
        main.findChild<QPushButton*>(QString::number(button))->click();
        return opened;
    }

    CCorvaneToolApp app;
    prompt::Script script;
};

TEST_F(MainWindowCommandsTest, FirmLoadAndHardwareOpenTheirWindows) {
    CCorvaneToolDlg main;
    main.show();
    for (const int id : {1025, 1024}) {
        auto* button = main.findChild<QPushButton*>(QString::number(id));
        EXPECT_TRUE(button->isVisible() && button->isEnabled()) << id;
    }
    // Firm Load asks for its file first; cancelling it closes the window without a command.
    script.AnswerFile(std::nullopt);
    simulator->device().ClearTrace();
    main.findChild<QPushButton*>("1025")->click();
    ASSERT_EQ(script.Requests().size(), 1u);
    EXPECT_EQ(script.Requests()[0].kind, prompt::Request::Kind::OpenFile);
    EXPECT_TRUE(main.isVisible());
    for (const auto& command : simulator->device().Trace()) {
        EXPECT_NE(command.cdb[0], 0x2C); // no erase, whatever the status refresh asked
        EXPECT_FALSE(command.cdb[0] == 0xFF && command.cdb[2] == 0x65); // no boot firmware
    }
    EXPECT_EQ(Open(main, 1024, 2), "CHardwareDlg");
}

} // namespace
