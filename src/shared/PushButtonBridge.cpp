/*
 * Loads the bridge library for one call, calls its entry point with the model name and flag, and
 * frees the library on return; a missing library or entry point counts as agreement.
 */
#include "shared/PushButtonBridge.h"

#include "shared/SharedLibrary.h"

namespace {

template <class Char> bool CallBridge(const Char* modelName, int32_t flag) {
    std::unique_ptr<CLibrary> library = LoadSharedLibrary(kPushButtonBridgeLibrary);
    if (!library) {
        return true;
    }
    using Entry = int32_t (*)(const Char*, int32_t);
    // The "3" export is tried first, the other only when it is absent.
    auto entry = library->GetProc<Entry>("DriverToQuickKey3");
    if (!entry) {
        entry = library->GetProc<Entry>("DriverToQuickKey");
    }
    if (!entry) {
        return true;
    }
    return entry(modelName, flag) == 0;
}

} // namespace

bool CallPushButtonBridge(const std::string& modelName, int32_t flag) {
    return CallBridge(modelName.c_str(), flag);
}

bool CallPushButtonBridge(const std::u16string& modelName, int32_t flag) {
    return CallBridge(modelName.c_str(), flag);
}
