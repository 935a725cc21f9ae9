#pragma once

// The main window: one button per service function, the status line naming the connected
// scanner and its serial number, and the total count. What a button shows and enables follows
// the role; a button whose window is not part of this build stays disabled.
//
// The windows of the other subsystems are added as commands (RegisterMainCommand) by the
// program, so this window does not depend on them.

#include <functional>
#include <memory>

#include "ui/DialogBase.h"

namespace platform {
class DeviceArrival;
}

class CCorvaneToolDlg;
class QGridLayout;
class CScannerCorvane;

using MainCommand = std::function<void(CCorvaneToolDlg&)>;
// A command that stops without a further message (a window cancelled, a failure already shown)
// throws this: a click drops it, and a sequence that runs the command as a step stops there.
struct CommandAbandoned {};
// The command of a button id; replaces one registered before.
void RegisterMainCommand(int id, MainCommand command);
void UnregisterMainCommands();
bool HasMainCommand(int id);

class CCorvaneToolDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CCorvaneToolDlg(QWidget* parent = nullptr);
    ~CCorvaneToolDlg() override;

    // Refreshes the status line (1119) and the total count (1139).
    void UpdateStatus();
    // Runs the command of a button as its click does.
    void RunCommand(int id);
    // Runs the command of a button as a step of a sequence: false when it was abandoned or
    // failed (its failure has then been shown).
    bool RunStep(int id);

    // The button ids of the window, in its layout order.
    static const std::vector<int>& ButtonIds();

    // How long the window holds still after the set of devices has changed, before it looks at
    // anything again (the system's device nodes settle meanwhile).
    static constexpr int kDeviceChangeWaitMs = 1500;
    // The command id of the About item of the window's menu (its context menu: the window
    // system here gives a dialog no system menu of its own).
    static constexpr int kAboutMenuItem = 16;

protected:
    void OnInitDialog() override;

private:
    void ApplyRoleRules();
    void Close();
    void Initialize();
    void Clear();
    void RunInWaitWindow(const std::function<void(CScannerCorvane&)>& job);
    void AddAboutMenuItem();
    void OnDeviceChange();

    QGridLayout* grid_ = nullptr;
    void StartSensorMonitor();
    // Device changes, heard on the notifier's thread and answered on this window's.
    std::unique_ptr<platform::DeviceArrival> deviceChanges_;
};
