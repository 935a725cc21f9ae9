// The Linux SCSI generic layer against a KX-M500 in a mocked device tree: the real enumeration,
// open and SG_IO code runs unchanged, the kernel's side is the simulator behind umockdev.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <numeric>

#include "mockdev/MockUnit.h"
#include "platform/Aspi.h"
#include "platform/Clock.h"
#include "platform/ScsiCommand.h"
#include "scsi/CmdError.h"
#include "sim/Device.h"
#include "sim/Sense.h"
#include "sim/SgIo.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"
#include "transport/Scsi.h"

namespace {

namespace aspi = platform::aspi;
namespace srb = platform::aspi::srb;
using mockdev::SgFault;
using Srb = std::array<uint8_t, srb::kSize>;

// The six-byte INQUIRY asks for 36 bytes in byte 4, which is the size of every Inquiry buffer
// below.
constexpr uint8_t kInquiry[] = {0x12, 0, 0, 0, 36, 0};
constexpr uint8_t kTestUnitReady[] = {0, 0, 0, 0, 0, 0};

// A flash read through READ BUFFER of `length` bytes at the flash chip.
std::vector<uint8_t> ReadBufferCdb(uint32_t address, uint32_t length) {
    // Bytes 2 to 5 carry the address and bytes 6 to 8 the length, both most significant byte
    // first. For example 1 MiB (0x100000) becomes 0x10 0x00 0x00; bits of the length above 24 are
    // dropped.
    return {0x3B,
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

// Each test gets its own directory, simulator and mocked unit. The members are built in
// declaration order, so the simulator's state file lands in dir_ and the unit wraps a simulator
// that already exists; they are destroyed in reverse order, so the unit and its worker go before
// the simulator.
class MockedScsiGeneric : public testing::Test {
protected:
    void SetUp() override {
        // The mocked tree exists only when the binary runs with the umockdev preload library,
        // which InMockEnvironment looks for in LD_PRELOAD.
        ASSERT_TRUE(mockdev::InMockEnvironment())
            << "run through tests/platform/mockdev/run-mocked";
        // With no provider registered, the layers these tests build, and the one the transport
        // loads, are the SCSI generic layer and not a simulator's.
        platform::SetAspiProvider(nullptr);
    }

    // Sends one SC_EXEC_SCSI_CMD as the ASPI transport does.
    Srb Exec(platform::AspiLayer& layer, int adapter, std::span<const uint8_t> cdb, uint8_t flags,
             std::span<uint8_t> data) {
        // The request starts zeroed, so every field not set below, the sense area included, reads
        // 0 unless the layer writes it.
        Srb request{};
        request[srb::kCmd] = aspi::SC_EXEC_SCSI_CMD;
        request[srb::kHaId] = static_cast<uint8_t>(adapter);
        // Event notify makes the layer set `done`, which is checked once the call returns.
        request[srb::kFlags] = flags | aspi::SRB_EVENT_NOTIFY;
        const auto length = static_cast<uint32_t>(data.size());
        // The buffer length is stored least significant byte first: 36 becomes 24 00 00 00.
        for (int i = 0; i < 4; ++i) {
            request[srb::kBufLen + i] = static_cast<uint8_t>(length >> (8 * i));
        }
        request[srb::kSenseLen] = aspi::kSenseLength;
        request[srb::kCdbLen] = static_cast<uint8_t>(cdb.size());
        std::copy(cdb.begin(), cdb.end(), request.begin() + srb::kCdb);
        platform::Event done;
        // The returned status must equal the status byte the layer wrote into the request.
        const uint32_t status = layer.SendASPI32Command(request, data, &done);
        EXPECT_TRUE(done.IsSet());
        EXPECT_EQ(status, request[srb::kStatus]);
        return request;
    }

    Srb Inquiry(platform::AspiLayer& layer, std::span<uint8_t, 36> data, int adapter = 0) {
        return Exec(layer, adapter, kInquiry, aspi::SRB_DIR_IN, data);
    }

    testsupport::TempDir dir_;
    sim::Simulator simulator_{dir_ / "scanner.json"};
    mockdev::MockUnit unit_{simulator_};
};

// The disk at host 0 and sg0 is answered by AnswerAsDisk, so the scanner's node is the second one
// the layer enumerates.
TEST_F(MockedScsiGeneric, FindsTheScannerByItsInquiryDataAmongTheNodes) {
    unit_.AddDisk(0, 0);
    auto layer = platform::CreateScsiGenericAspiLayer();
    // The low byte counts the adapters (2: the disk and the scanner) and the second byte holds
    // SS_COMP.
    EXPECT_EQ(layer->GetASPI32SupportInfo(), uint32_t{aspi::SS_COMP} << 8 | 2);

    std::array<uint8_t, 36> disk{}, scanner{};
    EXPECT_EQ(Inquiry(*layer, disk, 0)[srb::kStatus], aspi::SS_COMP);
    // INQUIRY bytes 8 to 15 hold the padded vendor field; the scanner check below also takes the
    // first seven product bytes.
    EXPECT_EQ(std::string(disk.begin() + 8, disk.begin() + 16), "ATA     ");
    EXPECT_EQ(Inquiry(*layer, scanner, 1)[srb::kStatus], aspi::SS_COMP);
    EXPECT_EQ(std::string(scanner.begin() + 8, scanner.begin() + 23), "KELVO   KX-M500");

    // The transport opens only a unit whose ASPI name is accepted, so it passes over the disk on
    // adapter 0.
    WithAcceptedNames<CScsi> transport({"ASPI\\KELVO   KX-M500"});
    ASSERT_TRUE(transport.Open()) << transport.GetOpenError();
    EXPECT_EQ(transport.AdapterId(), 1);
    EXPECT_EQ(transport.TargetId(), 0);
    EXPECT_EQ(transport.GetDeviceName(), "ASPI\\KELVO   KX-M500");
}

TEST_F(MockedScsiGeneric, BuildsTheHeaderTheKernelExpects) {
    auto layer = platform::CreateScsiGenericAspiLayer();
    std::array<uint8_t, 36> inquiry{};
    std::vector<uint8_t> ram(64);
    std::iota(ram.begin(), ram.end(), uint8_t{1});
    // A 10-byte command that writes 64 bytes, with the length in byte 8.
    const std::vector<uint8_t> writeRam = {0x3C, 0, 0x30, 0, 0, 0, 0, 0, 64, 0};
    // SRB_DIR_IN with an empty buffer must still reach the kernel as SG_DXFER_NONE, the first
    // expected row.
    EXPECT_EQ(Exec(*layer, 0, kTestUnitReady, aspi::SRB_DIR_IN, {})[srb::kStatus], aspi::SS_COMP);
    EXPECT_EQ(Inquiry(*layer, inquiry)[srb::kStatus], aspi::SS_COMP);
    EXPECT_EQ(Exec(*layer, 0, writeRam, aspi::SRB_DIR_OUT, ram)[srb::kStatus], aspi::SS_COMP);

    struct Expected {
        int direction;
        unsigned cmdLen;
        unsigned dxferLen;
    };
    const Expected expected[] = {
        {SG_DXFER_NONE, 6, 0}, {SG_DXFER_FROM_DEV, 6, 36}, {SG_DXFER_TO_DEV, 10, 64}};
    // AnswerScanner logs one entry per SG_IO, in order.
    const auto calls = unit_.Calls();
    ASSERT_EQ(calls.size(), std::size(expected));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].interfaceId, 'S');
        EXPECT_EQ(calls[i].direction, expected[i].direction);
        EXPECT_EQ(calls[i].cmdLen, expected[i].cmdLen);
        EXPECT_EQ(calls[i].cdb.size(), expected[i].cmdLen);
        EXPECT_EQ(calls[i].dxferLen, expected[i].dxferLen);
        // The kernel's sense buffer must be at least as large as the SRB's sense area.
        EXPECT_GE(calls[i].mxSbLen, aspi::kSenseLength);
        // The timeout is in milliseconds: 120 s for every command.
        EXPECT_EQ(calls[i].timeout, 120000u);
    }
    EXPECT_EQ(calls[2].dataOut, ram);
}

TEST_F(MockedScsiGeneric, MovesOneMebibyteEachWay) {
    auto layer = platform::CreateScsiGenericAspiLayer();
    constexpr uint32_t kLength = 1u << 20;
    // Filled with 0xEE, so any byte the read leaves untouched fails the comparison with the direct
    // read.
    std::vector<uint8_t> in(kLength, 0xEE);
    const auto read = ReadBufferCdb(0x10000000, kLength);
    ASSERT_EQ(Exec(*layer, 0, read, aspi::SRB_DIR_IN, in)[srb::kStatus], aspi::SS_COMP);
    // The same bytes straight from the simulated unit.
    std::vector<uint8_t> direct(kLength);
    // The same CDB runs straight on the simulated device, with neither the layer nor the mock
    // involved.
    platform::ScsiRequest request;
    request.cdb = read;
    request.direction = platform::DataDirection::In;
    request.dataIn = direct;
    ASSERT_EQ(simulator_.device().Execute(request).status, platform::ScsiStatus::Good);
    EXPECT_TRUE(in == direct);
    EXPECT_NE(std::count(in.begin(), in.end(), 0xFF), static_cast<long>(kLength)); // not blank

    // Out: the unit takes at most its RAM, but every byte reaches it.
    std::vector<uint8_t> out(kLength);
    for (size_t i = 0; i < out.size(); ++i) {
        // The pattern depends on both the low and the high bits of the index, so a dropped or
        // shifted 4 KiB block would show.
        out[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    }
    // Bytes 6 to 8 give 0x10 0x00 0x00, which is 1 MiB, more than the unit takes.
    const std::vector<uint8_t> write = {0x3C, 0, 0x30, 0, 0, 0, 0x10, 0, 0, 0};
    const Srb refused = Exec(*layer, 0, write, aspi::SRB_DIR_OUT, out);
    // The unit refuses with CHECK CONDITION, yet the logged call below must still carry the whole
    // buffer.
    EXPECT_EQ(refused[srb::kStatus], aspi::SS_ERR);
    EXPECT_EQ(refused[srb::kTargStat], sim::sg::kStatusCheckCondition);
    const auto calls = unit_.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].dxferLen, kLength);
    EXPECT_TRUE(calls[1].dataOut == out);
}

TEST_F(MockedScsiGeneric, CheckConditionBringsTheSenseAndNothingPastIt) {
    auto layer = platform::CreateScsiGenericAspiLayer();
    const sim::Sense sense = sim::Sense::Of(4, 0x80, 0x04);
    // In the lying pass the mock reports 0xFF sense bytes written and a residue 4096 above the
    // transfer, so the layer must bound both by its own buffer sizes.
    for (const bool lying : {false, true}) {
        SCOPED_TRACE(lying);
        simulator_.FailNext(1, sense);
        if (lying) {
            unit_.FailNext({SgFault::Kind::LyingLengths});
        }
        // The data buffer sits inside a larger block whose guard bytes must stay untouched.
        std::vector<uint8_t> block(36 + 64, 0x5A);
        // Only the first 36 bytes are handed to the layer; the other 64 are guard bytes.
        Srb request = Exec(*layer, 0, kInquiry, aspi::SRB_DIR_IN, std::span(block).first(36));
        EXPECT_EQ(request[srb::kStatus], aspi::SS_ERR);
        EXPECT_EQ(request[srb::kHaStat], aspi::HASTAT_OK);
        EXPECT_EQ(request[srb::kTargStat], sim::sg::kStatusCheckCondition);
        const auto bytes = sense.Bytes();
        // Only kSenseLength bytes of sense may be copied; the rest of the SRB must stay as zeroed
        // in Exec.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + aspi::kSenseLength,
                               request.begin() + srb::kSense));
        EXPECT_TRUE(std::all_of(request.begin() + srb::kSense + aspi::kSenseLength, request.end(),
                                [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(
            std::all_of(block.begin() + 36, block.end(), [](uint8_t b) { return b == 0x5A; }));
    }
}

TEST_F(MockedScsiGeneric, AShortTransferLeavesNoStaleBytes) {
    auto layer = platform::CreateScsiGenericAspiLayer();
    // A residue of 10 leaves 26 bytes received; 36, and 36 + 4096, which exceeds the buffer, both
    // leave none.
    for (const int residue : {10, 36, 36 + 4096}) {
        SCOPED_TRACE(residue);
        unit_.FailNext({SgFault::Kind::Residue, residue});
        std::array<uint8_t, 36> data;
        data.fill(0xAA);
        EXPECT_EQ(Inquiry(*layer, data)[srb::kStatus], aspi::SS_COMP);
        const size_t received = residue >= 36 ? 0 : 36 - residue;
        // Bytes past what was received must come back zero and not keep the 0xAA fill.
        EXPECT_TRUE(
            std::all_of(data.begin() + received, data.end(), [](uint8_t b) { return b == 0; }));
        // Only the residue of 10 leaves enough bytes (26) to check the vendor name.
        if (received > 8) {
            EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 13), "KELVO");
        }
    }
}

TEST_F(MockedScsiGeneric, HostAndDriverErrorsAreNeverSuccess) {
    auto layer = platform::CreateScsiGenericAspiLayer();
    struct Case {
        SgFault fault;
        uint8_t haStat;
    };
    // Each host or driver status the mock reports must map to one ASPI host status: no connect
    // gives a selection time-out, both time-outs give a time-out, and the rest give a phase error.
    const Case cases[] = {
        {{SgFault::Kind::HostStatus, sim::sg::kDidNoConnect}, aspi::HASTAT_SEL_TO},
        {{SgFault::Kind::HostStatus, sim::sg::kDidTimeOut}, aspi::HASTAT_TIMEOUT},
        {{SgFault::Kind::HostStatus, sim::sg::kDidBusBusy}, aspi::HASTAT_PHASE_ERR},
        {{SgFault::Kind::HostStatus, sim::sg::kDidError}, aspi::HASTAT_PHASE_ERR},
        {{SgFault::Kind::HostStatus, sim::sg::kDidReset}, aspi::HASTAT_PHASE_ERR},
        {{SgFault::Kind::DriverStatus, sim::sg::kDriverError}, aspi::HASTAT_PHASE_ERR},
        {{SgFault::Kind::DriverStatus, sim::sg::kDriverTimeout}, aspi::HASTAT_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.fault.kind) << " " << c.fault.value);
        // The ioctl itself succeeds; only the host or driver status is set and the whole transfer
        // is reported as residue.
        unit_.FailNext(c.fault);
        std::array<uint8_t, 36> data{};
        const Srb request = Inquiry(*layer, data);
        EXPECT_EQ(request[srb::kStatus], aspi::SS_ERR);
        EXPECT_EQ(request[srb::kHaStat], c.haStat);
    }
    std::array<uint8_t, 36> data{};
    // Each fault is used up by one call, so this command reaches the simulator as usual.
    EXPECT_EQ(Inquiry(*layer, data)[srb::kStatus], aspi::SS_COMP); // the unit is still there
}

// The simulated unit's waits, skipped and added up.
class SkippingClock final : public platform::Clock {
public:
    // Returns at once and only adds up the requested time; the counter is atomic because the
    // simulated unit may sleep on the mock's worker thread.
    void Sleep(std::chrono::milliseconds duration) override { skipped_ += duration.count(); }
    std::chrono::milliseconds Skipped() const { return std::chrono::milliseconds(skipped_.load()); }

private:
    std::atomic<int64_t> skipped_{0};
};

TEST_F(MockedScsiGeneric, ATimeOutEndsTheCommandAsATimeOut) {
    auto clock = std::make_shared<SkippingClock>();
    simulator_.SetClock(clock);
    // 200000 ms, longer than the 120000 ms timeout the layer puts in the header.
    simulator_.SetLatency(200000); // longer than the 120 s the layer allows
    auto layer = platform::CreateScsiGenericAspiLayer();
    std::array<uint8_t, 36> data{};
    const Srb request = Inquiry(*layer, data);
    EXPECT_EQ(request[srb::kStatus], aspi::SS_ERR);
    EXPECT_EQ(request[srb::kHaStat], aspi::HASTAT_TIMEOUT);
    // Exactly 120000 ms were skipped: the unit's wait is cut off at the header's timeout and not
    // served in full.
    EXPECT_EQ(clock->Skipped(), std::chrono::milliseconds(120000));
}

TEST_F(MockedScsiGeneric, AnInterruptedIoctlIsSentAgain) {
    auto layer = platform::CreateScsiGenericAspiLayer();
    // Two queued EINTR faults fail the first two SG_IO calls; the third reaches the simulator.
    unit_.FailNext({SgFault::Kind::Errno, EINTR});
    unit_.FailNext({SgFault::Kind::Errno, EINTR});
    std::array<uint8_t, 36> data{};
    EXPECT_EQ(Inquiry(*layer, data)[srb::kStatus], aspi::SS_COMP);
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 13), "KELVO");
    // Three logged calls show that the layer sent the interrupted ioctl again twice.
    EXPECT_EQ(unit_.Calls().size(), 3u);
}

TEST_F(MockedScsiGeneric, AnUnplugInTheMiddleIsReportedAsUnplugged) {
    WithAcceptedNames<CScsi> transport({"ASPI\\KELVO   KX-M500"});
    ASSERT_TRUE(transport.Open());
    // The fault marks the simulator absent and fails the ioctl with ENODEV; the device tree stays
    // in place.
    unit_.FailNext({SgFault::Kind::Unplug});
    std::array<uint8_t, 36> data{};
    CCDB inquiry(kInquiry);
    try {
        transport.Read(inquiry, data);
        FAIL() << "an unplugged unit answered";
    } catch (const CCmdError& e) {
        EXPECT_EQ(e.GetStatus(), aspi::SS_ERR);
        EXPECT_EQ(e.Bytes()[CCmdError::kHostStatusOffset], aspi::HASTAT_SEL_TO);
        EXPECT_NE(e.GetText().find("The scanner is not connected."), std::string::npos)
            << e.GetText();
    }
    // Every further command fails at once, until the unit is back and found again.
    EXPECT_THROW(transport.Read(inquiry, data), CCmdError);
    // With the tree removed there is no node that matches, so Open must fail.
    unit_.Unplug();
    EXPECT_FALSE(transport.Open());
    // Plug adds the unit under a new port, host and sg node, which Open has to find again.
    unit_.Plug();
    ASSERT_TRUE(transport.Open()) << transport.GetOpenError();
    EXPECT_NO_THROW(transport.Read(inquiry, data));
}

// Takes the file-permission override away from this thread while it lives, so that a test run
// as root meets a node's mode as a user does.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        // If capget fails nothing is changed, and the destructor then restores nothing.
        if (syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        // Both capabilities lie below 32, so clearing them in the first data word is enough.
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // changed_ records whether the destructor has to put the saved set back.
        changed_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutPermissionOverride() {
        if (changed_) {
            syscall(SYS_capset, &header_, saved_);
        }
    }

private:
    // Version 3 uses two data words; pid 0 selects the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

TEST_F(MockedScsiGeneric, ANodeTheUserMayNotOpenIsReportedWithWhatToDo) {
    // The node file in the testbed root gets no permission bits at all.
    std::filesystem::permissions(unit_.SgNodeFile(), std::filesystem::perms::none);
    // Declared after the mode change and kept alive through Open, so the open is checked as a user
    // without the override.
    WithoutPermissionOverride asUser;
    WithAcceptedNames<CScsi> transport({"ASPI\\KELVO   KX-M500"});
    EXPECT_FALSE(transport.Open());
    const std::string why = transport.GetOpenError();
    // The error must name the node and the unit and point to the group and the udev rule.
    EXPECT_NE(why.find(unit_.SgNode() + " (KELVO KX-M500): permission denied."), std::string::npos)
        << why;
    EXPECT_NE(why.find("\"scanner\""), std::string::npos) << why;
    EXPECT_NE(why.find("the udev rule installed with the package"), std::string::npos) << why;
}

} // namespace
