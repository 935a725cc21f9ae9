#include "app/ui/CorvaneToolDlg.h"
#include "app/ui/ScannerCfgDlg.h"
#include "app/ui/ToolMain.h"
#include "maintenance/ui/CountersDlg.h"

void RegisterToolCommands() {
    RegisterMainCommand(1138, [](CCorvaneToolDlg& main) {
        CCountersDlg(&main).exec();
        main.UpdateStatus();
    });
    RegisterMainCommand(1249, [](CCorvaneToolDlg& main) { CScannerCfgDlg(&main).exec(); });
}
