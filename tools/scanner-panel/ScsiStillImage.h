#pragma once

// Real KX-M300 units for the panel. Linux has no Still Image service, so the panel offers the
// SCSI targets of the ASPI layer (Linux SCSI generic, or the simulator's ASPI side) whose
// INQUIRY names a KX-M300 as Still Image devices, as the system's scanner driver would:
//   escape 1  one command in the flat request (direction at 0, command block at 4, its length at
//             14, data length at 20, outgoing data from 24); the answer is the 68-byte status
//             block (first word 1 when the command succeeded) followed by incoming data.
//   escape 2  the driver's value: always 0 here (escape 3, which sets it, is accepted).
// Locking a device takes a lock file per target in the runtime folder, so two panels (or a
// panel and another program that takes the same lock) never interleave their command groups.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/Aspi.h"
#include "platform/StillImage.h"

namespace tools {

class CScsiStillImageProvider : public platform::StillImageProvider {
public:
    std::vector<platform::StiDeviceInformation> Devices() override;
    platform::HResult CreateDevice(const std::u16string& internalName, uint32_t mode,
                                   std::unique_ptr<platform::StillImageDevice>& device) override;

private:
    std::shared_ptr<platform::AspiLayer> Layer();

    std::mutex mutex_;
    std::shared_ptr<platform::AspiLayer> layer_;
};

} // namespace tools
