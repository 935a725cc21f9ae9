#pragma once

// Brings the simulated scanner into our ASPI layer: host adapters 0 to the state's adapter id,
// the scanner at the state's adapter and target (0 and 0 by default), LUN 0.
//
// SC_EXEC_SCSI_CMD runs the command and completes at once: SRB status SS_COMP, or SS_ERR with
// target status 2 (check condition) and the first SRB_SenseLen sense bytes (at most 16) at
// offset 64; host adapter status HASTAT_SEL_TO when no scanner answers at that address (it is
// unplugged, or restarted since the layer was loaded: the host loads the layer anew),
// HASTAT_TIMEOUT when it does not answer within the time-out. The post event is
// set when the SRB asks for event notification. Data goes in with SRB_DIR_IN and out with
// SRB_DIR_OUT; with neither flag there is no data phase, with both the SRB is invalid.
// SC_HA_INQUIRY and SC_RESCAN_SCSI_BUS answer SS_COMP for an existing adapter, SS_INVALID_HA
// otherwise; other SRB commands are SS_INVALID_SRB.

#include <memory>

#include "platform/Aspi.h"

namespace sim {

class Device;

class AspiProvider final : public platform::AspiProvider {
public:
    explicit AspiProvider(std::shared_ptr<Device> device);
    std::unique_ptr<platform::AspiLayer> Load() override;

private:
    std::shared_ptr<Device> device_;
};

} // namespace sim
