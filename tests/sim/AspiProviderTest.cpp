/*
 * Checks the ASPI layer a Simulator provides: the support info word, host adapter inquiry and
 * rescan, SCSI commands carried in raw SRB byte blocks, where sense data lands, selection
 * timeouts, rejection of malformed SRBs, and registration as the layer LoadAspiLayer returns. The
 * fixture keeps one simulator with its state file in a temporary folder and loads one layer from
 * it. ChangeState on the simulator changes what that same layer answers afterwards.
 */
#include "sim/AspiProvider.h"

#include <gtest/gtest.h>

#include <array>

#include "sim/Bytes.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"
#include "tests/sim/SimTestSupport.h"

using simtest::Hex;
namespace aspi = platform::aspi;
namespace srb = platform::aspi::srb;

namespace {

using Srb = std::array<uint8_t, srb::kSize>;

// Builds an execute-command SRB. It adds the event-notify flag to the direction, stores a
// little-endian four-byte buffer length and the layer's sense length, and copies the CDB in. The
// LUN stays 0, as does every other byte.
Srb ExecSrb(uint8_t adapter, uint8_t target, uint8_t direction, const std::vector<uint8_t>& cdb,
            uint32_t length) {
    Srb block{};
    block[srb::kCmd] = aspi::SC_EXEC_SCSI_CMD;
    block[srb::kHaId] = adapter;
    block[srb::kFlags] = direction | aspi::SRB_EVENT_NOTIFY;
    block[srb::kTarget] = target;
    sim::StoreLE(block, srb::kBufLen, 4, length);
    block[srb::kSenseLen] = aspi::kSenseLength;
    block[srb::kCdbLen] = static_cast<uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), block.begin() + srb::kCdb);
    return block;
}

class AspiProviderTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    sim::Simulator simulator{dir / "kxsim.json"};
    std::unique_ptr<platform::AspiLayer> layer = simulator.aspiProvider()->Load();

    uint32_t Send(Srb& block, std::span<uint8_t> data = {}, platform::Event* post = nullptr) {
        return layer->SendASPI32Command(block, data, post);
    }
};

TEST_F(AspiProviderTest, OneHostAdapterUnlessTheScannerSitsFurther) {
    // The low byte follows the adapters needed to reach the scanner: adapter 2 makes it 0x03.
    EXPECT_EQ(layer->GetASPI32SupportInfo(), 0x0101u);
    simulator.ChangeState([](sim::State& state) { state.aspi = {2, 3}; });
    EXPECT_EQ(layer->GetASPI32SupportInfo(), 0x0103u);
}

TEST_F(AspiProviderTest, AdapterInquiryAndRescanForExistingAdaptersOnly) {
    for (const uint8_t command : {aspi::SC_HA_INQUIRY, aspi::SC_RESCAN_SCSI_BUS}) {
        for (const uint8_t adapter : {0, 1, 255}) {
            SCOPED_TRACE("command " + std::to_string(command) + " adapter " +
                         std::to_string(adapter));
            Srb block{};
            block[srb::kCmd] = command;
            block[srb::kHaId] = adapter;
            // Only adapter 0 exists in the default state, so 1 and 255 are rejected; the return
            // value and the SRB status byte agree.
            const uint8_t expected = adapter == 0 ? aspi::SS_COMP : aspi::SS_INVALID_HA;
            EXPECT_EQ(Send(block), expected);
            EXPECT_EQ(block[srb::kStatus], expected);
        }
    }
}

TEST_F(AspiProviderTest, InquiryThroughTheSrb) {
    // A 36-byte inquiry; the identity text starts at data byte 8.
    auto block = ExecSrb(0, 0, aspi::SRB_DIR_IN, Hex("12 00 00 00 24 00"), 36);
    std::vector<uint8_t> data(36, 0);
    platform::Event post;
    EXPECT_EQ(Send(block, data, &post), aspi::SS_COMP);
    EXPECT_TRUE(post.IsSet());
    EXPECT_EQ(block[srb::kStatus], aspi::SS_COMP);
    EXPECT_EQ(block[srb::kHaStat], aspi::HASTAT_OK);
    EXPECT_EQ(block[srb::kTargStat], 0);
    EXPECT_EQ(std::string(data.begin() + 8, data.end()), "KELVO   KX-M500         1.00");
    EXPECT_TRUE(
        std::all_of(block.begin() + srb::kSense, block.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(AspiProviderTest, CheckConditionPutsTheSenseAtOffset64) {
    struct Case {
        const char* name;
        const char* cdb;
        uint8_t direction;
        uint32_t bufLen;
        const char* sense; // empty: the command completes
    };
    // The third row sends the same no-data CDB with data out and completes. Its buffer length is 0
    // although the span holds 8 bytes, so the SRB's length field, not the span, decides.
    const Case cases[] = {
        {"UnknownOpcode", "C5 00 00 00 08 00", aspi::SRB_DIR_IN, 8,
         "70 00 05 00 00 00 00 0A 00 00 00 00 20 00"},
        {"DataOutForNoDataCommand", "00 00 00 00 00 00", aspi::SRB_DIR_OUT, 3,
         "70 00 05 00 00 00 00 0A 00 00 00 00 1A 00"},
        {"BufferLengthGovernsTheData", "00 00 00 00 00 00", aspi::SRB_DIR_OUT, 0, ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto block = ExecSrb(0, 0, row.direction, Hex(row.cdb), row.bufLen);
        block[78] = 0x5A; // beyond the 14 sense bytes asked for
        std::vector<uint8_t> data(8, 0xAA);
        platform::Event post;
        const bool fails = *row.sense != 0;
        EXPECT_EQ(Send(block, data, &post), fails ? aspi::SS_ERR : aspi::SS_COMP);
        EXPECT_TRUE(post.IsSet());
        EXPECT_EQ(block[srb::kStatus], fails ? aspi::SS_ERR : aspi::SS_COMP);
        EXPECT_EQ(block[srb::kHaStat], aspi::HASTAT_OK);
        // A failing command reports target status 2 while the host adapter status stays OK.
        EXPECT_EQ(block[srb::kTargStat], fails ? 2 : 0);
        auto sense = Hex(row.sense);
        // Padding to 14 zero bytes lets the completing row check that the sense area stays zero.
        sense.resize(14);
        EXPECT_EQ(std::vector<uint8_t>(block.begin() + 64, block.begin() + 78), sense);
        EXPECT_EQ(block[78], 0x5A);
    }
}

TEST_F(AspiProviderTest, NoScannerAtTheAddressTimesOutSelection) {
    // The scanner now answers at adapter 1, target 3, so adapter 0 exists as well and adapter 2
    // does not.
    simulator.ChangeState([](sim::State& state) { state.aspi = {1, 3}; });
    struct Case {
        const char* name;
        uint8_t adapter, target, lun;
        bool present;
        uint8_t status, haStat;
    };
    const Case cases[] = {
        {"ConfiguredAddress", 1, 3, 0, true, aspi::SS_COMP, aspi::HASTAT_OK},
        {"OtherTarget", 1, 0, 0, true, aspi::SS_ERR, aspi::HASTAT_SEL_TO},
        {"OtherAdapter", 0, 3, 0, true, aspi::SS_ERR, aspi::HASTAT_SEL_TO},
        {"OtherLun", 1, 3, 1, true, aspi::SS_ERR, aspi::HASTAT_SEL_TO},
        {"Unplugged", 1, 3, 0, false, aspi::SS_ERR, aspi::HASTAT_SEL_TO},
        {"NoSuchAdapter", 2, 3, 0, true, aspi::SS_INVALID_HA, aspi::HASTAT_OK},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // An absent scanner times out even at the configured address; the event is posted in every
        // row, failures included.
        simulator.SetPresent(row.present);
        auto block =
            ExecSrb(row.adapter, row.target, aspi::SRB_DIR_IN, Hex("00 00 00 00 00 00"), 0);
        block[srb::kLun] = row.lun;
        platform::Event post;
        EXPECT_EQ(Send(block, {}, &post), row.status);
        EXPECT_EQ(block[srb::kHaStat], row.haStat);
        EXPECT_TRUE(post.IsSet());
    }
}

TEST_F(AspiProviderTest, MalformedSrbsAreInvalid) {
    struct Case {
        const char* name;
        Srb block;
    };
    // Each block breaks one rule: both direction bits set, an empty CDB, a CDB length of 17, or a
    // command code the layer does not know.
    auto bothDirections =
        ExecSrb(0, 0, aspi::SRB_DIR_IN | aspi::SRB_DIR_OUT, Hex("00 00 00 00 00 00"), 0);
    auto noCdb = ExecSrb(0, 0, aspi::SRB_DIR_IN, {}, 0);
    auto cdbIntoSense = ExecSrb(0, 0, aspi::SRB_DIR_IN, Hex("00 00 00 00 00 00"), 0);
    cdbIntoSense[srb::kCdbLen] = 17;
    Srb unknownCommand{};
    unknownCommand[srb::kCmd] = 0x03;
    Case cases[] = {{"BothDirections", bothDirections},
                    {"NoCdb", noCdb},
                    {"CdbIntoSense", cdbIntoSense},
                    {"UnknownCommand", unknownCommand}};
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Send(row.block), aspi::SS_INVALID_SRB);
        EXPECT_EQ(row.block[srb::kStatus], aspi::SS_INVALID_SRB);
    }
}

TEST_F(AspiProviderTest, InstalledSimulatorIsTheAspiLayerUntilItGoes) {
    {
        // Install registers this simulator, with its default single adapter, as the layer
        // LoadAspiLayer returns.
        const auto installed = sim::Simulator::Install(dir / "installed.json");
        EXPECT_EQ(platform::LoadAspiLayer()->GetASPI32SupportInfo(), 0x0101u);
        {
            // A second simulator takes over; its end must not remove the first one's
            // successor, nor leave the first one's registration behind.
            sim::Simulator other(dir / "other.json");
            other.ChangeState([](sim::State& state) { state.aspi.adapter = 1; });
            // Registering the second simulator, whose adapter 1 gives 0x0102, makes it the layer
            // returned.
            other.Register();
            EXPECT_EQ(platform::LoadAspiLayer()->GetASPI32SupportInfo(), 0x0102u);
            // Unregistering the first simulator leaves the second in place.
            installed->Unregister();
            EXPECT_EQ(platform::LoadAspiLayer()->GetASPI32SupportInfo(), 0x0102u);
        }
    }
    // Once both are gone, LoadAspiLayer no longer returns either simulator, and the command does
    // not complete.
    auto block = ExecSrb(0, 0, aspi::SRB_DIR_IN, Hex("00 00 00 00 00 00"), 0);
    EXPECT_NE(platform::LoadAspiLayer()->SendASPI32Command(block, {}, nullptr), aspi::SS_COMP)
        << "back to real hardware, where there is no scanner";
}

} // namespace
