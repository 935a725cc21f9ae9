/*
 * Runs one adjustment job on a worker thread while a 100 ms timer polls it. The constructor routes
 * the calibration object's message requests to ShowFromWorker. OnInitDialog drops old status texts
 * and starts the job. Poll shows the newest status while the worker runs. Once the worker has
 * stopped, Poll joins it, reports any failure and ends the dialog. failed_ and failureText_ are
 * written on the window's thread, by OnInitDialog and Poll.
 */
#include "calibration/ui/AdjustmentDlg.h"

#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>

#include "config/LocText.h"
#include "config/TraceLog.h"
#include "scanner/Scanner.h"
#include "imaging/MessageQueue.h"
#include "imaging/MessageString.h"
#include "ui/Prompt.h"

CAdjustmentDlg::CAdjustmentDlg(CScanner& scanner, QWidget* parent)
    : CDialogBase(parent, "Adjustment"), scanner_(scanner), capture_(scanner),
      calibration_(scanner, capture_) {
    // With no cancel and no close button, the window stays open for as long as the job can ask it
    // for a message box.
    SetCancelAllowed(false);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    auto* status = MakeLabel("", kStatusText);
    status->setAlignment(Qt::AlignCenter);
    status->setMinimumSize(320, 120);
    status->setWordWrap(true);
    layout->addWidget(status);
    calibration_.SetMessageSink([this](const std::string& text, const std::string& caption) {
        ShowFromWorker(text, caption);
    });
}

CAdjustmentDlg::~CAdjustmentDlg() {
    // The worker's function captures this, so the thread must end before the dialog's members go
    // away.
    worker_.Join();
}

void CAdjustmentDlg::OnInitDialog() {
    DrainStatus();
    failed_ = false;
    failureText_.clear();
    // A procedure, when one was set, takes the place of the flag-selected steps.
    const bool started = worker_.Start([this] {
        if (procedure_) {
            procedure_(calibration_);
        } else {
            RunAdjustmentSteps(calibration_, scanner_, request_);
        }
        return 0;
    });
    // The timer is still started, so the first tick finds no running worker and ends the dialog as
    // failed with this text.
    if (!started) {
        failed_ = true;
        failureText_ = LocTranslate(kSoftwareErrorText);
    }
    SetTimer(kPollTimer, 100, [this] { Poll(); });
}

void CAdjustmentDlg::DrainStatus() {
    while (scanner_.StatusQueue().Get(false)) {
    }
}

void CAdjustmentDlg::Poll() {
    if (worker_.IsRunning()) {
        // Only the newest text is worth showing.
        std::unique_ptr<CMessage> newest;
        while (auto message = scanner_.StatusQueue().Get(false)) {
            newest = std::move(message);
        }
        // A queue holding nothing, or only messages that are not strings, leaves the label as it
        // was.
        if (const auto* text = dynamic_cast<const CMessageString*>(newest.get())) {
            Control<QLabel>(kStatusText)
                ->setText(Q(UnitPrefix(request_.unitNumber) + text->GetText()));
        }
        return;
    }
    KillTimer(kPollTimer);
    worker_.Join();
    DrainStatus();
    // An error from the job overrides the start-failure text.
    if (worker_.ErrorText()) {
        failed_ = true;
        failureText_ = *worker_.ErrorText();
    }
    if (failed_) {
        TraceLog("Adjustment failed: %s\n", failureText_.c_str());
        prompt::Message(this, failureText_, "", prompt::Buttons::Ok, true);
    }
    EndDialog(failed_ ? kCancel : kOk);
}

void CAdjustmentDlg::ShowFromWorker(const std::string& text, const std::string& caption) {
    // The window cannot close while the job runs, so it is there to answer.
    QMetaObject::invokeMethod(
        this,
        [this, text, caption] { prompt::Message(this, text, caption, prompt::Buttons::Ok, true); },
        Qt::BlockingQueuedConnection);
}

int RunAdjustmentWindow(QWidget* parent, CScanner& scanner, const AdjustmentRequest& request) {
    // Each call builds a fresh dialog, with its own capture and calibration, and returns what exec
    // returns once EndDialog runs.
    CAdjustmentDlg dialog(scanner, parent);
    dialog.SetRequest(request);
    return dialog.exec();
}

int RunAdjustmentWindow(QWidget* parent, CScanner& scanner, AdjustmentProcedure procedure) {
    CAdjustmentDlg dialog(scanner, parent);
    dialog.SetProcedure(std::move(procedure));
    return dialog.exec();
}
