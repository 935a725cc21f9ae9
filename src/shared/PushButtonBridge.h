#pragma once

// The maker's push-button bridge: asked to let go of a scanner (flag 0) and told when we are
// done with it (flag 1). The library is loaded and freed around every call.

#include <cstdint>
#include <string>

constexpr const char* kPushButtonBridgeLibrary = "DriverToQuickKey.dll";
constexpr int32_t kBridgeRelease = 0;  // release the scanner to us
constexpr int32_t kBridgeFinished = 1; // we have finished with it

// True when the bridge agrees (answers 0) or cannot be reached (no library, no entry point);
// false when it refuses. The service tool passes the model name as 8-bit text, the
// control-panel library as UTF-16; both reach the same entry points.
bool CallPushButtonBridge(const std::string& modelName, int32_t flag);
bool CallPushButtonBridge(const std::u16string& modelName, int32_t flag);
