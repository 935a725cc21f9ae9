// The firmware loader against the simulated KX-M500: what reaches the flash, what is sent and
// what is not, and a unit that survives a power cut at any step of a load.

#include "firmware/FirmLoader.h"

#include <atomic>
#include <fstream>
#include <thread>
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
        Records(0x20000000, Payload(64, 1)) + kEndRecord, // nothing for the flash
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
    const std::string path =
        WriteFile("outside.mot", Records(kBlock1, Payload(32, 2)) +
                                     Records(0x20000000, Payload(5, 3)) + kEndRecord);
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

        // The loader itself connected again and found the unit in its boot firmware, whatever
        // the cut left in the flash; the reload runs on that same scanner object.
        if (!cut.bootFirmware || !scanner.IsBootMode()) {
            ++bricked;
            continue;
        }
        EXPECT_NE(cut.failureText.find("The scanner now runs its boot firmware."),
                  std::string::npos)
            << cut.failureText;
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

// Files a technician may hold: whole ones load; any that is not whole is refused before the
// scanner hears a single command, and the flash stays as it was.
TEST_F(FirmLoaderTest, OnlyAWholeFileReachesTheUnit) {
    const Bytes first = Payload(0x2000, 11);
    const Bytes second = Payload(0x2000, 12);
    // One block's worth of data in each of blocks 1 and 2, 32 bytes a line.
    const std::string dataLines = Records(kBlock1, first) + Records(kBlock2, second);
    const size_t dataRecords = (first.size() + second.size()) / 32;
    const auto countRecord = [](size_t count) {
        const unsigned sum = 3 + (count >> 8 & 0xFF) + (count & 0xFF);
        char line[40];
        std::snprintf(line, sizeof line, "S503%04zX%02X\n", count, ~sum & 0xFFu);
        return std::string(line);
    };
    const std::string good = "S00600004844521B\n" + dataLines + kEndRecord;
    // The first lines of the good file, ending at a line boundary inside block 2.
    std::string cut;
    for (size_t at = 0, lines = 0; lines < 1 + dataRecords * 3 / 4; ++lines) {
        const size_t end = good.find('\n', at) + 1;
        cut += good.substr(at, end - at);
        at = end;
    }
    struct Case {
        const char* name;
        std::string text;
        const char* refusal; // empty: accepted
    };
    const Case cases[] = {
        {"good", good, ""},
        {"good with its count record", dataLines + countRecord(dataRecords) + kEndRecord, ""},
        {"good, blank lines after the end", good + "\n\r\n", ""},
        {"cut at a line boundary", cut, "no end record: the file may be cut short"},
        {"no end record", dataLines, "no end record: the file may be cut short"},
        {"count record wrong", dataLines + countRecord(dataRecords - 1) + kEndRecord,
         "count record says 511 data records, the file has 512 before it"},
        {"garbage after the end record", good + "garbage\n", "text after the end record"},
        {"data after the end record", good + S3(kBlock2, {1, 2}) + "\n",
         "text after the end record"},
        {"end record damaged", dataLines + "S70500000000FB\n", "end record fails its checksum"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        const Bytes before1 = Flash(kBlock1, 0x10000);
        const Bytes before2 = Flash(kBlock2, 0x10000);
        simulator->device().ClearTrace();
        const LoadOutcome outcome = Load(WriteFile("case" + std::to_string(i++) + ".mot", c.text));
        if (*c.refusal == '\0') {
            EXPECT_EQ(outcome.result, 1) << outcome.fileProblem << outcome.error;
            EXPECT_EQ(Sent(kErase).size(), 2u);
            EXPECT_EQ(Flash(kBlock1, first.size()), first);
            EXPECT_EQ(Flash(kBlock2, second.size()), second);
            scanner.ResetScanner(); // back to the main firmware for the next case
            Connect();
            EXPECT_FALSE(scanner.IsBootMode());
            continue;
        }
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.failure, CFirmLoader::Failure::File);
        EXPECT_NE(outcome.fileProblem.find(c.refusal), std::string::npos) << outcome.fileProblem;
        EXPECT_EQ(outcome.view.loadingStatus, outcome.fileProblem);
        EXPECT_TRUE(simulator->device().Trace().empty());
        EXPECT_FALSE(scanner.IsBootMode());
        EXPECT_EQ(Flash(kBlock1, 0x10000), before1);
        EXPECT_EQ(Flash(kBlock2, 0x10000), before2);
    }
}

// The unit's calibration and data are written only when the caller allows it.
TEST_F(FirmLoaderTest, TheAdjustmentAreaIsWrittenOnlyWhenAllowed) {
    constexpr uint32_t kAdjustment = 0x10080000; // block 9
    const Bytes data = Payload(64, 21);
    const std::string path = WriteFile("adjust.mot", Records(kAdjustment, data) + kEndRecord);
    const Bytes before = Flash(kAdjustment, data.size());
    Connect();
    simulator->device().ClearTrace();
    const LoadOutcome refused = Load(path);
    EXPECT_EQ(refused.failure, CFirmLoader::Failure::File);
    EXPECT_NE(refused.fileProblem.find("the adjustment area (blocks 9 to 19)"), std::string::npos)
        << refused.fileProblem;
    EXPECT_TRUE(simulator->device().Trace().empty());
    EXPECT_EQ(Flash(kAdjustment, data.size()), before);

    const LoadOutcome allowed = Load(path, true);
    ASSERT_EQ(allowed.result, 1) << allowed.error;
    EXPECT_EQ(Flash(kAdjustment, data.size()), data);
}

// Two programs: one loads the firmware, the other connects while the unit restarts into its
// boot firmware for that load. The second never gets the unit in mid-restart: with time to
// wait it gets it once the first is done, in its main firmware, and works; without, it is told
// the scanner is busy. The flash holds the file afterwards.
TEST_F(FirmLoaderTest, AProgramThatConnectsDuringTheRestartWaitsForTheLoad) {
    const std::string path = SmallFile();
    Connect();
    simulator->device().ClearTrace();

    std::atomic<bool> loaded{false};
    std::atomic<bool> lettingGo{false};
    std::atomic<int> refused{0};
    LoadOutcome outcome;
    std::string firstRevision;
    std::thread first([&] {
        outcome = Load(path);
        loaded = true;
        // The first program restarts the unit into its main firmware and lets go of it, but not
        // before the second has tried once: a fast unit is otherwise done before anyone asks.
        scanner.ResetScanner();
        Connect();
        firstRevision = scanner.RevisionText();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (refused == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lettingGo = true;
        scanner.Close();
    });
    while (!loaded && Sent(kVendor, kRestartInBootMode).empty()) {
        std::this_thread::yield();
    }

    // The second program tries from the moment of the restart on, waiting a little each time:
    // every attempt is either refused as busy or gets the unit after the first let go of it.
    CScannerCorvane second;
    second.SetLockTimeout(20);
    int busy = 0;
    bool connected = false;
    for (int attempt = 0; attempt < 100000 && !connected; ++attempt) {
        try {
            connected = second.ConnectWithNames({kDeviceName});
        } catch (const CCmdError& e) {
            ADD_FAILURE() << "the second program got the unit in mid-restart: " << e.GetText();
            break;
        }
        if (!connected) {
            EXPECT_EQ(second.ConnectFailure(), OpenFailure::Busy) << second.ConnectError();
            refused = ++busy;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    first.join();
    ASSERT_TRUE(connected) << second.ConnectError();
    EXPECT_TRUE(lettingGo.load());
    EXPECT_GT(busy, 0);
    EXPECT_FALSE(second.IsBootMode());
    EXPECT_EQ(second.RevisionText(), "1.00");
    EXPECT_NO_THROW(second.GetTotalCount());
    second.Close();

    EXPECT_EQ(outcome.result, 1) << outcome.error;
    EXPECT_EQ(firstRevision, "1.00");
    EXPECT_EQ(Flash(0x1000FE00, data.size()), data);
}

// While a program has restarted the unit and not yet connected again, another one that cannot
// wait is told why, and one that can gets the unit once the first has it back and lets go.
TEST_F(FirmLoaderTest, TheRestartingProgramKeepsTheUnitUntilItHasReconnected) {
    Connect();
    scanner.RestartInBootMode();
    scanner.Close();
    EXPECT_TRUE(scanner.HoldsRestart());

    CScannerCorvane other;
    other.SetLockTimeout(50);
    EXPECT_FALSE(other.ConnectWithNames({kDeviceName}));
    EXPECT_EQ(other.ConnectFailure(), OpenFailure::Busy);
    EXPECT_EQ(other.ConnectError(), "the scanner is busy with a firmware load");

    ASSERT_TRUE(
        scanner.Connect(CScanner::kConnectSkipIdentification | CScanner::kConnectAssumeBootMode));
    EXPECT_FALSE(scanner.HoldsRestart());
    scanner.ResetScanner();
    scanner.Close();
    Connect();
    scanner.Close();
    other.SetLockTimeout(5000);
    ASSERT_TRUE(other.ConnectWithNames({kDeviceName})) << other.ConnectError();
    EXPECT_FALSE(other.IsBootMode());
    other.Close();
}

} // namespace
