/*
 * Puts the simulated device behind the ASPI layer interface. Each SendASPI32Command takes a fresh
 * state snapshot, answers the adapter commands from it and hands SC_EXEC_SCSI_CMD to Execute.
 * Execute checks the SRB, addresses the unit, takes the device lock without waiting and runs the
 * command block on the device. A layer keeps the device generation from when it was made, and Load
 * makes a new layer each time. Results go back through the SRB's status, host adapter status,
 * target status and sense fields.
 */
#include "sim/AspiProvider.h"

#include "platform/FileLock.h"

#include <algorithm>

#include "sim/Bytes.h"
#include "sim/Device.h"

namespace sim {

namespace {

namespace aspi = platform::aspi;
namespace srb = platform::aspi::srb;

constexpr uint8_t kTargetBusy = 0x08;
constexpr uint8_t kTargetCheckCondition = 2;
// The CDB area runs from the CDB offset up to the sense offset, and the sense area fills the rest
// of the SRB.
constexpr size_t kMaxCdbLength = srb::kSense - srb::kCdb;
constexpr size_t kMaxSenseLength = srb::kSize - srb::kSense;

class Layer final : public platform::AspiLayer {
public:
    explicit Layer(std::shared_ptr<Device> device)
        : device_(std::move(device)), generation_(device_->Generation()) {}

    uint32_t GetASPI32SupportInfo() override {
        // The upper part carries SS_COMP and the low byte the adapter count; with adapter 0 in the
        // state this is (SS_COMP << 8) | 1.
        return (uint32_t{aspi::SS_COMP} << 8) | AdapterCount(device_->Snapshot());
    }

    uint32_t SendASPI32Command(std::span<uint8_t, srb::kSize> block, std::span<uint8_t> data,
                               platform::Event* post) override {
        const State state = device_->Snapshot();
        // Adapters are numbered 0 through the state's adapter id, so with adapter 2 the ids 0, 1
        // and 2 exist.
        const bool adapterExists = block[srb::kHaId] < AdapterCount(state);
        uint8_t status = aspi::SS_INVALID_SRB;
        switch (block[srb::kCmd]) {
        case aspi::SC_HA_INQUIRY:
            status = adapterExists ? aspi::SS_COMP : aspi::SS_INVALID_HA;
            if (adapterExists) {
                block[8] = AdapterCount(state); // HA_Count
                block[9] = 7;                   // HA_SCSI_ID, the adapter's own id
            }
            break;
        case aspi::SC_RESCAN_SCSI_BUS:
            status = adapterExists ? aspi::SS_COMP : aspi::SS_INVALID_HA;
            break;
        case aspi::SC_EXEC_SCSI_CMD:
            status = adapterExists ? Execute(state, block, data) : aspi::SS_INVALID_HA;
            // The event is set whatever the outcome, because the command has already completed by
            // this point.
            if (post && (block[srb::kFlags] & aspi::SRB_EVENT_NOTIFY)) {
                post->Set();
            }
            break;
        default:
            break;
        }
        // The status is written into the SRB and also returned, so both polling and return-value
        // callers see it.
        block[srb::kStatus] = status;
        return status;
    }

private:
    static uint8_t AdapterCount(const State& state) {
        return static_cast<uint8_t>(state.aspi.adapter + 1);
    }

    uint8_t Execute(const State& state, std::span<uint8_t, srb::kSize> block,
                    std::span<uint8_t> data) {
        // Both statuses start clear, so only the failure paths below need to set them.
        block[srb::kHaStat] = aspi::HASTAT_OK;
        block[srb::kTargStat] = 0;
        const uint8_t flags = block[srb::kFlags];
        const size_t cdbLength = block[srb::kCdbLen];
        const bool in = flags & aspi::SRB_DIR_IN;
        const bool out = flags & aspi::SRB_DIR_OUT;
        // Both direction flags at once, an empty CDB, or one longer than the CDB area make the SRB
        // invalid before the unit is addressed.
        if ((in && out) || cdbLength == 0 || cdbLength > kMaxCdbLength) {
            return aspi::SS_INVALID_SRB;
        }
        // A unit that restarted since the layer was loaded is gone from the bus the layer knows.
        const bool selected = IsAttached(state) && state.arrival.generation == generation_ &&
                              block[srb::kHaId] == state.aspi.adapter &&
                              block[srb::kTarget] == state.aspi.target && block[srb::kLun] == 0;
        if (!selected) {
            block[srb::kHaStat] = aspi::HASTAT_SEL_TO;
            return aspi::SS_ERR;
        }
        // One unit: while another program holds it through Still Image, it answers BUSY here.
        platform::FileLock callLock;
        // A zero wait means that while another holder has the device lock, the call fails at once
        // with target status BUSY.
        if (!callLock.Lock(device_->DeviceLockPath(), std::chrono::milliseconds::zero())) {
            block[srb::kTargStat] = kTargetBusy;
            return aspi::SS_ERR;
        }

        // The transfer length comes from the SRB's little-endian buffer-length field, cut to the
        // span actually given; a field of 512 with a 256-byte span gives 256 bytes.
        const auto buffer =
            data.first(std::min<size_t>(LoadLE(block, srb::kBufLen, 4), data.size()));
        platform::ScsiRequest request;
        request.cdb = std::span<const uint8_t>(block).subspan(srb::kCdb, cdbLength);
        // With neither direction flag, the request keeps its default direction and no data span.
        if (in) {
            request.direction = platform::DataDirection::In;
            request.dataIn = buffer;
        } else if (out) {
            request.direction = platform::DataDirection::Out;
            request.dataOut = buffer;
        }
        const platform::ScsiResponse response = device_->Execute(request);
        device_->SaveSession(); // ASPI takes the unit for one command at a time
        switch (response.status) {
        case platform::ScsiStatus::Good:
            return aspi::SS_COMP;
        case platform::ScsiStatus::CheckCondition: {
            block[srb::kTargStat] = kTargetCheckCondition;
            // The smallest of three lengths is copied: what the SRB asks for, the room after the
            // sense offset, and what the device returned. For example, SRB_SenseLen 8 with 18
            // sense bytes copies 8.
            const size_t length =
                std::min({size_t{block[srb::kSenseLen]}, kMaxSenseLength, response.sense.size()});
            std::copy_n(response.sense.begin(), length, block.begin() + srb::kSense);
            return aspi::SS_ERR;
        }
        case platform::ScsiStatus::TransportError:
            // Present but silent: the command ran out of time; unplugged: nobody answered.
            block[srb::kHaStat] =
                IsAttached(device_->Snapshot()) ? aspi::HASTAT_TIMEOUT : aspi::HASTAT_SEL_TO;
            return aspi::SS_ERR;
        default:
            return aspi::SS_ERR;
        }
    }

    std::shared_ptr<Device> device_;
    // Execute answers a selection time-out once the state's generation differs from this value.
    uint32_t generation_;
};

} // namespace

AspiProvider::AspiProvider(std::shared_ptr<Device> device) : device_(std::move(device)) {}

std::unique_ptr<platform::AspiLayer> AspiProvider::Load() {
    return std::make_unique<Layer>(device_);
}

} // namespace sim
