/*
 * Tests the simulator's injected faults, all against a fresh state file in a temporary directory.
 * FailNext arms failures with a sense, an optional opcode and a skip count; FailRequestSense makes
 * REQUEST SENSE itself fail; SetPresent unplugs the unit; SetFaultOption sets the same fields by
 * name within each option's range. Each injected failure is counted down in the state that
 * ReadState returns. Latency is requested from a replaceable clock, and a latency longer than the
 * request timeout ends as a transport error.
 */
#include "sim/Faults.h"

#include <gtest/gtest.h>

#include "sim/Simulator.h"
#include "sim/State.h"
#include "support/TempDir.h"
#include "tests/sim/SimTestSupport.h"

using platform::ScsiStatus;
using simtest::CodeOf;
using simtest::Execute;
using simtest::Hex;

namespace {

// Six-byte CDBs: TEST UNIT READY, INQUIRY with allocation length 0x24 (36 bytes), and REQUEST
// SENSE with allocation length 0x12 (18 bytes).
const auto kTestUnitReady = Hex("00 00 00 00 00 00");
const auto kInquiry = Hex("12 00 00 00 24 00");
const auto kRequestSense = Hex("03 00 00 00 12 00");

class FaultsTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    // The members are initialised in declaration order, so the temporary directory must be
    // declared before the simulator that builds its state file path from it, and device binds only
    // after the simulator exists.
    sim::Simulator simulator{dir / "kxsim.json"};
    sim::Device& device = simulator.device();

    // Asks for 36 bytes of data only for INQUIRY (opcode 0x12) and none otherwise, so it suits
    // TEST UNIT READY and INQUIRY but not REQUEST SENSE.
    ScsiStatus Status(const std::vector<uint8_t>& cdb) {
        return Execute(device, cdb, cdb[0] == 0x12 ? 36 : 0).response.status;
    }
};

TEST_F(FaultsTest, NextCommandsFailWithTheGivenSense) {
    // With no opcode given, any of the next two commands fails: both TEST UNIT READY calls get
    // CHECK CONDITION with the paper-jam code, the third succeeds, and the stored count has
    // dropped from 2 to 0.
    simulator.FailNext(2, sim::Sense::PaperJam());
    for (int i = 0; i < 2; ++i) {
        const auto result = Execute(device, kTestUnitReady);
        EXPECT_EQ(result.response.status, ScsiStatus::CheckCondition);
        EXPECT_EQ(CodeOf(result.response), CodeOf(sim::Sense::PaperJam()));
    }
    EXPECT_EQ(Status(kTestUnitReady), ScsiStatus::Good);
    EXPECT_EQ(simulator.ReadState().faults.fail.count, 0);
}

TEST_F(FaultsTest, OnlyTheGivenOpcodeFailsAfterTheSkippedOnes) {
    // Only INQUIRY (0x12) is watched, and one matching INQUIRY is skipped first. Trace: TEST UNIT
    // READY passes and touches neither counter; INQUIRY passes and takes skip from 1 to 0; TEST
    // UNIT READY passes; INQUIRY fails and takes count from 1 to 0; the last INQUIRY passes.
    simulator.FailNext(1, sim::Sense::CoverOpen(), 0x12, 1);
    EXPECT_EQ(Status(kTestUnitReady), ScsiStatus::Good);
    EXPECT_EQ(Status(kInquiry), ScsiStatus::Good) << "skipped";
    const auto state = simulator.ReadState().faults.fail;
    EXPECT_EQ(state.skip, 0) << "the skip counter is consumed in the file";
    EXPECT_EQ(state.count, 1);
    EXPECT_EQ(Status(kTestUnitReady), ScsiStatus::Good);
    const auto failed = Execute(device, kInquiry, 36);
    EXPECT_EQ(failed.response.status, ScsiStatus::CheckCondition);
    EXPECT_EQ(CodeOf(failed.response), CodeOf(sim::Sense::CoverOpen()));
    EXPECT_EQ(Status(kInquiry), ScsiStatus::Good);
}

TEST_F(FaultsTest, AnyOpcodeLeavesRequestSenseAlone) {
    // The first command fails and leaves count at 1. The REQUEST SENSE that follows is not itself
    // failed; it returns the pending sense with GOOD status and does not use up the remaining
    // failure.
    simulator.FailNext(2, sim::Sense::LampOver());
    ASSERT_EQ(Status(kTestUnitReady), ScsiStatus::CheckCondition);
    const auto sense = Execute(device, kRequestSense, 18);
    ASSERT_EQ(sense.response.status, ScsiStatus::Good);
    // Byte 12 of fixed-format sense data is the additional sense code.
    EXPECT_EQ(sense.data[12], 0x60);
    EXPECT_EQ(simulator.ReadState().faults.fail.count, 1);
}

TEST_F(FaultsTest, RequestSenseFailsInEitherWay) {
    struct Case {
        const char* name;
        sim::RequestSenseFailure mode;
        ScsiStatus status;
        size_t sentBytes;
        uint8_t nextKey; // sense key a second REQUEST SENSE finds
    };
    const Case cases[] = {
        // The failure's own sense (hardware error) replaces the paper jam.
        {"CheckCondition", sim::RequestSenseFailure::CheckCondition, ScsiStatus::CheckCondition, 0,
         4},
        // Nothing sent, and the paper jam is gone.
        {"NoData", sim::RequestSenseFailure::NoData, ScsiStatus::Good, 0, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row arms a paper jam and then one REQUEST SENSE failure. The jam makes TEST UNIT
        // READY fail, so the REQUEST SENSE that follows has pending sense to lose.
        simulator.FailNext(1, sim::Sense::PaperJam());
        simulator.FailRequestSense(1, row.mode);
        ASSERT_EQ(Status(kTestUnitReady), ScsiStatus::CheckCondition);
        const auto failed = Execute(device, kRequestSense, 18);
        EXPECT_EQ(failed.response.status, row.status);
        // Both rows send no bytes, so the residue is the full 18 and the buffer stays all zeros.
        EXPECT_EQ(failed.response.residue, 18u - row.sentBytes);
        EXPECT_EQ(failed.data, std::vector<uint8_t>(18, 0));
        // The REQUEST SENSE failure counter has been used up, so the second REQUEST SENSE is
        // served normally.
        EXPECT_EQ(simulator.ReadState().faults.requestSense.count, 0);
        const auto next = Execute(device, kRequestSense, 18);
        EXPECT_EQ(next.response.status, ScsiStatus::Good);
        // Byte 2 of fixed-format sense carries the sense key. Key 0 means nothing is pending.
        EXPECT_EQ(next.data[2], row.nextKey);
    }
}

// An absent unit moves no data, so the whole 36-byte allocation comes back as residue. Setting
// presence again restores normal answers.
TEST_F(FaultsTest, AbsentScannerAnswersNothing) {
    simulator.SetPresent(false);
    const auto result = Execute(device, kInquiry, 36);
    EXPECT_EQ(result.response.status, ScsiStatus::TransportError);
    EXPECT_EQ(result.response.residue, 36u);
    simulator.SetPresent(true);
    EXPECT_EQ(Status(kInquiry), ScsiStatus::Good);
}

// Each option keeps its own range: fail.opcode accepts -1 through 255, so 256 is refused, and
// fail.count does not accept -1. A refused value, or an unknown name, must leave the whole State
// unchanged. An accepted value must read back through the option's own getter.
TEST_F(FaultsTest, OptionsByNameKeepTheirRanges) {
    struct Case {
        const char* name;
        int value;
        bool accepted;
    };
    const Case cases[] = {
        {"fail.count", 3, true},         {"fail.count", -1, false}, {"fail.opcode", 255, true},
        {"fail.opcode", 256, false},     {"fail.opcode", -1, true}, {"fail.key", 16, false},
        {"requestSense.mode", 2, false}, {"present", 0, true},      {"no.such.option", 1, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.name) + "=" + std::to_string(row.value));
        const sim::State before = simulator.ReadState();
        EXPECT_EQ(simulator.SetFaultOption(row.name, row.value), row.accepted);
        const sim::State after = simulator.ReadState();
        if (row.accepted) {
            EXPECT_EQ(sim::FindFaultOption(row.name)->get(after), row.value);
        } else {
            EXPECT_EQ(after, before);
        }
    }
    // The rows share one simulator, so the accepted present=0 row leaves the unit unplugged when
    // the loop ends.
    EXPECT_EQ(Status(kTestUnitReady), ScsiStatus::TransportError) << "present=0 unplugged it";
}

// Runs over every option in the table. Each default must equal what a default-constructed State
// holds, lie within [min, max], and come with help text.
TEST(FaultOptionsTest, DefaultsAreThoseOfAFreshState) {
    const sim::State fresh;
    for (const auto& option : sim::FaultOptions()) {
        SCOPED_TRACE(std::string(option.name));
        EXPECT_EQ(option.get(fresh), option.defaultValue);
        EXPECT_LE(option.min, option.defaultValue);
        EXPECT_GE(option.max, option.defaultValue);
        EXPECT_FALSE(option.help.empty());
    }
}

// RecordingClock records each requested sleep instead of sleeping. Once latency is set, TEST UNIT
// READY gets the 5 ms default and INQUIRY gets its own 40 ms entry in place of the default.
TEST_F(FaultsTest, LatencyGoesThroughTheClock) {
    const auto clock = std::make_shared<simtest::RecordingClock>();
    simulator.SetClock(clock);
    Execute(device, kTestUnitReady);
    EXPECT_TRUE(clock->Sleeps().empty()) << "no latency by default";

    simulator.ChangeState([](sim::State& state) {
        state.latency.defaultMs = 5;
        state.latency.opcodeMs[0x12] = 40;
    });
    Execute(device, kTestUnitReady);
    Execute(device, kInquiry, 36);
    using std::chrono::milliseconds;
    EXPECT_EQ(clock->Sleeps(), (std::vector<milliseconds>{milliseconds(5), milliseconds(40)}));
}

TEST_F(FaultsTest, LatencyBeyondTheTimeoutIsATransportError) {
    const auto clock = std::make_shared<simtest::RecordingClock>();
    simulator.SetClock(clock);
    // The latency is 120000 ms, far past the 3000 ms timeout set below. The device sleeps only
    // until the timeout, once, and then reports a transport error.
    simulator.SetLatency(120000);
    platform::ScsiRequest request;
    request.cdb = kTestUnitReady;
    request.timeout = std::chrono::milliseconds(3000);
    // Calls the device directly rather than through Execute, so that the request can carry its own
    // timeout.
    EXPECT_EQ(device.Execute(request).status, ScsiStatus::TransportError);
    EXPECT_EQ(clock->Sleeps(), std::vector<std::chrono::milliseconds>{request.timeout});
}

} // namespace
