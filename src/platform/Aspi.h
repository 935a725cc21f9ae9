#pragma once

// Our stand-in for the ASPI layer: the support-information and send-command calls over the
// published 80-byte SRB layout. The layer is "loaded" as the registered provider (the scanner
// simulator) when there is one, else as the Linux SCSI generic provider for real hardware.
//
// A 64-bit process cannot put addresses into the SRB's 32-bit pointer fields, so the data
// buffer and the completion event travel beside the SRB; the bytes of the SRB keep the
// published layout (status at 1, host adapter status at 22, CDB at 48, sense at 64).

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/Event.h"

namespace platform {

namespace aspi {
// SRB commands
constexpr uint8_t SC_HA_INQUIRY = 0x00;
constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;
constexpr uint8_t SC_RESCAN_SCSI_BUS = 0x07;
// SRB status
constexpr uint8_t SS_PENDING = 0x00;
constexpr uint8_t SS_COMP = 0x01;
constexpr uint8_t SS_ABORTED = 0x02;
constexpr uint8_t SS_ERR = 0x04;
constexpr uint8_t SS_INVALID_HA = 0x81;
constexpr uint8_t SS_NO_DEVICE = 0x82;
constexpr uint8_t SS_INVALID_SRB = 0xE0;
// SRB flags
constexpr uint8_t SRB_DIR_IN = 0x08;
constexpr uint8_t SRB_DIR_OUT = 0x10;
constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;
// Host adapter status
constexpr uint8_t HASTAT_OK = 0x00;
constexpr uint8_t HASTAT_TIMEOUT = 0x09;
constexpr uint8_t HASTAT_SEL_TO = 0x11;
constexpr uint8_t HASTAT_PHASE_ERR = 0x14;

// Byte offsets of SRB_ExecSCSICmd.
namespace srb {
constexpr size_t kCmd = 0, kStatus = 1, kHaId = 2, kFlags = 3, kTarget = 8, kLun = 9, kBufLen = 12,
                 kBufPointer = 16, kSenseLen = 20, kCdbLen = 21, kHaStat = 22, kTargStat = 23,
                 kPostProc = 24, kCdb = 48, kSense = 64, kSize = 80;
}
constexpr size_t kSenseLength = 14;
} // namespace aspi

class AspiLayer {
public:
    virtual ~AspiLayer() = default;
    // Bits 8..15: status (SS_COMP when the layer works), bits 0..7: number of host adapters.
    virtual uint32_t GetASPI32SupportInfo() = 0;
    // Runs the request in `srb`. For SC_EXEC_SCSI_CMD, `data` is the data buffer (its size is
    // the SRB's buffer length) and `post` is set when the command has completed. Returns the
    // SRB status; SS_PENDING means "wait for `post`".
    virtual uint32_t SendASPI32Command(std::span<uint8_t, aspi::srb::kSize> srb,
                                       std::span<uint8_t> data, Event* post) = 0;
    // Our addition: why a target that exists could not be reached (a device node the user may
    // not open), with what to do about it; empty when there is nothing to tell.
    virtual std::string Problem() const { return {}; }
};

// Loads the layer: the registered provider, else the Linux SCSI generic one. Never null.
std::unique_ptr<AspiLayer> LoadAspiLayer();

// Something that provides the layer in place of real hardware (the simulator).
class AspiProvider {
public:
    virtual ~AspiProvider() = default;
    virtual std::unique_ptr<AspiLayer> Load() = 0;
};

// Registers the provider that LoadAspiLayer uses; null returns to real hardware.
void SetAspiProvider(std::shared_ptr<AspiProvider> provider);
// Returns to real hardware if `provider` is still the registered one (a provider that was
// replaced in the meantime leaves its successor in place).
void UnsetAspiProvider(const AspiProvider* provider);

// The Linux SCSI generic layer (SG_IO on /dev/sg*), for real hardware.
std::unique_ptr<AspiLayer> CreateScsiGenericAspiLayer();

} // namespace platform
