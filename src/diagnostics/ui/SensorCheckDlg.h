#pragma once

// "Sensor Check": the operator exercises every key, cover switch and paper sensor while the
// window shows each one's live state and marks those seen released (phase I) and then actuated
// (phase II). The start-signal window waits until its caller's condition has held for the
// required time, counting down on screen.

#include <functional>
#include <memory>

#include "diagnostics/SensorCheck.h"
#include "ui/DialogBase.h"

class QLabel;
class CScanner;

class CSensorCheck : public CDialogBase {
    Q_OBJECT
public:
    explicit CSensorCheck(CScanner& scanner, QWidget* parent = nullptr);
    // Stops and joins the worker before anything it uses goes.
    ~CSensorCheck() override;

    // 1 when phase II completed (read after the window has closed).
    int Result() const { return process_ && process_->Passed() ? 1 : 0; }
    SensorCheckProcess* Process() { return process_.get(); }

protected:
    void OnInitDialog() override;

private:
    void Refresh();

    CScanner& scanner_;
    std::unique_ptr<SensorCheckProcess> process_;
};

class CStartSignalDialog : public CDialogBase {
    Q_OBJECT
public:
    explicit CStartSignalDialog(QWidget* parent = nullptr);

    void SetRequiredTime(int ms);
    void SetMessage(const std::string& text);
    // Holds (true) while the condition is met.
    void SetCondition(std::function<bool()> condition) { condition_ = std::move(condition); }

    // 1 the condition held for the required time, 2 cancelled, 3 no condition was set.
    static constexpr int kHeld = 1;
    static constexpr int kNoCondition = 3;

protected:
    void OnInitDialog() override;

private:
    void Tick();

    StartSignalCountdown countdown_;
    std::function<bool()> condition_;
    QLabel* message_;
    QLabel* remaining_;
};
