/*
 * Builds the check wizard: one page per check, each wrapping a CCheckPageCore whose check runs on
 * a worker, plus a final verdict page, all sharing the wizard's result set. Entering a page runs
 * Activate, which waits for any earlier check, bumps the page's generation, clears the page's own
 * result and starts the check. The worker's notices come back as queued calls that show status,
 * redraw the five verdict indicators and, when the check ends, move the wizard on. Skip, Retry and
 * Retry All stop or rerun checks through the same core, and the pages with live pictures poll
 * their cores' atomics on 100 ms timers.
 */
#include "diagnostics/ui/CheckWizard.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "config/LocText.h"
#include "diagnostics/CmosCheck.h"
#include "diagnostics/WizardChecks.h"
#include "diagnostics/ui/CheckPictures.h"
#include "scsi/CmdError.h"
#include "scsi/MsgBuffer.h"
#include "scanner/Scanner.h"
#include "ui/DialogBase.h"
#include "ui/Prompt.h"

namespace {

constexpr int kStatusLine = 1298;
constexpr int kSummary = 1020;
constexpr int kSkip = 1165;
constexpr int kRetryAll = 1166;
constexpr int kRetry = 1167;
constexpr int kUssLabel = 1357;
constexpr int kFinalText = 1305;
constexpr int kRefreshMs = 100;

struct Indicator {
    const char* name;
    int id;
};
// The five checks shown as indicators on every page: the name under which the result set keys each
// verdict, and the control id of its picture.
constexpr Indicator kIndicators[] = {{kSensorCheckName, 1412},
                                     {kUssCheckName, 1411},
                                     {kMotorCheckName, 1414},
                                     {kCmosCheckName, 1413},
                                     {kFirmwareCheckName, 1410}};

QLabel* Picture(QWidget* parent, int id, int bitmap) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::number(id));
    label->setPixmap(CheckPicture(bitmap));
    return label;
}

void SetPicture(QLabel* label, int bitmap) {
    // Only a change is drawn again.
    if (label->property("bitmap").toInt() != bitmap) {
        label->setProperty("bitmap", bitmap);
        label->setPixmap(CheckPicture(bitmap));
    }
}

} // namespace

// ---- CTextStatic ----

CTextStatic::CTextStatic(QWidget* parent) : QLabel(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    QFont big("MS UI Gothic", 36);
    big.setBold(true);
    setFont(big);
    // Room for two lines of the large font plus 8 pixels.
    setMinimumHeight(QFontMetrics(big).height() * 2 + 8);
}

void CTextStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    // The text is drawn centred both ways in the palette's text colour.
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- the page base ----

CCheckTemplatePropertyPage::CCheckTemplatePropertyPage(int templateId,
                                                       std::unique_ptr<CCheckPageCore> core,
                                                       bool withRetry)
    : templateId_(templateId), core_(std::move(core)) {
    setObjectName(QString::number(templateId));
    setTitle(Tr(core_->GetName()));
    auto* layout = new QVBoxLayout(this);
    status_ = new QPlainTextEdit(this);
    status_->setObjectName(QString::number(kStatusLine));
    status_->setReadOnly(true);
    status_->setMaximumHeight(90);
    layout->addWidget(status_);

    auto* row = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* indicators = new QGridLayout;
    int line = 0;
    for (const auto& indicator : kIndicators) {
        // Every indicator starts at 218 until OnVerdicts finds an OK for it in the result set.
        indicators->addWidget(Picture(this, indicator.id, 218), line, 0);
        auto* label = new QLabel(Tr(indicator.name), this);
        // The ultrasonic label gets its own object name so that SetUssFlag can grey it together
        // with its picture.
        if (indicator.id == 1411) {
            label->setObjectName(QString::number(kUssLabel));
        }
        indicators->addWidget(label, line, 1);
        ++line;
    }
    left->addLayout(indicators);
    summary_ = new QLabel(this);
    summary_->setObjectName(QString::number(kSummary));
    summary_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    summary_->setMinimumWidth(280);
    summary_->setWordWrap(true);
    left->addWidget(summary_, 1);
    row->addLayout(left);
    body_ = new QVBoxLayout;
    row->addLayout(body_, 1);
    layout->addLayout(row, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    const auto button = [&](int id, const char* text) {
        auto* b = new QPushButton(Tr(text), this);
        b->setObjectName(QString::number(id));
        // These buttons are not auto-default, so giving one of them focus does not make Enter
        // press it.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    connect(button(kSkip, "Ski&p"), &QPushButton::clicked, this, [this] { Skip(); });
    connect(button(kRetryAll, "Retry All"), &QPushButton::clicked, this, [this] { RetryAll(); });
    // Only pages built with withRetry get a single-check Retry button; Retry All is on every page.
    if (withRetry) {
        connect(button(kRetry, "Retry"), &QPushButton::clicked, this, [this] { Retry(); });
    }
    layout->addLayout(buttons);

    // The worker's news reach the page on its own thread; a post to a page that has gone is
    // dropped by Qt.
    CheckNotify notify;
    notify.ended = [this](int) {
        // The generation is read when the worker reports the end. If Activate has run again before
        // the queued call arrives, the generations differ and OnCheckEnded drops the notice.
        const int generation = generation_.load();
        QMetaObject::invokeMethod(
            this, [this, generation] { OnCheckEnded(generation); }, Qt::QueuedConnection);
    };
    notify.status = [this] {
        QMetaObject::invokeMethod(
            this, [this] { OnStatus(); }, Qt::QueuedConnection);
    };
    notify.verdicts = [this] {
        QMetaObject::invokeMethod(
            this, [this] { OnVerdicts(); }, Qt::QueuedConnection);
    };
    notify.message = [this](const std::string& text) {
        QMetaObject::invokeMethod(
            this, [this, text] { prompt::Message(this, text); }, Qt::QueuedConnection);
    };
    core_->SetNotify(std::move(notify));
}

CCheckTemplatePropertyPage::~CCheckTemplatePropertyPage() {
    // The check may still use the page's notices, so it must end before the page goes.
    core_->WaitForCheck();
}

void CCheckTemplatePropertyPage::SetUssFlag(bool uss) {
    core_->SetUssFlag(uss);
    // The ultrasonic indicator picture and its label are enabled or greyed together.
    for (const int id : {1411, kUssLabel}) {
        if (auto* w = findChild<QWidget*>(QString::number(id))) {
            w->setEnabled(uss);
        }
    }
}

bool CCheckTemplatePropertyPage::IsLastPage() const {
    // True only for the page that is current and has no page after it.
    return wizard() && wizard()->nextId() == -1 && wizard()->currentPage() == this;
}

void CCheckTemplatePropertyPage::initializePage() {
    Activate();
}

void CCheckTemplatePropertyPage::cleanupPage() {
    core_->WaitForCheck();
}

void CCheckTemplatePropertyPage::Activate() {
    // Waits for a check that is still running before its result is cleared, so an old check cannot
    // write after the clear.
    core_->WaitForCheck();
    // A new generation makes stale any end notice still queued from the previous run.
    ++generation_;
    OnVerdicts();
    core_->ClearOwnResult();
    // A failed start is reported, and the page then stays until the user acts.
    if (!core_->StartCheck()) {
        prompt::Message(this, LocTranslate("Software error"));
    }
}

void CCheckTemplatePropertyPage::ShowStatus(const std::string& text) {
    status_->setPlainText(Q(text));
}

void CCheckTemplatePropertyPage::OnCheckEnded(int generation) {
    if (generation != generation_.load()) {
        return; // the notice of a check that a retry has replaced
    }
    // The check has signalled its end; this waits for its worker before the page moves on.
    core_->WaitForCheck();
    // The page moves on only when the core asks for it, the page is still current and another page
    // follows, so the last page always stays.
    if (core_->AutoAdvance() && wizard() && wizard()->currentPage() == this &&
        wizard()->nextId() != -1) {
        wizard()->next();
    }
}

void CCheckTemplatePropertyPage::OnStatus() {
    for (const auto& text : core_->TakeStatus()) {
        // Each text replaces the one before it, so only the final text of a batch stays visible.
        ShowStatus(text);
    }
}

void CCheckTemplatePropertyPage::OnVerdicts() {
    QStringList lines;
    for (const auto& line : core_->Results().Lines()) {
        lines << Q(line);
    }
    summary_->setText(lines.join("\n"));
    for (const auto& indicator : kIndicators) {
        if (auto* label = findChild<QLabel*>(QString::number(indicator.id))) {
            const auto value = core_->Results().ValueOf(std::string(indicator.name) + ".result");
            // A missing entry, or any value other than OK, shows the not-OK picture.
            SetPicture(label, value == "OK" ? 217 : 218);
        }
    }
}

void CCheckTemplatePropertyPage::Skip() {
    // The flag is set only for this call: the running check sees it while WaitForCheck waits, and
    // it is cleared before any later Activate.
    core_->SetSkip(true);
    if (core_->IsChecking()) {
        // The check sees the stop, records NG and the page then moves on.
        core_->WaitForCheck();
    } else if (wizard() && wizard()->nextId() != -1) {
        // When no check is running, the page is left at once unless it is the last one.
        wizard()->next();
    }
    core_->SetSkip(false);
}

void CCheckTemplatePropertyPage::RetryAll() {
    core_->WaitForCheck();
    core_->ClearAllResults();
    if (wizard()) {
        // restart returns to the first page, whose initializePage starts that page's check afresh.
        wizard()->restart();
    }
}

void CCheckTemplatePropertyPage::Retry() {
    Activate();
}

// ---- sensors and keys ----

namespace {

// A sensor bit with its bitmap while set and its bitmap while clear.
struct SensorPicture {
    int bit;
    int setBitmap;
    int clearBitmap;
};
// Bits 31 to 24 and 2 to 0, as the sensor check shows them.
constexpr SensorPicture kWizardSensors[] = {{31, 158, 157},   {30, 137, 138},   {29, 225, 226},
                                            {28, 1339, 1340}, {27, 1341, 1342}, {26, 142, 141},
                                            {25, 144, 139},   {24, 143, 140},   {2, 1347, 1348},
                                            {1, 1345, 1346},  {0, 1343, 1344}};

} // namespace

CSensorCheckPage::CSensorCheckPage(CResultSet& results, CScanner& scanner)
    : CCheckTemplatePropertyPage(217, std::make_unique<CSensorCheckCore>(results, scanner)),
      core_(static_cast<CSensorCheckCore&>(Core())), timer_(new QTimer(this)) {
    auto* grid = new QGridLayout;
    int column = 0;
    for (const auto& sensor : kWizardSensors) {
        // The numeric id that Picture gives is replaced at once by a name built from the bit,
        // which Refresh looks up.
        auto* now = Picture(this, 5000 + sensor.bit, sensor.clearBitmap);
        now->setObjectName(QString("bit%1").arg(sensor.bit));
        auto* mark = Picture(this, 0, 218);
        mark->setObjectName(QString("confirmed%1").arg(sensor.bit));
        grid->addWidget(now, 0, column);
        grid->addWidget(mark, 1, column, Qt::AlignCenter);
        ++column;
    }
    Body()->addLayout(grid);
    Body()->addStretch();
    connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
    // The timer runs from construction, even while the page is not shown, and reads only the
    // core's atomics.
    timer_->start(kRefreshMs);
}

void CSensorCheckPage::Refresh() {
    const uint32_t status = core_.LastStatus();
    const uint32_t confirmed = core_.Confirmed();
    for (const auto& sensor : kWizardSensors) {
        // Bit 31 gives the mask 0x80000000. It is shown as 158 while set and 157 while clear, and
        // its mark shows 217 once the bit is confirmed.
        const uint32_t mask = 1u << sensor.bit;
        SetPicture(findChild<QLabel*>(QString("bit%1").arg(sensor.bit)),
                   (status & mask) ? sensor.setBitmap : sensor.clearBitmap);
        SetPicture(findChild<QLabel*>(QString("confirmed%1").arg(sensor.bit)),
                   (confirmed & mask) ? 217 : 218);
    }
}

// ---- ultrasonic sensor ----

CUssCheckPage::CUssCheckPage(CResultSet& results, CScanner& scanner)
    : CCheckTemplatePropertyPage(1187, std::make_unique<CUssCheckCore>(results, scanner)),
      core_(static_cast<CUssCheckCore&>(Core())), sonic_(new QProgressBar(this)),
      noise_(new QProgressBar(this)), timer_(new QTimer(this)) {
    auto* grid = new QGridLayout;
    int row = 0;
    for (auto [bar, text, name] :
         {std::tuple{sonic_, "Sonic :", "sonic"}, std::tuple{noise_, "Noise :", "noise"}}) {
        bar->setRange(0, 255);
        bar->setValue(0);
        // %v prints the raw value, from 0 to 255, instead of a percentage.
        bar->setFormat("%v");
        bar->setObjectName(name);
        grid->addWidget(new QLabel(Tr(text), this), row, 0);
        grid->addWidget(bar, row, 1);
        ++row;
    }
    Body()->addLayout(grid);
    Body()->addStretch();
    connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
    timer_->start(kRefreshMs);
}

void CUssCheckPage::Refresh() {
    // Both values come from the core's atomics, which its check's worker writes.
    sonic_->setValue(core_.Sonic());
    noise_->setValue(core_.Noise());
}

// ---- feed motor ----

CMotorCheckPage::CMotorCheckPage(CResultSet& results, CScanner& scanner)
    : CCheckTemplatePropertyPage(1188, std::make_unique<CMotorCheckCore>(results, scanner), true),
      core_(static_cast<CMotorCheckCore&>(Core())), raw_(Picture(this, 0, 140)),
      seen_(Picture(this, 0, 218)), timer_(new QTimer(this)) {
    // raw_ starts as the grey feed picture and seen_ as not confirmed; Refresh switches them as
    // the core's flags change.
    raw_->setObjectName("feedRaw");
    seen_->setObjectName("feedSeen");
    auto* row = new QHBoxLayout;
    row->addWidget(raw_);
    row->addWidget(seen_);
    row->addStretch();
    Body()->addLayout(row);
    Body()->addStretch();
    connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
    timer_->start(kRefreshMs);
}

void CMotorCheckPage::Activate() {
    // The motor runs while the page checks: no skipping out of it.
    if (auto* skip = findChild<QPushButton*>(QString::number(kSkip))) {
        skip->setEnabled(false);
    }
    CCheckTemplatePropertyPage::Activate();
}

void CMotorCheckPage::Refresh() {
    // The feed sensor is drawn in colour while it reads on and in grey while it reads off.
    SetPicture(raw_, core_.FeedRaw() ? 143 : 140);
    SetPicture(seen_, core_.FeedSeen() ? 217 : 218);
}

// ---- image sensors ----

CCmosCheckPage::CCmosCheckPage(CResultSet& results, CScanner& scanner)
    : CCheckTemplatePropertyPage(1189, std::make_unique<CCmosCheckCore>(results, scanner), true) {
    Body()->addStretch();
}

// ---- firmware versions ----

CFirmwareCheckPage::CFirmwareCheckPage(CResultSet& results, CScanner& scanner)
    : CCheckTemplatePropertyPage(1190, std::make_unique<CFirmwareCheckCore>(results, scanner)),
      core_(static_cast<CFirmwareCheckCore&>(Core())) {
    Body()->addStretch();
}

void CFirmwareCheckPage::Activate() {
    // The page's own check is empty; the versions are compared here, on the window's thread,
    // before the end of that check can move the page on.
    CCheckTemplatePropertyPage::Activate();
    core_.CheckVersions();
}

// ---- the final page ----

CFinalCheckPage::CFinalCheckPage(CResultSet& results, CScanner& scanner)
    : CCheckTemplatePropertyPage(1191, std::make_unique<CCheckPageCore>("", results, scanner)),
      text_(new CTextStatic(this)) {
    text_->setObjectName(QString::number(kFinalText));
    Body()->addWidget(text_, 1);
}

void CFinalCheckPage::Activate() {
    CCheckTemplatePropertyPage::Activate();
    const bool passed = Core().AllPassed();
    text_->setText(Q(FinalVerdictText(Core().Scanner(), passed)));
    if (passed) {
        // The model text is added as status only on a pass.
        Core().AddStatus(Core().Scanner().ModelText());
    }
}

// ---- the wizard ----

CCheckWizard::CCheckWizard(CScanner& scanner, bool withUss, const std::string& title,
                           QWidget* parent)
    : QWizard(parent) {
    setObjectName("CheckWizard");
    setWindowTitle(Q(title));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    // Only Finish and Cancel are laid out, so pages move on through next() called from code, when
    // a check ends or on Skip.
    setButtonLayout({QWizard::Stretch, QWizard::FinishButton, QWizard::CancelButton});
    std::vector<CCheckTemplatePropertyPage*> pages;
    pages.push_back(new CSensorCheckPage(results_, scanner));
    if (withUss) {
        // The ultrasonic page is added only with withUss; the other pages are always added, in
        // this order.
        pages.push_back(new CUssCheckPage(results_, scanner));
    }
    pages.push_back(new CMotorCheckPage(results_, scanner));
    pages.push_back(new CCmosCheckPage(results_, scanner));
    pages.push_back(new CFirmwareCheckPage(results_, scanner));
    pages.push_back(new CFinalCheckPage(results_, scanner));
    for (auto* page : pages) {
        // Every page gets the flag, so without the ultrasonic check its indicator and label are
        // greyed on each page.
        page->SetUssFlag(withUss);
        addPage(page);
    }
    resize(760, 460);
}

CCheckWizard::~CCheckWizard() {
    // The pages go with the window's children, after the result set: their checks stop first.
    for (const int id : pageIds()) {
        // dynamic_cast skips any page that is not built on the template page.
        if (auto* p = dynamic_cast<CCheckTemplatePropertyPage*>(page(id))) {
            p->Core().WaitForCheck();
        }
    }
}

int CCheckWizard::Run() {
    // Accepted maps to kOk, and any other end maps to kCancel.
    return exec() == QDialog::Accepted ? CDialogBase::kOk : CDialogBase::kCancel;
}

int RunBoardCheck(QWidget* parent, CScannerCorvane& scanner) {
    bool withUss = false;
    try {
        CMsgBuffer page(48);
        scanner.ReadVendorPage(page, 48);
        // withUss becomes true only when the read succeeds and the model text holds the model name
        // searched for. On an error a message is shown and the wizard runs without the ultrasonic
        // page.
        withUss = scanner.ModelText().find("M500") != std::string::npos;
    } catch (const CCmdError& e) {
        prompt::Message(parent, e.GetText(), "", prompt::Buttons::Ok, true);
    }
    int result = CDialogBase::kCancel;
    {
        // The wizard lives only in this block, so its destructor has waited for every check before
        // DrainEvents runs.
        CCheckWizard wizard(scanner, withUss, LocTranslate("Board Check"), parent);
        result = wizard.Run();
    }
    scanner.DrainEvents();
    return result;
}

int RunCheckerWizardWindow(CScannerCorvane& scanner) {
    // Built without the ultrasonic page and with no parent, and titled from the firmware part
    // name.
    CCheckWizard wizard(scanner, false, scanner.FirmwarePartName("") + " checker");
    return wizard.Run();
}
