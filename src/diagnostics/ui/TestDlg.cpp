/*
 * Builds a bench of single scanner commands as buttons, each wired to a member that wraps its
 * scanner calls in Run. Run turns any CCmdError into a message box. Restart, Unload and
 * ResetAndProbe close the connection and then reconnect through Reconnect. ReconnectTest and
 * ReadEeprom do their work inside a CWaitDialog. ReconnectTest sends its attempt count back to the
 * window through queued calls. Two buttons open windows that other code registers in a
 * process-wide map keyed by button id. The power LED flag is likewise one atomic for the whole
 * process.
 */
#include "diagnostics/ui/TestDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>

#include "ui/ToolContext.h"
#include "config/LocText.h"
#include "diagnostics/CheckRecord.h"
#include "diagnostics/CommandTest.h"
#include "diagnostics/DeviceCheck.h"
#include "diagnostics/SerialEeprom.h"
#include "diagnostics/ui/CheckDeviceDlg.h"
#include "firmware/ui/FirmLoadDialog.h"
#include "maintenance/ui/TempDescriptorIDDlg.h"
#include "platform/Clock.h"
#include "results/ResultStore.h"
#include "scanner/Scanner.h"
#include "ui/DeviceWait.h"
#include "ui/Prompt.h"
#include "ui/UpDown.h"
#include "ui/WaitDialog.h"

namespace {

// Process-wide, so every Test window and PowerLedBlinking see the same last request.
std::atomic<bool> g_powerLedBlinking{false};

// A function-local static, so registrations made during static initialisation elsewhere find the
// map already built.
std::map<int, CTestDlg::Tool>& Tools() {
    static std::map<int, CTestDlg::Tool> tools;
    return tools;
}

constexpr int kConnectIdentify = 0;
// Boot-mode reconnects skip identification and assume boot mode; ordinary reconnects pass no
// flags.
constexpr int kConnectBoot =
    CScanner::kConnectSkipIdentification | CScanner::kConnectAssumeBootMode;
constexpr std::chrono::milliseconds kRestartDelay{4000};
constexpr std::chrono::milliseconds kTestRestartDelay{6000};
constexpr std::chrono::milliseconds kAttemptDelay{1000};
constexpr int kConnectAttempts = 10;

// A text with each "%d" in turn replaced by the next number; translations keep their "%d"s,
// and numbers of any size are shown as typed.
std::string FillNumbers(std::string text, std::initializer_list<int64_t> numbers) {
    // Each search starts after the digits just inserted. For example, "%d x %d" with {4096, 3}
    // gives "4096 x 3". Numbers left over once no "%d" remains are dropped, and "%d"s left over
    // once the numbers run out stay as they are.
    size_t at = 0;
    for (const int64_t number : numbers) {
        at = text.find("%d", at);
        if (at == std::string::npos) {
            break;
        }
        const std::string digits = std::to_string(number);
        text.replace(at, 2, digits);
        at += digits.size();
    }
    return text;
}

// The chosen name, with ".dat" when it has no extension of its own.
std::filesystem::path WithDefaultExtension(const std::string& chosen) {
    // For example, "wave" becomes "wave.dat", while "wave.bin" is kept as chosen.
    std::filesystem::path path(chosen);
    if (!path.has_extension()) {
        path += ".dat";
    }
    return path;
}

} // namespace

bool CTestDlg::PowerLedBlinking() {
    return g_powerLedBlinking;
}

void CTestDlg::RegisterTool(int buttonId, Tool tool) {
    // Registering an id again replaces the earlier tool.
    Tools()[buttonId] = std::move(tool);
}

CTestDlg::CTestDlg(CScannerCorvane& scanner, QWidget* parent)
    : CDialogBase(parent, "Test"), scanner_(scanner) {
    auto* layout = new QVBoxLayout(this);
    // Binds a button to a member function, so each action runs on the user-interface thread when
    // clicked.
    const auto button = [this](int id, const char* text, void (CTestDlg::*action)()) {
        auto* b = MakeButton(id, text);
        connect(b, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
        return b;
    };

    auto* restarts = new QGridLayout;
    restarts->addWidget(button(kTestButton, "&Test", &CTestDlg::ReconnectTest), 0, 0);
    auto* attempts = MakeLabel("", kAttempts);
    attempts->setMinimumWidth(30);
    restarts->addWidget(attempts, 0, 1);
    auto* reselect4 = MakeButton(kReselect4, "&Reselect 4[sec]");
    // The "4[sec]" buttons wait kRestartDelay before reconnecting, and the others wait for the
    // operator to dismiss a message.
    connect(reselect4, &QPushButton::clicked, this, [this] { Restart(false, true); });
    auto* boot4 = MakeButton(kBoot4, "&Boot 4[sec]");
    connect(boot4, &QPushButton::clicked, this, [this] { Restart(true, true); });
    auto* reselect = MakeButton(kReselect, "R&eselect");
    connect(reselect, &QPushButton::clicked, this, [this] { Restart(false, false); });
    auto* boot = MakeButton(kBoot, "B&oot");
    connect(boot, &QPushButton::clicked, this, [this] { Restart(true, false); });
    restarts->addWidget(reselect4, 1, 0);
    restarts->addWidget(boot4, 1, 1);
    restarts->addWidget(reselect, 2, 0);
    restarts->addWidget(boot, 2, 1);
    restarts->addWidget(button(kUnload, "Unload", &CTestDlg::Unload), 3, 0);
    restarts->addWidget(button(kResetProbe, "Reset and probe", &CTestDlg::ResetAndProbe), 3, 1);
    layout->addLayout(restarts);

    auto* commands = new QGridLayout;
    commands->addWidget(button(kUnitReady, "TestUnitReady", &CTestDlg::TestUnitReady), 0, 0);
    commands->addWidget(MakeLabel("", kUnitReadyResult), 0, 1, 1, 3);
    commands->addWidget(button(kInquiry, "Inquiry", &CTestDlg::Inquiry), 1, 0);
    commands->addWidget(MakeLabel("", kInquiryResult), 1, 1, 1, 3);
    commands->addWidget(button(kReadBuffer, "ReadBuffer", &CTestDlg::TimedReads), 2, 0);
    auto* size = MakeEdit(kReadSize);
    auto* sizeSpin = new CUpDown(kReadSizeSpin, size, this);
    // The spin ranges match the bounds that TimedReads checks again on its own, because the fields
    // can also be typed into directly.
    sizeSpin->SetRange(0, kMaxTimedReadSize);
    auto* count = MakeEdit(kReadCount);
    auto* countSpin = new CUpDown(kReadCountSpin, count, this);
    countSpin->SetRange(0, kMaxTimedReadCount);
    auto* reads = new QHBoxLayout;
    reads->addWidget(size);
    reads->addWidget(sizeSpin);
    reads->addWidget(count);
    reads->addWidget(countSpin);
    commands->addLayout(reads, 2, 1, 1, 3);
    layout->addLayout(commands);

    auto* tools = new QGridLayout;
    auto* descriptor = MakeButton(kTempDescriptor, "TempDescirptorID");
    connect(descriptor, &QPushButton::clicked, this, [this] { CTempDescriptorIDDlg(this).exec(); });
    tools->addWidget(descriptor, 0, 0);
    tools->addWidget(button(kBlinkLed, "Blink Power LED", &CTestDlg::BlinkPowerLed), 0, 1);
    auto* regist = MakeButton(kRegistData, "Regist Data");
    tools->addWidget(regist, 1, 0);
    tools->addWidget(button(kDfdWave, "DFD &Wave", &CTestDlg::SaveDoubleFeedWave), 1, 1);
    layout->addLayout(tools);

    auto* serial = new QHBoxLayout;
    serial->addWidget(MakeLabel("Serial Number : "));
    serial->addWidget(MakeEdit(kSerial));
    serial->addWidget(button(kSerialGet, "Get", &CTestDlg::GetSerialNumber));
    serial->addWidget(button(kSerialSet, "Set", &CTestDlg::SetSerialNumber));
    layout->addLayout(serial);

    auto* scale = new QHBoxLayout;
    scale->addWidget(MakeEdit(kScale));
    scale->addWidget(button(kScaleSet, "Set", &CTestDlg::SetFactoryScale));
    auto* adjust = MakeButton(kScaleAdjust, "Adjust");
    scale->addWidget(adjust);
    layout->addLayout(scale);

    auto* eeprom = new QHBoxLayout;
    auto* read = MakeButton(kReadEeprom, "ReadEEPROM");
    connect(read, &QPushButton::clicked, this, [this] { ReadEeprom(); });
    eeprom->addWidget(read);
    eeprom->addWidget(button(kSaveEeprom, "SaveEEPROM", &CTestDlg::SaveEeprom));
    eeprom->addWidget(button(kEraseEeprom, "EraseEEPROM", &CTestDlg::EraseEeprom));
    layout->addLayout(eeprom);

    // The tool buttons are enabled only if their tool is already registered when the window is
    // built, so RegisterTool must run before construction.
    for (auto* toolButton : {regist, adjust}) {
        // The button's id is read back from its object name and used as the key into Tools().
        const int id = toolButton->objectName().toInt();
        const auto it = Tools().find(id);
        toolButton->setEnabled(it != Tools().end());
        connect(toolButton, &QPushButton::clicked, this, [this, id] {
            const auto tool = Tools().find(id);
            if (tool != Tools().end()) {
                // The registered window runs inside Run, so a scanner failure in it becomes a
                // message rather than escaping the click handler.
                Run([this, &tool] { tool->second(*this); });
            }
            // After the adjust tool, if any, the scale field is refreshed from the scanner so that
            // it shows the value the tool left.
            if (id == kScaleAdjust) {
                Run([this] { ShowFactoryScale(); });
            }
        });
    }

    auto* close = MakeButton(kCloseButton, "Close");
    connect(close, &QPushButton::clicked, this, [this] { EndDialog(kCancel); });
    layout->addWidget(close, 0, Qt::AlignRight);
}

void CTestDlg::OnInitDialog() {
    try {
        // A failing read leaves the serial field as it was; the window still opens.
        Control<QLineEdit>(kSerial)->setText(Q(scanner_.GetSerialNumber()));
    } catch (const CCmdError&) {
    }
}

void CTestDlg::Run(const std::function<void()>& action) {
    try {
        // Only CCmdError is caught; any other exception leaves the action uncaught.
        action();
    } catch (const CCmdError& e) {
        prompt::Message(this, e.GetText(), "", prompt::Buttons::Ok, true);
    }
}

void CTestDlg::Reconnect(int flags) {
    // A failed connect is only reported; the window stays open with the scanner closed.
    if (!scanner_.Connect(flags)) {
        prompt::Message(this, LocTranslate("No Devices Found."), "", prompt::Buttons::Ok, true);
    }
}

void CTestDlg::Restart(bool boot, bool timed) {
    Run([&] {
        // Boot restarts into boot mode and reconnects with kConnectBoot; a reset reconnects with
        // identification.
        if (boot) {
            scanner_.RestartInBootMode();
        } else {
            scanner_.ResetScanner();
        }
        // The connection is closed before waiting, so the reconnect opens a fresh one to the
        // restarted unit.
        scanner_.Close();
        if (timed) {
            platform::Sleep(kRestartDelay);
        } else {
            prompt::Message(this, LocTranslate(boot ? "boot" : "reset"));
        }
        Reconnect(boot ? kConnectBoot : kConnectIdentify);
    });
}

void CTestDlg::Unload() {
    Run([&] {
        scanner_.Close();
        prompt::Message(this, LocTranslate("Unloaded"));
        Reconnect(kConnectIdentify);
    });
}

void CTestDlg::ResetAndProbe() {
    Run([&] {
        // The wait window resets the scanner and reconnects on arrival. Any result other than kOk
        // falls back to one plain reconnect attempt.
        CWaitDeviceArrival wait(scanner_, this);
        // The window restarts the scanner and connects it again when it comes back.
        if (wait.exec() != kOk) {
            Reconnect(kConnectIdentify);
        }
    });
}

void CTestDlg::ShowAttempts(int left) {
    Control<QLabel>(kAttempts)->setText(QString::number(left));
}

void CTestDlg::ReconnectTest() {
    CWaitDialog wait(this);
    wait.SetWaitText(LocTranslate("Wait..."));
    QPointer<CTestDlg> self(this);
    // This runs in the wait window and returns 1 when a connect succeeds or 0 after all
    // kConnectAttempts tries fail. The counter shows the tries left after the current one, 9 down
    // to 0.
    wait.RunWithWait([this, self] {
        scanner_.ResetScanner();
        scanner_.Close();
        platform::Sleep(kTestRestartDelay);
        for (int n = kConnectAttempts; n >= 1; --n) {
            // The count reaches the window on its own thread; a closed window drops it.
            QMetaObject::invokeMethod(
                self.data(),
                [self, n] {
                    if (self) {
                        self->ShowAttempts(n - 1);
                    }
                },
                Qt::QueuedConnection);
            try {
                // A scanner error on any attempt before the last is swallowed and the loop tries
                // again.
                if (scanner_.Connect(kConnectIdentify)) {
                    return 1;
                }
            } catch (const CCmdError&) {
                if (n == 1) {
                    throw; // the wait window shows it
                }
            }
            // There is no delay after the last attempt, so a full failure takes the 6 s restart
            // delay plus nine 1 s pauses plus the attempts themselves.
            if (n > 1) {
                platform::Sleep(kAttemptDelay);
            }
        }
        return 0;
    });
}

void CTestDlg::TestUnitReady() {
    auto* result = Control<QLabel>(kUnitReadyResult);
    // The old result is cleared first, so a failure leaves the field empty rather than showing a
    // stale "OK".
    result->clear();
    Run([&] {
        scanner_.TestUnitReady();
        result->setText("OK");
    });
}

void CTestDlg::Inquiry() {
    auto* result = Control<QLabel>(kInquiryResult);
    result->clear();
    Run([&] {
        CMsgBuffer data(36);
        scanner_.Inquiry(data);
        // Of the 36-byte INQUIRY reply, bytes 8 to 35 are shown; in the standard layout these are
        // the vendor, product and revision fields.
        const auto bytes = data.Bytes().subspan(8, 28);
        result->setText(QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size())));
    });
}

void CTestDlg::TimedReads() {
    // An empty or unreadable field counts as 0.
    const auto size = FieldNumber(S(Control<QLineEdit>(kReadSize)->text())).value_or(0);
    const auto count = FieldNumber(S(Control<QLineEdit>(kReadCount)->text())).value_or(0);
    // The buffer is made before anything is sent: a size beyond the field's range would
    // allocate whatever was typed.
    if (size < 0 || size > kMaxTimedReadSize || count < 0 || count > kMaxTimedReadCount) {
        prompt::Message(this,
                        FillNumbers(LocTranslate("Enter 0 to %d bytes and 0 to %d reads."),
                                    {kMaxTimedReadSize, kMaxTimedReadCount}),
                        "", prompt::Buttons::Ok, true);
        return;
    }
    Run([&] {
        // Both values are within range here, so narrowing to uint32_t cannot wrap a negative
        // number.
        const int64_t elapsed =
            TimeBufferReads(scanner_, static_cast<uint32_t>(size), static_cast<uint32_t>(count));
        prompt::Message(this, ElapsedText(elapsed),
                        FillNumbers("ReadBuffer %d[Bytes] x %d", {size, count}));
    });
}

void CTestDlg::GetSerialNumber() {
    try {
        Control<QLineEdit>(kSerial)->setText(Q(scanner_.GetSerialNumber()));
    } catch (const CCmdError&) {
    }
}

void CTestDlg::SetSerialNumber() {
    const std::string text = S(Control<QLineEdit>(kSerial)->text());
    // The text is checked before the recorder is built, so an unstorable number never touches the
    // database or the scanner.
    if (!IsStorableSerialNumber(text)) {
        prompt::Message(this, LocTranslate(kSerialNumberCharactersText), "", prompt::Buttons::Ok,
                        true);
        return;
    }
    // The recorder's failure callback shows its reason in a message box; the write itself runs
    // inside Run.
    results::Recorder recorder(results::DatabaseSetting(), RoleHistoryName(GetUserRole()),
                               [this](const std::string& why) {
                                   prompt::Message(this, why, "", prompt::Buttons::Ok, true);
                               });
    Run([&] { WriteSerialNumberRecorded(recorder, scanner_, text); });
}

void CTestDlg::ShowFactoryScale() {
    Control<QLineEdit>(kScale)->setText(QString::number(scanner_.ReadFactoryScale()));
}

void CTestDlg::SetFactoryScale() {
    // The value is checked as typed, before it is narrowed to the scanner's 16 bits, so 65536
    // + 32768 can never pass as 32768.
    const int64_t value = FieldNumber(S(Control<QLineEdit>(kScale)->text())).value_or(0);
    Run([&] {
        // FactoryScaleToWrite yields nothing for an out-of-range value, and the message then
        // quotes the typed value and both limits.
        if (const auto scale = FactoryScaleToWrite(value)) {
            scanner_.WriteFactoryScale(*scale);
        } else {
            prompt::Message(this,
                            FillNumbers(LocTranslate("Didn't set %d. You Can Set from %d to %d."),
                                        {value, kMinFactoryScale, kMaxFactoryScale}));
        }
        // The field is always reloaded from the scanner, whether or not a value was written.
        ShowFactoryScale();
    });
}

void CTestDlg::SaveDoubleFeedWave() {
    // In boot mode the button does nothing and shows no message.
    if (scanner_.IsBootMode()) {
        return;
    }
    Run([&] {
        // The waveform is read before the file is chosen; cancelling the file dialog discards it.
        const std::vector<uint8_t> wave = ReadDoubleFeedWave(scanner_);
        const auto file = prompt::SaveFile(
            this, "", "",
            FileDialogFilter(LocTranslate("Dat File(*.dat)|*.dat|All Files(*.*)|*.*||")));
        if (!file) {
            return;
        }
        // The whole file is the waveform: an older, longer file is not left with its tail.
        if (!WriteWholeFile(WithDefaultExtension(*file), wave)) {
            prompt::Message(this, LocTranslate(kFileWriteErrorText), "", prompt::Buttons::Ok, true);
        }
    });
}

void CTestDlg::BlinkPowerLed() {
    // The flag records the state last asked for, even when the scanner rejects the command.
    const bool blink = !g_powerLedBlinking;
    try {
        scanner_.SetPowerLedBlink(blink);
    } catch (const CCmdError&) {
    }
    g_powerLedBlinking = blink;
}

bool CTestDlg::ReadEeprom() {
    // Reading the whole memory takes minutes of clocking: the wait window keeps the tool
    // alive meanwhile and shows a failure's text.
    std::vector<uint8_t> image;
    CWaitDialog wait(this);
    wait.SetWaitText(LocTranslate("Wait..."));
    // The progress callback forwards each chunk's count to the wait window. Only a return of 1
    // means the whole image was read.
    const int result = wait.RunWithWait([this, &image, &wait] {
        image = CSerialEeprom(scanner_).ReadBytes(
            0, CSerialEeprom::kSize,
            [&wait](size_t done, size_t total) { wait.ReportProgress(done, total); });
        return 1;
    });
    if (result != 1) {
        return false;
    }
    // eeprom_ is replaced only by a complete read, so a failed or cancelled read keeps the
    // previous image.
    eeprom_ = std::move(image);
    return true;
}

void CTestDlg::SaveEeprom() {
    const auto file = prompt::SaveFile(this, "", "", FileDialogFilter("*.dat|*.dat||"));
    // The file is chosen before reading, so cancelling the file dialog also skips the long read.
    if (!file || !ReadEeprom()) {
        return; // a file is written only from a complete read
    }
    if (!WriteWholeFile(WithDefaultExtension(*file), eeprom_)) {
        prompt::Message(this, LocTranslate(kFileWriteErrorText), "", prompt::Buttons::Ok, true);
    }
}

void CTestDlg::EraseEeprom() {
    Run([&] { EraseEepromCopy(scanner_); });
}
