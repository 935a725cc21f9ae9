#pragma once

// Brings the simulated scanner into our Still Image service: one row in the device list while
// the scanner is plugged in, and the device object for its internal name.

#include <memory>
#include <string>

#include "platform/StillImage.h"

namespace sim {

class Device;

class StillImageProvider final : public platform::StillImageProvider {
public:
    explicit StillImageProvider(std::shared_ptr<Device> device);

    std::vector<platform::StiDeviceInformation> Devices() override;
    platform::HResult CreateDevice(const std::u16string& internalName, uint32_t mode,
                                   std::unique_ptr<platform::StillImageDevice>& device) override;

    // "KXSIM\KX-M500\" and eight hex digits that tell state files apart, so several simulated
    // scanners can be registered at once.
    const std::u16string& InternalName() const { return internalName_; }

private:
    std::shared_ptr<Device> device_;
    std::u16string internalName_;
};

} // namespace sim
