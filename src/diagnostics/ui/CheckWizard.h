#pragma once

// The check wizard: a wizard-style sheet whose pages each run one hardware check on a worker
// as soon as they become active, show its progress in the status line, record the verdicts in
// the result set that all pages share, and move on by themselves when the check ends. Only the
// last page offers Finish.

#include <QLabel>
#include <QWizard>
#include <QWizardPage>

#include <atomic>
#include <memory>
#include <string>

#include "diagnostics/ResultSet.h"
#include "diagnostics/CheckPage.h"

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;
class CScanner;
class CScannerCorvane;
class CSensorCheckCore;
class CUssCheckCore;
class CMotorCheckCore;
class CFirmwareCheckCore;

// Paints its text transparently in bold 36-point type.
class CTextStatic : public QLabel {
    Q_OBJECT
public:
    explicit CTextStatic(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CCheckTemplatePropertyPage : public QWizardPage {
    Q_OBJECT
public:
    CCheckTemplatePropertyPage(int templateId, std::unique_ptr<CCheckPageCore> core,
                               bool withRetry = false);
    // Waits for the page's worker.
    ~CCheckTemplatePropertyPage() override;

    CCheckPageCore& Core() { return *core_; }
    int TemplateId() const { return templateId_; }
    // Whether the wizard has a USS page (the indicator of the USS check is disabled without).
    void SetUssFlag(bool uss);

    // The page became the current one: clear its verdict and start its check.
    virtual void Activate();
    void initializePage() override;
    void cleanupPage() override;

protected:
    QVBoxLayout* Body() { return body_; }
    void ShowStatus(const std::string& text);
    bool IsLastPage() const;

private:
    void OnCheckEnded(int generation);
    void OnStatus();
    void OnVerdicts();
    void Skip();
    void RetryAll();
    void Retry();

    int templateId_;
    std::unique_ptr<CCheckPageCore> core_;
    QVBoxLayout* body_ = nullptr;
    QPlainTextEdit* status_ = nullptr;
    QLabel* summary_ = nullptr;
    std::atomic<int> generation_{0};
};

class CSensorCheckPage : public CCheckTemplatePropertyPage {
    Q_OBJECT
public:
    CSensorCheckPage(CResultSet& results, CScanner& scanner);

private:
    void Refresh();
    CSensorCheckCore& core_;
    QTimer* timer_;
};

class CUssCheckPage : public CCheckTemplatePropertyPage {
    Q_OBJECT
public:
    CUssCheckPage(CResultSet& results, CScanner& scanner);

private:
    void Refresh();
    CUssCheckCore& core_;
    QProgressBar* sonic_;
    QProgressBar* noise_;
    QTimer* timer_;
};

class CMotorCheckPage : public CCheckTemplatePropertyPage {
    Q_OBJECT
public:
    CMotorCheckPage(CResultSet& results, CScanner& scanner);
    void Activate() override;

private:
    void Refresh();
    CMotorCheckCore& core_;
    QLabel* raw_;
    QLabel* seen_;
    QTimer* timer_;
};

// The image sensors' LED response test; the status line tells its progress and verdicts.
class CCmosCheckPage : public CCheckTemplatePropertyPage {
    Q_OBJECT
public:
    CCmosCheckPage(CResultSet& results, CScanner& scanner);
};

class CFirmwareCheckPage : public CCheckTemplatePropertyPage {
    Q_OBJECT
public:
    CFirmwareCheckPage(CResultSet& results, CScanner& scanner);
    void Activate() override;

private:
    CFirmwareCheckCore& core_;
};

class CFinalCheckPage : public CCheckTemplatePropertyPage {
    Q_OBJECT
public:
    CFinalCheckPage(CResultSet& results, CScanner& scanner);
    void Activate() override;

private:
    CTextStatic* text_;
};

class CCheckWizard : public QWizard {
    Q_OBJECT
public:
    // The pages Sensor, USS (with `withUss`), Motor, CMOS, Firmware Version and Final.
    CCheckWizard(CScanner& scanner, bool withUss, const std::string& title,
                 QWidget* parent = nullptr);
    // Stops every page's check before the pages and the result set go.
    ~CCheckWizard() override;

    CResultSet& Results() { return results_; }
    // 1 finished, 2 cancelled.
    int Run();

private:
    CResultSet results_;
};

// "&Board Check...": the USS page only for a KX-M500; a failed identification query is shown
// and leaves it out. Drains the scanner's events afterwards.
int RunBoardCheck(QWidget* parent, CScannerCorvane& scanner);
// The checker role's wizard for one unit, titled "<part number> checker", without USS page.
int RunCheckerWizardWindow(CScannerCorvane& scanner);
