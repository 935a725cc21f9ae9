// Two processes on one simulated scanner: the lock of one keeps the other out.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "sim/Bytes.h"
#include "sim/Simulator.h"
#include "sim/StillImageDevice.h"
#include "sim/StillImageProvider.h"
#include "support/TempDir.h"

namespace {

// Returns whatever CreateDevice left in the out-parameter, so callers test it before use.
std::unique_ptr<platform::StillImageDevice> OpenDevice(sim::Simulator& simulator) {
    auto& provider = *simulator.stillImageProvider();
    std::unique_ptr<platform::StillImageDevice> device;
    provider.CreateDevice(provider.InternalName(), 3, device);
    return device;
}

// Sends the command escape with a 28-byte input holding 6 as two little-endian bytes at offset 14;
// the status word is the first four little-endian bytes of the 72-byte output, read even when the
// call fails.
platform::HResult TestUnitReady(platform::StillImageDevice& device, uint32_t& statusWord) {
    std::vector<uint8_t> in(28, 0);
    sim::StoreLE(in, 14, 2, 6);
    std::vector<uint8_t> out(72, 0);
    uint32_t returned = 0;
    const auto hr = device.Escape(sim::escape::kCommand, in, out, returned);
    statusWord = sim::LoadLE(out, 0, 4);
    return hr;
}

// A child process that opens the scanner, locks it, reports on `ready` and keeps the lock
// until `release` is written to.
pid_t LockInChild(const std::filesystem::path& statePath, int ready, int release) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Exit code 1 if opening, locking or the pipe exchange fails, 2 if the unlock fails, 0
        // when everything succeeds.
        int rc = 1;
        {
            // The inner block destroys the device and simulator before _exit, which runs no
            // destructors or atexit handlers.
            sim::Simulator simulator(statePath);
            auto device = OpenDevice(simulator);
            if (device && device->LockDevice(0) == platform::kSOk) {
                const char locked = 'L';
                char go = 0;
                if (write(ready, &locked, 1) == 1 && read(release, &go, 1) == 1) {
                    rc = device->UnLockDevice() == platform::kSOk ? 0 : 2;
                }
            }
        }
        _exit(rc);
    }
    return pid;
}

TEST(DeviceLockTest, SecondProcessWaitsOutItsTimeoutAndSendsNothing) {
    testsupport::TempDir dir;
    sim::Simulator simulator(dir / "kxsim.json");
    // Armed so that any command reaching the scanner would consume it.
    simulator.FailNext(1, sim::Sense::PaperJam());

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = LockInChild(simulator.StatePath(), ready[1], release[0]);
    ASSERT_GT(child, 0);
    char locked = 0;
    // Waits until the child holds the lock before the parent tries it.
    ASSERT_EQ(read(ready[0], &locked, 1), 1);

    auto device = OpenDevice(simulator);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->LockDevice(100), platform::kETimeout);
    uint32_t statusWord = 99;
    EXPECT_EQ(TestUnitReady(*device, statusWord), platform::kEAccessDenied);
    // The armed failure is still pending, so the refused command never reached the unit.
    EXPECT_EQ(simulator.ReadState().faults.fail.count, 1) << "the command reached the scanner";

    const char go = 'G';
    ASSERT_EQ(write(release[1], &go, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit status 0 means the child's unlock succeeded after the release byte arrived.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(device->LockDevice(1000), platform::kSOk);
    EXPECT_EQ(TestUnitReady(*device, statusWord), platform::kSOk);
    // The first command after taking the lock consumes the armed failure; the next answers 1, as
    // the unlocked check in the other test does.
    EXPECT_EQ(statusWord, 0u) << "the armed failure";
    EXPECT_EQ(TestUnitReady(*device, statusWord), platform::kSOk);
    EXPECT_EQ(statusWord, 1u);
    EXPECT_EQ(device->UnLockDevice(), platform::kSOk);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        close(fd);
    }
}

// Two handles in one process: one holding the lock keeps the other from locking and from running
// commands, until it unlocks.
TEST(DeviceLockTest, UnlockedDeviceRunsCommandsWhileNobodyHoldsTheLock) {
    testsupport::TempDir dir;
    sim::Simulator simulator(dir / "kxsim.json");
    auto first = OpenDevice(simulator);
    auto second = OpenDevice(simulator);
    uint32_t statusWord = 0;
    EXPECT_EQ(TestUnitReady(*second, statusWord), platform::kSOk);
    EXPECT_EQ(statusWord, 1u);

    ASSERT_EQ(first->LockDevice(0), platform::kSOk);
    EXPECT_EQ(second->LockDevice(0), platform::kETimeout);
    EXPECT_EQ(TestUnitReady(*second, statusWord), platform::kEAccessDenied);
    EXPECT_EQ(TestUnitReady(*first, statusWord), platform::kSOk);
    first->UnLockDevice();
    EXPECT_EQ(second->LockDevice(0), platform::kSOk);
}

} // namespace
