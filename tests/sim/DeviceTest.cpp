/*
 * Checks the simulated unit's command dispatch, its INQUIRY and REQUEST SENSE answers, the rule
 * that it sends the least of allocation, host room and available bytes with the rest as residue,
 * the fresh flash contents, and the byte form and names of Sense. Each test gets a fresh temporary
 * directory and simulator; Execute sends a hex command block with host room and parameter data and
 * returns the response and the data. The sense tests depend on order: a refused command keeps its
 * sense only until REQUEST SENSE or the next command.
 */
#include "sim/Device.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sim/Simulator.h"
#include "sim/TestPattern.h"
#include "support/TempDir.h"
#include "tests/sim/SimTestSupport.h"

using platform::ScsiStatus;
using simtest::CodeOf;
using simtest::Execute;
using simtest::Hex;

namespace {

// Members are built in declaration order, so the directory exists before the simulator opens its
// state file and the device reference comes from a built simulator.
class DeviceTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    sim::Simulator simulator{dir / "kxsim.json"};
    sim::Device& device = simulator.device();
};

struct DispatchCase {
    const char* name;
    const char* cdb;
    size_t dataIn;
    const char* dataOut;
    std::optional<sim::Sense> refusal; // none: GOOD
};

TEST_F(DeviceTest, CommandTableAnswersEachCommandBlock) {
    const DispatchCase cases[] = {
        {"TestUnitReady", "00 00 00 00 00 00", 0, "", std::nullopt},
        {"Inquiry", "12 00 00 00 24 00", 36, "", std::nullopt},
        {"InquiryEvpdPage", "12 01 00 00 24 00", 36, "", sim::Sense::InvalidField()},
        {"InquiryVendorPage", "12 01 F0 00 1E 00", 30, "", std::nullopt},
        {"InquiryPageWithoutEvpd", "12 00 F0 00 24 00", 36, "", sim::Sense::InvalidField()},
        {"InquiryCmdDt", "12 02 00 00 24 00", 36, "", sim::Sense::InvalidField()},
        {"RequestSense", "03 00 00 00 12 00", 18, "", std::nullopt},
        {"RequestSenseDescriptorFormat", "03 01 00 00 12 00", 18, "", sim::Sense::InvalidField()},
        {"ReadImageDataWithoutScan", "28 00 00 00 00 00 00 01 00 00", 256, "",
         sim::Sense::CommandSequenceError()},
        {"ReadUnknownDataType", "28 00 99 00 00 00 00 00 08 00", 8, "", sim::Sense::InvalidField()},
        {"ReadShortCommandBlock", "28 00 00 00 00 00", 8, "", sim::Sense::InvalidField()},
        {"UnknownOpcode", "C2 00 00 00 00 00", 0, "", sim::Sense::InvalidOpcode()},
        {"VendorFunctionUnknown", "FF 00 99 00 00 00 00 00 04 00", 4, "",
         sim::Sense::InvalidField()},
        {"ModeSelect", "15 10 00 00 0C 00", 0, "00 00 00 00 03 06 00 00 04 B0 00 00", std::nullopt},
        {"ParameterDataForNoDataCommand", "00 00 00 00 00 00", 0, "01 02 03",
         sim::Sense::ParameterListLength()},
        {"ParameterDataForDataInCommand", "12 00 00 00 24 00", 0, "01",
         sim::Sense::ParameterListLength()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto result = Execute(device, Hex(row.cdb), row.dataIn, Hex(row.dataOut));
        if (row.refusal) {
            EXPECT_EQ(result.response.status, ScsiStatus::CheckCondition);
            EXPECT_EQ(CodeOf(result.response), CodeOf(*row.refusal));
            // A refused command carries the full fixed-length sense, and a GOOD one carries none.
            EXPECT_EQ(result.response.sense.size(), sim::Sense::kLength);
        } else {
            EXPECT_EQ(result.response.status, ScsiStatus::Good);
            EXPECT_TRUE(result.response.sense.empty());
        }
    }
}

TEST_F(DeviceTest, InquiryGivesTheScannerIdentity) {
    const auto result = Execute(device, Hex("12 00 00 00 24 00"), 36);
    ASSERT_EQ(result.response.status, ScsiStatus::Good);
    EXPECT_EQ(result.response.residue, 0u);
    // An 8-byte header, then 28 text bytes holding the identity strings.
    const std::vector<uint8_t> head(result.data.begin(), result.data.begin() + 8);
    EXPECT_EQ(head, Hex("06 00 02 02 1F 00 00 00"));
    EXPECT_EQ(std::string(result.data.begin() + 8, result.data.end()),
              "KELVO   KX-M500         1.00");
}

TEST_F(DeviceTest, InquiryHonoursTheAllocationLength) {
    struct Case {
        const char* name;
        uint8_t allocation;
        size_t room;
        size_t sent;
    };
    // The unit sends the least of the allocation, the room and the 36 bytes there are:
    // MoreThanThereIs asks 96 in 96 and gets 36 with residue 60; LessRoomThanAsked asks 36 in 8
    // and gets 8 with residue 0.
    const Case cases[] = {
        {"Whole", 36, 36, 36},           {"FirstFive", 5, 36, 5},         {"Nothing", 0, 36, 0},
        {"MoreThanThereIs", 96, 96, 36}, {"LessRoomThanAsked", 36, 8, 8},
    };
    const auto whole = Execute(device, Hex("12 00 00 00 24 00"), 36).data;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto cdb = Hex("12 00 00 00 00 00");
        // The fifth block byte is the allocation length.
        cdb[4] = row.allocation;
        const auto result = Execute(device, cdb, row.room);
        ASSERT_EQ(result.response.status, ScsiStatus::Good);
        EXPECT_EQ(result.response.residue, row.room - row.sent);
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + row.sent, result.data.begin()));
        // Room past what was sent stays zero.
        EXPECT_TRUE(std::all_of(result.data.begin() + row.sent, result.data.end(),
                                [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(DeviceTest, RequestSenseReturnsTheKeptSenseOnce) {
    const auto failed = Execute(device, Hex("C2 00 00 00 00 00"));
    ASSERT_EQ(failed.response.status, ScsiStatus::CheckCondition);
    // The 18-byte fixed format, with the sense key in byte 2 and the additional sense code, 0x20
    // here, in byte 12.
    EXPECT_EQ(failed.response.sense, Hex("70 00 05 00 00 00 00 0A 00 00 00 00 20 00 00 00 00 00"));

    const auto sense = Execute(device, Hex("03 00 00 00 12 00"), 18);
    ASSERT_EQ(sense.response.status, ScsiStatus::Good);
    EXPECT_EQ(sense.data, failed.response.sense);

    const auto cleared = Execute(device, Hex("03 00 00 00 12 00"), 18);
    // Once reported, the sense is cleared: only the response code and the additional length
    // remain.
    EXPECT_EQ(cleared.data, Hex("70 00 00 00 00 00 00 0A 00 00 00 00 00 00 00 00 00 00"));
}

TEST_F(DeviceTest, AnotherCommandDropsTheKeptSense) {
    // The refused command's sense is kept here, and the GOOD command that follows discards it.
    Execute(device, Hex("C2 00 00 00 00 00"));
    ASSERT_EQ(Execute(device, Hex("00 00 00 00 00 00")).response.status, ScsiStatus::Good);
    const auto sense = Execute(device, Hex("03 00 00 00 12 00"), 18);
    EXPECT_EQ(sense.data, Hex("70 00 00 00 00 00 00 0A 00 00 00 00 00 00 00 00 00 00"));
}

TEST_F(DeviceTest, RequestSenseHonoursTheAllocationLength) {
    // The refused EVPD inquiry leaves 0x24 in byte 12, where the unknown opcode gave 0x20.
    Execute(device, Hex("12 01 00 00 24 00"), 36);
    // Allocation 0x0E, 14, in 18 bytes of room leaves a residue of 4.
    const auto sense = Execute(device, Hex("03 00 00 00 0E 00"), 18);
    ASSERT_EQ(sense.response.status, ScsiStatus::Good);
    EXPECT_EQ(sense.response.residue, 4u);
    EXPECT_EQ(std::vector<uint8_t>(sense.data.begin(), sense.data.begin() + 14),
              Hex("70 00 05 00 00 00 00 0A 00 00 00 00 24 00"));
}

TEST_F(DeviceTest, FreshFlashReadsAsTheTestPattern) {
    constexpr size_t kMiB = 1 << 20;
    // The length field in block bytes 6 to 8 is 10 00 00, 1 MiB; the partial read below gives 00
    // 01 00, 256.
    const auto whole = Execute(device, Hex("3B 00 10 00 00 00 10 00 00 00"), kMiB);
    ASSERT_EQ(whole.response.status, ScsiStatus::Good);
    EXPECT_EQ(whole.response.residue, 0u);
    size_t mismatches = 0;
    for (size_t i = 0; i < kMiB; ++i) {
        mismatches += whole.data[i] != sim::TestPatternByte(i);
    }
    EXPECT_EQ(mismatches, 0u);

    // Fewer bytes asked than the host has room for: the rest is the residue.
    const auto part = Execute(device, Hex("3B 00 10 00 00 00 00 01 00 00"), 1000);
    EXPECT_EQ(part.response.residue, 1000u - 256u);
    EXPECT_EQ(part.data[255], sim::TestPatternByte(255));
    EXPECT_EQ(part.data[256], 0);
}

TEST(SenseTest, FixedFormatWithIncorrectLengthAndResidue) {
    const auto bytes = [](const sim::Sense& sense) {
        const auto fixed = sense.Bytes();
        return std::vector<uint8_t>(fixed.begin(), fixed.end());
    };
    // IncorrectLength(1000) adds 0x80 to the first byte, puts 0x20 in byte 2 and 1000, 0x3E8,
    // big-endian in bytes 3 to 6.
    EXPECT_EQ(bytes(sim::Sense::IncorrectLength(1000)),
              Hex("F0 00 20 00 00 03 E8 0A 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(bytes(sim::Sense::PaperJam()),
              Hex("70 00 03 00 00 00 00 0A 00 00 00 00 80 00 00 00 00 00"));
}

TEST(SenseTest, NamesFindTheirSense) {
    // Every listed name must give its sense, and that sense must give the name back.
    for (const auto& named : sim::SenseNames()) {
        SCOPED_TRACE(std::string(named.name));
        EXPECT_EQ(sim::Sense::Named(named.name), named.sense);
        EXPECT_EQ(named.sense.Name(), named.name);
    }
    // An unlisted name finds nothing.
    EXPECT_FALSE(sim::Sense::Named("PaperJammed"));
}

} // namespace
