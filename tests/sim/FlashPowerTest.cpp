// The simulated flash under a power cut: the cells as they were at that instant, and a unit that
// stays in its boot firmware until its main firmware area is whole again.

#include "sim/FlashPower.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "sim/Simulator.h"
#include "SimTestSupport.h"
#include "support/TempDir.h"

namespace {

using simtest::Execute;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock1 = 0x10000000;

Bytes Cdb(uint8_t opcode, uint32_t address, uint32_t length) {
    return {opcode,
            0,
            static_cast<uint8_t>(address >> 24),
            static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address),
            static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length),
            0};
}

class FlashPowerTest : public testing::Test {
protected:
    void SetUp() override {
        simulator = std::make_unique<sim::Simulator>(dir.path() / "scanner.json");
        simulator->ChangeState([](sim::State& s) { s.firmware = sim::FirmwareMode::Boot; });
    }
    sim::Device& device() { return simulator->device(); }
    Bytes Read(uint32_t address, uint32_t length) {
        return Execute(device(), Cdb(0x2E, address, length), length).data;
    }
    platform::ScsiStatus Status(const simtest::Result& r) { return r.response.status; }
    std::string Revision() {
        const auto inquiry = Execute(device(), {0x12, 0, 0, 0, 36, 0}, 36).data;
        return std::string(inquiry.begin() + 32, inquiry.begin() + 36);
    }
    // Resets the unit, as the tool does after a load.
    void Reset() { Execute(device(), {0xFF, 0, 0xC7, 0, 0, 0, 0, 0, 0, 0}); }

    testsupport::TempDir dir;
    std::unique_ptr<sim::Simulator> simulator;
};

TEST_F(FlashPowerTest, ACutEraseLeavesTheBlockHalfErasedAndTheUnitInBootMode) {
    const Bytes before = Read(kBlock1, 0x10);
    const Bytes tail = Read(kBlock1 + 0x8000, 0x10);
    ASSERT_TRUE(sim::ArmPowerCut(device().FlashPath(), 1, 50));
    const auto erase = Execute(device(), Cdb(0x2C, kBlock1, 0));
    EXPECT_EQ(Status(erase), platform::ScsiStatus::TransportError);
    EXPECT_EQ(Read(kBlock1, 0x10), Bytes(0x10, 0xFF));
    EXPECT_EQ(Read(kBlock1 + 0x7FF0, 0x10), Bytes(0x10, 0xFF));
    EXPECT_EQ(Read(kBlock1 + 0x8000, 0x10), tail);
    EXPECT_NE(before, Bytes(0x10, 0xFF));
    EXPECT_EQ(Revision()[0], 'B');
    Reset();
    EXPECT_EQ(Revision()[0], 'B'); // still broken: the boot firmware stays
}

TEST_F(FlashPowerTest, ACutWriteProgramsPartOfItsStepAndAWholeBlockBootsAgain) {
    ASSERT_EQ(Status(Execute(device(), Cdb(0x2C, kBlock1, 0))), platform::ScsiStatus::Good);
    ASSERT_TRUE(sim::ArmPowerCut(device().FlashPath(), 2, 25));
    const Bytes step(1024, 0x00);
    EXPECT_EQ(Status(Execute(device(), Cdb(0x2D, kBlock1, 1024), 0, step)),
              platform::ScsiStatus::Good);
    EXPECT_EQ(Status(Execute(device(), Cdb(0x2D, kBlock1 + 1024, 1024), 0, step)),
              platform::ScsiStatus::TransportError);
    const Bytes second = Read(kBlock1 + 1024, 1024);
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 256), Bytes(256, 0x00));
    EXPECT_EQ(Bytes(second.begin() + 256, second.end()), Bytes(768, 0xFF));
    EXPECT_EQ(Revision()[0], 'B');

    // Erased again and programmed to its end, the block is whole: the main firmware starts.
    ASSERT_EQ(Status(Execute(device(), Cdb(0x2C, kBlock1, 0))), platform::ScsiStatus::Good);
    for (uint32_t at = 0; at < 0x10000; at += 1024) {
        ASSERT_EQ(Status(Execute(device(), Cdb(0x2D, kBlock1 + at, 1024), 0, step)),
                  platform::ScsiStatus::Good);
    }
    Reset();
    EXPECT_EQ(Revision(), "1.00");
    EXPECT_EQ(sim::LoadFlashHealth(sim::FlashHealthPath(device().FlashPath())).cuts, 1);
}

TEST_F(FlashPowerTest, DataBlocksDoNotStopTheMainFirmware) {
    // The adjustment area is written in part (an adjustment file): not code.
    ASSERT_EQ(Status(Execute(device(), Cdb(0x2C, 0x10080000, 0))), platform::ScsiStatus::Good);
    Reset();
    EXPECT_EQ(Revision(), "1.00");
    EXPECT_TRUE(sim::IsMainFirmwareArea(0));
    EXPECT_FALSE(sim::IsMainFirmwareArea(7));
    EXPECT_FALSE(sim::IsMainFirmwareArea(12));
    EXPECT_TRUE(sim::IsMainFirmwareArea(20));
}

// A health record naming blocks the chip does not have (past the end of its block table, far
// beyond it, negative) is damaged: reported, and read as a healthy chip, so the next full load
// (here: the one block it erases and writes) boots the main firmware, not the boot firmware for
// ever.
TEST_F(FlashPowerTest, ADamagedHealthRecordReadsAsHealthyAndTheNextLoadBoots) {
    const auto path = sim::FlashHealthPath(device().FlashPath());
    const Bytes step(1024, 0x00);
    for (const char* block : {"21", "999", "-1", "1e3", "0x1"}) {
        SCOPED_TRACE(block);
        std::ofstream(path, std::ios::trunc) << "{\"open\": {\"" << block << "\": 0}, \"cuts\": 2}";
        std::string problem;
        EXPECT_EQ(sim::LoadFlashHealth(path, &problem), sim::FlashHealth{});
        EXPECT_NE(problem.find(std::string("open.") + block), std::string::npos) << problem;

        ASSERT_EQ(Status(Execute(device(), Cdb(0x2C, kBlock1, 0))), platform::ScsiStatus::Good);
        for (uint32_t at = 0; at < 0x10000; at += 1024) {
            ASSERT_EQ(Status(Execute(device(), Cdb(0x2D, kBlock1 + at, 1024), 0, step)),
                      platform::ScsiStatus::Good);
        }
        Reset();
        EXPECT_EQ(Revision(), "1.00");
        simulator->ChangeState([](sim::State& s) { s.firmware = sim::FirmwareMode::Boot; });
    }
    // Values out of range are refused by name too.
    const struct {
        const char* text;
        const char* field;
    } rows[] = {
        {R"({"open": {"1": 4294967296}})", "open.1"},
        {R"({"open": {"1": 70000}})", "open.1"}, // block 1 holds 64 KiB
        {R"({"cutAt": -1})", "cutAt"},
        {R"({"cutPercent": 101})", "cutPercent"},
        {R"({"cuts": 1e20})", "cuts"},
        {R"({"open": [1]})", "open"},
    };
    for (const auto& row : rows) {
        std::ofstream(path, std::ios::trunc) << row.text;
        std::string problem;
        EXPECT_EQ(sim::LoadFlashHealth(path, &problem), sim::FlashHealth{}) << row.text;
        EXPECT_NE(problem.find(row.field), std::string::npos) << problem;
    }
}

TEST_F(FlashPowerTest, TemporaryFilesOfKilledProcessesAreRemovedAtTheNextStart) {
    const auto flash = device().FlashPath();
    // A pid that no process has: above the largest the kernel gives (4194304).
    const std::string dead = ".tmp4194399_Ab12Cd";
    const std::string alive = ".tmp" + std::to_string(getpid()) + "_Ab12Cd";
    const std::vector<std::filesystem::path> left = {
        flash.string() + dead, sim::FlashHealthPath(flash).string() + ".tmp4194399_0"};
    const std::vector<std::filesystem::path> kept = {flash.string() + alive,
                                                     sim::FlashHealthPath(flash)};
    for (const auto& file : left) {
        std::ofstream(file) << "x";
    }
    for (const auto& file : kept) {
        std::ofstream(file) << "{}";
    }
    sim::Simulator again(dir.path() / "scanner.json");
    for (const auto& file : left) {
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    }
    for (const auto& file : kept) {
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
}

} // namespace
