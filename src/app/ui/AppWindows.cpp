/*
 * Qt dialogs for the application's window hooks. The factory and checker windows live in
 * function-local statics set by the Register functions. While a window is unset, or set empty, its
 * Run method falls back to the main window. A registered window always receives GetScanner().
 */
#include "app/ui/AppWindows.h"

#include <chrono>

#include "config/LocText.h"
#include "app/ui/CorvaneToolDlg.h"
#include "ui/DeviceWait.h"
#include "ui/Prompt.h"
#include "app/ui/StartDialogs.h"
#include "platform/Clock.h"

namespace {
// A wrong code costs a moment, so guessing is slow.
constexpr std::chrono::milliseconds kWrongCodeDelay{1000};

// A function-local static, so registering works at any point without depending on static
// initialisation order.
std::function<int(CScannerCorvane&)>& CheckerWizard() {
    static std::function<int(CScannerCorvane&)> wizard;
    return wizard;
}
std::function<int(CScannerCorvane&)>& FactoryMode() {
    static std::function<int(CScannerCorvane&)> window;
    return window;
}
} // namespace

void RegisterFactoryMode(std::function<int(CScannerCorvane&)> window) {
    FactoryMode() = std::move(window);
}

void RegisterCheckerWizard(std::function<int(CScannerCorvane&)> wizard) {
    CheckerWizard() = std::move(wizard);
}

std::optional<std::string> CQtAppWindows::AskPassword() {
    CPasswordDialog dialog;
    if (dialog.exec() != CDialogBase::kOk) {
        return std::nullopt;
    }
    return dialog.Text();
}

void CQtAppWindows::ShowWrongCode() {
    // The delay runs on the calling thread before the message appears, so each wrong entry blocks
    // for a second.
    platform::Sleep(kWrongCodeDelay);
    prompt::Message(nullptr, LocTranslate("The code is not valid. Please enter it again."),
                    LocTranslate("Password"));
}

bool CQtAppWindows::ConnectWithRescan(CScannerCorvane& scanner,
                                      const std::vector<std::string>& candidates) {
    CConfig config(scanner);
    // The given candidate names are assigned to the config before it tries to connect and rescan.
    config.Candidates() = candidates;
    return config.ConnectWithRescan();
}

int CQtAppWindows::WaitForDevice(CScannerCorvane& scanner,
                                 const std::vector<std::string>& candidates,
                                 const std::vector<uint16_t>& productIds) {
    CFactoryWaitDeviceDlg dialog(scanner, candidates, productIds);
    return dialog.exec();
}

void CQtAppWindows::ShowMessage(const std::string& text, const std::string& caption) {
    prompt::Message(nullptr, text, caption);
}

int CQtAppWindows::RunMainWindow() {
    CCorvaneToolDlg dialog;
    return dialog.exec();
}

int CQtAppWindows::RunFactoryMode() {
    if (FactoryMode()) {
        return FactoryMode()(GetScanner());
    }
    return RunMainWindow();
}

int CQtAppWindows::RunCheckerWizard() {
    if (CheckerWizard()) {
        return CheckerWizard()(GetScanner());
    }
    return RunMainWindow();
}
