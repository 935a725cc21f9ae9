/*
 * Tests switching the simulated unit's model and the lock fault. SetModel changes the identity in
 * INQUIRY and the values in the service data page but keeps the service counters, while an unknown
 * model or a badly formed revision is refused. A "lock.count" fault makes that many LockDevice
 * calls through the Still Image provider time out before one succeeds, and counts the stored
 * failures down to zero.
 */
#include "sim/Models.h"

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "sim/Bytes.h"
#include "sim/Records.h"
#include "sim/Simulator.h"
#include "sim/StillImageProvider.h"
#include "support/TempDir.h"

namespace {

TEST(Models, KxM300AnswersWithItsIdentityAndPages) {
    testsupport::TempDir dir;
    sim::Simulator simulator(dir / "kxsim.json");
    // Service counter 4 is read before the switch, so it can be shown unchanged afterwards.
    const uint32_t total = sim::ServiceCounter(simulator.ReadState(), 4);
    simulator.ChangeState([](sim::State& state) {
        ASSERT_TRUE(sim::SetModel(state, sim::kModelM300, "0.01"));
        // An unknown model name is refused, and so is the revision "1.2".
        EXPECT_FALSE(sim::SetModel(state, "KX-M900"));
        EXPECT_FALSE(sim::SetRevision(state, "1.2"));
    });
    auto inquiry = simtest::Execute(simulator.device(), simtest::Hex("12 00 00 00 24 00"), 36);
    // INQUIRY holds the product identification from byte 16 and the revision in bytes 32–35.
    EXPECT_EQ(std::string(inquiry.data.begin() + 16, inquiry.data.begin() + 23), "KX-M300");
    EXPECT_EQ(std::string(inquiry.data.begin() + 32, inquiry.data.end()), "0.01");

    auto page1 =
        simtest::Execute(simulator.device(), simtest::Hex("28 00 8C 00 00 01 00 00 80 00"), 128);
    // The checked page fields are read as big-endian values at byte offsets 16, 44 and 56 of the
    // 128 bytes returned.
    EXPECT_EQ(sim::LoadBE(page1.data, 16, 4), 355'600u);
    EXPECT_EQ(sim::LoadBE(page1.data, 44, 2), 32'768u);
    EXPECT_EQ(sim::LoadBE(page1.data, 56, 4), 14'400'000u);
    EXPECT_EQ(sim::ServiceCounter(simulator.ReadState(), 4), total) << "counters kept";
}

TEST(Models, RefusedLocksAreCountedDown) {
    testsupport::TempDir dir;
    sim::Simulator simulator(dir / "kxsim.json");
    // Two refusals are armed, so the first two LockDevice calls time out, the third succeeds, and
    // the stored count is back to 0.
    ASSERT_TRUE(simulator.SetFaultOption("lock.count", 2));
    auto& provider = *simulator.stillImageProvider();
    std::unique_ptr<platform::StillImageDevice> device;
    ASSERT_EQ(provider.CreateDevice(provider.Devices().at(0).internalName, 0, device),
              platform::kSOk);
    EXPECT_EQ(device->LockDevice(60'000), platform::kETimeout);
    EXPECT_EQ(device->LockDevice(60'000), platform::kETimeout);
    EXPECT_EQ(device->LockDevice(60'000), platform::kSOk);
    EXPECT_EQ(device->UnLockDevice(), platform::kSOk);
    EXPECT_EQ(simulator.ReadState().faults.lockFailures, 0);
}

} // namespace
