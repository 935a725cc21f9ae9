#pragma once

// The line without windows: the steps report to a text sink, the operator answers on the
// terminal (or every question is accepted), the sensor check and the start signal run their
// checks on the calling thread, and the unit's restart is waited for by polling. m500ctl runs
// the line with it; the simulator can stand in for the operator through the hooks.

#include <functional>
#include <string>

#include "factory/FactoryMode.h"

namespace factory {

class CConsoleHost : public FactoryHost {
public:
    // Before the operator is asked to act: "sensors" (work every key and sensor), "scale sheet"
    // or "light sheet" (place the sheet).
    using OperatorHook = std::function<void(const std::string& what)>;

    CConsoleHost(CScannerCorvane& scanner, std::function<void(const std::string&)> say);

    // Questions are answered yes without asking.
    void SetAcceptAll(bool accept) { acceptAll_ = accept; }
    // Asks a yes/no question on the terminal (when not accepting all).
    void SetAsk(std::function<bool(const std::string&)> ask) { ask_ = std::move(ask); }
    void SetOperator(OperatorHook hook) { operator_ = std::move(hook); }
    // How long the operator has for the sensor check and for placing a sheet, and the unit for
    // coming back after its restart.
    void SetTimeouts(int sensorMs, int sheetMs, int restartMs);
    // The failures shown so far.
    const std::vector<std::string>& Errors() const { return errors_; }

    std::optional<bool> SensorCheck() override;
    bool StartSignal(const std::string& text, int waitMs, std::function<bool()> condition) override;
    int Adjustment(const AdjustmentJob& job) override;
    int RunInWait(const std::string& text, bool blink, std::function<int()> job) override;
    bool WaitForRestart(const std::string& text) override;
    void ShowError(const std::string& text) override;
    bool Ask(const std::string& text) override;
    void StepDone(int step) override;

private:
    CScannerCorvane& scanner_;
    std::function<void(const std::string&)> say_;
    std::function<bool(const std::string&)> ask_;
    OperatorHook operator_;
    bool acceptAll_ = false;
    int sensorMs_ = 60000;
    int sheetMs_ = 60000;
    int restartMs_ = 60000;
    std::vector<std::string> errors_;
};

} // namespace factory
