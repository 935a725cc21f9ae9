/*
 * Shows the scanner's A/D converter channels as rounded means, refreshed by a 100 ms timer on the
 * user-interface thread. The constructor lays out one label pair per channel and the controls.
 * OnInitDialog loads the average count from the profile, brings it into range through the averager
 * and starts the timer. Each Tick takes one reading, feeds the averager and rewrites the labels
 * that changed. CountEdited keeps the count edit and the averager in step, and the destructor
 * saves the count and turns off any monitor mode that DFD Adj left on.
 */
#include "diagnostics/ui/ADConDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "scanner/Scanner.h"
#include "ui/UpDown.h"

namespace {
constexpr int kFirstChannel = 1090;
constexpr int kCountEdit = 1037;
constexpr int kCountUpDown = 1039;
constexpr int kDfdAdjust = 1118;
constexpr int kCloseButton = 8;
constexpr int kTimer = 0;
constexpr const char* kCountEntry = "Chata Count";
} // namespace

CADConDlg::CADConDlg(CScanner& scanner, QWidget* parent)
    : CDialogBase(parent, "AD Converter Monitor"), scanner_(scanner), section_(EnglishCaption()) {
    auto* layout = new QVBoxLayout(this);
    auto* channels = new QGridLayout;
    for (int c = 0; c < static_cast<int>(kAdChannelCount); ++c) {
        const std::string label = "Channel" + std::to_string(c) + " :";
        auto* value = MakeLabel("", kFirstChannel + c);
        value->setFrameShape(QFrame::StyledPanel);
        value->setMinimumWidth(40);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Eight rows per group, and each group takes a label column and a value column, so channel
        // 11 lands in row 3, with its label in column 2 and its value in column 3.
        const int row = c % 8;
        const int column = (c / 8) * 2;
        channels->addWidget(MakeLabel(label), row, column);
        channels->addWidget(value, row, column + 1);
    }
    layout->addLayout(channels);

    auto* controls = new QHBoxLayout;
    auto* countLabel = MakeLabel("&Average :");
    auto* countEdit = MakeEdit(kCountEdit);
    countEdit->setMaximumWidth(50);
    countLabel->setBuddy(countEdit);
    auto* upDown = new CUpDown(kCountUpDown, countEdit, this);
    upDown->SetRange(kMinAverageCount, kMaxAverageCount);
    connect(countEdit, &QLineEdit::textChanged, this, &CADConDlg::CountEdited);
    auto* dfd = MakeButton(kDfdAdjust, "DFD Adj");
    dfd->setCheckable(true);
    connect(dfd, &QPushButton::clicked, this, &CADConDlg::ToggleMonitorMode);
    auto* close = MakeButton(kCloseButton, "&Close");
    connect(close, &QPushButton::clicked, this, [this] { EndDialog(kCancel); });
    controls->addWidget(countLabel);
    controls->addWidget(countEdit);
    controls->addWidget(upDown);
    controls->addStretch();
    controls->addWidget(dfd);
    controls->addWidget(close);
    layout->addLayout(controls);
}

CADConDlg::~CADConDlg() {
    SaveProfileLong(count_);
    if (monitorMode_) {
        // Errors are swallowed here because a destructor must not throw, and the dialog is going
        // away anyway.
        try {
            scanner_.SetAdMonitorMode(false);
        } catch (const CCmdError&) {
        }
    }
}

void CADConDlg::OnInitDialog() {
    LoadProfileLong(count_, section_, kCountEntry, kMinAverageCount);
    // A count outside 1 to 30 in the registry would average nothing or overflow the window's
    // range; it is brought into the range at once.
    averager_.SetCount(count_.value);
    count_.value = averager_.Count();
    // setText also emits textChanged, so CountEdited sees this in-range value and takes the
    // accepted branch.
    Control<QLineEdit>(kCountEdit)->setText(QString::number(averager_.Count()));
    // The timer starts only once the count is settled, so the first Tick already averages over the
    // count in use.
    SetTimer(kTimer, 100, [this] { Tick(); });
}

void CADConDlg::Tick() {
    CAdAverager::Reading reading;
    try {
        reading = ReadAdReading(scanner_);
    } catch (const CCmdError&) {
        return; // the shown values stay as they were
    }
    averager_.Add(reading);
    const auto means = averager_.Means();
    for (size_t c = 0; c < kAdChannelCount; ++c) {
        auto* value = Control<QLabel>(kFirstChannel + static_cast<int>(c));
        const QString text = Q(AdMeanText((*means)[c]));
        // Labels are rewritten only on a change, which spares a repaint of every channel every 100
        // ms.
        if (value->text() != text) {
            value->setText(text);
        }
    }
}

void CADConDlg::CountEdited(const QString& text) {
    auto* edit = Control<QLineEdit>(kCountEdit);
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (ok && value >= kMinAverageCount && value <= kMaxAverageCount) {
        averager_.SetCount(value);
        count_.value = value;
        return;
    }
    // An empty field is a number being typed; anything else the user typed goes back to the
    // count in use, which never leaves 1 to 30.
    if (edit->isModified() && !text.trimmed().isEmpty()) {
        // isModified is cleared by a programmatic setText, so only what the user typed is
        // reverted. Typing 45 while the count is 10 puts 10 back, and that setText comes back here
        // through the accepted branch.
        edit->setText(QString::number(averager_.Count()));
    }
}

void CADConDlg::ToggleMonitorMode() {
    const bool wanted = !monitorMode_;
    try {
        scanner_.SetAdMonitorMode(wanted);
        monitorMode_ = wanted;
    } catch (const CCmdError&) {
    }
    // The checkable button flips itself on each click, so it is reset from monitorMode_ to show
    // the mode the scanner is really in when the command failed.
    Control<QPushButton>(kDfdAdjust)->setChecked(monitorMode_);
}
