#pragma once

// The adjustment window: runs one adjustment job on a worker thread and shows the newest of the
// status texts the job posts to the scanner object's status queue, ten times a second. It has
// no buttons and cannot be closed while the job runs; when the job ends it shows the failure's
// text, if any, and closes with 1 (done) or 2 (failed).
//
// The job is either a procedure or the step sequence selected by flags (AdjustmentJob.h).
// Status texts left over from an earlier job are dropped when the job starts and when it ends.
// Message boxes the job asks for (debug boxes, the paper eject notice) are shown by the window's
// thread while the job waits for them.

#include <string>

#include "calibration/AdjustmentJob.h"
#include "calibration/Calibration.h"
#include "calibration/ScanCapture.h"
#include "ui/DialogBase.h"
#include "ui/WorkerThread.h"

class CScanner;

class CAdjustmentDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CAdjustmentDlg(CScanner& scanner, QWidget* parent = nullptr);
    ~CAdjustmentDlg() override;

    void SetProcedure(AdjustmentProcedure procedure) { procedure_ = std::move(procedure); }
    void SetRequest(const AdjustmentRequest& request) { request_ = request; }

    // After the window has closed: whether the job failed, and its text.
    bool Failed() const { return failed_; }
    const std::string& FailureText() const { return failureText_; }

    static constexpr int kStatusText = 1110;
    static constexpr int kPollTimer = 100;

protected:
    void OnInitDialog() override;

private:
    void Poll();
    void DrainStatus();
    // From the worker: shows a message box on the window's thread and waits for it.
    void ShowFromWorker(const std::string& text, const std::string& caption);

    CScanner& scanner_;
    CScannerCapture capture_;
    CCalibration calibration_;
    AdjustmentProcedure procedure_;
    AdjustmentRequest request_;
    CWorkerThread worker_;
    bool failed_ = false;
    std::string failureText_;
};

// Runs the step sequence, or a procedure, in the adjustment window; the window's result.
int RunAdjustmentWindow(QWidget* parent, CScanner& scanner, const AdjustmentRequest& request);
int RunAdjustmentWindow(QWidget* parent, CScanner& scanner, AdjustmentProcedure procedure);
