#pragma once

// The wait window: runs a job on a worker thread while it shows a (possibly blinking) text, and
// returns the job's result. When the job fails, the window shows the failure's text on the
// user-interface thread and the result is −1. Escape does not close it.

#include <functional>
#include <string>

#include "ui/WorkerThread.h"
#include "ui/DialogBase.h"

class CWaitDialog : public CDialogBase {
    Q_OBJECT
public:
    explicit CWaitDialog(QWidget* parent = nullptr);

    void SetWaitText(const std::string& text, bool blink = false);
    // The job's result; −1 when the worker could not start or the job failed.
    int RunWithWait(std::function<int()> procedure);

    // Ticks of the blink timer of every wait window of the process.
    static int BlinkCounter();

protected:
    void OnInitDialog() override;

private:
    void Poll();
    void Blink();

    std::string text_;
    bool blink_ = false;
    CWorkerThread worker_;
};
