#pragma once

// How the scanner control panel and its page plug-ins meet. The panel dlopens the plug-in and
// calls its EnumStiPropPages with the scanner's device information and an add-page callback;
// the plug-in creates its pages and hands each to the callback. The callback answers non-zero
// when the panel takes the page (the panel then owns the widget), 0 when it refuses it.
//
// A page is a QWidget whose window title is its tab caption. The sheet talks to it through
// Qt's meta-object system, so the panel needs no class of the plug-in:
//   signal  changed()        the page's content changed: the sheet enables Apply
//   slot    bool apply()     the sheet's apply; false keeps the sheet open
//   slot    void reset()     the sheet's cancel
// A page is initialised (connects to its scanner) when it is first shown and lets go of the
// scanner when it is destroyed.

#include <cstdint>

class QWidget;

namespace platform {
struct StiDeviceInformation;
}

extern "C" {

using AddPropSheetPage = int (*)(QWidget* page, void* parameter);
using EnumStiPropPagesFunction = int (*)(const platform::StiDeviceInformation* deviceInfo,
                                         AddPropSheetPage addPage, void* parameter);

// 1 when every page was taken, 0 otherwise.
int EnumStiPropPages(const platform::StiDeviceInformation* deviceInfo, AddPropSheetPage addPage,
                     void* parameter);
}

constexpr const char* kEnumStiPropPagesName = "EnumStiPropPages";
constexpr const char* kPageChangedSignal = "changed()";
constexpr const char* kPageApplySlot = "apply";
constexpr const char* kPageResetSlot = "reset";
