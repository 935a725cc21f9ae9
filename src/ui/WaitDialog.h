#pragma once

// The wait window: runs a job on a worker thread while it shows a (possibly blinking) text, and
// returns the job's result. When the job fails, the window shows the failure's text on the
// user-interface thread and the result is −1. Escape does not close it. Under its text it can
// show the step the job has reached (the newest status text of a queue the job posts to) and
// how far it has come (a bar the job moves from its own thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/WorkerThread.h"
#include "ui/DialogBase.h"

class CMessageQueue;
class QProgressBar;

class CWaitDialog : public CDialogBase {
    Q_OBJECT
public:
    explicit CWaitDialog(QWidget* parent = nullptr);

    void SetWaitText(const std::string& text, bool blink = false);
    // Shows the newest status text the job posts to `queue` while it runs; the window takes
    // every message from it meanwhile.
    void ShowStatusFrom(CMessageQueue& queue) { statusQueue_ = &queue; }
    // From any thread: the job has done `done` of `total` (the bar appears with the first call).
    void ReportProgress(uint64_t done, uint64_t total);
    // The job's result; −1 when the worker could not start or the job failed.
    int RunWithWait(std::function<int()> procedure);

    static constexpr int kStatusText = 1135;
    static constexpr const char* kProgressBar = "progress";

    // Ticks of the blink timer of every wait window of the process.
    static int BlinkCounter();

protected:
    void OnInitDialog() override;

private:
    void Poll();
    void ShowProgress();
    void Blink();

    std::string text_;
    bool blink_ = false;
    CMessageQueue* statusQueue_ = nullptr;
    std::atomic<uint64_t> done_{0};
    std::atomic<uint64_t> total_{0};
    QProgressBar* bar_ = nullptr;
    CWorkerThread worker_;
};
