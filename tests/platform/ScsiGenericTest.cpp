// The Linux SCSI generic layer on a machine without scanners: it loads, reports what it found,
// and answers for adapters it does not have as ASPI does.

#include <array>
#include <gtest/gtest.h>

#include "platform/Aspi.h"

namespace {

namespace srb = platform::aspi::srb;

TEST(ScsiGenericLayer, AnswersForMissingAdapters) {
    auto layer = platform::CreateScsiGenericAspiLayer();
    const uint32_t info = layer->GetASPI32SupportInfo();
    EXPECT_EQ((info >> 8) & 0xFF, platform::aspi::SS_COMP);
    const int adapters = static_cast<int>(info & 0xFF);

    std::array<uint8_t, srb::kSize> request{};
    request[srb::kCmd] = platform::aspi::SC_EXEC_SCSI_CMD;
    request[srb::kHaId] = static_cast<uint8_t>(adapters); // one past the last
    request[srb::kFlags] = platform::aspi::SRB_DIR_IN | platform::aspi::SRB_EVENT_NOTIFY;
    request[srb::kCdbLen] = 6;
    request[srb::kCdb] = 0x12;
    request[srb::kCdb + 4] = 36;
    std::array<uint8_t, 36> data{};
    platform::Event done;
    EXPECT_EQ(layer->SendASPI32Command(request, data, &done), platform::aspi::SS_INVALID_HA);
    EXPECT_EQ(request[srb::kStatus], platform::aspi::SS_INVALID_HA);
    EXPECT_TRUE(done.IsSet());

    std::array<uint8_t, srb::kSize> inquiry{};
    inquiry[srb::kCmd] = platform::aspi::SC_HA_INQUIRY;
    inquiry[srb::kHaId] = static_cast<uint8_t>(adapters);
    EXPECT_EQ(layer->SendASPI32Command(inquiry, {}, nullptr), platform::aspi::SS_INVALID_HA);
}

TEST(ScsiGenericLayer, LoadedWhenNoSimulatorIsRegistered) {
    platform::SetAspiProvider(nullptr);
    auto layer = platform::LoadAspiLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ((layer->GetASPI32SupportInfo() >> 8) & 0xFF, platform::aspi::SS_COMP);
}

} // namespace
