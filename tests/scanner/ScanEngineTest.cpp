// The scan engine against the simulated KX-M500: pages of known pictures go through the reader
// and builder threads and come back pixel for pixel; failures of the run reach ReceiveImage.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "scanner/ImageBuilder.h"
#include "scanner/Scanner.h"
#include "imaging/MessageImage.h"
#include "imaging/MessageLong.h"
#include "imaging/MessageMarkers.h"
#include "imaging/MessageQueue.h"
#include "sim/Records.h"
#include "sim/Sheet.h"
#include "sim/SheetReadout.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"

namespace {

// The sensor of a layout: raw pixels of a side and those that carry the picture.
struct Sensor {
    // Raw pixels a side sends per line. A duplex line holds two of these back to back, front
    // first.
    int32_t raw;
    // Pixels of a side that carry the picture. Positions from kept up to raw must read zero.
    int32_t kept;
};
// Layouts 2 and 3 share a 5184-pixel sensor, but layout 2 keeps only 5104. Any other layout is
// 5616 raw and 5104 kept. 300 dpi halves both numbers, so layout 0 at 300 dpi gives 2808 raw and
// 2552 kept.
Sensor SensorOf(int layout, int dpi) {
    const Sensor at600 = layout == 3   ? Sensor{5184, 5184}
                         : layout == 2 ? Sensor{5184, 5104}
                                       : Sensor{5616, 5104};
    return dpi == 300 ? Sensor{at600.raw / 2, at600.kept / 2} : at600;
}

struct Page {
    // The defaults describe a 16-line, grey, one-sided page at 600 dpi on layout 3.
    int layout = 3;
    int dpi = 600;
    bool colour = false;
    bool duplex = false;
    int32_t lines = 16;
};

class ScanEngineTest : public testing::Test {
protected:
    // Each test gets its own simulator, whose state file lives in that test's temporary directory.
    void SetUp() override { simulator_ = sim::Simulator::Install(dir_ / "engine.json"); }
    void TearDown() override { scanner_.Close(); }

    // A unit with the layout's sensor, connected, set up for an 8-bit page of `run`.
    void Prepare(const Page& run) {
        // Closing first lets a test call Prepare once per page. Layout and sensor width are
        // written into the simulator's state before the connection and the layout query that
        // follow.
        scanner_.Close();
        simulator_->ChangeState([&](sim::State& state) {
            state.records.service[sim::service::kLayoutType] = static_cast<uint8_t>(run.layout);
            // The sensor width is always the 600 dpi raw width, whatever dpi the page uses.
            state.geometry.maxWidth = SensorOf(run.layout, 600).raw;
        });
        ASSERT_TRUE(scanner_.ConnectWithNames({"STI\\KELVO KX-M500 USB"}))
            << scanner_.ConnectError();
        scanner_.GetSensorLayoutType();
        tagSETTING& s = scanner_.Settings();
        s.twoSided = run.duplex ? 1 : 0;
        s.bitsPerSample = 8;
        s.planes = run.colour ? 3 : 1;
        s.scanMode = 0;
        scanner_.SetResolutionBoth(static_cast<uint16_t>(run.dpi));
        // The width is the unit's maximum. The image then spans the whole raw line, and Mismatches
        // can check the bytes outside the picture as well.
        scanner_.SetWidth(scanner_.MaxWidth());
        scanner_.SetLength(run.lines);
        scanner_.DefineFilterMode(); // the chip-ordered output
    }

    // One engine run as the captures make it: start, end, the page, flush.
    std::unique_ptr<CMessageImage> ScanPage(std::unique_ptr<CMessageImage> reuse = nullptr) {
        // ReceiveImage builds the image from this copy, taken before the threads start.
        tagSETTING settings = scanner_.Settings();
        scanner_.StartScanThreads();
        scanner_.CommandQueue().Post(std::make_unique<CMessageStart>());
        scanner_.CommandQueue().Post(std::make_unique<CMessageEnd>());
        // FlushScan runs on both paths, so a page that throws still ends the run before the
        // exception leaves.
        try {
            auto image = scanner_.ReceiveImage(settings, {}, std::move(reuse));
            scanner_.FlushScan();
            return image;
        } catch (...) {
            scanner_.FlushScan();
            throw;
        }
    }

    // Returns the text of a CCmdError thrown by the job, or "(no error)". Other exception types
    // pass through.
    std::string ErrorOf(const std::function<void()>& job) {
        try {
            job();
        } catch (const CCmdError& e) {
            return e.GetText();
        }
        return "(no error)";
    }

    testsupport::TempDir dir_;
    std::unique_ptr<sim::Simulator> simulator_;
    CScannerCorvane scanner_;
};

// Mismatching pixels of an engine image against the sheet; every byte a side does not own is 0.
size_t Mismatches(const CMessageImage& image, const Page& run, const sim::Sheet& sheet,
                  std::string& first) {
    const Sensor sensor = SensorOf(run.layout, run.dpi);
    const int planes = run.colour ? 3 : 1;
    // GetBytesPerLine is one plane's size. A colour line holds its three planes one after another,
    // plane p starting at p * planeBytes.
    const int32_t planeBytes = image.GetBytesPerLine();
    size_t bad = 0;
    for (int32_t y = 0; y < image.GetLines(); ++y) {
        const uint8_t* line = image.LinePointer(y);
        for (int plane = 0; plane < planes; ++plane) {
            const uint8_t* row = line + plane * planeBytes;
            for (int32_t at = 0; at < planeBytes; ++at) {
                // A byte belongs to the back side once its position reaches one side's raw width,
                // and x restarts from 0 there. Layout 3 at 600 dpi duplex: byte 5190 is back x =
                // 6.
                const int side = at < sensor.raw ? 0 : 1;
                const int32_t x = at - side * sensor.raw;
                // Only the first kept pixels of a side are picture, and the back only on a duplex
                // page. Every other byte must be 0.
                const bool owned = x < sensor.kept && (side == 0 || run.duplex);
                // A grey page is compared with the sheet's grey plane, not its plane 0.
                const int picturePlane = run.colour ? plane : sim::kPlaneGrey;
                const uint8_t want =
                    owned ? sim::SheetValue(sheet, side, picturePlane, x, y, run.dpi) : 0;
                // bad++ == 0 holds only for the first mismatch. So first describes the earliest
                // bad byte, in line, plane, byte order, while every mismatch is still counted.
                if (row[at] != want && bad++ == 0) {
                    first = "line " + std::to_string(y) + " plane " + std::to_string(plane) +
                            " byte " + std::to_string(at) + ": " + std::to_string(row[at]) +
                            " instead of " + std::to_string(want);
                }
            }
        }
    }
    return bad;
}

TEST_F(ScanEngineTest, PagesComeBackPixelForPixel) {
    // Every sensor layout, 300 and 600 dpi, grey and colour, one and both sides.
    for (int layout : {0, 1, 2, 3}) {
        for (int dpi : {300, 600}) {
            for (bool colour : {false, true}) {
                for (bool duplex : {false, true}) {
                    // Each of the 4 × 2 × 2 × 2 = 32 combinations reconnects through Prepare and
                    // scans 12 lines.
                    const Page run{layout, dpi, colour, duplex, 12};
                    SCOPED_TRACE("layout " + std::to_string(layout) + ", " + std::to_string(dpi) +
                                 " dpi, " + (colour ? "colour" : "grey") + ", " +
                                 (duplex ? "duplex" : "simplex"));
                    Prepare(run);
                    const auto image = ScanPage();
                    ASSERT_NE(image, nullptr);
                    const Sensor sensor = SensorOf(layout, dpi);
                    // The width is the full raw line, not the kept width, doubled on duplex.
                    // Layout 2 at 300 dpi duplex gives 2 × 2592 = 5184.
                    EXPECT_EQ(image->GetWidth(), (duplex ? 2 : 1) * sensor.raw);
                    EXPECT_EQ(image->GetLines(), run.lines);
                    EXPECT_EQ(image->GetSamplesPerPixel(), colour ? 3 : 1);
                    EXPECT_EQ(image->GetXResolution(), dpi);
                    std::string first;
                    EXPECT_EQ(Mismatches(*image, run, sim::Sheet::Endless(), first), 0u) << first;
                }
            }
        }
    }
}

TEST_F(ScanEngineTest, BlockBoundariesInsideALineLoseNothing) {
    // 10,368 bytes a line: every 1 MiB block ends inside a line.
    const Page run{3, 600, false, true, 330};
    Prepare(run);
    const auto image = ScanPage();
    ASSERT_NE(image, nullptr);
    // 1,048,576 = 101 × 10,368 + 1,408, so block ends fall inside lines. 330 lines make 3,421,440
    // bytes, a little over three blocks.
    ASSERT_NE(1048576 % (2 * 5184), 0);
    EXPECT_EQ(image->GetLines(), 330);
    std::string first;
    EXPECT_EQ(Mismatches(*image, run, sim::Sheet::Endless(), first), 0u) << first;
}

TEST_F(ScanEngineTest, BandsOfALoadedSheetArriveInPlace) {
    sim::Sheet sheet;
    // The front has bands of 2 mm flat colour, 2 mm of an edge pattern, and a ramp given length 0.
    // The back has 3 mm flat, then the test pattern with length 0.
    sheet.front = {{2.0, {40, 40, 40}},
                   {2.0, {200, 100, 50}, sim::SheetPattern::Edges, 16},
                   {0, {}, sim::SheetPattern::Ramp}};
    sheet.back = {{3.0, {10, 20, 30}}, {0, {}, sim::SheetPattern::Test}};
    simulator_->LoadSheets({sheet});
    // Layout 2 at 300 dpi keeps 2552 of 2592 pixels. So the 40 zero bytes at the end of each side
    // are checked too, in all three planes of both sides.
    const Page run{2, 300, true, true, 80};
    Prepare(run);
    const auto image = ScanPage();
    ASSERT_NE(image, nullptr);
    std::string first;
    EXPECT_EQ(Mismatches(*image, run, sheet, first), 0u) << first;
    // The feeder count back at 0 shows this page took the one loaded sheet.
    EXPECT_EQ(simulator_->ReadState().feederSheets, 0);
}

TEST_F(ScanEngineTest, ShortSheetEndsThePageEarly) {
    sim::Sheet sheet = sim::Sheet::Endless();
    sheet.lengthMm = 10; // 118 lines at 300 dpi
    simulator_->LoadSheets({sheet});
    const Page run{3, 300, false, false, 400};
    Prepare(run);
    const auto image = ScanPage();
    ASSERT_NE(image, nullptr);
    // The page stops at the sheet's end, 118 lines rather than the 400 asked for, and those lines
    // still match the sheet.
    EXPECT_EQ(image->GetLines(), 118);
    std::string first;
    EXPECT_EQ(Mismatches(*image, run, sheet, first), 0u) << first;
}

TEST_F(ScanEngineTest, PageInTheLastPagesMemoryHoldsOnlyItsOwnSheet) {
    // Each page is received into the image of the page before: a shorter page must not keep
    // the longer one's tail, a longer one grows, another geometry takes the memory as its own.
    struct Step {
        Page run;
        double mm;
    };
    const Step steps[] = {{{3, 600, true, true, 400}, 6},
                          {{3, 600, true, true, 400}, 2},
                          {{3, 600, true, true, 400}, 8},
                          {{2, 300, false, false, 400}, 5},
                          {{2, 300, false, false, 400}, 3}};
    std::unique_ptr<CMessageImage> last;
    uint8_t level = 20;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.mm) + " mm at " + std::to_string(step.run.dpi) + " dpi");
        sim::Sheet sheet;
        sheet.lengthMm = step.mm;
        // The level changes with every step (60, 100, 140, 180, 220). Any bytes left from the
        // previous page differ from the new sheet and count as mismatches.
        level = uint8_t(level + 40);
        sheet.front = {{1.0, {level, uint8_t(255 - level), 90}}, {0, {}, sim::SheetPattern::Test}};
        sheet.back = {{0, {uint8_t(level / 2), 30, 200}, sim::SheetPattern::Edges, 7}};
        simulator_->LoadSheets({sheet});
        Prepare(step.run);
        // The previous page's image goes in as memory to reuse, and the result replaces it.
        last = ScanPage(std::move(last));
        ASSERT_NE(last, nullptr);
        // The line count must follow each sheet's own length at that dpi. So 2 mm after 6 mm must
        // give the shorter image.
        EXPECT_EQ(last->GetLines(), int32_t(sheet.Lines(uint32_t(step.run.dpi))));
        // Memory size equal to lines × stride shows the reused buffer was sized to this page,
        // neither keeping the longer page's tail nor falling short.
        EXPECT_EQ(size_t(last->GetMemorySize()),
                  size_t(last->GetLines()) * size_t(last->LineStride()));
        std::string first;
        EXPECT_EQ(Mismatches(*last, step.run, sheet, first), 0u) << first;
    }
}

TEST_F(ScanEngineTest, JamInThePageIsThrownAndNoImageReturned) {
    sim::Sheet sheet = sim::Sheet::Endless();
    sheet.jamAtLine = 150; // past the first block
    simulator_->LoadSheets({sheet});
    Prepare({3, 600, false, true, 300});
    std::unique_ptr<CMessageImage> image;
    // The jam reaches the caller as a CCmdError with the unit's text. image stays null because the
    // assignment never runs.
    EXPECT_EQ(ErrorOf([&] { image = ScanPage(); }),
              "Paper jammed in scanner; clear paper and continue.");
    EXPECT_EQ(image, nullptr);
}

TEST_F(ScanEngineTest, CommandFailureInTheReaderReachesReceiveImage) {
    struct Case {
        const char* name;
        int opcode;
        int skip;
    };
    // SCAN refused, and the third image read failing after two blocks were delivered.
    for (const Case c : {Case{"scan", 0x1B, 0}, Case{"read", 0x28, 2}}) {
        SCOPED_TRACE(c.name);
        Prepare({3, 600, false, true, 300});
        // Fails one command with a hardware-error sense, picked by opcode. With 0x28 and skip 2,
        // two reads pass before the third fails.
        simulator_->FailNext(1, sim::Sense::HardwareError(), c.opcode, c.skip);
        std::unique_ptr<CMessageImage> image;
        std::string text = ErrorOf([&] { image = ScanPage(); });
        EXPECT_NE(text, "(no error)");
        EXPECT_EQ(image, nullptr);
        // The scan threads must be down after the failure; ScanPage calls FlushScan on its
        // throwing path.
        EXPECT_FALSE(scanner_.ScanThreadsRunning());
    }
}

TEST_F(ScanEngineTest, StreamCarriesTheParametersStripsAndMarkersInOrder) {
    Prepare({3, 300, false, false, 20});
    scanner_.StartScanThreads();
    scanner_.CommandQueue().Post(std::make_unique<CMessageStart>());
    scanner_.CommandQueue().Post(std::make_unique<CMessageEnd>());
    // The threads are waited for before draining, so the non-blocking Get(false) sees the whole
    // stream and returns null only at its end.
    scanner_.WaitScanThreads();
    std::vector<std::string> seen;
    while (auto message = scanner_.ImageQueue().Get(false)) {
        switch (message->GetType()) {
        // Long messages are recorded by their ids only.
        case kMessageLong:
            seen.push_back(std::to_string(static_cast<CMessageLong&>(*message).GetId()));
            break;
        case kMessageImage:
            // Consecutive strips collapse into one entry, so the expectation does not depend on
            // how many strips the page made.
            if (seen.back() != "strip") {
                seen.push_back("strip");
            }
            break;
        case kMessagePageEnd:
            seen.push_back("page end");
            break;
        case kMessageEnd:
            seen.push_back("end");
            break;
        default:
            seen.push_back("type " + std::to_string(message->GetType()));
        }
    }
    // Nine parameter messages with these ids come first, then the strips, the page end and the end
    // of the run.
    EXPECT_EQ(seen, (std::vector<std::string>{"11", "2", "3", "4", "5", "9", "53", "8", "10",
                                              "strip", "page end", "end"}));
    scanner_.FlushScan();
}

TEST_F(ScanEngineTest, ReceiveImageOnAnEndAloneReturnsNone) {
    Prepare({3, 300, false, false, 20});
    scanner_.ImageQueue().Post(std::make_unique<CMessageEnd>());
    tagSETTING settings = scanner_.Settings();
    // An End with no page before it makes ReceiveImage return null rather than throw.
    EXPECT_EQ(scanner_.ReceiveImage(settings), nullptr);
    scanner_.FlushScan();
}

TEST_F(ScanEngineTest, FlushScanEndsARunWhoseCallerNeverPostedItsMessages) {
    Prepare({3, 300, false, false, 20});
    scanner_.StartScanThreads();
    EXPECT_TRUE(scanner_.ScanThreadsRunning());
    scanner_.FlushScan(); // the reader still waits for its start message
    EXPECT_FALSE(scanner_.ScanThreadsRunning());
    // Flushing also leaves the image queue empty, so nothing of the abandoned run remains.
    EXPECT_TRUE(scanner_.ImageQueue().IsEmpty());
}

TEST_F(ScanEngineTest, SinglePageRunReadsWhatTheCallerSetUp) {
    const Page run{3, 600, true, false, 30};
    Prepare(run);
    // The caller sends the mode, both windows and the scan command itself. SetSinglePage makes the
    // threads read that one page with no Start or End posted.
    scanner_.DefineScanMode();
    scanner_.SetWindow(0);
    scanner_.SetWindow(1);
    scanner_.ScanWithSettings();
    scanner_.SetSinglePage(true);
    tagSETTING settings = scanner_.Settings();
    scanner_.StartScanThreads();
    const auto image = scanner_.ReceiveImage(settings);
    scanner_.WaitScanThreads();
    scanner_.FlushScan();
    ASSERT_NE(image, nullptr);
    std::string first;
    EXPECT_EQ(Mismatches(*image, run, sim::Sheet::Endless(), first), 0u) << first;
    // ResetScanDefaults clears the single-page flag again.
    scanner_.ResetScanDefaults();
    EXPECT_FALSE(scanner_.SinglePage());
}

// The 12-bit line scans read the page themselves and unpack it: the dummy pixels between the
// chips sit where the layout's gap runs say (keep, remove, keep, ...), the rest is the picture.
TEST_F(ScanEngineTest, PackedTwelveBitLinesUnpackToThePicture) {
    struct Case {
        int layout;
        int dpi;
        bool duplex;
        std::vector<int32_t> gaps;
    };
    const Case cases[] = {
        {2, 600, true, {0, 48, 1679, 1, 3424, 32}},
        {0, 300, true, {0, 11, 925, 234, 1627, 11}},
        {2, 300, false, {0, 24, 839, 1, 1712, 16}},
        {3, 600, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("layout " + std::to_string(c.layout) + " " + std::to_string(c.dpi));
        Prepare({c.layout, c.dpi, false, c.duplex, 6});
        scanner_.Settings().bitsPerSample = 12;
        // The width is set again after the depth change, and the bytesPerLine used below is read
        // after that.
        scanner_.SetWidth(scanner_.MaxWidth());
        scanner_.DefineScanMode();
        scanner_.SetWindow(0);
        scanner_.SetWindow(1);
        scanner_.ScanWithSettings();
        CMessageQueue queue;
        // ReadImage reads the page straight into a local queue without the engine threads. Gather
        // joins its blocks into one buffer, which must be exactly six lines.
        scanner_.ReadImage(queue);
        CMsgBuffer data;
        queue.Gather(data);
        const int32_t width = scanner_.Settings().width;
        const size_t lineBytes = static_cast<size_t>(scanner_.Settings().bytesPerLine);
        ASSERT_EQ(data.GetSize(), 6 * lineBytes);
        const int sides = c.duplex ? 2 : 1;
        std::vector<uint16_t> samples(static_cast<size_t>(sides * width));
        size_t bad = 0;
        for (int32_t y = 0; y < 6; ++y) {
            const uint8_t* raw = data.GetData() + size_t(y) * lineBytes;
            if (c.duplex) {
                // Duplex lines need the two-sided unpacking, which can refuse a count by returning
                // false. One-sided lines use the plain 12-bit unpacking.
                ASSERT_TRUE(Expand12To16BitTwoSided(samples.data(), raw, samples.size()));
            } else {
                Expand12To16Bit(samples.data(), raw, samples.size());
            }
            for (int side = 0; side < sides; ++side) {
                int32_t position = 0, x = 0;
                // check walks count positions of one side, stopping at width. Kept positions must
                // hold the next test-pattern pixel x at LevelOf's level, and removed ones the
                // dummy level. x advances only on kept pixels.
                const auto check = [&](bool kept, int32_t count) {
                    for (int32_t n = 0; n < count && position < width; ++n, ++position) {
                        const uint16_t got = samples[size_t(side * width + position)];
                        const uint16_t want =
                            kept ? sim::LevelOf(sim::TestValue(x++, y, side, sim::kPlaneGrey))
                                 : sim::kDummyLevel;
                        bad += got != want;
                    }
                };
                // Gap runs alternate keep and remove, starting with keep. {0, 48, 1679, ...} keeps
                // 0 pixels, removes 48 dummies, then keeps 1679 picture pixels. check(true, width)
                // after the loop covers the rest of the line. Layout 3's empty list makes the
                // whole line picture.
                for (size_t i = 0; i < c.gaps.size(); ++i) {
                    check(i % 2 == 0, c.gaps[i]);
                }
                check(true, width);
            }
        }
        EXPECT_EQ(bad, 0u);
    }
}

} // namespace
