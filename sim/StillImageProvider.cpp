/*
 * Lists the simulated scanner to the Still Image service and hands out device objects for it.
 * Devices and CreateDevice both read a fresh Snapshot of the shared Device, so the row and the
 * creation follow plugging and unplugging at the moment of the call. The internal name is computed
 * once in the constructor from the state file path, and CreateDevice accepts only that exact name.
 * Every device object shares the one Device with the provider.
 */
#include "sim/StillImageProvider.h"

#include <cstdio>
#include <functional>

#include "sim/Device.h"
#include "sim/StillImageDevice.h"

namespace sim {

namespace {

std::u16string Widen(const std::string& text) {
    return {text.begin(), text.end()};
}

// Formats the low 32 bits of the path's hash as eight zero-padded upper-case hex digits; the
// 16-byte buffer holds them and the terminator. std::hash only promises the same value for the
// same path within one run.
std::u16string InternalNameFor(const std::filesystem::path& statePath) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08X",
                  static_cast<unsigned>(std::hash<std::string>{}(statePath.string())));
    return u"KXSIM\\KX-M500\\" + Widen(suffix);
}

} // namespace

StillImageProvider::StillImageProvider(std::shared_ptr<Device> device)
    : device_(std::move(device)), internalName_(InternalNameFor(device_->StatePath())) {}

std::vector<platform::StiDeviceInformation> StillImageProvider::Devices() {
    const State state = device_->Snapshot();
    // An unplugged scanner gives an empty list rather than a row that could not be opened.
    if (!IsAttached(state)) {
        return {};
    }
    platform::StiDeviceInformation info;
    info.internalName = internalName_;
    info.localName = Widen(state.identity.friendlyName);
    info.usbVendorId = state.identity.usbVendorId;
    info.usbProductId = state.identity.usbProductId;
    return {info};
}

platform::HResult
StillImageProvider::CreateDevice(const std::u16string& internalName, uint32_t,
                                 std::unique_ptr<platform::StillImageDevice>& device) {
    // Cleared first, so on any refusal the caller is left with no object.
    device.reset();
    if (internalName != internalName_ || !IsAttached(device_->Snapshot())) {
        return platform::kENotFound;
    }
    device = std::make_unique<StillImageDevice>(device_);
    return platform::kSOk;
}

} // namespace sim
