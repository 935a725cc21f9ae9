/*
 * Builds the factory mode window: one button per line step, a serial-number row, a strip of sensor
 * indicators, and Repair, History and Close. Each button runs a `CFactoryFlow` step, and the
 * window, as that flow's `FactoryHost`, opens the dialogs and questions the steps need. Setting
 * the serial number starts a chain in which each following stage is posted to the event queue and
 * runs only if the one before succeeded. The chain ends in the hand-over to the capture
 * application. A `SensorPoller` thread hands sensor words back to the window's thread for the
 * indicators, and a `CFactoryRecord` stores each finished step and the final result when the
 * window closes.
 */
#include "factory/ui/FactoryQAMode.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

#include "results/ui/HistoryDlg.h"
#include "calibration/ui/AdjustmentDlg.h"
#include "config/LocText.h"
#include "diagnostics/ui/CheckPictures.h"
#include "diagnostics/ui/SensorCheckDlg.h"
#include "firmware/ui/FirmLoadDialog.h"
#include "scanner/Scanner.h"
#include "ui/DeviceWait.h"
#include "ui/LocalizeWindow.h"
#include "ui/Prompt.h"
#include "ui/WaitDialog.h"

namespace {

// One sensor indicator: the bit it shows in the sensor word, its label's control id, and the
// bitmaps shown when the bit is set or clear.
struct Indicator {
    int bit;
    int control;
    int setBitmap;
    int clearBitmap;
};

// Ten indicators, laid out left to right in this order.
constexpr Indicator kIndicators[] = {
    {31, 1022, 158, 157},   {30, 1021, 137, 138}, {29, 1321, 225, 226}, {28, 1323, 1339, 1340},
    {27, 1322, 1341, 1342}, {26, 1023, 142, 141}, {24, 1025, 143, 140}, {2, 1027, 1347, 1348},
    {1, 1026, 1345, 1346},  {0, 1028, 1343, 1344}};

// The done marks of steps 1 to 5.
constexpr int kMarks[] = {1310, 1308, 1307, 1306, 1309};
// The picture every done mark shows.
constexpr int kDoneBitmap = 220;

// Control ids of the status line and the two serial-number edits, looked up later through
// `Control<>`.
constexpr int kStatusLine = 10;
constexpr int kPrefixEdit = 1334;
constexpr int kNumberEdit = 1333;

// Reloads the pixmap only when the bitmap id differs from the one stored in the label's "bitmap"
// property. With polling every 100 ms, an unchanged indicator costs nothing.
void SetPicture(QLabel* label, int bitmap) {
    if (label->property("bitmap").toInt() != bitmap) {
        label->setProperty("bitmap", bitmap);
        label->setPixmap(CheckPicture(bitmap));
    }
}

// The object name carries the control id, so `Control<QLabel>(id)` can find the label later.
QLabel* Picture(QWidget* parent, int id, int bitmap) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::number(id));
    SetPicture(label, bitmap);
    return label;
}

// The windows a step opens use the small dialog font, whatever this window's is.
constexpr const char* kStepFont = "MS Sans Serif/8";

} // namespace

CFactoryQAMode::CFactoryQAMode(CScannerCorvane& scanner, QWidget* parent)
    : CDialogBase(parent, factory::kCaptionFactoryMode, "MS Sans Serif/24"), scanner_(scanner),
      flow_(std::make_unique<factory::CFactoryFlow>(scanner, static_cast<FactoryHost&>(*this))) {
    auto* layout = new QVBoxLayout(this);
    auto* status = MakeEdit(kStatusLine);
    status->setReadOnly(true);
    layout->addWidget(status);

    auto* steps = new QGridLayout;
    int row = 0;
    // `mark` 0 adds no done picture to the row; every button added here has its default-button
    // role turned off, so Return in the number field does not press one.
    const auto stepRow = [&](int id, const char* text, int mark) {
        auto* button = MakeButton(id, text);
        button->setAutoDefault(false);
        steps->addWidget(button, row, 0);
        if (mark != 0) {
            auto* done = Picture(this, mark, kDoneBitmap);
            done->hide();
            steps->addWidget(done, row, 1);
        }
        ++row;
        return button;
    };
    auto* sensor = stepRow(1172, "&1. Sensor Check", 0);
    // The sensor-check mark is added separately into row 0, then hidden like the others until
    // `StepDone(1)` shows it.
    steps->addWidget(Picture(this, kMarks[0], kDoneBitmap), 0, 1);
    Control<QLabel>(kMarks[0])->hide();

    auto* serialRow = new QHBoxLayout;
    auto* two = MakeButton(1169, "&2.");
    two->setAutoDefault(false);
    serialRow->addWidget(two);
    auto* prefix = MakeEdit(kPrefixEdit);
    // Matches the 63-character limit of `SerialPrefix`; the field is only about five wide
    // characters wide.
    prefix->setMaxLength(static_cast<int>(factory::kMaxPrefixLength));
    prefix->setMaximumWidth(prefix->fontMetrics().horizontalAdvance("MMMMM"));
    serialRow->addWidget(prefix);
    auto* number = MakeEdit(kNumberEdit);
    // Stretch factor 1: the number field takes the row's spare width.
    serialRow->addWidget(number, 1);
    auto* set = MakeButton(1170, "&Set.");
    set->setAutoDefault(false);
    serialRow->addWidget(set);
    steps->addLayout(serialRow, row, 0);
    auto* serialMark = Picture(this, kMarks[1], kDoneBitmap);
    serialMark->hide();
    steps->addWidget(serialMark, row, 1);
    ++row;

    auto* scale = stepRow(1168, "&3. Scale Adjustment", kMarks[2]);
    auto* all = stepRow(1165, "&4. All Adjustment", kMarks[3]);
    auto* analog = stepRow(1171, "&5. Analog Check", kMarks[4]);
    auto* go = stepRow(1166, "&6. Go to Application!", 0);
    auto* select = stepRow(1167, "&7. Select App", 0);
    layout->addLayout(steps);

    auto* indicators = new QHBoxLayout;
    for (const auto& indicator : kIndicators) {
        indicators->addWidget(Picture(this, indicator.control, indicator.clearBitmap));
    }
    indicators->addStretch();
    layout->addLayout(indicators);

    auto* buttons = new QHBoxLayout;
    auto* repair = MakeButton(3, "&Repair...");
    repair->setAutoDefault(false);
    buttons->addWidget(repair);
    // Built directly rather than through `MakeButton`, so it has a name instead of a numeric
    // control id.
    auto* history = new QPushButton(Tr("&History..."), this);
    history->setObjectName("history");
    history->setAutoDefault(false);
    buttons->addWidget(history);
    connect(history, &QPushButton::clicked, this, &CFactoryQAMode::OnHistory);
    buttons->addStretch();
    auto* close = MakeButton(2, "&8. Close");
    close->setAutoDefault(false);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Buttons 1, 3, 4 and 5 run their single step and ignore the result; only setting the serial
    // number starts the chain.
    connect(sensor, &QPushButton::clicked, this, [this] { flow_->SensorCheck(); });
    connect(two, &QPushButton::clicked, this,
            [this] { Control<QLineEdit>(kNumberEdit)->setFocus(); });
    connect(set, &QPushButton::clicked, this, &CFactoryQAMode::OnSetSerial);
    // Return in the number field does the same as "Set."
    connect(number, &QLineEdit::returnPressed, this, &CFactoryQAMode::OnSetSerial);
    connect(scale, &QPushButton::clicked, this, [this] { flow_->ScaleAdjustment(); });
    connect(all, &QPushButton::clicked, this, [this] { flow_->AllAdjustment(); });
    connect(analog, &QPushButton::clicked, this, [this] { flow_->AnalogCheck(); });
    connect(go, &QPushButton::clicked, this, &CFactoryQAMode::OnGoToApplication);
    connect(select, &QPushButton::clicked, this, &CFactoryQAMode::OnSelectApplication);
    connect(close, &QPushButton::clicked, this, &CFactoryQAMode::OnClose);
    connect(repair, &QPushButton::clicked, this, &CFactoryQAMode::OnRepair);
}

CFactoryQAMode::~CFactoryQAMode() {
    // Stops and joins the poller before the flow and the window go, so no worker is left reading
    // or posting.
    flow_->StopPolling();
}

void CFactoryQAMode::OnInitDialog() {
    // Loads the prefix, serial number and status that the fields below show.
    flow_->Open();
    recorder_ = std::make_unique<results::Recorder>(results::DatabaseSetting(), "factory",
                                                    [this](const std::string& why) { ShowError(why); });
    record_ = std::make_unique<factory::CFactoryRecord>(scanner_, *recorder_);
    // Reads the unit's "before" registers before any step can change them.
    record_->Begin();
    Control<QLineEdit>(kPrefixEdit)->setText(Q(flow_->Prefix()));
    Control<QLineEdit>(kNumberEdit)->setText(Q(flow_->NumberField()));
    StatusChanged(flow_->StatusText());
    QPointer<CFactoryQAMode> self(this);
    // Without the thread the window works on, only its indicators stand still.
    flow_->StartPolling([self](uint32_t word) {
        // Returns the result of `invokeMethod`: false, for instance when `self` is already gone,
        // makes the poller post the word again.
        return QMetaObject::invokeMethod(
            self.data(),
            [self, word] {
                // Checked again when the queued call runs, since the window may have been
                // destroyed after it was posted.
                if (self) {
                    self->ShowSensors(word);
                }
            },
            Qt::QueuedConnection);
    });
}

void CFactoryQAMode::ShowSensors(uint32_t word) {
    // For example, a word with only bit 31 set shows the set picture for the first indicator and
    // the clear picture for the other nine.
    sensorWord_ = word;
    for (const auto& indicator : kIndicators) {
        SetPicture(Control<QLabel>(indicator.control),
                   (word >> indicator.bit) & 1 ? indicator.setBitmap : indicator.clearBitmap);
    }
}

// ---- steps ----

void CFactoryQAMode::OnSetSerial() {
    // The values are taken as typed; `ComposeSerialNumber` and `SetSerialNumber` trim them to 15
    // characters in all.
    const std::string prefix = S(Control<QLineEdit>(kPrefixEdit)->text());
    const std::string number = S(Control<QLineEdit>(kNumberEdit)->text());
    // The claim is checked before anything is written to the unit. Without a record, nothing is
    // refused.
    if (const std::string refused =
            record_ ? record_->ClaimSerial(factory::ComposeSerialNumber(prefix, number)) : "";
        !refused.empty()) {
        ShowError(refused);
        return;
    }
    // A failure has already been shown by the flow, and the chain does not start.
    if (flow_->SetSerialNumber(prefix, number)) {
        Post(&CFactoryQAMode::AfterSerial);
    }
}

void CFactoryQAMode::Post(void (CFactoryQAMode::*stage)()) {
    // Queued: the stage runs after the current handler returns, not nested inside it.
    QMetaObject::invokeMethod(this, stage, Qt::QueuedConnection);
}

void CFactoryQAMode::AfterSerial() {
    // A stage that returns false ends the chain, leaving the window open so the operator can
    // repeat steps by hand.
    if (flow_->ScaleStage()) {
        Post(&CFactoryQAMode::AfterScale);
    }
}

void CFactoryQAMode::AfterScale() {
    if (flow_->AllAdjustmentStage()) {
        Post(&CFactoryQAMode::AfterAll);
    }
}

void CFactoryQAMode::AfterAll() {
    if (flow_->AnalogCheck()) {
        Post(&CFactoryQAMode::AfterAnalog);
    }
}

void CFactoryQAMode::AfterAnalog() {
    OnGoToApplication();
}

void CFactoryQAMode::OnGoToApplication() {
    // Draws the window before `GoToApplication` blocks while it clears the unit and hands it over.
    repaint();
    const int result = flow_->GoToApplication();
    // 0 means clearing failed and the operator stays; any other result (4) closes the window with
    // it.
    if (result != 0) {
        EndDialog(result);
    }
}

void CFactoryQAMode::OnSelectApplication() {
    char filter[128];
    // Gives "exe File(*.exe)|*.exe|All Files(*.*)|*.*||".
    std::snprintf(filter, sizeof filter, "%s File(*.%s)|*.%s|All Files(*.*)|*.*||", "exe", "exe",
                  "exe");
    const auto chosen = prompt::OpenFile(this, "起動するアプリケーションを選んでください。", "",
                                         FileDialogFilter(filter));
    if (!chosen) {
        return;
    }
    std::string path = S(QFileInfo(Q(*chosen)).absoluteFilePath());
    // At most 259 characters are kept.
    if (path.size() > 259) {
        path.resize(259);
    }
    const std::filesystem::path file(path);
    // Stored without extension, as `IsCaptureApplication` expects: "C:/apps/Capture.exe" becomes
    // "C:/apps/Capture". A path without extension is kept as it is.
    flow_->SetApplicationPath(file.has_extension() ? (file.parent_path() / file.stem()).string()
                                                   : path);
    // Choosing an application hands the unit over at once.
    OnGoToApplication();
}

void CFactoryQAMode::OnClose() {
    // If clearing the unit fails, `Close` returns false and the window stays open.
    if (flow_->Close()) {
        EndDialog(kResultClosed);
    }
}

void CFactoryQAMode::reject() {
    // Escape and the close box are "&8. Close": the unit is cleared before the window goes.
    OnClose();
}

void CFactoryQAMode::done(int result) {
    // Stops the poller before the dialog ends, so no sensor word is posted to a closing window.
    flow_->StopPolling();
    // Stores a run only once some step was marked done, and only once: `recorded_` is cleared so a
    // second `done` stores nothing. A hand-over adds step 6 before the run is finished as passed;
    // any other result finishes it as not passed.
    if (record_ && recorded_) {
        if (result == kResultHandedOver) {
            record_->StepEnded(6, true);
        }
        record_->Finish(result == kResultHandedOver);
        recorded_ = false;
    }
    CDialogBase::done(result);
}

namespace {
// A function-local static holds the repair window opener; `SetRepairWindow` replaces it.
std::function<void(QWidget*)>& RepairWindow() {
    static std::function<void(QWidget*)> open;
    return open;
}
} // namespace

void SetRepairWindow(std::function<void(QWidget* parent)> open) {
    RepairWindow() = std::move(open);
}

void CFactoryQAMode::OnRepair() {
    // Holds the line lock while the repair window is open, which pauses sensor polling. With no
    // opener installed, the button does nothing.
    std::lock_guard step(flow_->Lock());
    if (RepairWindow()) {
        RepairWindow()(this);
    }
}

void CFactoryQAMode::OnHistory() {
    // Shows the history of the serial number the flow holds now.
    CHistoryDlg history(this, flow_->Serial());
    history.exec();
}

// ---- what the steps open ----

std::optional<bool> CFactoryQAMode::SensorCheck() {
    // Never returns none: the window only reports pass or fail.
    CSensorCheck check(scanner_, this);
    ApplyLocDialogFont(&check, kStepFont);
    check.exec();
    // The check window closes only through its "Close" button, passed or not: what counts is
    // whether the check itself passed.
    return check.Result() == 1;
}

bool CFactoryQAMode::StartSignal(const std::string& text, int waitMs,
                                 std::function<bool()> condition) {
    // True only when the dialog ended with `kHeld`; any other way of closing counts as no start
    // signal.
    CStartSignalDialog signal(this);
    signal.SetRequiredTime(waitMs);
    signal.SetMessage(text);
    signal.SetCondition(std::move(condition));
    return signal.exec() == CStartSignalDialog::kHeld;
}

int CFactoryQAMode::Adjustment(const factory::AdjustmentJob& job) {
    // Its `exec` result is the host's 1 (done) or 2 (failed).
    CAdjustmentDlg adjustment(scanner_, this);
    ApplyLocDialogFont(&adjustment, kStepFont);
    adjustment.SetRequest(job);
    // The job is captured by value, so the procedure does not depend on the caller's `job`
    // reference. It runs whatever `InstalledProcedures` holds at that moment.
    adjustment.SetProcedure([this, job](CCalibration& calibration) {
        factory::InstalledProcedures().adjustment(calibration, scanner_, job);
    });
    return adjustment.exec();
}

int CFactoryQAMode::RunInWait(const std::string& text, bool blink, std::function<int()> job) {
    CWaitDialog wait(this);
    ApplyLocDialogFont(&wait, kStepFont);
    wait.SetWaitText(text, blink);
    // Returns the job's result, or −1 when it threw.
    return wait.RunWithWait(std::move(job));
}

bool CFactoryQAMode::WaitForRestart(const std::string& text) {
    CWaitDeviceArrival arrival(scanner_, this);
    arrival.SetText(text);
    // Only result 1 means the unit came back.
    return arrival.exec() == 1;
}

void CFactoryQAMode::ShowError(const std::string& text) {
    // A check running in the wait window reports from its worker: the box opens on this
    // window's thread, and the worker waits for the operator.
    if (QThread::currentThread() != thread()) {
        // Blocking queued only from another thread: from the window's own thread, that connection
        // would wait on itself forever, hence the thread check above.
        QMetaObject::invokeMethod(
            this, [this, text] { prompt::Message(this, text, "", prompt::Buttons::Ok, true); },
            Qt::BlockingQueuedConnection);
        return;
    }
    prompt::Message(this, text, "", prompt::Buttons::Ok, true);
}

bool CFactoryQAMode::Ask(const std::string& text) {
    // Any answer but Yes, including closing the box, counts as no.
    return prompt::Message(this, text, "", prompt::Buttons::YesNo, true) == prompt::kYes;
}

void CFactoryQAMode::StepDone(int step) {
    // `step` is 1 to 5 here, indexing the five done marks.
    Control<QLabel>(kMarks[step - 1])->show();
    if (record_) {
        record_->StepEnded(step, true);
        // Marks that a run is worth storing when the window closes.
        recorded_ = true;
    }
}

void CFactoryQAMode::StatusChanged(const std::string& line) {
    auto* status = Control<QLineEdit>(kStatusLine);
    status->setText(Q(line));
    // Shows the start of the line rather than its end.
    status->setCursorPosition(0);
    // The whole line stays readable: the tab counts as a wide gap.
    QString shown = Q(line);
    shown.replace('\t', "        ");
    // Widens the field to the whole line, with each tab counted as eight blanks, plus 16 pixels.
    status->setMinimumWidth(status->fontMetrics().horizontalAdvance(shown) + 16);
}

int RunFactoryModeWindow(CScannerCorvane& scanner) {
    CFactoryQAMode window(scanner);
    // Modal: returns when the window ends, with its result, for example the hand-over result or
    // the Close result.
    return window.exec();
}
