// The firmware loader against the simulated KX-M500: what reaches the flash, what is sent and
// what is not, and a unit that survives a power cut at any step of a load.

#include "firmware/FirmLoader.h"

#include <fstream>
#include <sstream>

#include "config/TraceLog.h"
#include "sim/FlashPower.h"
#include "FirmwareFixture.h"

namespace {

using namespace firmtest;

constexpr uint8_t kErase = 0x2C;
constexpr uint8_t kWrite = 0x2D;
constexpr uint8_t kRead = 0x2E;
constexpr uint8_t kVendor = 0xFF;
constexpr uint8_t kRestartInBootMode = 0x65;

// Blocks 1 and 2: 0x10000000 and 0x10010000, 0x10000 bytes each.
constexpr uint32_t kBlock1 = 0x10000000;
constexpr uint32_t kBlock2 = 0x10010000;

class FirmLoaderTest : public FirmwareFixture {
protected:
    // A small load touching blocks 1 and 2, with a record across their boundary, a header and
    // an end record, and a gap inside block 1.
    std::string SmallFile() {
        data = Payload(0x300, 7);
        return WriteFile("small.mot", "S00600004844521B\n" + Records(0x1000FE00, data, 28) +
                                          Records(kBlock1 + 0x100, Bytes(16, 0x5A)) +
                                          "S70500000000FA\n");
    }
    Bytes data;
};

TEST_F(FirmLoaderTest, WritesTheTouchedBlocksWholeAndVerifiesThem) {
    const auto log = dir.path() / "trace.log";
    SetLogFile(log.string());
    const Bytes untouchedBefore = Flash(0x10020000, 0x400);
    Connect();
    simulator->device().ClearTrace();

    const LoadOutcome outcome = Load(SmallFile());
    SetLogFile("");
    ASSERT_EQ(outcome.result, 1) << outcome.error << outcome.fileProblem;
    EXPECT_EQ(outcome.failure, CFirmLoader::Failure::None);
    EXPECT_FALSE(outcome.view.running);
    EXPECT_EQ(outcome.view.range, 0x20000u);
    EXPECT_EQ(outcome.view.written, 0x20000u);
    EXPECT_EQ(outcome.view.compared, 0x20000u);
    EXPECT_EQ(outcome.view.loadingStatus, "Write data completed.");
    EXPECT_EQ(outcome.view.compareStatus, "Compare data completed.");
    EXPECT_TRUE(scanner.IsBootMode());

    // The boot firmware first, then only the two touched blocks, each erased and written in
    // 64 steps of 1,024 bytes, then read back.
    const auto trace = simulator->device().Trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(Sent(kVendor, kRestartInBootMode).size(), 1u);
    std::vector<uint32_t> erased;
    for (const auto& command : Sent(kErase)) {
        erased.push_back(AddressOf(command));
    }
    EXPECT_EQ(erased, (std::vector<uint32_t>{kBlock1, kBlock2}));
    const auto writes = Sent(kWrite);
    ASSERT_EQ(writes.size(), 128u);
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(AddressOf(writes[i]), kBlock1 + 1024 * i);
        EXPECT_EQ(writes[i].dataOut.size(), 1024u);
    }
    EXPECT_EQ(Sent(kRead).size(), 128u);

    // The file's bytes where it has data, erased flash elsewhere; other blocks as they were.
    const Bytes got = Flash(0x1000FE00, data.size());
    EXPECT_EQ(got, data);
    EXPECT_EQ(Flash(kBlock1, 0x100), Bytes(0x100, 0xFF));
    EXPECT_EQ(Flash(kBlock1 + 0x100, 16), Bytes(16, 0x5A));
    EXPECT_EQ(Flash(kBlock2 + 0x100, 0x100), Bytes(0x100, 0xFF));
    EXPECT_EQ(Flash(0x10020000, 0x400), untouchedBefore);

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    size_t steps = 0;
    for (size_t at = 0; (at = text.str().find("Address : ", at)) != std::string::npos; ++at) {
        ++steps;
    }
    EXPECT_EQ(steps, 128u);
    EXPECT_NE(text.str().find("Address : 1000FC00h"), std::string::npos);
}

TEST_F(FirmLoaderTest, ADamagedFileLeavesTheScannerUntouched) {
    Connect();
    simulator->device().ClearTrace();
    std::string bad = S3(kBlock2, {1, 2, 3});
    bad.back() = bad.back() == '0' ? '1' : '0';
    const std::string cases[] = {
        Records(kBlock1, Payload(64, 1)) + bad + "\n",
        Records(kBlock1, Payload(64, 1)) + "S1030000\n",
        Records(kBlock1, Payload(64, 1)) + "garbage\n",
        Records(0x20000000, Payload(64, 1)), // nothing for the flash
    };
    int i = 0;
    for (const auto& text : cases) {
        const LoadOutcome outcome = Load(WriteFile("bad" + std::to_string(i++) + ".mot", text));
        EXPECT_EQ(outcome.result, 0) << text;
        EXPECT_EQ(outcome.failure, CFirmLoader::Failure::File) << text;
        EXPECT_FALSE(outcome.fileProblem.empty());
        EXPECT_FALSE(outcome.view.running);
    }
    EXPECT_EQ(Load((dir.path() / "missing.mot").string()).failure, CFirmLoader::Failure::File);
    EXPECT_TRUE(simulator->device().Trace().empty());
    EXPECT_FALSE(scanner.IsBootMode());
}

TEST_F(FirmLoaderTest, DataOutsideTheFlashIsReported) {
    Connect();
    const std::string path = WriteFile("outside.mot", Records(kBlock1, Payload(32, 2)) +
                                                          Records(0x20000000, Payload(5, 3)));
    const LoadOutcome outcome = Load(path);
    EXPECT_EQ(outcome.result, 1) << outcome.error;
    EXPECT_NE(outcome.outside.find("0x20000000-0x20000004 (5 bytes)"), std::string::npos)
        << outcome.outside;
}

TEST_F(FirmLoaderTest, AReadBackDifferenceFailsWithDataCompareError) {
    Connect();
    simulator->SetFaultOption("flash.stuckAddress", kBlock2 + 0x123);
    simulator->SetFaultOption("flash.stuckMask", 0x80);
    const LoadOutcome outcome = Load(SmallFile());
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.failure, CFirmLoader::Failure::Command);
    EXPECT_EQ(outcome.error, "Data Compare Error");
    EXPECT_FALSE(outcome.view.running);
    EXPECT_EQ(outcome.view.written, 0x20000u);
    EXPECT_LT(outcome.view.compared, 0x20000u);
}

TEST_F(FirmLoaderTest, AFailedWriteEndsTheLoadWithItsError) {
    Connect();
    simulator->FailNext(1, sim::Sense::HardwareError(), kWrite, 10);
    const LoadOutcome outcome = Load(SmallFile());
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.failure, CFirmLoader::Failure::Command);
    EXPECT_FALSE(outcome.error.empty());
    EXPECT_EQ(outcome.view.written, 10u * 1024);
    EXPECT_EQ(outcome.view.compared, 0u);
}

// For every erase and write step of a small load in turn: the power goes in the middle of that
// step, the unit comes back, and a reload from the same file brings it back to its main
// firmware with the file's contents. No cut point may leave a unit that cannot be loaded.
TEST_F(FirmLoaderTest, APowerCutAtAnyStepNeverBricksTheUnit) {
    const std::string path = SmallFile();
    constexpr int kSteps = 2 + 128; // two erases, 64 writes per block
    int bricked = 0;
    int cutPoints = 0;
    for (int step = 1; step <= kSteps; ++step) {
        SCOPED_TRACE("cut at step " + std::to_string(step));
        Connect();
        ASSERT_TRUE(sim::ArmPowerCut(simulator->device().FlashPath(), step));
        const LoadOutcome cut = Load(path);
        ASSERT_EQ(cut.result, 0);
        ASSERT_EQ(cut.failure, CFirmLoader::Failure::Command);
        ++cutPoints;

        // The unit answers again, in its boot firmware, whatever the cut left in the flash.
        scanner.Close();
        if (!scanner.ConnectWithNames({kDeviceName}) || !scanner.IsBootMode()) {
            ++bricked;
            continue;
        }
        const LoadOutcome reload = Load(path);
        ASSERT_EQ(reload.result, 1) << reload.error;
        scanner.ResetScanner();
        Connect();
        EXPECT_FALSE(scanner.IsBootMode());
        EXPECT_EQ(scanner.RevisionText(), "1.00");
        EXPECT_EQ(Flash(0x1000FE00, data.size()), data);
        EXPECT_EQ(Flash(kBlock1, 0x100), Bytes(0x100, 0xFF));
    }
    EXPECT_EQ(cutPoints, kSteps);
    EXPECT_EQ(bricked, 0);
    std::printf("power cut points tried: %d, bricked units: %d\n", cutPoints, bricked);
}

TEST_F(FirmLoaderTest, AnAbortBeforeTheScannerIsTouchedSendsNothing) {
    Connect();
    simulator->device().ClearTrace();
    CFirmLoader loader(scanner, SmallFile());
    EXPECT_TRUE(loader.RequestAbort());
    loader.Start();
    loader.Join();
    EXPECT_EQ(loader.Result(), 0);
    EXPECT_EQ(loader.GetFailure(), CFirmLoader::Failure::Aborted);
    EXPECT_TRUE(simulator->device().Trace().empty());
}

} // namespace
