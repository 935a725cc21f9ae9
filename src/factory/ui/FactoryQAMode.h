#pragma once

// "Factory Mode": the operator's window for one unit on the production line. Numbered steps
// (sensor check, serial number, scale adjustment, all adjustment, analog check, hand-over to
// the capture application), done marks, and a row of sensor indicators kept live by a polling
// thread. Once the serial number is set, the steps from the scale adjustment to the hand-over
// run by themselves, each posted after the one before.

#include <functional>
#include <memory>

#include "factory/FactoryMode.h"
#include "ui/DialogBase.h"

#include "factory/FactoryRecord.h"
#include "results/Recorder.h"

class CScannerCorvane;

class CFactoryQAMode : public CDialogBase, private factory::FactoryHost {
    Q_OBJECT
public:
    explicit CFactoryQAMode(CScannerCorvane& scanner, QWidget* parent = nullptr);
    // Stops and joins the polling thread before anything it uses goes.
    ~CFactoryQAMode() override;

    static constexpr int kResultClosed = factory::CFactoryFlow::kResultClosed;
    static constexpr int kResultHandedOver = factory::CFactoryFlow::kResultHandedOver;

    factory::CFactoryFlow& Flow() { return *flow_; }
    // The last sensor word shown.
    uint32_t SensorWord() const { return sensorWord_; }
    void reject() override;
    // The sensor polling ends with the window, before whoever opened it uses the scanner.
    void done(int result) override;

protected:
    void OnInitDialog() override;

private:
    // factory::FactoryHost
    std::optional<bool> SensorCheck() override;
    bool StartSignal(const std::string& text, int waitMs, std::function<bool()> condition) override;
    int Adjustment(const factory::AdjustmentJob& job) override;
    int RunInWait(const std::string& text, bool blink, std::function<int()> job) override;
    bool WaitForRestart(const std::string& text) override;
    void ShowError(const std::string& text) override;
    bool Ask(const std::string& text) override;
    void StepDone(int step) override;
    void StatusChanged(const std::string& line) override;

    void ShowSensors(uint32_t word);
    void OnSetSerial();
    void OnGoToApplication();
    void OnSelectApplication();
    void OnClose();
    void OnRepair();
    void OnHistory();
    // The chain: each stage posts the next when it succeeded.
    void Post(void (CFactoryQAMode::*stage)());
    void AfterSerial();
    void AfterScale();
    void AfterAll();
    void AfterAnalog();

    CScannerCorvane& scanner_;
    std::unique_ptr<factory::CFactoryFlow> flow_;
    // The unit's run in the unit history.
    std::unique_ptr<results::Recorder> recorder_;
    std::unique_ptr<factory::CFactoryRecord> record_;
    bool recorded_ = false;
    uint32_t sensorWord_ = 0;
};

// The factory role's window for the connected unit: its result (2 closed, 4 handed over).
int RunFactoryModeWindow(CScannerCorvane& scanner);

// What "Repair" opens: the application's main window, installed by the application (the factory
// window sits below it). Without one, "Repair" does nothing.
void SetRepairWindow(std::function<void(QWidget* parent)> open);
