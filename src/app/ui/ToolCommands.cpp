#include "app/ui/CorvaneToolDlg.h"
#include "app/ui/ToolMain.h"
#include "maintenance/ui/CountersDlg.h"
#include "scanning/ui/TessopSettingDlg.h"

void RegisterToolCommands() {
    RegisterMainCommand(1138, [](CCorvaneToolDlg& main) {
        CCountersDlg(&main).exec();
        main.UpdateStatus();
    });
    RegisterMainCommand(1127, [](CCorvaneToolDlg& main) { CTessopSettingDlg(&main).exec(); });
}
