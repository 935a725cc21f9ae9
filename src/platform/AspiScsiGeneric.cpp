#include "platform/Aspi.h"

namespace platform {

namespace {
class ScsiGenericLayer final : public AspiLayer {
public:
    uint32_t GetASPI32SupportInfo() override { return aspi::SS_COMP << 8; }
    uint32_t SendASPI32Command(std::span<uint8_t, aspi::srb::kSize> srb, std::span<uint8_t>,
                               Event* post) override {
        srb[aspi::srb::kStatus] = aspi::SS_INVALID_HA;
        if (post) {
            post->Set();
        }
        return aspi::SS_INVALID_HA;
    }
};
} // namespace

std::unique_ptr<AspiLayer> CreateScsiGenericAspiLayer() { return std::make_unique<ScsiGenericLayer>(); }

} // namespace platform
