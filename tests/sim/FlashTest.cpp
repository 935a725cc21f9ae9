// The simulated unit's NOR flash: exactly the flash map, erase and program semantics, contents
// that outlive the device object, and a stuck bit for verifying writers.

#include "sim/Flash.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sim/Simulator.h"
#include "sim/TestPattern.h"
#include "support/TempDir.h"
#include "tests/sim/SimTestSupport.h"

using platform::ScsiStatus;
using simtest::CodeOf;
using simtest::Execute;
using simtest::Hex;

namespace {

// Builds a 10-byte flash CDB: opcode, a zero byte, a big-endian address in bytes 2–5, a 24-bit
// length in bytes 6–8 and a zero last byte. For example, a read of 1024 bytes at 0x100FC400 gives
// the same address and length bytes as the READ BUFFER CDB used later: 10 0F C4 00 and 00 04 00.
std::vector<uint8_t> FlashCdb(uint8_t opcode, uint32_t address, uint32_t length) {
    std::vector<uint8_t> cdb(10, 0);
    cdb[0] = opcode;
    sim::StoreBE(cdb, 2, 4, address);
    sim::StoreBE(cdb, 6, 3, length);
    return cdb;
}

// Each test gets its own temporary state and flash files.
class FlashTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    sim::Simulator simulator{dir / "kxsim.json"};
    sim::Device& device = simulator.device();

    // Boot firmware is set before every test because the main firmware refuses erase and write.
    void SetUp() override { simulator.SetFirmware(sim::FirmwareMode::Boot); }

    // An erase carries length 0 and works on a whole block, so the address must be a block's
    // start.
    platform::ScsiResponse Erase(uint32_t address) {
        return Execute(device, FlashCdb(0x2C, address, 0)).response;
    }
    // The CDB length is the data size, and the data goes out with the command.
    platform::ScsiResponse Write(uint32_t address, const std::vector<uint8_t>& data) {
        return Execute(device, FlashCdb(0x2D, address, static_cast<uint32_t>(data.size())), 0, data)
            .response;
    }
    // Takes the device as a parameter, so contents can be read through a second simulator opened
    // on the same files. A failed read is flagged but its data is still returned.
    std::vector<uint8_t> Read(sim::Device& from, uint32_t address, uint32_t length) {
        const auto result = Execute(from, FlashCdb(0x2E, address, length), length);
        EXPECT_EQ(result.response.status, ScsiStatus::Good) << CodeOf(result.response);
        return result.data;
    }
};

// Block 0 is 32 KiB at 0x4000. Blocks 1–15 are consecutive 64 KiB blocks from 0x10000000, so block
// 16 starts at 0x100F0000. Block 19 is 16 KiB at 0x100FC000, and block 20 is 64 KiB at 0x10100000,
// so the map ends at 0x10110000.
TEST(FlashMapTest, BlocksAreThoseOfTheMainBoard) {
    const auto blocks = sim::FlashBlocks();
    ASSERT_EQ(blocks.size(), 21u);
    EXPECT_EQ(blocks[0].start, 0x4000u);
    EXPECT_EQ(blocks[0].size, 0x8000u);
    for (uint32_t i = 1; i <= 15; ++i) {
        EXPECT_EQ(blocks[i].start, 0x10000000u + (i - 1) * 0x10000) << i;
        EXPECT_EQ(blocks[i].size, 0x10000u) << i;
    }
    EXPECT_EQ(blocks[16].start, 0x100F0000u);
    EXPECT_EQ(blocks[19].start, 0x100FC000u);
    EXPECT_EQ(blocks[19].size, 0x4000u);
    EXPECT_EQ(blocks[20].start, 0x10100000u);
    EXPECT_EQ(blocks[20].size, 0x10000u);
}

TEST_F(FlashTest, MapEdges) {
    struct Case {
        const char* name;
        std::vector<uint8_t> cdb;
        std::vector<uint8_t> dataOut;
        size_t dataIn;
        std::optional<sim::Sense> refusal;
    };
    const std::vector<uint8_t> kilobyte(1024, 0xA5);
    // Edge arithmetic: 0x1010FC00 + 0x400 ends exactly at the map end, but 0x1010FE00 + 0x400
    // passes it. Block 0 ends at 0xC000, so 0xBE00 + 0x400 crosses into the gap. 0x3C00 + 0x400
    // ends exactly where block 0 begins, yet is refused because it starts below it. Reads may
    // cross from one block into the next when the blocks touch.
    const Case cases[] = {
        {"EraseBlock0", FlashCdb(0x2C, 0x4000, 0), {}, 0, std::nullopt},
        {"EraseBlock20", FlashCdb(0x2C, 0x10100000, 0), {}, 0, std::nullopt},
        {"EraseInsideABlock", FlashCdb(0x2C, 0x10001000, 0), {}, 0, sim::Sense::InvalidField()},
        {"ErasePastTheMap", FlashCdb(0x2C, 0x10110000, 0), {}, 0, sim::Sense::InvalidField()},
        {"EraseWithLength", FlashCdb(0x2C, 0x4000, 4), {}, 0, sim::Sense::InvalidField()},
        {"WriteLastKilobyte", FlashCdb(0x2D, 0x1010FC00, 1024), kilobyte, 0, std::nullopt},
        {"WriteAcrossTheMapEnd", FlashCdb(0x2D, 0x1010FE00, 1024), kilobyte, 0,
         sim::Sense::InvalidField()},
        {"WriteAcrossTheGapAfterBlock0", FlashCdb(0x2D, 0xBE00, 1024), kilobyte, 0,
         sim::Sense::InvalidField()},
        {"WriteBeforeBlock0", FlashCdb(0x2D, 0x3C00, 1024), kilobyte, 0,
         sim::Sense::InvalidField()},
        {"WriteShorterThanSaid",
         FlashCdb(0x2D, 0x10080000, 1024),
         {0, 1},
         0,
         sim::Sense::ParameterListLength()},
        {"ReadAcrossBlocks1And2", FlashCdb(0x2E, 0x1000FE00, 1024), {}, 1024, std::nullopt},
        {"ReadAcrossBlocks18And19", FlashCdb(0x2E, 0x100FBE00, 1024), {}, 1024, std::nullopt},
        {"ReadLastByte", FlashCdb(0x2E, 0x1010FFFF, 1), {}, 1, std::nullopt},
        {"ReadPastTheEnd", FlashCdb(0x2E, 0x1010FFFF, 2), {}, 2, sim::Sense::InvalidField()},
        {"ReadNothing", FlashCdb(0x2E, 0x10000000, 0), {}, 0, sim::Sense::InvalidField()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Refusals are compared by sense code only, while successes must have GOOD status.
        const auto result = Execute(device, row.cdb, row.dataIn, row.dataOut);
        if (row.refusal) {
            EXPECT_EQ(CodeOf(result.response), CodeOf(*row.refusal));
        } else {
            EXPECT_EQ(result.response.status, ScsiStatus::Good) << CodeOf(result.response);
        }
    }
}

TEST_F(FlashTest, NorCellsEraseToOnesAndProgramByAnding) {
    // Block 9's factory bytes are the test pattern at the offset from 0x10000000, here 0x80000.
    constexpr uint32_t kBlock9 = 0x10080000;
    // A fresh unit's flash holds its factory contents.
    const std::vector<uint8_t> fresh{sim::TestPatternByte(0x80000), sim::TestPatternByte(0x80001),
                                     sim::TestPatternByte(0x80002), sim::TestPatternByte(0x80003)};
    EXPECT_EQ(Read(device, kBlock9, 4), fresh);
    ASSERT_EQ(Erase(kBlock9).status, ScsiStatus::Good);
    EXPECT_EQ(Read(device, kBlock9, 4), Hex("FF FF FF FF"));
    EXPECT_EQ(Read(device, kBlock9 + 0xFFFC, 4), Hex("FF FF FF FF")) << "the whole block";
    // Assumes the pattern at block 10's start is not four 0xFF bytes, so an erase that ran past
    // block 9 would show up here.
    EXPECT_NE(Read(device, kBlock9 + 0x10000, 4), Hex("FF FF FF FF")) << "and no further";

    ASSERT_EQ(Write(kBlock9, Hex("F0 0F FF 12")).status, ScsiStatus::Good);
    // Programming ANDs with what the cells hold: F0&3C=30, 0F&3C=0C, FF&00=00, 12&FF=12. A second
    // write therefore cannot set bits back to 1; only an erase can.
    ASSERT_EQ(Write(kBlock9, Hex("3C 3C 00 FF")).status, ScsiStatus::Good);
    EXPECT_EQ(Read(device, kBlock9, 4), Hex("30 0C 00 12")) << "writes only clear bits";

    ASSERT_EQ(Erase(kBlock9).status, ScsiStatus::Good);
    EXPECT_EQ(Read(device, kBlock9, 4), Hex("FF FF FF FF"));
}

TEST_F(FlashTest, ContentsOutliveTheDeviceInTheirOwnFile) {
    // Byte i is i*7 truncated to 8 bits, so the 1024 bytes are not uniform and a misplaced read
    // would show.
    const auto data = [] {
        std::vector<uint8_t> bytes(1024);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(i * 7);
        }
        return bytes;
    }();
    ASSERT_EQ(Erase(0x100FC000).status, ScsiStatus::Good);
    ASSERT_EQ(Write(0x100FC400, data).status, ScsiStatus::Good);
    const auto stateBefore = std::filesystem::file_size(simulator.StatePath());

    // A second simulator on the same state path reopens the same flash file, so the write survives
    // without the first device object.
    sim::Simulator again(simulator.StatePath());
    EXPECT_EQ(Read(again.device(), 0x100FC400, 1024), data);
    EXPECT_EQ(Read(again.device(), 0x100FC000, 4), Hex("FF FF FF FF"));
    // 0x118000 is block 0's 0x8000 bytes plus the 0x110000 bytes from 0x10000000 to the map end at
    // 0x10110000.
    EXPECT_EQ(std::filesystem::file_size(simulator.FlashPath()), 0x118000u);
    EXPECT_EQ(std::filesystem::file_size(simulator.StatePath()), stateBefore)
        << "the flash stays out of the state file";

    // The main firmware reads the flash too, also through READ BUFFER.
    again.SetFirmware(sim::FirmwareMode::Main);
    EXPECT_EQ(Read(again.device(), 0x100FC400, 1024), data);
    // The READ BUFFER CDB (0x3B) uses the same address and length layout as a flash read of 1024
    // bytes at 0x100FC400.
    const auto buffer = Execute(again.device(), Hex("3B 00 10 0F C4 00 00 04 00 00"), 1024);
    EXPECT_EQ(buffer.data, data);
}

// Erase and write are refused with a sequence error under the main firmware. Because nothing in
// this test has been erased or written, no flash file exists afterwards.
TEST_F(FlashTest, MainFirmwareRefusesToEraseOrWrite) {
    simulator.SetFirmware(sim::FirmwareMode::Main);
    EXPECT_EQ(CodeOf(Erase(0x10080000)), CodeOf(sim::Sense::CommandSequenceError()));
    EXPECT_EQ(CodeOf(Write(0x10080000, Hex("00"))), CodeOf(sim::Sense::CommandSequenceError()));
    EXPECT_FALSE(std::filesystem::exists(simulator.FlashPath()));
}

TEST_F(FlashTest, StuckBitMakesTheReadBackDiffer) {
    ASSERT_EQ(Erase(0x10080000).status, ScsiStatus::Good);
    // Bit 0x10 of the byte at 0x10080402 is stuck, so 0xFF reads back as 0xEF.
    simulator.SetFlashStuckBits(0x10080402, 0x10);
    ASSERT_EQ(Write(0x10080400, Hex("FF FF FF FF")).status, ScsiStatus::Good);
    EXPECT_EQ(Read(device, 0x10080400, 4), Hex("FF FF EF FF"));
    EXPECT_EQ(Read(device, 0x10080402, 1), Hex("EF"));
    // With the stuck bit cleared, the same cells read as 0xFF again, so the stuck bit changed only
    // what was read, not what was programmed.
    simulator.SetFlashStuckBits(-1);
    EXPECT_EQ(Read(device, 0x10080400, 4), Hex("FF FF FF FF"));
}

TEST_F(FlashTest, EraseAndWriteTakeTheirTime) {
    const auto clock = std::make_shared<simtest::RecordingClock>();
    simulator.SetClock(clock);
    // Of the three timing values, the second is charged per erase and the third per write. They
    // are recorded in that order.
    simulator.SetTiming({0, 700, 3});
    ASSERT_EQ(Erase(0x4000).status, ScsiStatus::Good);
    ASSERT_EQ(Write(0x4000, Hex("00")).status, ScsiStatus::Good);
    using std::chrono::milliseconds;
    EXPECT_EQ(clock->Sleeps(), (std::vector<milliseconds>{milliseconds(700), milliseconds(3)}));
}

} // namespace
