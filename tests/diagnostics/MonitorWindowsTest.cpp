// The A/D converter monitor, the check-device window and the command test window, driven
// through their controls against the simulated scanner.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

#include "app/ui/CorvaneToolDlg.h"
#include "app/ui/ToolMain.h"
#include "config/Archive.h"
#include "diagnostics/ui/ADConDlg.h"
#include "diagnostics/ui/CheckDeviceDlg.h"
#include "diagnostics/ui/DCONCheckDlg.h"
#include "diagnostics/ui/TestDlg.h"
#include "platform/Clock.h"
#include "ui/Prompt.h"
#include "../app/ModalDriver.h"
#include "MonitorFixture.h"

namespace {

// Opcodes compared with cdb[0] of traced commands. Vendor commands carry their function code in
// cdb[2].
constexpr int kVendor = 0xFF;
constexpr int kRead10 = 0x28;
constexpr int kSend10 = 0x2A;
constexpr int kBufferRead = 0x3B;

class MonitorWindowsTest : public monitortest::MonitorFixture {
protected:
    // Controls are found by their object name, which is the numeric control id. A missing control
    // is reported without stopping the test, and the null pointer is still returned.
    template <class T = QWidget> static T* Find(QWidget& w, int id) {
        auto* control = w.findChild<T*>(QString::number(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    // Edit fields are read first. Any other id is read as a label.
    static QString Text(QWidget& w, int id) {
        if (auto* edit = w.findChild<QLineEdit*>(QString::number(id))) {
            return edit->text();
        }
        return Find<QLabel>(w, id)->text();
    }
    // Selecting all and then typing key by key replaces the field's text through the edit's own
    // input checks, unlike setText.
    static void Type(QWidget& w, int id, const QString& text) {
        auto* edit = Find<QLineEdit>(w, id);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // The vendor function commands (FF, by function code) and their data, oldest first.
    std::vector<std::vector<uint8_t>> Vendor(uint8_t function) {
        std::vector<std::vector<uint8_t>> data;
        for (const auto& c : simulator->device().Trace()) {
            // Keeps only vendor commands with the wanted function code, in trace order.
            if (c.cdb[0] == kVendor && c.cdb[2] == function) {
                data.push_back(c.dataOut);
            }
        }
        return data;
    }
    static int32_t StoredCount() {
        CZyrArchiveLong count;
        // The default of -1 shows when the window has never written the count.
        return LoadProfileLong(count, "AD Converter Monitor", "Chata Count", -1);
    }

    // Records the messages and requests the windows raise and supplies answers to their file
    // choices.
    prompt::Script messages;
};

// ---- AD converter monitor ----

TEST_F(MonitorWindowsTest, AdMonitorShowsMeansAndKeepsItsCountWithinRange) {
    {
        CZyrArchiveLong count;
        LoadProfileLong(count, "AD Converter Monitor", "Chata Count", 1);
        // 45 is stored on purpose: it is above the allowed maximum, and the window must show 30
        // instead.
        count.value = 45;
        SaveProfileLong(count);
    }
    // Channel 0 gets the values under test. Channel 15 stays at 0x0A to check the second display.
    simulator->ChangeState([](sim::State& s) {
        s.adChannels[0] = 10;
        s.adChannels[15] = 0x0A;
    });
    {
        CADConDlg dialog(scanner);
        dialog.show();
        EXPECT_EQ(Text(dialog, 1037), "30");
        EXPECT_EQ(dialog.AverageCount(), 30);

        // Typing 3 makes the averager hold only the last three readings.
        Type(dialog, 1037, "3");
        EXPECT_EQ(dialog.AverageCount(), 3);
        for (const uint8_t v : {20, 11, 13}) { // the 20 drops out when 10 comes
            simulator->ChangeState([v](sim::State& s) { s.adChannels[0] = v; });
            // Each Tick takes one reading from the simulator and updates the shown means.
            dialog.Tick();
        }
        EXPECT_EQ(Text(dialog, 1090), "0Fh"); // (44 + 1) / 3
        simulator->ChangeState([](sim::State& s) { s.adChannels[0] = 10; });
        dialog.Tick();
        EXPECT_EQ(Text(dialog, 1090), "0Bh"); // (34 + 1) / 3
        EXPECT_EQ(Text(dialog, 1105), "0Ah");

        // A failed reading leaves the shown values.
        simulator->FailNext(1, sim::Sense::HardwareError(), kVendor);
        simulator->ChangeState([](sim::State& s) { s.adChannels[15] = 0xEE; });
        // The next vendor command fails, so this tick's reading is lost. Channel 15 must keep
        // showing 0Ah rather than 0xEE.
        dialog.Tick();
        EXPECT_EQ(Text(dialog, 1105), "0Ah");

        // Typed key by key: "4" is taken, "45" goes back to it.
        Type(dialog, 1037, "45");
        EXPECT_EQ(Text(dialog, 1037), "4");
        // After select-all, "0" would be below the minimum of 1, so it is refused and the field
        // keeps "4".
        Type(dialog, 1037, "0");
        EXPECT_EQ(Text(dialog, 1037), "4");
        EXPECT_EQ(dialog.AverageCount(), 4);
        // With the field already at the maximum, the up button must not go past 30.
        Find<QLineEdit>(dialog, 1037)->setText("30");
        Find<QWidget>(dialog, 1039)->findChildren<QToolButton*>()[0]->click(); // up
        EXPECT_EQ(Text(dialog, 1037), "30");
        EXPECT_EQ(dialog.AverageCount(), 30);
    }
    // Closing the window saves the changed count to the profile.
    EXPECT_EQ(StoredCount(), 30);
}

TEST_F(MonitorWindowsTest, DfdAdjustSwitchesTheMonitorModeAndClosingSwitchesItOff) {
    simulator->device().ClearTrace();
    {
        CADConDlg dialog(scanner);
        dialog.show();
        auto* dfd = Find<QPushButton>(dialog, 1118);
        // Turning DFD adjust on sends function 0xC9 with data 1.
        dfd->click();
        EXPECT_TRUE(dfd->isChecked());
        simulator->FailNext(1, sim::Sense::HardwareError(), kVendor);
        // The off command (data 0) is sent but fails, so the button stays checked. The window does
        // not pretend the mode changed.
        dfd->click(); // refused: still on
        EXPECT_TRUE(dfd->isChecked());
        EXPECT_EQ(Vendor(0xC9), (std::vector<std::vector<uint8_t>>{{1}, {0}}));
        // The trace is cleared inside the scope, so only the commands sent while the window is
        // destroyed remain.
        simulator->device().ClearTrace();
    }
    // Because the last switch-off failed, closing sends the off command again.
    EXPECT_EQ(Vendor(0xC9), (std::vector<std::vector<uint8_t>>{{0}}));
    EXPECT_EQ(StoredCount(), -1); // an unchanged count is not written
}

// ---- check device ----

TEST_F(MonitorWindowsTest, CheckDeviceListsDevicesAndTheErrorLogOnlyOnUpdate) {
    simulator->SetDeviceList({{"MAIN", "1.01"}, {"DFD SUB", "1.02"}, {"IMAGE", "0.99"}});
    simulator->SetSerialNumber("KX-0042");
    // An entry whose time fields are all zero.
    simulator->AddErrorLogEntry({0, 0, 0, 0, 0, 0, "E123"});
    simulator->AddErrorLogEntry({2026, 12, 1, 8, 30, 5, "J001"});
    CCheckDeviceDlg dialog(scanner);
    dialog.show();
    auto* devices = Find<QTreeWidget>(dialog, 1124);
    ASSERT_EQ(devices->topLevelItemCount(), 3);
    EXPECT_EQ(devices->topLevelItem(1)->text(0), "DFD SUB");
    EXPECT_EQ(devices->topLevelItem(1)->text(1), "1.02");
    EXPECT_EQ(Text(dialog, 1320), "KX-0042");
    auto* log = Find<QTreeWidget>(dialog, 1125);
    // The error log is not read when the window opens, only on the update button.
    EXPECT_EQ(log->topLevelItemCount(), 0);
    Find<QPushButton>(dialog, 1322)->click();
    ASSERT_EQ(log->topLevelItemCount(), 2);
    // Entries appear in the reverse of the order they were added to the simulator.
    EXPECT_EQ(log->topLevelItem(0)->text(0), "J001");
    // Time fields are shown zero-padded as year/month/day hour:minute:second.
    EXPECT_EQ(log->topLevelItem(0)->text(1), "2026/12/01 08:30:05");
    EXPECT_EQ(log->topLevelItem(1)->text(0), "E123");
    // An entry with all-zero time fields shows "No Time" instead of a formatted time.
    EXPECT_EQ(log->topLevelItem(1)->text(1), "No Time");

    // Failing the next 0xFD command makes the update fail. The old list is emptied and one topmost
    // message with an empty caption is raised.
    simulator->FailNext(1, sim::Sense::HardwareError(), 0xFD);
    Find<QPushButton>(dialog, 1322)->click();
    EXPECT_EQ(log->topLevelItemCount(), 0);
    ASSERT_EQ(messages.Requests().size(), 1u);
    EXPECT_TRUE(messages.Requests()[0].topmost);
    EXPECT_EQ(messages.Requests()[0].caption, "");
}

TEST_F(MonitorWindowsTest, CheckDeviceSetStoresFifteenPrintableCharacters) {
    CCheckDeviceDlg dialog(scanner);
    dialog.show();
    Find<QLineEdit>(dialog, 1320)->setText("ABCDEFGHIJKLMNOPQRST");
    Find<QPushButton>(dialog, 1321)->click();
    // The 20 characters are cut to 15, and the field shows what was stored.
    EXPECT_EQ(Text(dialog, 1320), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(scanner.GetSerialNumber(), "ABCDEFGHIJKLMNO");

    simulator->device().ClearTrace();
    // Non-ASCII text is refused with one message before any write is sent. The field goes back to
    // the stored value.
    Find<QLineEdit>(dialog, 1320)->setText(QString::fromUtf8("Prüfgerät"));
    Find<QPushButton>(dialog, 1321)->click();
    EXPECT_EQ(messages.MessageTexts().size(), 1u);
    EXPECT_TRUE(Commands(kSend10).empty());
    EXPECT_EQ(Text(dialog, 1320), "ABCDEFGHIJKLMNO");
}

// ---- command test window ----

TEST_F(MonitorWindowsTest, FactoryScaleOutsideItsRangeIsNotWritten) {
    simulator->device().ClearTrace();
    CTestDlg dialog(scanner);
    dialog.show();
    for (const char* typed : {"31783", "98304"}) { // 98304 is 32768 once cut to 16 bits
        Find<QLineEdit>(dialog, CTestDlg::kScale)->setText(typed);
        Find<QPushButton>(dialog, CTestDlg::kScaleSet)->click();
        // After each refusal the field shows 32768 again, not the refused text.
        EXPECT_EQ(Text(dialog, CTestDlg::kScale), "32768") << typed;
    }
    // No vendor 0x44 command is sent for either out-of-range value.
    EXPECT_TRUE(Vendor(0x44).empty());
    ASSERT_EQ(messages.MessageTexts().size(), 2u);
    EXPECT_EQ(messages.MessageTexts()[0], "Didn't set 31783. You Can Set from 31784 to 33752.");
    Find<QLineEdit>(dialog, CTestDlg::kScale)->setText("33000");
    Find<QPushButton>(dialog, CTestDlg::kScaleSet)->click();
    // 33000 is 0x80E8, sent big-endian as two data bytes.
    EXPECT_EQ(Vendor(0x44), (std::vector<std::vector<uint8_t>>{{0x80, 0xE8}}));
    EXPECT_EQ(Text(dialog, CTestDlg::kScale), "33000");
}

TEST_F(MonitorWindowsTest, TestWindowCommandsShowTheirResults) {
    simulator->SetSerialNumber("SN-1");
    CTestDlg dialog(scanner);
    dialog.show();
    EXPECT_EQ(Text(dialog, CTestDlg::kSerial), "SN-1");
    Find<QPushButton>(dialog, CTestDlg::kUnitReady)->click();
    EXPECT_EQ(Text(dialog, CTestDlg::kUnitReadyResult), "OK");
    Find<QPushButton>(dialog, CTestDlg::kInquiry)->click();
    EXPECT_TRUE(Text(dialog, CTestDlg::kInquiryResult).startsWith("KELVO   KX-M500"))
        << Text(dialog, CTestDlg::kInquiryResult).toStdString();

    simulator->device().ClearTrace();
    Find<QLineEdit>(dialog, CTestDlg::kReadSize)->setText("4096");
    // A count of zero still produces a result message with the 0 ms timing, but no buffer read is
    // sent.
    Find<QLineEdit>(dialog, CTestDlg::kReadCount)->setText("0");
    Find<QPushButton>(dialog, CTestDlg::kReadBuffer)->click();
    EXPECT_TRUE(Commands(kBufferRead).empty());
    ASSERT_EQ(messages.Requests().size(), 1u);
    EXPECT_EQ(messages.Requests()[0].caption, "ReadBuffer 4096[Bytes] x 0");
    EXPECT_EQ(messages.Requests()[0].text, "0 [msec]");
    // A size past the field's range is refused before a buffer is made.
    Find<QLineEdit>(dialog, CTestDlg::kReadSize)->setText("99999999999");
    Find<QLineEdit>(dialog, CTestDlg::kReadCount)->setText("1");
    Find<QPushButton>(dialog, CTestDlg::kReadBuffer)->click();
    EXPECT_TRUE(Commands(kBufferRead).empty());
    EXPECT_EQ(messages.Requests().size(), 2u);

    Find<QLineEdit>(dialog, CTestDlg::kSerial)->setText("ABCDEFGHIJKLMNOPQRST");
    // The test window's set button cuts the serial number to 15 characters as well.
    Find<QPushButton>(dialog, CTestDlg::kSerialSet)->click();
    EXPECT_EQ(scanner.GetSerialNumber(), "ABCDEFGHIJKLMNO");

    // Blinking is remembered for the process: twice gives on, then off.
    simulator->device().ClearTrace();
    // The blinking state lasts for the whole process, so earlier tests may have left it either
    // way. The expectations are built from its current value.
    const bool before = CTestDlg::PowerLedBlinking();
    Find<QPushButton>(dialog, CTestDlg::kBlinkLed)->click();
    Find<QPushButton>(dialog, CTestDlg::kBlinkLed)->click();
    const auto sends = Commands(kSend10);
    ASSERT_EQ(sends.size(), 2u);
    // Byte 2 of the sent data is 2 to start blinking and 0 to stop it.
    EXPECT_EQ(sends[0].dataOut[2], before ? 0 : 2);
    EXPECT_EQ(sends[1].dataOut[2], before ? 2 : 0);
    EXPECT_EQ(CTestDlg::PowerLedBlinking(), before);

    // Without the windows of the registration and scale adjustments their buttons are off.
    EXPECT_FALSE(Find<QPushButton>(dialog, CTestDlg::kRegistData)->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(dialog, CTestDlg::kScaleAdjust)->isEnabled());
}

TEST_F(MonitorWindowsTest, DoubleFeedWaveReplacesTheChosenFileAndSkipsBootFirmware) {
    const auto path = dir / "wave.dat";
    // A 3000-byte file already exists at the chosen path. The 1024-byte wave must replace it
    // entirely.
    std::ofstream(path, std::ios::binary) << std::string(3000, 'x');
    {
        CTestDlg dialog(scanner);
        dialog.show();
        // The next file choice the window asks for is answered with this path.
        messages.AnswerFile(path.string());
        Find<QPushButton>(dialog, CTestDlg::kDfdWave)->click();
        EXPECT_EQ(std::filesystem::file_size(path), 1024u);
        messages.AnswerFile((dir / "missing" / "wave.dat").string());
        Find<QPushButton>(dialog, CTestDlg::kDfdWave)->click();
        // A path in a missing folder gives exactly one message, the file-write error text.
        EXPECT_EQ(messages.MessageTexts(), std::vector<std::string>{kFileWriteErrorText});
    }
    scanner.Close();
    // The reconnection skips identification and assumes boot mode. The window must then treat the
    // double-feed wave as unavailable.
    ASSERT_TRUE(
        scanner.Connect(CScanner::kConnectSkipIdentification | CScanner::kConnectAssumeBootMode));
    simulator->device().ClearTrace();
    CTestDlg dialog(scanner);
    dialog.show();
    // The trace is cleared after the window opens, so only the button's own commands are checked.
    simulator->device().ClearTrace();
    Find<QPushButton>(dialog, CTestDlg::kDfdWave)->click();
    EXPECT_TRUE(simulator->device().Trace().empty());
}

TEST_F(MonitorWindowsTest, EepromFileIsWrittenOnlyFromACompleteRead) {
    platform::InstantClock clock;
    const auto eeprom = simulator->ReadState().eeprom;
    CTestDlg dialog(scanner);
    dialog.show();
    const auto good = dir / "good.dat";
    messages.AnswerFile(good.string());
    Find<QPushButton>(dialog, CTestDlg::kSaveEeprom)->click();
    std::ifstream in(good, std::ios::binary);
    const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), {});
    // The saved file is exactly the simulator's EEPROM contents, and the window keeps the same
    // bytes as its image.
    EXPECT_EQ(saved, std::vector<uint8_t>(eeprom.begin(), eeprom.end()));
    EXPECT_EQ(dialog.EepromImage(), saved);

    const auto bad = dir / "bad.dat";
    messages.AnswerFile(bad.string());
    // A buffer read is made to fail during the second dump.
    simulator->FailNext(1, sim::Sense::HardwareError(), kBufferRead, 40);
    Find<QPushButton>(dialog, CTestDlg::kSaveEeprom)->click();
    // The failed read leaves no file behind, not even a partial one, and raises one message.
    EXPECT_FALSE(std::filesystem::exists(bad));
    EXPECT_EQ(messages.MessageTexts().size(), 1u);

    simulator->device().ClearTrace();
    Find<QPushButton>(dialog, CTestDlg::kEraseEeprom)->click();
    const auto writes = Commands(0x3C);
    // Erasing sends one 0x3C write for each of the 256 bytes.
    ASSERT_EQ(writes.size(), 256u);
    EXPECT_EQ(writes.front().cdb,
              (std::vector<uint8_t>{0x3C, 0, 0x30, 0x01, 0x8D, 0xE8, 0, 0, 1, 0}));
    // Only the low byte is compared: 0x8DE8 + 0xFF = 0x8EE7.
    EXPECT_EQ(writes.back().cdb[5], 0xE7); // 0x30018DE8 + 255
}

TEST_F(MonitorWindowsTest, ReconnectTestCountsDownInTheWindow) {
    platform::InstantClock clock;
    CTestDlg dialog(scanner);
    dialog.show();
    Find<QPushButton>(dialog, CTestDlg::kTestButton)->click();
    // Processing events lets the updates queued during the test reach the attempts label.
    QCoreApplication::processEvents();
    EXPECT_EQ(Text(dialog, CTestDlg::kAttempts), "9");
    EXPECT_TRUE(messages.MessageTexts().empty());
    // The test's waits must add up to at least 6000 ms on the instant clock.
    EXPECT_GE(clock.Skipped().count(), 6000);
    // A throw here would fail the test. This call shows the scanner is usable after the reconnect
    // test.
    scanner.TestUnitReady(); // connected again
}

TEST_F(MonitorWindowsTest, MainWindowOffersTheToolsToTheirRoles) {
    RegisterToolCommands();
    for (const int id : {1020, 1026, 1031}) {
        EXPECT_TRUE(HasMainCommand(id)) << id;
    }
    // The commands are registered globally, so they are removed and later tests start without
    // them.
    UnregisterMainCommands();
}

} // namespace

// ---- Dcon check ----

namespace {

class DconWindowTest : public MonitorWindowsTest {
protected:
    // The mechanism commands since the trace was cleared: function code and data (FF 50/5E/5F
    // motors, FF 53 LEDs), and "events" for each event-block read.
    std::vector<std::string> Mechanism() {
        std::vector<std::string> sent;
        for (const auto& c : simulator->device().Trace()) {
            // A READ(10) with 0x84 in byte 2 is an event-block read, recorded as "events".
            if (c.cdb[0] == kRead10 && c.cdb[2] == 0x84) {
                sent.push_back("events");
            } else if (c.cdb[0] == kVendor && c.cdb[2] != 0x52) {
                char text[64];
                // The function code and each data byte are written as two upper-case hex digits.
                std::snprintf(text, sizeof text, "%02X", c.cdb[2]);
                std::string line = text;
                for (const uint8_t b : c.dataOut) {
                    std::snprintf(text, sizeof text, " %02X", b);
                    line += text;
                }
                sent.push_back(line);
            }
        }
        return sent;
    }
    static void Select(QWidget& w, int id, int index) {
        auto* combo = Find<QComboBox>(w, id);
        combo->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated. The signal is emitted here so the
        // window's handler runs as if the user had picked the item.
        emit combo->activated(index);
    }
};

using Sent = std::vector<std::string>;

TEST_F(DconWindowTest, MotorAndLedCommandsFollowTheControls) {
    simulator->device().ClearTrace();
    {
        CDCONCheckDlg dialog(scanner);
        dialog.show();
        // Opening the window switches every LED off.
        EXPECT_EQ(Mechanism(), Sent{"53 00 00 00 00 00"}); // every LED off at opening
        simulator->device().ClearTrace();

        // Red with no side chosen sends all-zero LED data. Choosing front then sends 0x40 in the
        // first byte.
        Find<QPushButton>(dialog, 1120)->click(); // red, no side yet
        Find<QPushButton>(dialog, 1123)->click(); // front
        EXPECT_TRUE(Find<QPushButton>(dialog, 1123)->isChecked());
        Find<QPushButton>(dialog, 1020)->click(); // start: 100, forward, grey
        EXPECT_EQ(Find<QPushButton>(dialog, 1020)->text(), "&Stop");
        Select(dialog, 1188, 4); // 600 while running: stop, start
        Select(dialog, 1191, 1); // reverse while running
        // Motor data is the speed big-endian followed by one mode byte: 0x0064 is 100, 0x0258 is
        // 600, and reverse sets the mode byte to 2. Each change while running stops the motor
        // before restarting it.
        EXPECT_EQ(Mechanism(), (Sent{"53 00 00 00 00 00", "53 40 00 00 00 00", "50 00 64 00",
                                     "50 00 00 00", "50 02 58 00", "50 00 00 00", "50 02 58 02"}));
        // Cleared inside the scope, so the list below holds only what closing sends.
        simulator->device().ClearTrace();
    }
    // Closing: the pending events, then the LEDs off, the flatbed and pick motors and the
    // running main motor stopped.
    EXPECT_EQ(Mechanism(),
              (Sent{"events", "53 00 00 00 00 00", "5F 00 00 00", "5E 00 00 00", "50 00 00 00"}));
}

TEST_F(DconWindowTest, SpeedChangeWhileStandingAppliesAtTheNextStart) {
    CDCONCheckDlg dialog(scanner);
    dialog.show();
    // Neither change sends anything while the motor stands.
    Select(dialog, 1188, 2);
    Select(dialog, 1190, 1);
    simulator->device().ClearTrace();
    Find<QPushButton>(dialog, 1020)->click();
    Find<QPushButton>(dialog, 1020)->click();
    // The next start carries both changes: 0x012C is 300, and the mode byte is 1. The second click
    // stops the motor.
    EXPECT_EQ(Mechanism(), (Sent{"50 01 2C 01", "50 00 00 00"}));
    EXPECT_EQ(Find<QPushButton>(dialog, 1020)->text(), "&Start");
}

TEST_F(DconWindowTest, PicturesFollowTheSensorWord) {
    CDCONCheckDlg dialog(scanner);
    dialog.show();
    EXPECT_FALSE(Find<QWidget>(dialog, 1024)->isVisible());
    EXPECT_TRUE(Find<QWidget>(dialog, 1021)->isEnabled());
    // Once the simulator sets these sensors, the window's polling must pick up a non-zero word
    // before ShowSensors redraws the pictures.
    simulator->SetSensor("door", true);
    simulator->SetSensor("regiLeft", true);
    ASSERT_TRUE(WaitUntil([&] { return dialog.SensorWord() != 0; }));
    dialog.ShowSensors();
    for (const auto& picture : CDCONCheckDlg::Pictures()) {
        // Exactly pictures 1023 and 1028 must be lit. Every other picture must be clear.
        const bool lit = picture.picture == 1023 || picture.picture == 1028;
        EXPECT_EQ(Find<QLabel>(dialog, picture.picture)->property("lit").toBool(), lit)
            << picture.picture;
    }
    // A failing read shows every picture clear until a read succeeds again.
    simulator->FailNext(1000, sim::Sense::HardwareError(), kVendor);
    ASSERT_TRUE(WaitUntil([&] { return dialog.SensorWord() == 0; }));
    // Faults are cleared first, but the redraw still uses the zero word already polled.
    simulator->ClearFaults();
    dialog.ShowSensors();
    EXPECT_FALSE(Find<QLabel>(dialog, 1023)->property("lit").toBool());
}

// Each key and sensor tile, set and clear, carries its name in a colour that reads against the
// tile: the clear (grey) tiles at the contrast of ordinary text, the coloured ones at least at
// that of large text.
TEST_F(DconWindowTest, EveryTileNameReadsAgainstItsTile) {
    // WCAG relative luminance: each sRGB channel is linearised, then the channels are weighted
    // 0.2126, 0.7152 and 0.0722.
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double f = v / 255.0;
            return f <= 0.03928 ? f / 12.92 : std::pow((f + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    CDCONCheckDlg dialog(scanner);
    dialog.show();
    // The all-clear and all-set words show every visible tile in both of its states.
    for (const uint32_t word : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(word);
        simulator->SetSensorWord(word);
        ASSERT_TRUE(WaitUntil([&] { return dialog.SensorWord() == word; }));
        dialog.ShowSensors();
        for (const auto& picture : CDCONCheckDlg::Pictures()) {
            auto* label = Find<QLabel>(dialog, picture.picture);
            // Hidden pictures have no tile to check.
            if (!label->isVisible()) {
                continue;
            }
            SCOPED_TRACE(picture.picture);
            const bool lit = label->property("lit").toBool();
            const QImage image = label->pixmap().toImage();
            ASSERT_FALSE(image.isNull());
            // The tile's own colour beside its name, and the name's strongest stroke.
            const double tile = luminance(image.pixel(6, image.height() / 2));
            double best = 1;
            // A 4-pixel border is skipped, so only the name area is searched for its highest
            // contrast.
            for (int y = 4; y < image.height() - 4; ++y) {
                for (int x = 4; x < image.width() - 4; ++x) {
                    const double l = luminance(image.pixel(x, y));
                    // Contrast ratio is (lighter + 0.05) / (darker + 0.05). Starting at 1 means no
                    // contrast has been found yet.
                    best = std::max(best, (std::max(l, tile) + 0.05) / (std::min(l, tile) + 0.05));
                }
            }
            // Clear tiles need 4.5, the ordinary-text level. Lit tiles need 3.0, the large-text
            // level.
            EXPECT_GE(best, lit ? 3.0 : 4.5);
        }
    }
}

TEST_F(DconWindowTest, AnalogButtonOpensTheAnalogMonitorWhileTheSensorsGoOn) {
    CDCONCheckDlg dialog(scanner);
    dialog.show();
    ASSERT_TRUE(Find<QPushButton>(dialog, 1901)->isEnabled());
    std::string opened;
    bool sensorsRead = false;
    apptest::ModalDriver driver;
    // This runs once the modal window opens. The sensors are changed and waited on while it is
    // still open, to show that polling goes on behind it.
    driver.Then([&](QWidget* w) {
        opened = w->metaObject()->className();
        simulator->SetSensor("door", true);
        sensorsRead = WaitUntil([&] { return dialog.SensorWord() != 0; });
        // Control 8 closes the modal window, so the click below returns.
        Find<QPushButton>(*w, 8)->click();
    });
    Find<QPushButton>(dialog, 1901)->click();
    EXPECT_EQ(opened, "CAnalogDlg");
    EXPECT_TRUE(sensorsRead);
    EXPECT_TRUE(driver.Finished());
}

TEST_F(DconWindowTest, ClosingReadsEventsAtMostAHundredTimes) {
    simulator->ChangeState([](sim::State& s) {
        for (int i = 0; i < 120; ++i) {
            // 120 pending events, more than the closing limit.
            s.events.push_back({1, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(i)});
        }
    });
    {
        CDCONCheckDlg dialog(scanner);
        dialog.show();
        simulator->device().ClearTrace();
    }
    const auto sent = Mechanism();
    // Closing stops after 100 event-block reads, even with events still pending.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "events"), 100);
}

} // namespace
