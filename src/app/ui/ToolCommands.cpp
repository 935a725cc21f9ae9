#include "app/CorvaneToolApp.h"
#include "app/ui/CorvaneToolDlg.h"
#include "app/ui/ToolMain.h"
#include "diagnostics/ui/HardwareDlg.h"
#include "firmware/ui/FirmLoadDialog.h"
#include "maintenance/ui/CountersDlg.h"
#include "scanning/ui/TessopSettingDlg.h"

void RegisterToolCommands() {
    RegisterMainCommand(1138, [](CCorvaneToolDlg& main) {
        CCountersDlg(&main).exec();
        main.UpdateStatus();
    });
    RegisterMainCommand(1025, [](CCorvaneToolDlg& main) {
        CFirmLoadDialog(GetScanner(), GetUserRole() == RoleAdmin, &main).exec();
        main.UpdateStatus();
    });
    RegisterMainCommand(1024,
                        [](CCorvaneToolDlg& main) { CHardwareDlg(GetScanner(), &main).exec(); });
    RegisterMainCommand(1127, [](CCorvaneToolDlg& main) { CTessopSettingDlg(&main).exec(); });
}
