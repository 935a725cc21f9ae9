#include "diagnostics/ui/SensorCheckDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/Archive.h"
#include "diagnostics/ui/CheckPictures.h"

namespace {

// Adds to a sensor's picture the ids of its two mark labels and whether its picture starts
// visible.
struct MonitoredBit : SensorPicture {
    int phaseOneMark;
    int phaseTwoMark;
    bool shown; // shown when the window opens
};

constexpr MonitoredBit Monitored(int index, int phaseOneMark, int phaseTwoMark, bool shown) {
    return {kSensorPictures[index], phaseOneMark, phaseTwoMark, shown};
}

constexpr MonitoredBit kBits[] = {
    Monitored(0, 1363, 1361, true),  Monitored(1, 1325, 1318, true), Monitored(2, 1327, 1319, true),
    Monitored(3, 1330, 1310, true),  Monitored(4, 1328, 1309, true), Monitored(5, 1335, 1314, true),
    Monitored(6, 1332, 1317, false), Monitored(7, 1336, 1315, true), Monitored(8, 1334, 1313, true),
    Monitored(9, 1333, 1312, true),  Monitored(10, 1331, 1311, true)};

constexpr int kTimerId = 100;
constexpr int kTimerMs = 100;

// The object name carries the id, and Refresh later passes the same id to Control<QLabel>.
QLabel* Label(QWidget* parent, int id) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::number(id));
    return label;
}

// The last bitmap set is kept in a dynamic property, so the 100 ms refresh reloads a pixmap only
// when a sensor's state actually changes.
void SetPicture(QLabel* label, int bitmap) {
    if (label->property("bitmap").toInt() != bitmap) {
        label->setProperty("bitmap", bitmap);
        label->setPixmap(CheckPicture(bitmap));
    }
}

} // namespace

CSensorCheck::CSensorCheck(CScanner& scanner, QWidget* parent)
    : CDialogBase(parent, "Sensor Check", "MS Sans Serif/24"), scanner_(scanner) {
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int column = 0;
    for (const auto& bit : kBits) {
        auto* picture = Label(this, bit.picture);
        SetPicture(picture, bit.clearBitmap);
        // Each bit's column index equals its position in kBits, so the three labels of one sensor
        // stay stacked in one column.
        picture->setVisible(bit.shown);
        grid->addWidget(picture, 0, column, Qt::AlignCenter);
        auto* one = Label(this, bit.phaseOneMark);
        one->setPixmap(CheckPicture(221));
        one->hide();
        grid->addWidget(one, 1, column, Qt::AlignCenter);
        auto* two = Label(this, bit.phaseTwoMark);
        two->setPixmap(CheckPicture(220));
        two->hide();
        grid->addWidget(two, 2, column, Qt::AlignCenter);
        ++column;
    }
    // Both mark rows keep a fixed height while all their marks are hidden, so the grid does not
    // jump when the first mark appears.
    grid->setRowMinimumHeight(1, 18);
    grid->setRowMinimumHeight(2, 18);
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = MakeButton(2, "Close");
    connect(close, &QPushButton::clicked, this, [this] { EndDialog(kCancel); });
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

CSensorCheck::~CSensorCheck() {
    // Resetting in the body destroys the process while the dialog's base parts, which hold the
    // timer that calls Refresh, still exist.
    process_.reset();
}

void CSensorCheck::OnInitDialog() {
    // The section is the caption as the window shows it.
    const std::string section = S(windowTitle());
    CZyrArchiveLong time, count;
    // The defaults are 10 for the monitoring time and 3 for the reading count, and both are handed
    // unchanged to the process.
    const int ms = LoadProfileLong(time, section, "MonitoringTime", 10);
    const int readings = LoadProfileLong(count, section, "ChataCount", 3);
    process_ = std::make_unique<SensorCheckProcess>(scanner_, ms, readings);
    if (!process_->Start()) {
        return; // the window stays open without a worker; its pictures never change
    }
    // The timer starts only after a successful Start, so Refresh always has a running process to
    // read.
    SetTimer(kTimerId, kTimerMs, [this] { Refresh(); });
}

void CSensorCheck::Refresh() {
    const uint32_t status = process_->LastStatus();
    const uint32_t one = process_->PhaseOneMask();
    const uint32_t two = process_->PhaseTwoMask();
    for (const auto& bit : kBits) {
        // For example, a sensor at bit 3 tests mask 0x8 in all three words.
        const uint32_t mask = 1u << bit.bit;
        // A set status bit selects the picture's set bitmap and a clear one its clear bitmap; the
        // marks follow the phase masks independently.
        SetPicture(Control<QLabel>(bit.picture), (status & mask) ? bit.setBitmap : bit.clearBitmap);
        Control<QLabel>(bit.phaseOneMark)->setVisible((one & mask) != 0);
        Control<QLabel>(bit.phaseTwoMark)->setVisible((two & mask) != 0);
    }
}

// ---- start signal ----

CStartSignalDialog::CStartSignalDialog(QWidget* parent)
    : CDialogBase(parent, "Dialog", "MS UI Gothic/28") {
    auto* layout = new QVBoxLayout(this);
    message_ = MakeLabel("", 1358);
    layout->addWidget(message_);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QString::fromUtf8("待ち時間[sec] : "), this));
    remaining_ = MakeLabel("", 1359);
    row->addWidget(remaining_);
    row->addStretch();
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = MakeButton(2, "Cancel");
    connect(cancel, &QPushButton::clicked, this, [this] { EndDialog(kCancel); });
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

void CStartSignalDialog::SetRequiredTime(int ms) {
    // The remaining time is shown at once, before the first tick.
    countdown_.SetRequired(ms);
    remaining_->setText(Q(countdown_.RemainingText()));
}

void CStartSignalDialog::SetMessage(const std::string& text) {
    message_->setText(Q(text));
}

void CStartSignalDialog::OnInitDialog() {
    // A dialog opened without a condition ends immediately with kNoCondition and never starts its
    // timer.
    if (!condition_) {
        EndDialog(kNoCondition);
        return;
    }
    SetTimer(kTimerId, StartSignalCountdown::kTickMs, [this] { Tick(); });
}

void CStartSignalDialog::Tick() {
    // Tick returns true once the condition has held for the required time. The timer is killed
    // before the window ends, so no further tick runs against a closing dialog.
    if (countdown_.Tick(condition_())) {
        KillTimer(kTimerId);
        EndDialog(kHeld);
        return;
    }
    remaining_->setText(Q(countdown_.RemainingText()));
}
