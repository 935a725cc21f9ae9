// Boot firmware, restarts and resets: what the boot firmware answers, and how a restart makes
// the unit disappear so that handles opened before it fail and must be made anew.

#include <gtest/gtest.h>

#include "sim/AspiProvider.h"
#include "sim/Simulator.h"
#include "sim/StillImageDevice.h"
#include "sim/StillImageProvider.h"
#include "support/TempDir.h"
#include "tests/sim/SimTestSupport.h"

using platform::ScsiStatus;
using simtest::CodeOf;
using simtest::Execute;
using simtest::Hex;
namespace aspi = platform::aspi;
namespace srb = platform::aspi::srb;

namespace {

class RestartTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    sim::Simulator simulator{dir / "kxsim.json"};
    sim::Device& device = simulator.device();

    // The revision is bytes 32–35 of the 36-byte INQUIRY data. Boot firmware reports one starting
    // with 'B'.
    std::string Revision() {
        const auto inquiry = Execute(device, Hex("12 00 00 00 24 00"), 36).data;
        return std::string(inquiry.begin() + 32, inquiry.end());
    }

    // The HRESULT from CreateDevice is dropped: a null pointer tells the caller that creation
    // failed, for example while the unit is away.
    std::unique_ptr<platform::StillImageDevice> CreateStillImageDevice() {
        auto& provider = *simulator.stillImageProvider();
        std::unique_ptr<platform::StillImageDevice> created;
        provider.CreateDevice(provider.InternalName(), 3, created);
        return created;
    }

    // TEST UNIT READY through a Still Image device object: the escape's result.
    static platform::HResult TestUnitReady(platform::StillImageDevice& handle) {
        // The escape's result code is the whole answer here. The 68-byte output buffer and the
        // returned count are not looked at.
        std::vector<uint8_t> out(68);
        uint32_t returned = 0;
        return handle.Escape(sim::escape::kCommand, simtest::Packed(0, Hex("00 00 00 00 00 00"), 0),
                             out, returned);
    }

    // TEST UNIT READY through an ASPI layer: the host adapter status.
    static uint8_t TestUnitReady(platform::AspiLayer& layer) {
        // The SRB starts all zero, so the six CDB bytes are zero, which is TEST UNIT READY. After
        // the call, the host adapter status is read back out of the same block.
        std::array<uint8_t, srb::kSize> block{};
        block[srb::kCmd] = aspi::SC_EXEC_SCSI_CMD;
        block[srb::kCdbLen] = 6;
        block[srb::kSenseLen] = aspi::kSenseLength;
        layer.SendASPI32Command(block, {}, nullptr);
        return block[srb::kHaStat];
    }
};

TEST_F(RestartTest, BootFirmwareAnswersOnlyWhatLoadingFlashNeeds) {
    // Subcommand 0x66 switches to boot firmware in place: the arrival generation stays 0, and the
    // revision becomes B0.1.
    ASSERT_EQ(Execute(device, Hex("FF 00 66 00 00 00 00 00 00 00")).response.status,
              ScsiStatus::Good);
    EXPECT_EQ(simulator.ReadState().firmware, sim::FirmwareMode::Boot);
    EXPECT_EQ(simulator.ReadState().arrival.generation, 0u) << "entering boot mode is no restart";
    EXPECT_EQ(Revision(), "B0.1");

    struct Case {
        const char* name;
        const char* cdb;
        size_t dataIn;
        std::optional<sim::Sense> refusal;
    };
    // Boot firmware accepts TEST UNIT READY, REQUEST SENSE, flash read and erase, and entering
    // boot mode again. The vendor INQUIRY page and subcommand 0x52 are refused as invalid fields,
    // and the other commands as unknown opcodes.
    const Case cases[] = {
        {"TestUnitReady", "00 00 00 00 00 00", 0, std::nullopt},
        {"RequestSense", "03 00 00 00 12 00", 18, std::nullopt},
        {"VendorPage", "12 01 F0 00 1E 00", 30, sim::Sense::InvalidField()},
        {"FlashRead", "2E 00 00 00 40 00 00 00 10 00", 16, std::nullopt},
        {"FlashErase", "2C 00 10 08 00 00 00 00 00 00", 0, std::nullopt},
        {"EnterBootModeAgain", "FF 00 66 00 00 00 00 00 00 00", 0, std::nullopt},
        {"SensorWord", "FF 00 52 00 00 00 00 00 04 00", 4, sim::Sense::InvalidField()},
        {"Diagnostic", "1C 00 00 00 08 00", 8, sim::Sense::InvalidOpcode()},
        {"ServiceData", "28 00 8C 00 00 00 00 00 80 00", 128, sim::Sense::InvalidOpcode()},
        {"ReadBuffer", "3B 00 30 00 00 00 00 00 04 00", 4, sim::Sense::InvalidOpcode()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto result = Execute(device, Hex(row.cdb), row.dataIn);
        if (row.refusal) {
            EXPECT_EQ(CodeOf(result.response), CodeOf(*row.refusal));
        } else {
            EXPECT_EQ(result.response.status, ScsiStatus::Good) << CodeOf(result.response);
        }
    }
}

// Both kinds of handle are opened and shown working before the reset, so any later failure comes
// from the reset alone.
TEST_F(RestartTest, ResetBringsTheUnitBackInMainFirmwareAsANewGeneration) {
    simulator.SetFirmware(sim::FirmwareMode::Boot);
    auto before = CreateStillImageDevice();
    ASSERT_TRUE(before);
    auto layerBefore = simulator.aspiProvider()->Load();
    ASSERT_EQ(TestUnitReady(*before), platform::kSOk);
    ASSERT_EQ(TestUnitReady(*layerBefore), aspi::HASTAT_OK);

    // Subcommand 0xC7 resets the unit. It comes back in main firmware as generation 1, with the
    // arrival event "reset".
    ASSERT_EQ(Execute(device, Hex("FF 00 C7 00 00 00 00 00 00 00")).response.status,
              ScsiStatus::Good);
    const auto state = simulator.ReadState();
    EXPECT_EQ(state.firmware, sim::FirmwareMode::Main);
    EXPECT_EQ(state.arrival.generation, 1u);
    EXPECT_EQ(state.arrival.event, "reset");

    // Handles opened before the restart stay broken: the Still Image escape fails, and the old
    // ASPI layer reports a selection timeout. Handles created afterwards work.
    EXPECT_EQ(TestUnitReady(*before), platform::kEFail) << "the old handle is gone";
    EXPECT_EQ(TestUnitReady(*layerBefore), aspi::HASTAT_SEL_TO);
    auto after = CreateStillImageDevice();
    ASSERT_TRUE(after);
    EXPECT_EQ(TestUnitReady(*after), platform::kSOk);
    EXPECT_EQ(TestUnitReady(*simulator.aspiProvider()->Load()), aspi::HASTAT_OK);
    EXPECT_EQ(Revision(), "1.00");
}

TEST_F(RestartTest, RestartInBootModeForgetsWhatTheUnitHeldInRam) {
    // SET WINDOW with an empty window list stores a window in the unit's RAM.
    ASSERT_EQ(Execute(device, Hex("24 00 00 00 00 00 00 00 34 00"), 0, simtest::WindowList({}))
                  .response.status,
              ScsiStatus::Good);
    // Subcommand 0x65 restarts into boot firmware, counts as a new arrival, and clears what the
    // unit held in RAM.
    ASSERT_EQ(Execute(device, Hex("FF 00 65 00 00 00 00 00 00 00")).response.status,
              ScsiStatus::Good);
    EXPECT_EQ(simulator.ReadState().arrival.event, "restart-boot");
    EXPECT_EQ(Revision(), "B0.1");
    ASSERT_EQ(Execute(device, Hex("FF 00 C7 00 00 00 00 00 00 00")).response.status,
              ScsiStatus::Good);
    // Once the later reset has brought the main firmware back, the stored window is gone, so the
    // one-byte command that needs it gets a sequence error. Each of the two restarts advanced the
    // generation, so it is now 2.
    EXPECT_EQ(CodeOf(Execute(device, Hex("1B 00 00 00 01 00"), 0, Hex("00")).response),
              CodeOf(sim::Sense::CommandSequenceError()))
        << "the window is gone";
    EXPECT_EQ(simulator.ReadState().arrival.generation, 2u);
}

TEST_F(RestartTest, RestartingUnitIsAbsentForItsRestartTime) {
    // The first timing value is the restart time, 600000 ms. For that long after the reset, the
    // unit lists no devices, refuses new handles and answers with transport errors.
    simulator.SetTiming({600000, 0, 0});
    ASSERT_EQ(Execute(device, Hex("FF 00 C7 00 00 00 00 00 00 00")).response.status,
              ScsiStatus::Good);
    EXPECT_TRUE(simulator.stillImageProvider()->Devices().empty());
    EXPECT_FALSE(CreateStillImageDevice());
    EXPECT_EQ(Execute(device, Hex("00 00 00 00 00 00")).response.status,
              ScsiStatus::TransportError);
    // Back once the time is up.
    simulator.ChangeState([](sim::State& state) { state.arrival.backAtMs = sim::NowMs() - 1; });
    EXPECT_EQ(simulator.stillImageProvider()->Devices().size(), 1u);
    EXPECT_EQ(Execute(device, Hex("00 00 00 00 00 00")).response.status, ScsiStatus::Good);
}

// Unplugging records "unplug" and breaks open handles. Plugging in again records "plug", advances
// the generation to 1 and starts the main firmware even though boot firmware was set. The handle
// opened before stays broken.
TEST_F(RestartTest, ReplugIsAPowerCycle) {
    simulator.SetFirmware(sim::FirmwareMode::Boot);
    auto before = CreateStillImageDevice();
    simulator.SetPresent(false);
    EXPECT_EQ(simulator.ReadState().arrival.event, "unplug");
    EXPECT_EQ(TestUnitReady(*before), platform::kEFail);
    simulator.SetPresent(true);
    const auto state = simulator.ReadState();
    EXPECT_EQ(state.arrival.event, "plug");
    EXPECT_EQ(state.arrival.generation, 1u);
    EXPECT_EQ(state.firmware, sim::FirmwareMode::Main);
    EXPECT_EQ(TestUnitReady(*before), platform::kEFail);
}

} // namespace
