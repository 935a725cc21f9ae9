#include "diagnostics/ui/LightAdjustment.h"

#include <QMetaObject>

#include "calibration/LightSource.h"
#include "config/LocText.h"
#include "scanner/Scanner.h"
#include "ui/DeviceWait.h"
#include "ui/Prompt.h"
#include "ui/WaitDialog.h"

namespace {

int RunInWaitWindow(QWidget* parent, CScannerCorvane& scanner, int variant) {
    CWaitDialog wait(parent);
    wait.SetWaitText(LocTranslate("Wait!\nA minute to complete for Light Adjustment."));
    // The adjustment posts each step it starts; the operator sees where it is.
    wait.ShowStatusFrom(scanner.StatusQueue());
    LightSourceHooks hooks;
    // The operator's instructions reach the screen on the window's thread; the measurement
    // waits for the answer.
    hooks.prompt = [&wait](const std::string& text, const std::string& caption) {
        QMetaObject::invokeMethod(
            &wait, [&] { prompt::Message(nullptr, text, caption); }, Qt::BlockingQueuedConnection);
    };
    return wait.RunWithWait(
        [&scanner, variant, &hooks] { return LightSourceAdjust(scanner, variant, hooks); });
}

} // namespace

bool RunLightAdjustment(QWidget* parent, CScannerCorvane& scanner, int variant) {
    if (RunInWaitWindow(parent, scanner, variant) != 0) {
        return false;
    }
    CWaitDeviceArrival arrival(scanner, parent);
    arrival.SetText(LocTranslate("Wait!\nA little more."));
    return arrival.exec() == 1;
}
