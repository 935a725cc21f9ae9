/*
 * Builds the scanner maintenance page as a Qt widget and connects its controls to the
 * CMaintenancePage held in page_, which does all device reading, writing and change tracking.
 * Texts and an optional font come from the PageLanguage row passed in. The widget is built in the
 * constructor but opens the device only on its first show. The user's edits call into page_ and
 * emit changed(), the sheet's apply() and reset() slots forward to page_, and the destructor
 * closes the device. Message boxes go through a process-wide handler when one is set, otherwise
 * through QMessageBox.
 */
#include "controlpanel/ui/MaintenancePageWidget.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "controlpanel/PageLog.h"

namespace {

// A function-local static, so one handler set through SetPageBoxHandler serves every page in the
// process; it starts empty, which makes Box show real message boxes.
PageBoxHandler& BoxHandler() {
    static PageBoxHandler handler;
    return handler;
}

// The views are not null-terminated, so the length is passed explicitly.
QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

void SetPageBoxHandler(PageBoxHandler handler) {
    BoxHandler() = std::move(handler);
}

CMaintenancePageWidget::CMaintenancePageWidget(const platform::StiDeviceInformation* deviceInfo,
                                               const PageLanguage& language,
                                               std::string decimalSeparator, QWidget* parent)
    : QWidget(parent), language_(language), page_(std::move(decimalSeparator)) {
    // A null deviceInfo leaves deviceInfo_ empty, and Initialize then passes nullptr to
    // OpenDevice.
    if (deviceInfo) {
        deviceInfo_ = *deviceInfo;
    }
    setObjectName("109");
    Build();
}

// Runs whether or not the page was ever shown and opened its device.
CMaintenancePageWidget::~CMaintenancePageWidget() {
    page_.Device().CloseDevice();
}

QString CMaintenancePageWidget::Text(PageText text) const {
    return FromUtf8(language_.Text(text));
}

void CMaintenancePageWidget::Build() {
    setWindowTitle(Text(PageText::Caption));
    // Only the Vietnamese, Thai and CJK rows name a family; the rest keep the inherited dialog
    // font.
    if (!language_.fontFamily.empty()) {
        QFont pageFont = font();
        pageFont.setFamily(FromUtf8(language_.fontFamily));
        setFont(pageFont);
    }

    auto* counters = new QGridLayout;
    counters->addWidget(new QLabel(Text(PageText::TotalLabel), this), 0, 0);
    // Both counters read "Unknown" until ShowCounters gets values, and they keep it when the read
    // fails.
    total_ = new QLabel(Text(PageText::Unknown), this);
    total_->setObjectName("1004");
    counters->addWidget(total_, 0, 1);
    counters->addWidget(new QLabel(Text(PageText::RollersLabel), this), 1, 0);
    rollers_ = new QLabel(Text(PageText::Unknown), this);
    rollers_->setObjectName("1005");
    counters->addWidget(rollers_, 1, 1);
    resetButton_ = new QPushButton(Text(PageText::ResetButton), this);
    resetButton_->setObjectName("1000");
    counters->addWidget(resetButton_, 1, 2);
    counters->setColumnStretch(1, 1);

    auto* ratioRow = new QHBoxLayout;
    ratioLabel_ = new QLabel(Text(PageText::RatioLabel), this);
    ratioLabel_->setObjectName("1019");
    ratio_ = new QLineEdit(this);
    ratio_->setObjectName("1015");
    ratio_->setMaximumWidth(ratio_->fontMetrics().horizontalAdvance("-0.00") * 2);
    ratioLabel_->setBuddy(ratio_);
    upDown_ = new QWidget(this);
    upDown_->setObjectName("1017");
    auto* arrows = new QVBoxLayout(upDown_);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    // Up steps with -1 and down with +1; auto-repeat keeps clicking while an arrow is held.
    for (const auto& [name, arrow, delta] :
         {std::tuple{"up", Qt::UpArrow, -1}, std::tuple{"down", Qt::DownArrow, 1}}) {
        auto* button = new QToolButton(upDown_);
        button->setObjectName(name);
        button->setArrowType(arrow);
        button->setAutoRepeat(true);
        button->setFixedSize(18, 12);
        arrows->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, delta = delta] { OnStep(delta); });
    }
    ratioRow->addWidget(ratioLabel_);
    ratioRow->addWidget(ratio_);
    ratioRow->addWidget(upDown_);
    ratioRow->addWidget(new QLabel(Text(PageText::Percent), this));
    ratioRow->addStretch(1);

    powerOff_ = new QCheckBox(Text(PageText::PowerOff), this);
    powerOff_->setObjectName("1018");

    lengthLabel_ = new QLabel(Text(PageText::LengthLabel), this);
    lengthLabel_->setObjectName("1011");
    standard_ = new QRadioButton(Text(PageText::Standard), this);
    standard_->setObjectName("1001");
    long1000_ = new QRadioButton(Text(PageText::Long1000), this);
    long1000_->setObjectName("1003");
    long3000_ = new QRadioButton(Text(PageText::Long3000), this);
    long3000_->setObjectName("1008");
    lengthLabel_->setBuddy(standard_);
    // Parented to the page so it is deleted with it; a QButtonGroup is exclusive by default, so at
    // most one radio stays checked.
    auto* group = new QButtonGroup(this);
    for (QRadioButton* radio : {standard_, long1000_, long3000_}) {
        group->addButton(radio);
    }

    auto* notesRow = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName("icon5");
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    notes_ = new QTextEdit(this);
    notes_->setObjectName("1007");
    notes_->setReadOnly(true);
    notes_->setAcceptRichText(false);
    QStringList notes;
    // The four notes are consecutive PageText values from Note200, shown one per line.
    for (size_t i = 0; i < kNoteCount; ++i) {
        notes << Text(static_cast<PageText>(kFirstNote + i));
    }
    notes_->setPlainText(notes.join("\n"));
    notes_->setMinimumHeight(notes_->fontMetrics().lineSpacing() * 7);
    notesRow->addWidget(icon);
    notesRow->addWidget(notes_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(counters);
    layout->addSpacing(8);
    layout->addLayout(ratioRow);
    layout->addSpacing(8);
    layout->addWidget(powerOff_);
    layout->addSpacing(8);
    layout->addWidget(lengthLabel_);
    for (QRadioButton* radio : {standard_, long1000_, long3000_}) {
        auto* indented = new QHBoxLayout;
        indented->addSpacing(16);
        indented->addWidget(radio);
        layout->addLayout(indented);
    }
    layout->addLayout(notesRow, 1);
    // About the width of the page on the system's control panel.
    setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 64);

    connect(resetButton_, &QPushButton::clicked, this, &CMaintenancePageWidget::OnReset);
    connect(standard_, &QRadioButton::clicked, this, [this] { OnLength(LengthChoice::Standard); });
    connect(long1000_, &QRadioButton::clicked, this, [this] { OnLength(LengthChoice::Long1000); });
    connect(long3000_, &QRadioButton::clicked, this, [this] { OnLength(LengthChoice::Long3000); });
    // Every click counts as a change, unlike the radios, which ask page_ first.
    connect(powerOff_, &QCheckBox::clicked, this, [this] {
        page_.PowerOffToggled();
        emit changed();
    });
    // textChanged also fires for setText from code, so the text set in Initialize and the text
    // rewritten by the normalising callback also come through OnRatioText.
    connect(ratio_, &QLineEdit::textChanged, this, &CMaintenancePageWidget::OnRatioText);
}

void CMaintenancePageWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!initialized_) {
        Initialize();
    }
}

void CMaintenancePageWidget::Initialize() {
    // initialized_ is set before the device is opened, so a failed open is not retried on later
    // shows.
    initialized_ = true;
    if (!page_.Device().OpenDevice(deviceInfo_ ? &*deviceInfo_ : nullptr)) {
        // Without a device, every editable control is disabled and the counters keep showing
        // "Unknown".
        DisableControls();
        return;
    }
    ShowCounters();
    const auto length = page_.ReadLengthAndPowerOff();
    if (length) {
        // A device that does not offer the 3,000 mm length gets that radio disabled and hidden.
        if (!length->longerLengthOffered) {
            long3000_->setEnabled(false);
            long3000_->hide();
        }
        QRadioButton* checked = length->choice == LengthChoice::Standard   ? standard_
                                : length->choice == LengthChoice::Long1000 ? long1000_
                                : length->choice == LengthChoice::Long3000 ? long3000_
                                                                           : nullptr;
        // An Unknown choice checks no radio and leaves the notes' enabled state as built.
        if (checked) {
            checked->setChecked(true);
            notes_->setEnabled(length->choice != LengthChoice::Standard);
        }
        powerOff_->setChecked(length->powerOff);
    }
    if (const auto ratio = page_.ReadRatio()) {
        ratio_->setText(QString::fromStdString(*ratio));
    }
    PageLog("OnInitDialog() end");
}

void CMaintenancePageWidget::DisableControls() {
    for (QWidget* control :
         std::initializer_list<QWidget*>{resetButton_, ratioLabel_, ratio_, upDown_, powerOff_,
                                         lengthLabel_, standard_, long1000_, long3000_, notes_}) {
        control->setEnabled(false);
    }
}

void CMaintenancePageWidget::ShowCounters() {
    if (const auto counters = page_.ReadCounters()) {
        total_->setText(QString::number(counters->total));
        rollers_->setText(QString::number(counters->rollers));
    }
}

bool CMaintenancePageWidget::Box(PageBox kind, PageText text) {
    // A set handler gets the kind and the translated text, and its answer becomes Box's result; no
    // dialog is shown.
    if (const auto& handler = BoxHandler()) {
        return handler(kind, Text(text));
    }
    // Questions use the warning icon and errors the critical one; the buttons are added below with
    // the row's own Yes, No and OK texts.
    QMessageBox box(kind == PageBox::Question ? QMessageBox::Warning : QMessageBox::Critical,
                    QString::fromUtf8(kPageDisplayName), Text(text), QMessageBox::NoButton, this);
    if (kind == PageBox::Question) {
        QPushButton* yes = box.addButton(Text(PageText::Yes), QMessageBox::YesRole);
        // No is the default button, and anything but a click on Yes counts as no.
        box.setDefaultButton(box.addButton(Text(PageText::No), QMessageBox::NoRole));
        box.exec();
        return box.clickedButton() == yes;
    }
    box.addButton(Text(PageText::Ok), QMessageBox::AcceptRole);
    box.exec();
    // Error boxes always answer true.
    return true;
}

void CMaintenancePageWidget::OnReset() {
    if (!Box(PageBox::Question, PageText::ResetQuestion)) {
        return;
    }
    if (!page_.ResetRollerCounter()) {
        Box(PageBox::Error, PageText::CannotReset);
    }
    // The counters are re-read after a failed reset too.
    ShowCounters();
}

void CMaintenancePageWidget::OnLength(LengthChoice choice) {
    // changed() is emitted only when page_ reports a new choice, but the notes follow every click.
    if (page_.SelectLength(choice)) {
        emit changed();
    }
    notes_->setEnabled(choice != LengthChoice::Standard);
}

void CMaintenancePageWidget::OnRatioText(const QString& text) {
    // The callback lets page_ rewrite the edit; that setText fires textChanged again and re-enters
    // this slot with the rewritten text.
    const bool changedNow =
        page_.RatioTextChanged(text.toStdString(), [this](const std::string& shown) {
            ratio_->setText(QString::fromStdString(shown));
        });
    if (changedNow) {
        emit changed();
    }
}

void CMaintenancePageWidget::OnStep(int delta) {
    const std::string shown = page_.RatioStep(ratio_->text().toStdString(), delta);
    {
        // The step already made this text the last valid one.
        const QSignalBlocker quiet(ratio_);
        ratio_->setText(QString::fromStdString(shown));
    }
    // Unlike typing, a step always counts as a change.
    emit changed();
}

LengthChoice CMaintenancePageWidget::CheckedLength() const {
    // Unknown when no radio is checked, as when the length could not be read.
    return standard_->isChecked()   ? LengthChoice::Standard
           : long1000_->isChecked() ? LengthChoice::Long1000
           : long3000_->isChecked() ? LengthChoice::Long3000
                                    : LengthChoice::Unknown;
}

bool CMaintenancePageWidget::apply() {
    const auto result =
        page_.Apply(CheckedLength(), powerOff_->isChecked(), ratio_->text().toStdString());
    // Only Invalid shows the error and returns false, which keeps the sheet open; any other result
    // is accepted.
    if (result == CMaintenancePage::ApplyResult::Invalid) {
        Box(PageBox::Error, PageText::CannotChange);
        return false;
    }
    return true;
}

void CMaintenancePageWidget::reset() {
    // Only page_ is told; the controls are not reset here.
    page_.ResetChanges();
}
