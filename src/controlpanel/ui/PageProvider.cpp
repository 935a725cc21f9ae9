// The plug-in's one entry point: the control panel asks for its pages here.

#include "controlpanel/PageLog.h"
#include "controlpanel/PropPages.h"
#include "controlpanel/ui/MaintenancePageWidget.h"
#include "platform/Locale.h"
#include "platform/UserUiLanguage.h"

// Exported unmangled with default visibility so the control panel can look the function up by
// name. It returns 1 when the page was handed over and 0 otherwise.
extern "C" __attribute__((visibility("default"))) int
EnumStiPropPages(const platform::StiDeviceInformation* deviceInfo, AddPropSheetPage addPage,
                 void* parameter) {
    InitPageLog();
    PageLog("EnumStiPropPages() start");
    const std::string separator = platform::UserDecimalSeparator();
    // The widget keeps this reference, so the language it names must outlive the page.
    const PageLanguage& language = FindPageLanguage(platform::UserUiLanguage());
    auto* page = new CMaintenancePageWidget(deviceInfo, language, separator);
    // A missing callback or a refused page leaves the page with no owner, so it is deleted below.
    if (addPage && addPage(page, parameter)) {
        PageLog("EnumStiPropPages() end");
        return 1;
    }
    delete page;
    PageLog("DestroyPropertySheetPage(hpsp) succeeded.");
    PageLog("EnumStiPropPages() end error");
    return 0;
}
