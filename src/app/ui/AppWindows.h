#pragma once

// The windows of start-up and the unit loop, for the application object.

#include <functional>

#include "app/CorvaneToolApp.h"

// The checker role's wizard for one unit, when the program has it (RegisterToolCommands);
// without it the checker gets the main window.
void RegisterCheckerWizard(std::function<int(CScannerCorvane&)> wizard);

// The factory role's window for one unit, when the program has it (RegisterToolCommands);
// without it the factory role gets the main window.
void RegisterFactoryMode(std::function<int(CScannerCorvane&)> window);

class CQtAppWindows : public CAppWindows {
public:
    std::optional<std::string> AskPassword() override;
    void ShowWrongCode() override;
    bool ConnectWithRescan(CScannerCorvane& scanner,
                           const std::vector<std::string>& candidates) override;
    int WaitForDevice(CScannerCorvane& scanner, const std::vector<std::string>& candidates,
                      const std::vector<uint16_t>& productIds) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;
    int RunMainWindow() override;
    int RunFactoryMode() override;
    int RunCheckerWizard() override;
};
