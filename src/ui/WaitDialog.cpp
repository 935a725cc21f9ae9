/*
 * RunWithWait starts the job on the worker, runs the modal loop and returns the worker's result.
 * OnInitDialog starts a 100 ms poll timer and, when asked, a 250 ms blink timer. Each poll
 * refreshes the status text and the bar; once the worker is done it stops both timers, shows any
 * error text and ends the window. ReportProgress only stores atomics, so the job may call it from
 * its own thread while the poll reads them.
 */
#include "ui/WaitDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "imaging/MessageQueue.h"
#include "imaging/MessageString.h"
#include "ui/Prompt.h"

namespace {
int g_blinkCounter = 0; // user-interface thread only
constexpr int kPollTimer = 100;
constexpr int kBlinkTimer = 101;
} // namespace

CWaitDialog::CWaitDialog(QWidget* parent) : CDialogBase(parent, "") {
    // Frameless and with cancel off, so neither Escape nor the close box ends the wait.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    SetCancelAllowed(false);
    auto* layout = new QVBoxLayout(this);
    auto* text = MakeLabel("", 1134);
    text->setAlignment(Qt::AlignCenter);
    text->setMinimumWidth(280);
    layout->addWidget(text);
    auto* status = MakeLabel("", kStatusText);
    status->setAlignment(Qt::AlignCenter);
    status->hide();
    layout->addWidget(status);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(kProgressBar);
    bar_->setRange(0, 1000);
    bar_->hide();
    layout->addWidget(bar_);
}

void CWaitDialog::ReportProgress(uint64_t done, uint64_t total) {
    done_ = done;
    total_ = total;
}

void CWaitDialog::ShowProgress() {
    if (statusQueue_) {
        // Only the newest step is worth showing.
        std::string newest;
        // The queue is drained without waiting. Messages that are not CMessageString are
        // discarded, and only the last text is kept.
        while (auto message = statusQueue_->Get(false)) {
            if (const auto* text = dynamic_cast<const CMessageString*>(message.get())) {
                newest = text->GetText();
            }
        }
        if (!newest.empty()) {
            auto* status = Control<QLabel>(kStatusText);
            status->setText(Q(newest));
            status->show();
        }
    }
    if (const uint64_t total = total_.load(); total > 0) {
        // The bar runs 0..1000, with done capped at total: 3 of 8 gives 375.
        bar_->setValue(static_cast<int>(std::min(done_.load(), total) * 1000 / total));
        bar_->show();
    }
}

int CWaitDialog::BlinkCounter() {
    return g_blinkCounter;
}

void CWaitDialog::SetWaitText(const std::string& text, bool blink) {
    text_ = text;
    blink_ = blink;
}

int CWaitDialog::RunWithWait(std::function<int()> procedure) {
    if (!worker_.Start(std::move(procedure))) {
        // On a failed start the window is never shown.
        return -1;
    }
    exec();
    // Poll has usually joined already, and a second Join finds nothing joinable.
    worker_.Join();
    return worker_.Result();
}

void CWaitDialog::OnInitDialog() {
    SetTimer(kPollTimer, 100, [this] { Poll(); });
    if (blink_) {
        SetTimer(kBlinkTimer, 250, [this] { Blink(); });
    }
    Control<QLabel>(1134)->setText(Q(text_));
}

void CWaitDialog::Poll() {
    ShowProgress();
    if (!worker_.IsDone()) {
        return;
    }
    KillTimer(kPollTimer);
    KillTimer(kBlinkTimer);
    worker_.Join();
    if (worker_.ErrorText()) {
        prompt::Message(this, *worker_.ErrorText(), "", prompt::Buttons::Ok, true);
    }
    // The dialog's own result is not used; RunWithWait returns the worker's result.
    EndDialog(0);
}

void CWaitDialog::Blink() {
    ++g_blinkCounter;
    // The text is blank on every fourth tick of the process-wide counter (4, 8, …), that is 250 ms
    // of each second.
    Control<QLabel>(1134)->setText(g_blinkCounter % 4 == 0 ? QString() : Q(text_));
}
