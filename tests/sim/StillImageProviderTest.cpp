/*
 * Tests the simulator's still-image provider through the platform device interface: the device
 * list, opening a device by internal name, and escapes that carry packed command records or read
 * and write the mode and driver values. The fixture builds a Simulator on a state file in a fresh
 * folder and borrows its provider. Open creates a device under the provider's own internal name.
 * Send issues the command escape with an output buffer prefilled with 0xEE, so a byte the device
 * never wrote stays visible. Tests change the unit between calls through SetPresent and
 * ChangeState, and read the state file back to check persistence.
 */
#include "sim/StillImageProvider.h"

#include <gtest/gtest.h>

#include "sim/Bytes.h"
#include "sim/Simulator.h"
#include "sim/StillImageDevice.h"
#include "sim/TestPattern.h"
#include "support/TempDir.h"
#include "tests/sim/SimTestSupport.h"

using simtest::Hex;
using simtest::Packed;

namespace {

class StillImageProviderTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    // The state file lies in `dir`, so `dir` must be declared first; members initialise in
    // declaration order.
    sim::Simulator simulator{dir / "kxsim.json"};
    // This reference points into the simulator, which owns the provider, so it is only valid while
    // `simulator` lives; it is declared after `simulator` for that reason.
    sim::StillImageProvider& provider = *simulator.stillImageProvider();

    std::unique_ptr<platform::StillImageDevice> Open() {
        std::unique_ptr<platform::StillImageDevice> device;
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value; on failure the caller gets a null device.
        EXPECT_EQ(provider.CreateDevice(provider.InternalName(), 3, device), platform::kSOk);
        return device;
    }

    // Escape 1 with `in`; out-buffer of 68 + dataIn bytes.
    struct Escaped {
        platform::HResult hr;
        uint32_t returned;
        std::vector<uint8_t> out;
    };
    static Escaped Send(platform::StillImageDevice& device, const std::vector<uint8_t>& in,
                        size_t dataIn) {
        // hr and returned start at 0, so a field the device leaves alone reads as zero.
        Escaped e{0, 0, std::vector<uint8_t>(68 + dataIn, 0xEE)};
        e.hr = device.Escape(sim::escape::kCommand, in, e.out, e.returned);
        return e;
    }
};

TEST_F(StillImageProviderTest, ListsTheScannerByItsFriendlyName) {
    const auto list = provider.Devices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, 1u);
    EXPECT_EQ(list[0].localName, u"KELVO KX-M500 USB");
    EXPECT_EQ(list[0].usbProductId, 0x1661);
    EXPECT_EQ(list[0].usbVendorId, sim::State{}.identity.usbVendorId);
    EXPECT_EQ(list[0].internalName, provider.InternalName());
    // The internal name must fit in 128 code units.
    EXPECT_LE(list[0].internalName.size(), 128u);

    std::unique_ptr<platform::StillImageDevice> device;
    // A name that is not the provider's own is refused with kENotFound, and the output pointer
    // stays empty.
    EXPECT_EQ(provider.CreateDevice(u"KXSIM\\OTHER", 3, device), platform::kENotFound);
    EXPECT_FALSE(device);
}

TEST_F(StillImageProviderTest, InstalledSimulatorIsTheStillImageService) {
    ASSERT_FALSE(platform::StillImage::HasProviders());
    {
        const auto installed = sim::Simulator::Install(dir / "installed.json");
        std::unique_ptr<platform::StillImage> sti;
        ASSERT_EQ(platform::StillImage::CreateInstance(2, sti), platform::kSOk);
        std::vector<platform::StiDeviceInformation> list;
        ASSERT_EQ(sti->GetDeviceList(0, 0, list), platform::kSOk);
        ASSERT_EQ(list.size(), 1u);
        std::unique_ptr<platform::StillImageDevice> device;
        EXPECT_EQ(sti->CreateDevice(list[0].internalName, 3, device), platform::kSOk);
        EXPECT_TRUE(device);
    }
    EXPECT_FALSE(platform::StillImage::HasProviders());
}

TEST_F(StillImageProviderTest, UnpluggedScannerLeavesTheListAndFailsItsEscapes) {
    auto device = Open();
    // The device opened before the unplug is still held, but it is no longer listed, cannot be
    // opened again, and every escape on it fails.
    simulator.SetPresent(false);
    EXPECT_TRUE(provider.Devices().empty());
    std::unique_ptr<platform::StillImageDevice> another;
    EXPECT_EQ(provider.CreateDevice(provider.InternalName(), 3, another), platform::kENotFound);

    const auto sent = Send(*device, Packed(0, Hex("00 00 00 00 00 00"), 0), 4);
    EXPECT_EQ(sent.hr, platform::kEFail);
    // Although the escape fails, the first status word reads 0 rather than the 0xEE fill.
    EXPECT_EQ(sim::LoadLE(sent.out, 0, 4), 0u);
    uint32_t returned = 0;
    std::array<uint8_t, 4> value{};
    EXPECT_EQ(device->Escape(sim::escape::kReadMode, {}, value, returned), platform::kEFail);
}

TEST_F(StillImageProviderTest, PackedInquiryByteForByte) {
    auto device = Open();
    const auto in = Packed(1, Hex("12 00 00 00 24 00"), 36);
    // The 28-byte record holds the direction word at offset 0 (1 here), the CDB padded to ten
    // bytes at offset 4, the CDB length (6) at offset 14, and the data length (0x24 = 36) at
    // offset 20.
    EXPECT_EQ(in, Hex("01 00 00 00 12 00 00 00 24 00 00 00 00 00 06 00 "
                      "00 00 00 00 24 00 00 00 00 00 00 00"));
    const auto sent = Send(*device, in, 36);
    EXPECT_EQ(sent.hr, platform::kSOk);
    // The status block comes first, then the data-in: 68 + 36 = 104 bytes returned.
    EXPECT_EQ(sent.returned, 68u + 36u);
    std::vector<uint8_t> status(68, 0);
    // Status word 1 means the command succeeded; the other 67 status bytes are zero.
    status[0] = 1;
    EXPECT_EQ(std::vector<uint8_t>(sent.out.begin(), sent.out.begin() + 68), status);
    // Data-in starts at offset 68; from its eighth byte onward come 28 characters, 8 + 16 + 4,
    // which exactly fill the remaining 36 − 8 bytes.
    EXPECT_EQ(std::string(sent.out.begin() + 68 + 8, sent.out.end()),
              "KELVO   KX-M500         1.00");
    EXPECT_EQ(sent.out[68], 0x06);
}

TEST_F(StillImageProviderTest, FailedCommandThenRequestSenseThroughEscapes) {
    auto device = Open();
    // Three data-out bytes packed into 28 bytes, for a command that takes none.
    const auto in = Packed(2, Hex("00 00 00 00 00 00"), 3, Hex("AA BB CC"));
    // The record stays 28 bytes with three data-out bytes inside it; five bytes no longer fit (see
    // DataOutBeyondRecord below).
    ASSERT_EQ(in.size(), 28u);
    const auto failed = Send(*device, in, 0);
    // The escape itself succeeds; the command's failure is reported only by status word 0 in the
    // status block.
    EXPECT_EQ(failed.hr, platform::kSOk);
    // With no data-in, only the 68-byte status block is returned, and all of it is zeroed over the
    // fill.
    EXPECT_EQ(failed.returned, 68u);
    EXPECT_EQ(std::vector<uint8_t>(failed.out.begin(), failed.out.end()),
              std::vector<uint8_t>(68, 0))
        << "status word 0";

    // REQUEST SENSE sent right after the failed command; status word 1 says the sense command
    // itself worked, and the 14 sense bytes follow the status block.
    const auto sense = Send(*device, Packed(1, Hex("03 00 00 00 0E 00"), 14), 14);
    EXPECT_EQ(sim::LoadLE(sense.out, 0, 4), 1u);
    EXPECT_EQ(std::vector<uint8_t>(sense.out.begin() + 68, sense.out.end()),
              Hex("70 00 05 00 00 00 00 0A 00 00 00 00 1A 00"));
}

TEST_F(StillImageProviderTest, MebibyteReadInOneEscape) {
    auto device = Open();
    // 1 << 20 = 1,048,576 bytes.
    constexpr uint32_t kMiB = 1 << 20;
    // READ BUFFER of the flash, which holds the test pattern on a fresh unit.
    const auto sent = Send(*device, Packed(1, Hex("3B 00 10 00 00 00 10 00 00 00"), kMiB), kMiB);
    ASSERT_EQ(sent.hr, platform::kSOk);
    EXPECT_EQ(sent.returned, 68u + kMiB);
    EXPECT_EQ(sim::LoadLE(sent.out, 0, 4), 1u);
    std::vector<uint8_t> expected(kMiB);
    sim::FillTestPattern(expected);
    // Only the data part after the status block is compared with the pattern.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sent.out.begin() + 68));
}

TEST_F(StillImageProviderTest, RecordsOfTheWrongSizeAreRefused) {
    auto device = Open();
    struct Case {
        const char* name;
        uint32_t function;
        std::vector<uint8_t> in;
        size_t outSize;
    };
    auto shortRecord = Packed(0, Hex("00 00 00 00 00 00"), 0);
    // Drops one byte, leaving the record at 27 of its 28 bytes.
    shortRecord.pop_back();
    auto longCdb = Packed(0, Hex("00 00 00 00 00 00"), 0);
    // A CDB length of 11 at offset 14 is one more than the ten-byte CDB slot holds.
    sim::StoreLE(longCdb, 14, 2, 11);
    auto noCdb = Packed(0, Hex("00 00 00 00 00 00"), 0);
    sim::StoreLE(noCdb, 14, 2, 0);
    // Each row is short by exactly one limit: 67 < 68 status bytes, 103 < 68 + 36, a 3-byte value
    // escape where 4 are needed, and direction 3 beside the 0, 1 and 2 used elsewhere.
    const Case cases[] = {
        {"RecordTooShort", 1, shortRecord, 68},
        {"NoRoomForStatusBlock", 1, Packed(0, Hex("00 00 00 00 00 00"), 0), 67},
        {"NoRoomForDataIn", 1, Packed(1, Hex("12 00 00 00 24 00"), 36), 68 + 35},
        {"DataOutBeyondRecord", 1, Packed(2, Hex("00 00 00 00 00 00"), 5), 68},
        {"CdbLongerThanTen", 1, longCdb, 68},
        {"NoCdb", 1, noCdb, 68},
        {"UnknownDirection", 1, Packed(3, Hex("00 00 00 00 00 00"), 0), 68},
        {"ReadModeWithoutRoom", sim::escape::kReadMode, {}, 3},
        {"DriverValueWithoutRoom", sim::escape::kReadDriverValue, {}, 3},
        {"WriteModeShort", sim::escape::kWriteMode, Hex("01 00 00"), 0},
        {"UnknownEscape", 7, {}, 4},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> out(row.outSize, 0xEE);
        // Preset to 99 so the check below shows that every refusal writes 0 to `returned`.
        uint32_t returned = 99;
        EXPECT_EQ(device->Escape(row.function, row.in, out, returned), platform::kEFail);
        EXPECT_EQ(returned, 0u);
    }
}

TEST_F(StillImageProviderTest, ModeAndDriverValues) {
    auto device = Open();
    std::array<uint8_t, 4> value{};
    uint32_t returned = 0;
    ASSERT_EQ(device->Escape(sim::escape::kReadMode, {}, value, returned), platform::kSOk);
    // A fresh state reports mode 0 as a four-byte little-endian value.
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(sim::LoadLE(value, 0, 4), 0u);

    // Writing the mode takes exactly four input bytes and no output buffer.
    ASSERT_EQ(device->Escape(sim::escape::kWriteMode, Hex("01 00 00 00"), {}, returned),
              platform::kSOk);
    ASSERT_EQ(device->Escape(sim::escape::kReadMode, {}, value, returned), platform::kSOk);
    EXPECT_EQ(sim::LoadLE(value, 0, 4), 1u);
    // The new mode is kept in the state file, not only in the open device.
    EXPECT_EQ(simulator.ReadState().driver.mode, 1u) << "kept in the state file";

    simulator.ChangeState([](sim::State& state) { state.driver.driver = 0x12345678; });
    ASSERT_EQ(device->Escape(sim::escape::kReadDriverValue, {}, value, returned), platform::kSOk);
    // The driver value comes out little-endian: 0x12345678 gives 78 56 34 12.
    EXPECT_EQ(value, (std::array<uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));
}

} // namespace
