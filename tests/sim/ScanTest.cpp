// Scanning a page on the simulated unit: the image data has the windows' geometry, arrives in
// blocks and ends with NO SENSE, incorrect length and the residue; paper, cover and jams.

#include <gtest/gtest.h>

#include <string>

#include "sim/Records.h"
#include "sim/Simulator.h"
#include "sim/Session.h"
#include "sim/SheetReadout.h"
#include "support/TempDir.h"
#include "tests/sim/SimTestSupport.h"

using platform::ScsiStatus;
using simtest::CodeOf;
using simtest::Execute;
using simtest::Hex;
using simtest::Window;

namespace {

// 1,048,576 bytes; the residue and read-count expectations of the geometry test are worked out
// against this size.
constexpr uint32_t kBlock = 1 << 20;

// Stores the transfer length big-endian in the three bytes from offset 6; for 4096 they read 00 10
// 00.
std::vector<uint8_t> ReadCdb(uint32_t length) {
    auto cdb = Hex("28 00 00 00 00 00 00 00 00 00");
    sim::StoreBE(cdb, 6, 3, length);
    return cdb;
}

// The raw format of a page the unit reads with these windows (sensor layout 2, chip order).
sim::ReadoutFormat FormatOf(const Window& window, bool twoSided) {
    sim::ReadoutFormat format;
    // Extents are in 1/1200 inch, so pixels are extent × dpi / 1200, truncated: 10208 at 600 dpi
    // gives 5104, and 10206 gives 5103.
    format.width = window.width * window.xResolution / 1200;
    format.lines = window.length * window.yResolution / 1200;
    format.sides = twoSided ? 2 : 1;
    // Only composition 5, the colour rows below, gives three planes.
    format.planes = window.composition == 5 ? 3 : 1;
    format.bits = window.bits;
    format.xResolution = window.xResolution;
    format.yResolution = window.yResolution;
    return format;
}

// The outcome of reading a page to its end in blocks.
struct Page {
    uint64_t bytes = 0;
    size_t reads = 0;
    uint32_t residue = 0;        // the information field of the last read
    platform::ScsiResponse last; // the read that ended the page
    size_t patternMismatches = 0;
};

// Members initialise in declaration order: the directory must exist before the simulator opens its
// state file there, and device refers into the simulator, so it must come after it.
class ScanTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    sim::Simulator simulator{dir / "kxsim.json"};
    sim::Device& device = simulator.device();
    // Set by each StartScan and dereferenced by ReadPage, so no page can be read before StartScan
    // has run; state_ and session_ are used only as arguments to Fill.
    std::unique_ptr<sim::SheetReadout> expected_;
    sim::State state_;
    sim::Session session_;

    // CDB byte 8, 0x34, is 52, the size of the list WindowList builds.
    platform::ScsiResponse SetWindow(const Window& window) {
        return Execute(device, Hex("24 00 00 00 00 00 00 00 34 00"), 0, simtest::WindowList(window))
            .response;
    }

    // CDB byte 4 counts the window ids sent as data-out.
    platform::ScsiResponse Scan(const std::vector<uint8_t>& windows) {
        auto cdb = Hex("1B 00 00 00 00 00");
        cdb[4] = static_cast<uint8_t>(windows.size());
        return Execute(device, cdb, 0, windows).response;
    }

    // Window 1 is defined even for one-sided pages, which list only window 0 in the scan. A failed
    // ASSERT here returns from this helper only, and the calling test goes on.
    void StartScan(const Window& front, bool twoSided) {
        expected_ =
            std::make_unique<sim::SheetReadout>(FormatOf(front, twoSided), sim::Sheet::Endless());
        ASSERT_EQ(SetWindow(front).status, ScsiStatus::Good);
        Window back = front;
        back.id = 1;
        ASSERT_EQ(SetWindow(back).status, ScsiStatus::Good);
        ASSERT_EQ(Scan(twoSided ? std::vector<uint8_t>{0, 1} : std::vector<uint8_t>{0}).status,
                  ScsiStatus::Good);
    }

    // Reads until the unit reports the end of the page (or anything but GOOD).
    Page ReadPage(uint32_t block = kBlock) {
        Page page;
        // Only a non-GOOD status ends the loop; a GOOD read that comes back short is followed by
        // another read.
        for (;;) {
            const auto result = Execute(device, ReadCdb(block), block);
            // Delivered bytes: a 1 MiB read with a residue of 138,880 gave 909,696.
            const size_t got = block - result.response.residue;
            // The sheet's picture in the unit's raw order, rendered here in one piece.
            std::vector<uint8_t> expected(got);
            // Rendered at the page's running offset, so each block is compared with its own slice
            // of the expected stream.
            expected_->Fill(state_, session_, page.bytes, expected);
            for (size_t i = 0; i < got; ++i) {
                page.patternMismatches += result.data[i] != expected[i];
            }
            page.bytes += got;
            ++page.reads;
            if (result.response.status != ScsiStatus::Good) {
                page.last = result.response;
                // Sense bytes 3 to 6, read big-endian, hold what the final read left unfilled.
                page.residue = sim::LoadBE(result.response.sense, 3, 4);
                return page;
            }
        }
    }
};

TEST_F(ScanTest, PageHasTheWindowGeometryAndEndsWithItsResidue) {
    struct Case {
        const char* name;
        Window window;
        bool twoSided;
        uint64_t bytes;
    };
    // Bytes are pixels × lines × bytes per sample × planes × sides; the first row is 5104 × 1000 ×
    // 1.
    const Case cases[] = {
        // 5104 pixels × 1000 lines, one byte each.
        {"Gray8OneSided600", {0, 600, 600, 10208, 2000, 2, 8, 16}, false, 5104ull * 1000},
        // 12 bits packed, both sides in one line: 15,312 bytes per line.
        {"Gray12TwoSided600", {0, 600, 600, 10208, 200, 2, 12, 16}, true, 15312ull * 100},
        // Three planes of 2 × 2552 16-bit samples, 300 lines.
        {"Colour16TwoSided300", {0, 300, 300, 10208, 1200, 5, 16, 16}, true, 3ull * 10208 * 300},
        {"Colour8OneSided300", {0, 300, 300, 10208, 1200, 5, 8, 16}, false, 3ull * 2552 * 300},
        // 5103 pixels pad to whole 16-bit words: 5104 bytes per line.
        {"OddWidthPadsTheLine", {0, 600, 600, 10206, 6, 2, 8, 16}, false, 5104ull * 3},
        // A page of whole blocks: the last read sends nothing and reports all of it missing.
        {"WholeBlocks", {0, 600, 600, 4096, 512, 5, 8, 16}, true, 3ull * 4096 * 256},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        StartScan(row.window, row.twoSided);
        const Page page = ReadPage();
        EXPECT_EQ(page.bytes, row.bytes);
        EXPECT_EQ(page.patternMismatches, 0u);
        ASSERT_EQ(page.last.status, ScsiStatus::CheckCondition);
        // An all-zero key, ASC and ASCQ: the end of the page is not reported as an error.
        EXPECT_EQ(CodeOf(page.last), (simtest::SenseCode{0, 0, 0}));
        EXPECT_TRUE(page.last.sense[0] & 0x80) << "information valid";
        EXPECT_TRUE(page.last.sense[2] & 0x20) << "incorrect length";
        // First row: 5,104,000 is four blocks plus 909,696, so the residue is 1,048,576 − 909,696
        // = 138,880. WholeBlocks is 3,145,728, exactly three blocks, so the residue is the whole
        // block.
        EXPECT_EQ(page.residue, row.bytes % kBlock == 0 ? kBlock : kBlock - row.bytes % kBlock);
        EXPECT_EQ(page.last.residue, page.residue);
        // One read past the whole blocks: 4 + 1 for the first row, and 3 + 1 for WholeBlocks,
        // whose last read is empty.
        EXPECT_EQ(page.reads, row.bytes / kBlock + 1);
        // The page is over: another read has no scan to read from.
        EXPECT_EQ(CodeOf(Execute(device, ReadCdb(kBlock), kBlock).response),
                  CodeOf(sim::Sense::CommandSequenceError()));
    }
}

TEST_F(ScanTest, PageEndStatusAndEjectionFollowThePage) {
    StartScan({0, 600, 600, 1200, 120, 2, 8, 16}, false);
    // A one-byte read whose low bit the test takes as the ejection flag.
    const auto ejected = [&] {
        return Execute(device, Hex("28 00 A1 00 00 00 00 00 01 00"), 1).data[0] & 1;
    };
    EXPECT_EQ(ejected(), 0) << "the sheet is in the paper path";
    const Page page = ReadPage(4096);
    // 600 pixels × 60 lines × 1 byte; in 4096-byte reads that is eight full blocks and a 3232-byte
    // tail.
    EXPECT_EQ(page.bytes, 600u * 60);
    EXPECT_EQ(ejected(), 1);
    const auto status = Execute(device, Hex("28 00 80 00 00 00 00 00 10 00"), 16).data;
    EXPECT_EQ(sim::LoadBE(status, 0, 4), 1u) << "pages scanned";
    EXPECT_EQ(sim::LoadBE(status, 4, 4), 36000u) << "bytes of the last page";
    EXPECT_EQ(status[8], 1) << "ended normally";
}

TEST_F(ScanTest, EachScanTakesASheetAndCountsIt) {
    // One sheet in the feeder: the first scan takes it and leaves the second with none.
    simulator.SetPaper(1);
    const auto before = simulator.ReadState();
    StartScan({}, true);
    const auto after = simulator.ReadState();
    EXPECT_EQ(after.feederSheets, 0);
    EXPECT_EQ(sim::ServiceCounter(after, sim::service::kTotalCount),
              sim::ServiceCounter(before, sim::service::kTotalCount) + 1);
    EXPECT_EQ(sim::ServiceCounter(after, sim::service::kRollerCount),
              sim::ServiceCounter(before, sim::service::kRollerCount) + 1);

    EXPECT_EQ(CodeOf(Scan({0, 1})), CodeOf(sim::Sense::NoPaper()));
    EXPECT_EQ(CodeOf(Execute(device, Hex("31 01 00 00 00 00 00 00 00 00")).response),
              CodeOf(sim::Sense::NoPaper()));

    // The flatbed needs no sheet.
    ASSERT_EQ(SetWindow({0, 600, 600, 1200, 1200, 2, 8, 32}).status, ScsiStatus::Good);
    // Window 0 now has unitCode 32 instead of 16, and the scan succeeds with the feeder still
    // empty.
    EXPECT_EQ(Scan({0}).status, ScsiStatus::Good);
}

TEST_F(ScanTest, OpenCoverStopsScanAndRead) {
    StartScan({}, false);
    simulator.SetCoverOpen(true);
    // With the cover open, both reading the pending page and starting a new scan are refused.
    EXPECT_EQ(CodeOf(Execute(device, ReadCdb(kBlock), kBlock).response),
              CodeOf(sim::Sense::CoverOpen()));
    EXPECT_EQ(CodeOf(Scan({0})), CodeOf(sim::Sense::CoverOpen()));
    simulator.SetCoverOpen(false);
    EXPECT_EQ(CodeOf(Execute(device, ReadCdb(kBlock), kBlock).response),
              CodeOf(sim::Sense::CommandSequenceError()))
        << "the page was abandoned";
}

TEST_F(ScanTest, JamDuringTheReadIsReportedAsAJam) {
    for (const bool incorrectLength : {false, true}) {
        SCOPED_TRACE(incorrectLength ? "with incorrect length" : "plain");
        const uint32_t jamsBefore =
            sim::ServiceCounter(simulator.ReadState(), sim::service::kJamCount);
        // Jam after 3 × 4096 + 100 = 12,388 bytes: three 4096-byte reads come back full, and the
        // fourth carries 100 bytes and the jam.
        simulator.JamDuringRead(1, 3 * 4096 + 100, incorrectLength);
        StartScan({}, true);
        const Page page = ReadPage(4096);
        EXPECT_EQ(page.bytes, 3u * 4096 + 100) << "the bytes before the jam arrive";
        EXPECT_EQ(page.patternMismatches, 0u);
        EXPECT_EQ(CodeOf(page.last), CodeOf(sim::Sense::PaperJam()));
        EXPECT_EQ(bool(page.last.sense[2] & 0x20), incorrectLength);
        // With incorrect length the information field reports 4096 − 100 = 3996 missing bytes, and
        // otherwise zero; the response residue is 3996 either way.
        EXPECT_EQ(page.residue, incorrectLength ? 4096u - 100 : 0u);
        EXPECT_EQ(page.last.residue, 4096u - 100);

        const auto state = simulator.ReadState();
        // The armed jam is used up by this one page.
        EXPECT_EQ(state.faults.jam.count, 0);
        EXPECT_EQ(sim::ServiceCounter(state, sim::service::kJamCount), jamsBefore + 1);
        EXPECT_EQ(Execute(device, Hex("28 00 A1 00 00 00 00 00 01 00"), 1).data[0] & 1, 0)
            << "the jammed sheet is still inside";
        EXPECT_EQ(CodeOf(Execute(device, ReadCdb(4096), 4096).response),
                  CodeOf(sim::Sense::CommandSequenceError()));
    }
    // The next sheet goes through.
    StartScan({}, false);
    // No jam is left armed, so the default page reads whole.
    EXPECT_EQ(ReadPage().bytes, 5104u * 1000);
}

TEST_F(ScanTest, WindowsAreCheckedAgainstTheUnit) {
    struct Case {
        const char* name;
        Window window;
    };
    // Each case breaks one field of the default window; 10369 and 40801 are one past the width and
    // length accepted by the last check.
    const Case cases[] = {
        {"WiderThanTheSensor", {0, 600, 600, 10369, 2000, 2, 8, 16}},
        {"LongerThanTheLongestDocument", {0, 600, 600, 10208, 40801, 2, 8, 16}},
        {"NoWidth", {0, 600, 600, 0, 2000, 2, 8, 16}},
        {"ResolutionTooHigh", {0, 2400, 600, 10208, 2000, 2, 8, 16}},
        {"LineArt", {0, 600, 600, 10208, 2000, 0, 1, 16}},
        {"TenBits", {0, 600, 600, 10208, 2000, 2, 10, 16}},
        {"WindowTwo", {2, 600, 600, 10208, 2000, 2, 8, 16}},
        {"UnknownUnit", {0, 600, 600, 10208, 2000, 2, 8, 0}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CodeOf(SetWindow(row.window)), CodeOf(sim::Sense::InvalidFieldInParameterList()));
    }
    auto list = simtest::WindowList({});
    // Byte 7 is the descriptor length, which WindowList sets to 44.
    list[7] = 40;
    EXPECT_EQ(CodeOf(Execute(device, Hex("24 00 00 00 00 00 00 00 34 00"), 0, list).response),
              CodeOf(sim::Sense::InvalidFieldInParameterList()))
        << "descriptor length other than 44";
    EXPECT_EQ(SetWindow({0, 600, 600, 10368, 40800, 2, 8, 16}).status, ScsiStatus::Good)
        << "the largest document";
}

TEST_F(ScanTest, MeasurementUnitScalesTheWindow) {
    // In 1/600 inch, 5104 units at 300 dpi are 2552 pixels.
    ASSERT_EQ(
        Execute(device, Hex("15 10 00 00 0C 00"), 0, Hex("00 00 00 00 03 06 00 00 02 58 00 00"))
            .response.status,
        ScsiStatus::Good);
    // In 1/600 inch, 600 units at 300 dpi are 300 lines. FormatOf still converts as 1/1200 inch,
    // so only the byte count is checked.
    StartScan({0, 300, 300, 5104, 600, 2, 8, 16}, false);
    EXPECT_EQ(ReadPage().bytes, 2552u * 300);
}

} // namespace
