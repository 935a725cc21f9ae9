/*
 * Runs RunTestScan on a worker thread while the GUI thread polls every 100 ms. The progress bar
 * counts queued bytes divided by an estimated line length. The worker reaches the window only
 * through AskFromWorker, which blocks it until the operator confirms, and through notes_ under
 * notesMutex_. When the worker is done, its error or notes decide whether the window closes by
 * itself or shows them and enables Close. The destructor joins the worker before the queue's
 * messages are deleted.
 */
#include "scanning/ui/ScanningDlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ToolContext.h"
#include "scanner/Scanner.h"
#include "ui/Prompt.h"

namespace {
constexpr int kPollTimer = 1;
constexpr int kPollMs = 100;
} // namespace

CScanningDlg::CScanningDlg(QWidget* parent, const TestScanJob& job)
    : CDialogBase(parent, "Scanning..."), job_(job) {
    SetCancelAllowed(false); // the scan ends first; its worker uses this window
    auto* layout = new QVBoxLayout(this);
    auto* status = new QLineEdit(this);
    status->setObjectName("Status");
    status->setReadOnly(true);
    status->setMinimumWidth(360);
    layout->addWidget(status);
    auto* grid = new QGridLayout;
    grid->addWidget(MakeLabel("Resolution"), 0, 0);
    auto* resolution = new QLineEdit(this);
    resolution->setObjectName("ResolutionValue");
    resolution->setReadOnly(true);
    grid->addWidget(resolution, 0, 1);
    auto* colour = MakeLabel("");
    colour->setObjectName("ColorText");
    auto* side = MakeLabel("");
    side->setObjectName("SideText");
    grid->addWidget(colour, 1, 0);
    grid->addWidget(side, 1, 1);
    layout->addLayout(grid);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("Progress");
    progress_->setFormat(Tr("%v of %m lines"));
    layout->addWidget(progress_);
    auto* close = new QPushButton(Tr("&Close"), this);
    close->setObjectName("Close");
    layout->addWidget(close, 0, Qt::AlignRight);
    connect(close, &QPushButton::clicked, this, [this] { EndDialog(kOk); });
}

CScanningDlg::~CScanningDlg() {
    // Joined first, so that the worker no longer uses the queue when DeleteAll frees its messages.
    worker_.Join();
    queue_.DeleteAll();
}

void CScanningDlg::OnInitDialog() {
    findChild<QLabel*>("ColorText")->setText(Tr(job_.grey ? "Gray" : "Color"));
    findChild<QLabel*>("SideText")->setText(Tr(job_.simplex ? "Simplex" : "Duplex"));
    findChild<QLineEdit*>("ResolutionValue")->setText(QString::number(job_.resolution));
    findChild<QPushButton*>("Close")->setEnabled(false);

    // What the page will hold, worked out here so the window never reads the scanner object
    // while the worker changes it.
    CSetting page;
    page.Settings() = GetScanner().Settings();
    page.Settings().twoSided = job_.simplex ? 0 : 1;
    page.Settings().bitsPerSample = 8;
    page.Settings().planes = static_cast<int16_t>(job_.grey ? 1 : 3);
    page.SetResolutionBoth(static_cast<uint16_t>(job_.resolution));
    // Kept at least 1 because Poll divides by it; the estimate uses the full width, not the
    // narrower window the scan asks for.
    lineBytes_ = std::max<int64_t>(page.BytesPerLine(page.MaxWidth()), 1);
    pageLines_ = page.MaxLength();
    progress_->setRange(0, static_cast<int>(std::max<int64_t>(pageLines_, 1)));
    progress_->setValue(0);

    // Without a thread the window ends with kNoThread and no timer starts.
    if (!worker_.Start([this] { return Work(); })) {
        EndDialog(kNoThread);
        return;
    }
    SetTimer(kPollTimer, kPollMs, [this] { Poll(); });
}

int CScanningDlg::Work() {
    TestScanNotes notes = RunTestScan(GetScanner(), queue_, job_, references_,
                                      [this](const std::string& text, const std::string& caption) {
                                          AskFromWorker(text, caption);
                                      });
    // Published under the mutex because Poll reads notes_ on the GUI thread.
    std::lock_guard lock(notesMutex_);
    notes_ = std::move(notes);
    return 1;
}

void CScanningDlg::AskFromWorker(const std::string& text, const std::string& caption) {
    // The blocking connection runs the box on the window's thread and holds the worker until it
    // returns, which keeps the by-reference captures valid.
    QMetaObject::invokeMethod(
        this, [&] { prompt::Message(nullptr, S(Tr(text)), S(Tr(caption))); },
        Qt::BlockingQueuedConnection);
}

void CScanningDlg::Poll() {
    // Never moves backwards and is capped at the bar's maximum: 900000 queued bytes at 15000 a
    // line show 60 lines.
    shownLines_ = std::max<int64_t>(shownLines_, int64_t(queue_.BufferedBytes()) / lineBytes_);
    progress_->setValue(static_cast<int>(std::min<int64_t>(shownLines_, progress_->maximum())));
    if (!worker_.IsDone()) {
        return;
    }
    KillTimer(kPollTimer);
    worker_.Join();
    QStringList texts;
    // A worker error takes precedence, and its notes are then not shown.
    if (worker_.ErrorText()) {
        texts << Q(*worker_.ErrorText());
    } else {
        std::lock_guard lock(notesMutex_);
        for (const auto& note : notes_) {
            texts << Tr(note);
        }
    }
    // Nothing to report: the bar is filled and the window closes with kOk.
    if (texts.isEmpty()) {
        progress_->setValue(progress_->maximum());
        EndDialog(kOk);
        return;
    }
    // The operator reads what happened and closes the window.
    findChild<QLineEdit*>("Status")->setText(texts.join(" "));
    findChild<QPushButton*>("Close")->setEnabled(true);
}
