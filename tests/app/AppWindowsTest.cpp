/*
 * Drives the tool's Qt windows end to end against the simulated scanner that ToolFixture installs.
 * Each test queues one handler per modal window on a ModalDriver, in the order the windows are
 * expected to open. It then runs start-up or a single dialog and checks what the handlers
 * recorded. WindowsTest registers the tool's commands and shortens the device-wait timing for each
 * test. MainWindowTest also connects the app's scanner first, so the main window opens on a live
 * unit. Messages shown to the user are read back through the prompt::Script member, and controls
 * are found by object names that are their numeric ids.
 */
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWizard>

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "app/ui/AppWindows.h"
#include "app/ui/CorvaneToolDlg.h"
#include "app/ui/ScannerCfgDlg.h"
#include "config/LocFile.h"
#include "config/LocText.h"
#include "maintenance/ui/CountersDlg.h"
#include "maintenance/ui/TempDescriptorIDDlg.h"
#include "ui/DeviceWait.h"
#include "ui/Prompt.h"
#include "app/ui/StartDialogs.h"
#include "app/ui/ToolMain.h"
#include "ui/WaitDialog.h"
#include "platform/Clock.h"
#include "AppFixture.h"
#include "ModalDriver.h"

namespace {

using apptest::ModalDriver;
using apptest::TestWord;

// Command codes handed to simulator->FailNext to pick which command fails; 0x12 is the SCSI
// INQUIRY opcode used for identification.
constexpr int kInquiry = 0x12;
constexpr int kVendor = 0xFF;

// The button's object name is its decimal id. A failing ASSERT here returns only from this helper,
// so the calling handler goes on.
void Click(QWidget* window, int id) {
    auto* button = window->findChild<QPushButton*>(QString::number(id));
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

// Tries a line edit first, then a label. A wrong id yields "<missing>", so the test shows a
// mismatch instead of dereferencing null.
std::string Text(QWidget* window, int id) {
    if (auto* edit = window->findChild<QLineEdit*>(QString::number(id))) {
        return edit->text().toStdString();
    }
    auto* label = window->findChild<QLabel*>(QString::number(id));
    return label ? label->text().toStdString() : "<missing>";
}

// Every window test gets the fixture's temp folder, test code words, empty registry and simulator,
// plus the registered tool commands.
class WindowsTest : public apptest::ToolFixture {
protected:
    WindowsTest() {
        RegisterToolCommands();
        // Shorter device-wait timings keep waits brief. The destructor restores the default with
        // {} so later tests are unaffected.
        DeviceWaitTiming() = {200, 100, 100};
    }
    ~WindowsTest() override {
        // Pairs with RegisterToolCommands in the constructor, so each test starts with a fresh
        // command table.
        UnregisterMainCommands();
        DeviceWaitTiming() = {};
    }

    // Runs start-up with the given driver; fails the test when an action was left over.
    void Start(CCorvaneToolApp& app, ModalDriver& driver) {
        CQtAppWindows windows;
        // In every run here InitInstance returns false once the queued windows are closed.
        // Finished() then proves every queued handler ran; Handled() reports how many did.
        EXPECT_FALSE(app.InitInstance(windows));
        EXPECT_TRUE(driver.Finished()) << "windows handled: " << driver.Handled();
    }

    // Holds the messages and requests the windows raise during a test; counts accumulate over the
    // whole test.
    prompt::Script messages;
};

// ---- roles ----

TEST_F(WindowsTest, KeyFilePerRoleGivesItsButtons) {
    // Buttons visible to every role; factoryAdmin lists those that admin and factory add.
    const std::set<int> base = {1029, 1314, 1028, 1289, 1025, 1315, 1003, 1031, 1143, 8, 1138};
    const std::set<int> factoryAdmin = {1020, 1127, 1002, 1026, 1024, 1249, 1290, 1291};
    // The functions whose windows this build has.
    const std::set<int> available = {8,    1143, 1138, 9,    1137, 1249, 1025,
                                     1024, 1127, 1291, 1020, 1026, 1031, 1003,
                                     1002, 1028, 1029, 1314, 1315, 1289, 1290};
    // One role and the ids it shows beyond base.
    struct Row {
        UserRole role;
        std::set<int> extraVisible;
    };
    std::set<int> factory = factoryAdmin;
    // Only the factory role also shows 9 and 1137, the initialise and clear commands used below.
    factory.insert({9, 1137});
    for (const Row& row : {Row{RoleService, {}}, Row{RoleSensorMonitor, {1002}},
                           Row{RoleAdmin, factoryAdmin}, Row{RoleFactory, factory}}) {
        const std::string name(RoleKey(row.role));
        // Writing the role's code word into the key file selects the role at start-up, so no
        // password window is queued.
        std::ofstream(KeyFile()) << TestWord(row.role);
        std::set<int> visible, enabled;
        std::string windowClass;
        ModalDriver driver;
        // Roles that open an extra window before the main one need a handler for it first, or the
        // main-window handler would receive the wrong window.
        if (row.role == RoleSensorMonitor) {
            // The role's start opens the CMOS monitor over the main window at once.
            driver.Then([](QWidget* w) {
                EXPECT_STREQ(w->metaObject()->className(), "CMoniSnsDlg");
                Click(w, 2);
            });
        }
        if (row.role == RoleFactory) {
            // The factory window for the unit; its "&Repair..." opens the main window.
            driver.Then([](QWidget* w) {
                EXPECT_STREQ(w->metaObject()->className(), "CFactoryQAMode");
                Click(w, 3);
            });
        }
        // Records the hidden and enabled state of every main-window button, then closes the window
        // with 8.
        driver.Then([&](QWidget* w) {
            windowClass = w->metaObject()->className();
            for (const int id : CCorvaneToolDlg::ButtonIds()) {
                auto* button = w->findChild<QWidget*>(QString::number(id));
                if (!button->isHidden()) {
                    visible.insert(id);
                }
                if (button->isEnabled()) {
                    enabled.insert(id);
                }
            }
            Click(w, 8);
        });
        // After the main window closes, the factory role returns to its factory window and then to
        // the wait for the next unit; both must be closed.
        if (row.role == RoleFactory) {
            driver.Then([](QWidget* w) { Click(w, 2); }); // the factory window: "&8. Close"
            driver.Then([](QWidget* w) { Click(w, 2); }); // the wait for the next unit: "&End"
        }
        CCorvaneToolApp app;
        Start(app, driver);
        EXPECT_EQ(app.Role(), row.role) << name;
        EXPECT_EQ(windowClass, "CCorvaneToolDlg") << name;
        // Visible must be base plus the row's extras. Enabled must be those visible ids that are
        // also in available; with these rows every visible id is in available, so enabled equals
        // visible.
        std::set<int> expected = base;
        expected.insert(row.extraVisible.begin(), row.extraVisible.end());
        EXPECT_EQ(visible, expected) << name;
        std::set<int> expectedEnabled;
        for (const int id : expected) {
            if (available.count(id)) {
                expectedEnabled.insert(id);
            }
        }
        EXPECT_EQ(enabled, expectedEnabled) << name;
    }
}

TEST_F(WindowsTest, PasswordDialogWrongThenRight) {
    // While it lives, the InstantClock records requested waits instead of sleeping, so the
    // wrong-code delay shows up in Skipped() without slowing the test.
    platform::InstantClock clock;
    // Builds one handler per word. Each checks the masked field and the "code word" prompt, types
    // the word and presses OK (1).
    const auto enter = [](const std::string& word) {
        return [word](QWidget* w) {
            ASSERT_STREQ(w->metaObject()->className(), "CPasswordDialog");
            auto* edit = w->findChild<QLineEdit*>("1019");
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
            // It says what it asks for.
            bool asks = false;
            for (auto* label : w->findChildren<QLabel*>()) {
                asks = asks || label->text().contains("code word");
            }
            EXPECT_TRUE(asks);
            QTest::keyClicks(edit, QString::fromStdString(word));
            Click(w, 1);
        };
    };
    ModalDriver driver;
    // A wrong word, then the admin word, then the main window closed with 8. The wrong word must
    // give exactly one message.
    driver.Then(enter("not-a-code")).Then(enter(TestWord(RoleAdmin))).Then([](QWidget* w) {
        Click(w, 8);
    });
    CCorvaneToolApp app;
    Start(app, driver);
    EXPECT_EQ(app.Role(), RoleAdmin);
    ASSERT_EQ(messages.MessageTexts().size(), 1u);
    EXPECT_EQ(messages.MessageTexts()[0], "The code is not valid. Please enter it again.");
    EXPECT_GE(clock.Skipped(), std::chrono::milliseconds(1000)) << "a wrong code costs time";
}

TEST_F(WindowsTest, CancelledPasswordEndsWithoutAWindow) {
    ModalDriver driver;
    // Button 2 cancels the password window, so no role is set and no unit is connected.
    driver.Then([](QWidget* w) { Click(w, 2); });
    CCorvaneToolApp app;
    Start(app, driver);
    EXPECT_EQ(app.Role(), RoleNone);
    EXPECT_EQ(app.UnitsConnected(), 0);
}

// ---- connecting ----

TEST_F(WindowsTest, NoDeviceThenPlugAndRescan) {
    // With no unit present, start-up shows CConfig with its error label hidden. The handler plugs
    // the unit in and rescans with 1000, and the main window follows.
    simulator->SetPresent(false);
    std::string status;
    ModalDriver driver;
    driver
        .Then([&](QWidget* w) {
            ASSERT_STREQ(w->metaObject()->className(), "CConfig");
            EXPECT_EQ(w->windowTitle(), "Config");
            EXPECT_TRUE(w->findChild<QLabel*>("ConnectError")->isHidden());
            simulator->SetPresent(true);
            Click(w, 1000);
        })
        .Then([&](QWidget* w) {
            status = Text(w, 1119);
            Click(w, 8);
        });
    CCorvaneToolApp app;
    // Presetting a role skips the key file and password window.
    app.PresetRole(RoleService);
    Start(app, driver);
    EXPECT_EQ(app.UnitsConnected(), 1);
    // rfind with position 0 is a starts-with test on the status line.
    EXPECT_EQ(status.rfind("KX-M500", 0), 0u) << status;
}

TEST_F(WindowsTest, FailingIdentificationIsShownAndTheSearchGoesOn) {
    // Only the first identification fails. The config window shows that failure, and the rescan
    // then succeeds.
    simulator->FailNext(1, sim::Sense::HardwareError(), kInquiry);
    std::string shown;
    ModalDriver driver;
    driver
        .Then([&](QWidget* w) {
            auto* error = w->findChild<QLabel*>("ConnectError");
            EXPECT_FALSE(error->isHidden());
            shown = error->text().toStdString();
            Click(w, 1000);
        })
        .Then([](QWidget* w) { Click(w, 8); });
    CCorvaneToolApp app;
    app.PresetRole(RoleService);
    Start(app, driver);
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(app.UnitsConnected(), 1);
}

TEST_F(WindowsTest, FactoryLoopTakesTheNextUnit) {
    // Asked before start-up, while nothing else holds the simulated scanner.
    const bool vendor = SimulatorHasVendorCommands();
    std::vector<std::string> statuses;
    // Each unit gets the factory window; "&8. Close" ends it.
    const auto closeFactory = [&](QWidget* w) {
        EXPECT_STREQ(w->metaObject()->className(), "CFactoryQAMode");
        const std::string status = Text(w, 10);
        // Keeps the text after the first tab. With no tab, find gives npos, and npos + 1 wraps to
        // 0, so the whole text is kept.
        statuses.push_back(status.substr(status.find('\t') + 1));
        Click(w, 2);
    };
    ModalDriver driver;
    driver.Then(closeFactory)
        .Then([&](QWidget* w) {
            ASSERT_STREQ(w->metaObject()->className(), "CFactoryWaitDeviceDlg");
            EXPECT_EQ(w->windowTitle(), "Factory Mode");
            simulator->SetPresent(false);
            simulator->SetSerialNumber("KXM5-000002");
            simulator->SetPresent(true);
        })
        .Then(closeFactory)
        .Then([](QWidget* w) { Click(w, 2); });
    CCorvaneToolApp app;
    app.PresetRole(RoleFactory);
    Start(app, driver);
    EXPECT_EQ(app.UnitsConnected(), 2);
    ASSERT_EQ(statuses.size(), 2u);
    // Serial numbers come from vendor commands, so they are checked only when the simulator
    // answers them.
    if (vendor) {
        EXPECT_EQ(statuses[0], "KXM5-000001");
        EXPECT_EQ(statuses[1], "KXM5-000002");
    }
}

// ---- the main window on a connected scanner ----

class MainWindowTest : public WindowsTest {
protected:
    // A failed ASSERT in SetUp skips the test body.
    void SetUp() override {
        // Asked before the window's own connection holds the scanner.
        vendorCommands = SimulatorHasVendorCommands();
        ASSERT_TRUE(app.Scanner().ConnectWithNames({kAcceptedDeviceName}));
    }
    CCorvaneToolApp app;
    bool vendorCommands = false;
};

TEST_F(MainWindowTest, StatusLineShowsModelSerialAndTotalCount) {
    if (!vendorCommands) {
        GTEST_SKIP() << "the simulator does not answer the vendor commands yet";
    }
    app.PresetRole(RoleService);
    app.Scanner().SetTotalCount(4321);
    CCorvaneToolDlg main;
    main.show();
    // Model name, padding, then "Serial No : " and the serial; 1139 shows the total count set just
    // before.
    EXPECT_EQ(Text(&main, 1119), "KX-M500        Serial No : KXM5-000001");
    EXPECT_EQ(Text(&main, 1139), "4321");
}

TEST_F(MainWindowTest, InitializeShowsTheFirstFailure) {
    app.PresetRole(RoleFactory);
    CCorvaneToolDlg main;
    main.show();
    // The next vendor command fails, so initialise (9) must raise one topmost request with text
    // and keep the window open.
    simulator->FailNext(1, sim::Sense::HardwareError(), kVendor);
    Click(&main, 9);
    ASSERT_EQ(messages.Requests().size(), 1u);
    EXPECT_FALSE(messages.Requests()[0].text.empty());
    EXPECT_TRUE(messages.Requests()[0].topmost);
    EXPECT_TRUE(main.isVisible()) << "the window stays";
}

TEST_F(MainWindowTest, InitializeAndClearZeroTheCounters) {
    if (!vendorCommands) {
        GTEST_SKIP() << "the simulator does not answer the vendor commands yet";
    }
    app.PresetRole(RoleFactory);
    // Each command gets a fresh window over a counter set to 77. Afterwards both the label and the
    // scanner must read 0, with no message.
    for (const int command : {9, 1137}) {
        app.Scanner().SetTotalCount(77);
        CCorvaneToolDlg main;
        main.show();
        EXPECT_EQ(Text(&main, 1139), "77");
        Click(&main, command);
        EXPECT_TRUE(messages.MessageTexts().empty()) << command;
        EXPECT_EQ(Text(&main, 1139), "0") << command;
        EXPECT_EQ(app.Scanner().GetTotalCount(), 0u) << command;
    }
}

TEST_F(MainWindowTest, InfraredLightOpensTheScannerConfigurationWithNoItems) {
    app.PresetRole(RoleAdmin);
    CCorvaneToolDlg main;
    main.show();
    std::string caption;
    int items = -1;
    ModalDriver driver;
    driver.Then([&](QWidget* w) {
        ASSERT_STREQ(w->metaObject()->className(), "CScannerCfgDlg");
        caption = w->windowTitle().toStdString();
        items = w->findChild<QComboBox*>("1234")->count();
        Click(w, 8);
    });
    // 1249 opens the scanner configuration. Its item list 1234 is expected empty, and the caption
    // is compared as the window spells it.
    Click(&main, 1249);
    EXPECT_TRUE(driver.Finished());
    EXPECT_EQ(caption, "Scanner Configration");
    EXPECT_EQ(items, 0);
    EXPECT_TRUE(main.isVisible());
}

TEST_F(MainWindowTest, AboutShowsTheBuildsVersion) {
    app.PresetRole(RoleService);
    // The version text is read from the program at the build's path. The inner block destroys the
    // first dialog before the path changes.
    platform::SetProgramPathForTesting(testsupport::BuildPath("bin/M500Tool"));
    {
        CAboutDlg about;
        about.show();
        EXPECT_NE(Text(&about, 1307).find("Version 1."), std::string::npos) << Text(&about, 1307);
        EXPECT_EQ(Text(&about, 1111), "Service Tool for KX-M500");
    }
    // A program path with no file behind it leaves the version empty and raises one message.
    platform::SetProgramPathForTesting(dir.path() / "missing" / "M500Tool");
    CAboutDlg about;
    about.show();
    EXPECT_EQ(Text(&about, 1307), "");
    ASSERT_EQ(messages.MessageTexts().size(), 1u);
}

TEST_F(MainWindowTest, EachDeviceChangeHoldsTheWindowForOneAndAHalfSeconds) {
    app.PresetRole(RoleService);
    platform::InstantClock clock;
    CCorvaneToolDlg main;
    main.show();
    // Time the window held, read from the instant clock rather than from wall time.
    const auto held = [&] { return clock.Skipped(); };
    const auto start = held();
    // The unit goes away, then comes back: two changes, each answered after its wait.
    for (const bool present : {false, true}) {
        const auto before = held();
        simulator->SetPresent(present);
        // Waits up to 5000 ms of real time for the hold that answers this change.
        EXPECT_TRUE(QTest::qWaitFor([&] { return held() > before; }, 5000)) << present;
        // Gives a second, unwanted answer time to appear, so the check below sees exactly 1500 ms
        // per change and 3000 ms for both.
        QTest::qWait(300); // no second answer to the same change
        EXPECT_EQ(held() - before, std::chrono::milliseconds(1500)) << present;
    }
    EXPECT_EQ(held() - start, std::chrono::milliseconds(3000));
    EXPECT_TRUE(main.isVisible());
}

TEST_F(MainWindowTest, TheWindowMenuOpensAbout) {
    app.PresetRole(RoleService);
    CCorvaneToolDlg main;
    main.show();
    // The window menu is the right-click menu built from the window's actions: a separator, then
    // About with object name 16 and translated text.
    EXPECT_EQ(main.contextMenuPolicy(), Qt::ActionsContextMenu);
    const auto actions = main.actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_TRUE(actions[0]->isSeparator());
    QAction* about = actions[1];
    EXPECT_EQ(about->objectName(), "16");
    EXPECT_EQ(about->text().toStdString(), LocTranslate("&About Service Tool..."));
    std::string opened;
    ModalDriver driver;
    driver.Then([&](QWidget* w) {
        opened = w->metaObject()->className();
        Click(w, 1);
    });
    about->trigger();
    EXPECT_TRUE(driver.Finished());
    EXPECT_EQ(opened, "CAboutDlg");
}

// ---- wait windows ----

// ---- the check wizard ----

TEST_F(WindowsTest, CheckerRoleGetsTheWizardForEachUnit) {
    std::string title;
    size_t pages = 0;
    ModalDriver driver;
    driver
        .Then([&](QWidget* w) {
            auto* wizard = qobject_cast<QWizard*>(w);
            ASSERT_NE(wizard, nullptr) << w->metaObject()->className();
            title = wizard->windowTitle().toStdString();
            pages = wizard->pageIds().size();
            // Rejecting the wizard must also stop its running check. The factory-wait window that
            // follows is closed with 2.
            wizard->reject(); // its running check stops with it
        })
        .Then([](QWidget* w) {
            ASSERT_STREQ(w->metaObject()->className(), "CFactoryWaitDeviceDlg");
            Click(w, 2);
        });
    CCorvaneToolApp app;
    app.PresetRole(RoleChecker);
    Start(app, driver);
    EXPECT_EQ(title, "MG1-???? checker");
    // Five pages because the checker wizard has no ultrasonic page.
    EXPECT_EQ(pages, 5u); // sensor, motor, CMOS, firmware version and final: no ultrasonic page
}

TEST_F(WindowsTest, BoardCheckHasTheUltrasonicPageOnAKXM500) {
    std::vector<std::string> pages;
    ModalDriver driver;
    // 1291 on the admin main window opens the board check. Its page object names are collected in
    // order, and then the main window is closed.
    driver.Then([](QWidget* w) { Click(w, 1291); })
        .Then([&](QWidget* w) {
            auto* wizard = qobject_cast<QWizard*>(w);
            ASSERT_NE(wizard, nullptr);
            for (const int id : wizard->pageIds()) {
                pages.push_back(wizard->page(id)->objectName().toStdString());
            }
            wizard->reject();
        })
        .Then([](QWidget* w) { Click(w, 8); });
    CCorvaneToolApp app;
    app.PresetRole(RoleAdmin);
    Start(app, driver);
    EXPECT_EQ(pages, (std::vector<std::string>{"217", "1187", "1188", "1189", "1190", "1191"}));
}

TEST_F(WindowsTest, WaitWindowReturnsTheResultOrShowsTheFailure) {
    struct Row {
        const char* name;
        std::function<int()> job;
        int result;
        size_t messages;
    };
    // Messages accumulate over the rows, so the counts are cumulative: 0, 1, 2. A CCmdError shows
    // its own text; any other exception shows "Software error". Either failure returns -1.
    const std::vector<Row> rows = {
        {"result 5", [] { return 5; }, 5, 0},
        {"command error", []() -> int { throw CCmdError(std::string("Scanner said no")); }, -1, 1},
        {"other failure", []() -> int { throw std::logic_error("bug"); }, -1, 2},
    };
    for (const Row& row : rows) {
        CWaitDialog wait;
        wait.SetWaitText("Wait!", true);
        EXPECT_EQ(wait.RunWithWait(row.job), row.result) << row.name;
        EXPECT_EQ(messages.MessageTexts().size(), row.messages) << row.name;
    }
    EXPECT_EQ(messages.MessageTexts()[0], "Scanner said no");
    EXPECT_EQ(messages.MessageTexts()[1], "Software error");
}

TEST_F(WindowsTest, EscapeDoesNotCloseTheWaitWindow) {
    // The job spins until the handler sets release, so the handler runs while the wait window is
    // open and the job is still going.
    std::atomic<bool> release{false};
    bool stillOpen = false;
    ModalDriver driver;
    driver.Then([&](QWidget* w) {
        // Neither Escape nor close() may hide the window while its job runs; visibility is read
        // before the job is released.
        QTest::keyClick(w, Qt::Key_Escape);
        w->close();
        stillOpen = w->isVisible();
        release = true;
    });
    CWaitDialog wait;
    EXPECT_EQ(wait.RunWithWait([&] {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }),
              0);
    EXPECT_TRUE(stillOpen);
}

TEST_F(WindowsTest, DeviceArrivalWindowEndsWithTwoWhenTheRestartFails) {
    CCorvaneToolApp app;
    ASSERT_TRUE(app.Scanner().ConnectWithNames({kAcceptedDeviceName}));
    // The failing vendor command stops the restart. exec then returns 2 without a single attempt
    // to find the unit.
    simulator->FailNext(1, sim::Sense::HardwareError(), kVendor);
    CWaitDeviceArrival wait(app.Scanner());
    EXPECT_EQ(wait.exec(), 2);
    EXPECT_EQ(wait.Attempts(), 0);
}

TEST_F(WindowsTest, DeviceArrivalWindowWaitsForTheRestartedUnit) {
    CCorvaneToolApp app;
    ASSERT_TRUE(app.Scanner().ConnectWithNames({kAcceptedDeviceName}));
    // The arrival generation rises when the simulated unit comes back, so comparing it shows that
    // a restart took place.
    const uint32_t generation = simulator->ReadState().arrival.generation;
    CWaitDeviceArrival wait(app.Scanner());
    wait.SetText("Wait!\nA little more.");
    EXPECT_EQ(wait.exec(), 1);
    EXPECT_GT(simulator->ReadState().arrival.generation, generation) << "the unit restarted";
    EXPECT_EQ(app.Scanner().ModelText(), "KX-M500");
    EXPECT_NO_THROW(app.Scanner().TestUnitReady()) << "connected to the unit that came back";
}

// The warning shown while the unit restarts fits its window whole: no line is cut off at the
// bottom or the side.
TEST_F(WindowsTest, DeviceArrivalWindowShowsTheWholeWarning) {
    CCorvaneToolApp app;
    ASSERT_TRUE(app.Scanner().ConnectWithNames({kAcceptedDeviceName}));
    CWaitDeviceArrival wait(app.Scanner());
    // Showing the window and processing events lays it out, so the sizes below are real.
    wait.show();
    QApplication::processEvents();
    auto* text = wait.findChild<QLabel*>("1134");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith("<Attention>\nDo not turn off"));
    EXPECT_TRUE(text->text().endsWith("Avoid going into stand-by mode during upgrading."));
    // A label at least as tall as its text needs for its width cuts no line off at the bottom.
    // Lying inside the window's rect, it cuts nothing at the side.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_TRUE(wait.rect().contains(text->geometry())) << wait.width() << " x " << wait.height();
    wait.close();
}

TEST_F(WindowsTest, FactoryWaitRetriesAUnitThatFailsItsFirstConnect) {
    CCorvaneToolApp app;
    const std::vector<std::string> candidates{kAcceptedDeviceName};
    const std::vector<uint16_t> products{kScannerUsbProductId};
    CFactoryWaitDeviceDlg wait(app.Scanner(), candidates, products);
    ModalDriver driver;
    // Runs once the wait window is open. The first identification of the unit then fails, so at
    // least two attempts are needed before exec returns 1.
    driver.Then([&](QWidget*) {
        // The next unit, still starting up: its first identification fails.
        simulator->FailNext(1, sim::Sense::HardwareError(), kInquiry);
        simulator->SetSerialNumber("KXM5-000003");
    });
    EXPECT_EQ(wait.exec(), 1);
    EXPECT_GE(wait.Attempts(), 2);
    EXPECT_EQ(app.Scanner().ModelText(), "KX-M500");
}

// ---- translations ----

// Every text a window shows (captions, buttons, labels, check boxes, group titles) and the
// pieces of the messages and status texts it composes has German and Japanese lines in the
// LOC file the build ships.
TEST_F(WindowsTest, EveryTextTheWindowsShowHasGermanAndJapanese) {
    CLocText loc;
    // Loads the LOC file from the build output; ASSERT stops the test when it cannot be read.
    ASSERT_TRUE(loc.Load(testsupport::BuildPath("bin/M500 Tool.LOC")));
    CCorvaneToolApp app;
    std::vector<std::unique_ptr<QWidget>> windows;
    windows.push_back(std::make_unique<CCorvaneToolDlg>());
    windows.push_back(std::make_unique<CPasswordDialog>());
    windows.push_back(std::make_unique<CConfig>(app.Scanner()));
    windows.push_back(std::make_unique<CAboutDlg>());
    windows.push_back(std::make_unique<CScannerCfgDlg>());
    windows.push_back(std::make_unique<CCountersDlg>());
    windows.push_back(std::make_unique<CTempDescriptorIDDlg>());
    windows.push_back(std::make_unique<CWaitDialog>());
    windows.push_back(std::make_unique<CWaitDeviceArrival>(app.Scanner()));
    windows.push_back(std::make_unique<CFactoryWaitDeviceDlg>(
        app.Scanner(), std::vector<std::string>{kAcceptedDeviceName}, std::vector<uint16_t>{}));
    // Pieces of texts the windows compose at run time, which no widget holds at rest.
    std::set<std::string> texts = {"Serial No :", "Version", "Caution",
                                   "Close Vellquist and tray again."};
    const auto add = [&](const QString& text) {
        // Numbers and empty fields are filled in at run time.
        if (text.contains(QRegularExpression("[A-Za-z]"))) {
            texts.insert(text.toStdString());
        }
    };
    for (const auto& window : windows) {
        add(window->windowTitle());
        for (auto* button : window->findChildren<QAbstractButton*>()) {
            add(button->text());
        }
        for (auto* label : window->findChildren<QLabel*>()) {
            add(label->text());
        }
        for (auto* group : window->findChildren<QGroupBox*>()) {
            add(group->title());
        }
    }
    texts.erase("KX-M500"); // the model's name reads the same in every language
    EXPECT_GT(texts.size(), 40u);
    // The languages each source text has a line for (a translation may equal the English).
    std::map<std::string, std::set<std::string>> languages;
    std::string source;
    // A blank line or a line without '=' ends a block, and a line keyed exactly "English" starts
    // one. Every other key in the block is a language for that source. For example,
    // "English=Close" then "German=X" gives languages["Close"] = {German}. Lines before any
    // English line are ignored.
    for (const std::string& line : loc.Lines()) {
        const size_t equals = line.find('=');
        if (line.empty() || equals == std::string::npos) {
            source.clear();
        } else if (line.compare(0, equals, "English") == 0) {
            source = line.substr(equals + 1);
            // Creates the entry with no languages, so an English text with no translations is
            // still known.
            languages[source];
        } else if (!source.empty()) {
            languages[source].insert(line.substr(0, equals));
        }
    }
    for (const auto& text : texts) {
        for (const char* language : {"German", "Japanese"}) {
            // operator[] inserts an empty set for a text absent from the file, so the missing
            // language is reported rather than crashing.
            EXPECT_TRUE(languages[text].count(language))
                << "\"" << text << "\" has no " << language;
        }
    }
}

} // namespace
