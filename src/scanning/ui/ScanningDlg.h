#pragma once

// The progress window of the test scan: runs the scan on a worker thread, shows how much of the
// page has arrived, and closes by itself when the BMP file is written. A failure leaves its text
// in the status box and enables "&Close".

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/MessageQueue.h"
#include "scanning/TestScan.h"
#include "ui/DialogBase.h"
#include "ui/WorkerThread.h"

class QProgressBar;
class QLineEdit;

class CScanningDlg : public CDialogBase {
    Q_OBJECT
public:
    // Result when the worker thread cannot be created.
    static constexpr int kNoThread = 3;

    CScanningDlg(QWidget* parent, const TestScanJob& job);
    ~CScanningDlg() override;

protected:
    void OnInitDialog() override;

private:
    int Work();
    void Poll();
    // Shows a message box for the worker on this thread and returns when it is confirmed.
    void AskFromWorker(const std::string& text, const std::string& caption);

    TestScanJob job_;
    CMessageQueue queue_;
    TestScanReferences references_;
    CWorkerThread worker_;
    QProgressBar* progress_ = nullptr;
    int64_t lineBytes_ = 1;
    int64_t pageLines_ = 0;
    int64_t shownLines_ = 0;
    std::mutex notesMutex_;
    TestScanNotes notes_; // the worker's texts for the status box
};
