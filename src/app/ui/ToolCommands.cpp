/*
 * Binds the main window's button ids to the windows that serve them, and hands the start-up hooks
 * (checker wizard, factory mode, repair window) their runners. Most commands run a modal window on
 * the shared scanner and return. Those that can change counters, firmware or light values refresh
 * the main window's status afterwards.
 */
#include <utility>

#include "app/CorvaneToolApp.h"
#include "app/ui/AdjustmentCommands.h"
#include "calibration/LightSource.h"
#include "app/ui/AppWindows.h"
#include "app/ui/CorvaneToolDlg.h"
#include "app/ui/ScannerCfgDlg.h"
#include "app/ui/ToolMain.h"
#include "diagnostics/ui/CheckWizard.h"
#include "diagnostics/ui/ADConDlg.h"
#include "diagnostics/ui/CheckDeviceDlg.h"
#include "diagnostics/ui/DCONCheckDlg.h"
#include "diagnostics/ui/HardwareDlg.h"
#include "diagnostics/ui/LightAdjustment.h"
#include "diagnostics/ui/MoniSnsDlg.h"
#include "diagnostics/ui/TestDlg.h"
#include "factory/ui/FactoryQAMode.h"
#include "firmware/ui/FirmLoadDialog.h"
#include "maintenance/ui/CountersDlg.h"
#include "scanning/ui/TessopSettingDlg.h"

void RegisterToolCommands() {
    // Runs first, so any id it registers that is also registered below is replaced by the later
    // command.
    RegisterAdjustmentCommands();
    RegisterMainCommand(1138, [](CCorvaneToolDlg& main) {
        CCountersDlg(&main).exec();
        main.UpdateStatus();
    });
    RegisterMainCommand(1249, [](CCorvaneToolDlg& main) { CScannerCfgDlg(&main).exec(); });
    RegisterMainCommand(1025, [](CCorvaneToolDlg& main) {
        // Admin rights for the firmware window come from the role at click time, not at
        // registration.
        CFirmLoadDialog(GetScanner(), GetUserRole() == RoleAdmin, &main).exec();
        main.UpdateStatus();
    });
    RegisterMainCommand(1024,
                        [](CCorvaneToolDlg& main) { CHardwareDlg(GetScanner(), &main).exec(); });
    RegisterMainCommand(1127, [](CCorvaneToolDlg& main) { CTessopSettingDlg(&main).exec(); });
    RegisterMainCommand(1291, [](CCorvaneToolDlg& main) { RunBoardCheck(&main, GetScanner()); });
    RegisterCheckerWizard([](CScannerCorvane& scanner) { return RunCheckerWizardWindow(scanner); });
    RegisterFactoryMode([](CScannerCorvane& scanner) { return RunFactoryModeWindow(scanner); });
    // The repair window is a fresh main window, run modally over the given parent.
    SetRepairWindow([](QWidget* parent) { CCorvaneToolDlg(parent).exec(); });
    RegisterMainCommand(1026, [](CCorvaneToolDlg& main) { CADConDlg(GetScanner(), &main).exec(); });
    RegisterMainCommand(1031,
                        [](CCorvaneToolDlg& main) { CCheckDeviceDlg(GetScanner(), &main).exec(); });
    RegisterMainCommand(1020, [](CCorvaneToolDlg& main) { CTestDlg(GetScanner(), &main).exec(); });
    // A failed adjustment has been shown by its wait window: the command, and a sequence that
    // runs it as a step, end there without a further message.
    for (const auto& [id, variant] : {std::pair{1289, kLightSheet}, {1290, kLightPlate}}) {
        RegisterMainCommand(id, [variant](CCorvaneToolDlg& main) {
            if (!RunLightAdjustment(&main, GetScanner(), variant)) {
                // Throwing here also skips UpdateStatus below.
                throw CommandAbandoned{};
            }
            main.UpdateStatus();
        });
    }
    RegisterMainCommand(1003,
                        [](CCorvaneToolDlg& main) { CDCONCheckDlg(GetScanner(), &main).exec(); });
    RegisterMainCommand(1002,
                        [](CCorvaneToolDlg& main) { CMoniSnsDlg(GetScanner(), &main).exec(); });
}
