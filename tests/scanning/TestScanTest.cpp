// The test scan: the readout reorder, the tool's shading correction, and whole runs on the
// simulated scanner whose BMP files are read back with Qt's reader.

#include "scanning/TestScan.h"

#include <QImage>
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "scsi/CmdError.h"
#include "scanner/Scanner.h"
#include "imaging/MessageQueue.h"
#include "sim/AnalogModel.h"
#include "sim/Device.h"
#include "sim/Records.h"
#include "sim/Sheet.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"

namespace {

// Raw byte 3g goes to position 11 - g, 3g + 1 to 3 - g and 3g + 2 to 7 - g: each group of three
// feeds the right, left and middle segments of four, each filled from its end backwards, so raw 9,
// 10 and 11 land at 8, 0 and 4.
TEST(TestScanReorder, WidthTwelveTakesTheRawBytesInTheSensorsOrder) {
    std::vector<uint8_t> raw(12);
    std::iota(raw.begin(), raw.end(), uint8_t{0});
    // 0xEE marks any position the reorder leaves unwritten.
    std::vector<uint8_t> out(12, 0xEE);
    ReorderSensorLine(raw, 12, false, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 7, 4, 1, 11, 8, 5, 2, 9, 6, 3, 0}));
}

TEST(TestScanReorder, NothingIsWrittenPastTheLine) {
    // Width 13 in 14 bytes: two bytes after the whole groups, to the right and left segments.
    std::vector<uint8_t> raw(14);
    // Raw values are index + 1, so 13 is the first byte after the four whole groups and 14 the
    // second.
    std::iota(raw.begin(), raw.end(), uint8_t{1});
    std::vector<uint8_t> out(14, 0);
    ReorderSensorLine(raw, 13, false, out);
    EXPECT_EQ(out[0], 14) << "the second byte after the groups goes to the left segment";
    EXPECT_EQ(out[9], 13) << "the first to the right segment";
    EXPECT_EQ(out[4], 2) << "left segment starts at T";
    std::vector<uint8_t> shorter(6, 0);
    // A 6-byte output takes only the positions that fit, and the bytes that do fit land where they
    // did in the full line.
    ReorderSensorLine(raw, 13, false, shorter); // positions beyond the output are dropped
    EXPECT_EQ(shorter[4], 2);
}

TEST(TestScanShading, CorrectsClampsAndLeavesDegeneratePixels) {
    struct Case {
        const char* name;
        uint8_t pixel;
        uint32_t white, black;
        uint8_t expected;
    };
    // The correction is (pixel - black / 16) * 3000 / (white - black), clamped to 0..255 and
    // truncated: 100 with white 3160 and black 160 gives (100 - 10) * 3000 / 3000 = 90. Where
    // white is not above black, the pixel stays as it was.
    const Case cases[] = {
        {"gain one, black 10", 100, 3160, 160, 90},
        {"above 255", 200, 1160, 160, 255},
        {"below 0", 5, 3160, 160, 0},
        {"254.9 truncates", 200, 2354, 0, 254}, // 200 * 3000 / 2354 = 254.89
        {"white equals black", 77, 500, 500, 77},
        {"white below black", 77, 400, 500, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two bytes with one-byte lines make two lines, both corrected against the same one-pixel
        // references.
        std::vector<uint8_t> image{c.pixel, c.pixel};
        CSumBuf white(1), black(1);
        white[0] = c.white;
        black[0] = c.black;
        ASSERT_TRUE(ApplyShading(image, 1, 1, white, black));
        EXPECT_EQ(image[0], c.expected);
        EXPECT_EQ(image[1], c.expected) << "every line";
    }
}

TEST(TestScanShading, ReferencesShorterThanTheLineAreNotApplied) {
    std::vector<uint8_t> image(8, 100);
    CSumBuf white(7), black(8);
    white.Fill(3160);
    black.Fill(160);
    // A white reference of 7 entries for an 8-byte line makes ApplyShading return false and leaves
    // the image untouched.
    EXPECT_FALSE(ApplyShading(image, 8, 8, white, black));
    EXPECT_EQ(image, std::vector<uint8_t>(8, 100));
}

class TestScanRun : public testing::Test {
protected:
    void SetUp() override {
        // The simulator keeps its state in a file inside this test's temporary folder.
        simulator_ = sim::Simulator::Install(dir_ / "testscan.json");
        // A short scan area keeps the pages small: 24 lines at 600 dpi.
        simulator_->ChangeState([](sim::State& state) { state.geometry.maxLength = 24; });
        // The scan area is read on connection, so the maxLength change has to come before this.
        ASSERT_TRUE(scanner_.ConnectWithNames({"STI\\KELVO KX-M500 USB"}));
    }
    void TearDown() override { scanner_.Close(); }

    // Each run gets a fresh queue and references and a prompt callback that ignores its texts; an
    // empty result means the run left no notes.
    TestScanNotes Run(const TestScanJob& job) {
        CMessageQueue queue;
        TestScanReferences references;
        return RunTestScan(scanner_, queue, job, references,
                           [](const std::string&, const std::string&) {});
    }

    // LEDs at 300, gains 60, offsets 0: the references are well inside the scale.
    void SetLiveAnalogValues() {
        // Writes the live group of the scanner object's own settings, both sides.
        tagSETTING& s = scanner_.Settings();
        for (int side : {kFront, kBack}) {
            for (int i = 0; i < 3; ++i) {
                s.led[kLedLive][side][i] = 300;
            }
        }
        std::fill(std::begin(s.gain[kGroupLive]), std::end(s.gain[kGroupLive]), 60);
        std::fill(std::begin(s.offset[kGroupLive]), std::end(s.offset[kGroupLive]), 0);
    }

    // The analog values of the unit's last WRITE ANALOG VALUES.
    sim::FrontEndValues LastAnalogValues() {
        sim::FrontEndValues values;
        // Walks the whole trace and keeps the last command whose first CDB byte is 0xE1, so a run
        // sending several leaves only its final values; with none, default FrontEndValues come
        // back.
        for (const auto& command : simulator_->device().Trace()) {
            if (!command.cdb.empty() && command.cdb[0] == 0xE1) {
                values = sim::FrontEndValues::Decode(command.dataOut);
            }
        }
        return values;
    }

    testsupport::TempDir dir_;
    std::unique_ptr<sim::Simulator> simulator_;
    CScannerCorvane scanner_;
};

// The pixels of a side at each resolution: the widest window whose lines the unit sends whole
// in its sensor order (a multiple of three pixels; the window goes to the unit in 1/1200 inch,
// so where the resolution does not divide 1200 the unit sends a pixel fewer than asked for).
struct ResolutionWidth {
    int dpi;
    int width;
};
// Where the resolution divides 1200, the width is 5184 * dpi / 600, as 2592 at 300; elsewhere it
// is a multiple of three below that, as 870 at 101, where 5184 * 101 / 600 is about 872.6.
constexpr ResolutionWidth kWidths[] = {{100, 864},  {101, 870},  {150, 1296},
                                       {299, 2580}, {300, 2592}, {301, 2598},
                                       {437, 3774}, {599, 5172}, {600, 5184}};

TEST_F(TestScanRun, BitmapShowsTheSheetPixelForPixel) {
    // A sheet shorter than the window (0.4 inch): a colour band, then the test pattern, which
    // differs in every column, line, side and plane.
    simulator_->ChangeState([](sim::State& state) { state.geometry.maxLength = 240; });
    scanner_.Close(); // the scan area is read when the scanner is connected
    ASSERT_TRUE(scanner_.ConnectWithNames({"STI\\KELVO KX-M500 USB"}));
    sim::Sheet sheet;
    sheet.lengthMm = 3;
    sheet.front = {{1.0, {200, 100, 50}}, {0, {}, sim::SheetPattern::Test}};
    sheet.back = {{0, {}, sim::SheetPattern::Test}};
    // Nine resolutions, simplex and duplex, grey and colour: 36 runs, each loading the sheet
    // again.
    for (const auto& [dpi, width] : kWidths) {
        for (bool simplex : {true, false}) {
            for (bool grey : {true, false}) {
                SCOPED_TRACE(std::to_string(dpi) + (simplex ? " simplex" : " duplex") +
                             (grey ? " grey" : " colour"));
                simulator_->LoadSheets({sheet});
                TestScanJob job{dpi, simplex, grey, kShadingNone, dir_ / "page.bmp"};
                // A byte copy of the settings; memcmp afterwards requires every byte of the record
                // to match.
                const tagSETTING before = scanner_.Settings();
                EXPECT_TRUE(Run(job).empty());
                EXPECT_EQ(std::memcmp(&before, &scanner_.Settings(), sizeof before), 0)
                    << "the scanner object's settings are restored";
                QImage image(QString::fromStdString(job.output.string()));
                ASSERT_FALSE(image.isNull());
                // In duplex the back lies to the right of the front, so the bitmap is twice a
                // side's width.
                ASSERT_EQ(image.width(), (simplex ? 1 : 2) * width);
                // The unit ends the page by its own registration of the trailing edge, which
                // at some resolutions rounds down to a line short of the sheet.
                ASSERT_GE(image.height(), sheet.Lines(uint32_t(dpi)) - 1);
                ASSERT_LE(image.height(), sheet.Lines(uint32_t(dpi)));
                size_t bad = 0;
                for (int y = 0; y < image.height(); ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        // Columns from width onwards belong to the back and are shifted to that
                        // side's own column for the sheet lookup.
                        const int side = x < width ? 0 : 1;
                        const auto value = [&](int plane) {
                            return sim::SheetValue(sheet, side, plane, x - side * width, y, dpi);
                        };
                        const QRgb pixel = image.pixel(x, y);
                        if (grey) {
                            // A grey page is checked on its red channel only.
                            bad += qRed(pixel) != value(sim::kPlaneGrey);
                        } else {
                            bad += qRed(pixel) != value(sim::kPlaneRed) ||
                                   qGreen(pixel) != value(sim::kPlaneGreen) ||
                                   qBlue(pixel) != value(sim::kPlaneBlue);
                        }
                    }
                }
                EXPECT_EQ(bad, 0u);
            }
        }
    }
}

TEST_F(TestScanRun, ShortSheetIsScannedToItsEndOnEitherSide) {
    sim::Sheet sheet = sim::Sheet::Endless();
    sheet.lengthMm = 0.5; // 6 lines at 300 dpi, the window has 12
    // Two sheets, one for each of the two runs below.
    simulator_->LoadSheets({sheet, sheet});
    for (bool simplex : {true, false}) {
        SCOPED_TRACE(simplex ? "simplex" : "duplex");
        const auto path = dir_ / (simplex ? "one.bmp" : "two.bmp");
        EXPECT_NO_THROW(Run({300, simplex, true, kShadingNone, path}));
        // The page ends with the sheet, not with the 12-line window, in simplex and in duplex
        // alike.
        EXPECT_EQ(QImage(QString::fromStdString(path.string())).height(), 6);
    }
}

// The picture the scanner delivers for a page of the endless sheet in BMP byte order (grey
// bytes, or blue, green, red triples; the back beside the front).
std::vector<uint8_t> SheetInBmpOrder(int width, int sides, int lines, bool grey, int dpi) {
    // Lines run front then back, and each pixel gives one grey byte or planes 2, 1, 0, so byte b
    // of a triple reads plane 2 - b to make blue, green, red.
    const int bytesPerPixel = grey ? 1 : 3;
    std::vector<uint8_t> out;
    for (int y = 0; y < lines; ++y) {
        for (int side = 0; side < sides; ++side) {
            for (int x = 0; x < width; ++x) {
                for (int b = 0; b < bytesPerPixel; ++b) {
                    const int plane = grey ? sim::kPlaneGrey : 2 - b;
                    out.push_back(static_cast<uint8_t>(
                        sim::SheetValue(sim::Sheet::Endless(), side, plane, x, y, dpi)));
                }
            }
        }
    }
    return out;
}

// Reads the decoded image back into the same order pixel by pixel, so padding in the file's rows
// takes no part in the comparison.
std::vector<uint8_t> BmpBytes(const QImage& image, bool grey) {
    std::vector<uint8_t> out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (grey) {
                out.push_back(static_cast<uint8_t>(qRed(pixel)));
            } else {
                out.insert(out.end(),
                           {static_cast<uint8_t>(qBlue(pixel)), static_cast<uint8_t>(qGreen(pixel)),
                            static_cast<uint8_t>(qRed(pixel))});
            }
        }
    }
    return out;
}

TEST_F(TestScanRun, ShadingOptionsCaptureTheirReferencesOnTheScanner) {
    struct Case {
        int32_t option;
        bool simplex, grey;
        std::vector<std::string> asked;
        std::vector<std::string> files; // reference files in the current folder
        bool scans;
    };
    // The prompts the two sheet options expect, in order; the run's callback records each text it
    // is given.
    const std::vector<std::string> sheets = {"set front shade sheet", "remove shading Sheet"};
    const Case cases[] = {
        {kShadingScan, true, true, {"remove shading sheet"}, {"white.txt", "black.txt"}, true},
        {kShadingDataOnly,
         false,
         true,
         sheets,
         {"temaeshiro.txt", "temaekuro.txt", "okushiro,txt", "okukuro.txt", "afterokushiro.txt"},
         false},
        {kShadingHsot, false, true, sheets, {}, true},
        {kShadingTencho, true, false, {}, {"white.txt", "black.txt"}, true},
    };
    const int width = 5184; // 600 dpi, a sensor without dummy pixels
    // Layout type 3 and zero noise let the captured references match the analog model within one
    // count.
    simulator_->ChangeState([](sim::State& state) {
        state.records.service[sim::service::kLayoutType] = 3;
        state.analog.noise = 0;
    });
    SetLiveAnalogValues();
    const sim::AnalogParameters analog = simulator_->ReadState().analog;
    // Reference files go into the current folder, which is emptied before each case so only this
    // case's files are found.
    const auto cwd = std::filesystem::current_path();

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option);
        for (const auto& entry : std::filesystem::directory_iterator(cwd)) {
            std::filesystem::remove(entry.path());
        }
        const TestScanJob job{600, c.simplex, c.grey, c.option, dir_ / "shaded.bmp"};
        // Removed so that exists() afterwards shows whether this case scanned.
        std::filesystem::remove(job.output);
        const tagSETTING before = scanner_.Settings();
        std::vector<std::string> asked;
        CMessageQueue queue;
        TestScanReferences references;
        // Cleared so that LastAnalogValues sees only this run's commands.
        simulator_->device().ClearTrace();
        const TestScanNotes notes = RunTestScan(
            scanner_, queue, job, references,
            [&](const std::string& text, const std::string&) { asked.push_back(text); });
        EXPECT_TRUE(notes.empty()) << notes.front();
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(std::memcmp(&before, &scanner_.Settings(), sizeof before), 0)
            << "the scanner object's settings are restored";
        for (const auto& name : c.files) {
            EXPECT_TRUE(std::filesystem::exists(cwd / name)) << name;
        }
        EXPECT_EQ(std::filesystem::exists(job.output), c.scans);

        // The references are the unit's lamp-on and dark lines, both sides, every plane.
        const sim::FrontEndValues sent = LastAnalogValues();
        // The values kShadingTencho sends are pinned to fixed numbers.
        if (c.option == kShadingTencho) {
            EXPECT_EQ(sent.gain[kBack], (std::array<uint8_t, 3>{0, 0, 0}));
            EXPECT_EQ(sent.offset[kFront], (std::array<uint8_t, 3>{157, 132, 85}));
            EXPECT_EQ(sent.led[kBack], (std::array<uint16_t, 3>{290, 407, 232}));
        }
        // The two sheet options keep their references in the front and back buffers; the others
        // keep them in white and black.
        const bool sheetsUsed = c.option == kShadingDataOnly || c.option == kShadingHsot;
        const CSumBuf& white = sheetsUsed ? references.frontWhite : references.white;
        const CSumBuf& black = sheetsUsed ? references.frontBlack : references.black;
        const int planes = c.grey ? 1 : 3;
        // References hold planes * 2 * width entries, plane by plane, front then back within a
        // plane: index (p * 2 + side) * width + x.
        ASSERT_EQ(white.GetSize(), size_t(planes * 2 * width));
        ASSERT_EQ(black.GetSize(), white.GetSize());
        const sim::AnalogModel lamp(analog, sent, sim::Lighting::Lamp, planes, width);
        const sim::AnalogModel dark(analog, sent, sim::Lighting::Dark, planes, width);
        for (int p = 0; p < planes; ++p) {
            for (int side : {kFront, kBack}) {
                for (int x : {0, width / 3, width - 1}) {
                    const size_t at = size_t((p * 2 + side) * width + x);
                    // Compared with the model's level clamped to the 12-bit range 0..4095, within
                    // one count.
                    EXPECT_NEAR(white[at], std::clamp(lamp.Expected(side, p, x), 0.0, 4095.0), 1.0)
                        << at;
                    EXPECT_NEAR(black[at], std::clamp(dark.Expected(side, p, x), 0.0, 4095.0), 1.0)
                        << at;
                }
            }
        }
        if (sheetsUsed) {
            // Every 997th entry is sampled.
            for (size_t x = 0; x < references.backWhite.GetSize(); x += 997) {
                EXPECT_NEAR(references.backWhite[x], references.frontWhite[x], 1.0)
                    << "back white takes front white's profile";
            }
        }
        if (!c.scans) {
            // kShadingDataOnly captures references but writes no page.
            continue;
        }

        // The page is the sheet corrected by the option's references.
        const int sides = c.simplex ? 1 : 2;
        const QImage image(QString::fromStdString(job.output.string()));
        ASSERT_EQ(image.width(), sides * width);
        std::vector<uint8_t> expected = SheetInBmpOrder(width, sides, image.height(), c.grey, 600);
        // All lines are the same size, so one line's bytes are the total divided by the height.
        const size_t lineBytes = expected.size() / size_t(image.height());
        // kShadingHsot corrects with the back references; the other options use white and black.
        const CSumBuf& w = c.option == kShadingHsot ? references.backWhite : references.white;
        const CSumBuf& b = c.option == kShadingHsot ? references.backBlack : references.black;
        // Colour references go through InterleaveForBitmap to match the interleaved byte order of
        // the expected page.
        ASSERT_TRUE(c.grey ? ApplyShading(expected, lineBytes, lineBytes, w, b)
                           : ApplyShading(expected, lineBytes, lineBytes, InterleaveForBitmap(w),
                                          InterleaveForBitmap(b)));
        const std::vector<uint8_t> saved = BmpBytes(image, c.grey);
        // The mismatch position equals the page size only when every byte matches; otherwise the
        // failure shows the first differing index.
        EXPECT_EQ(std::mismatch(saved.begin(), saved.end(), expected.begin()).first - saved.begin(),
                  std::ssize(saved))
            << "first differing byte";
        // Checks that the references altered the page, since references with no effect would also
        // pass the comparison above.
        EXPECT_NE(saved, SheetInBmpOrder(width, sides, image.height(), c.grey, 600))
            << "the correction changed the page";
    }
}

TEST_F(TestScanRun, ReferenceCaptureFailureEndsTheRunBeforeTheScan) {
    // With the cover open, reference capture fails with CCmdError and the run ends before any page
    // is written.
    simulator_->ChangeState([](sim::State& state) { state.faults.coverOpen = true; });
    EXPECT_THROW(Run({200, true, true, kShadingScan, dir_ / "none.bmp"}), CCmdError);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "none.bmp"));
}

// Options 11 and 44 at resolutions the line scan cannot read, and a sensor with dummy pixels
// (its references are shorter than the page's lines): every pixel of both sides is corrected
// with the references the unit measured at its place on the sheet.
TEST_F(TestScanRun, ShadingAtAnyResolutionCorrectsBothSides) {
    simulator_->ChangeState([](sim::State& state) { state.analog.noise = 0; });
    struct Case {
        int32_t option;
        int dpi;
        bool simplex, grey;
        int captured;
        int width; // of a side of the page
        uint8_t layout;
        size_t references; // valid pixels a side of the sensor at the captured resolution
    };
    // Layout 0 is the sensor with dummy pixels: a 600 dpi side is 5616 pixels wide but has only
    // 5104 valid references. The other cases capture at 300 or 600 dpi while the page is scanned
    // at another resolution.
    const Case cases[] = {
        {kShadingScan, 200, false, true, 300, 1728, 3, 2592},
        {kShadingTencho, 100, true, false, 300, 864, 3, 2592},
        {kShadingScan, 437, false, false, 600, 3774, 3, 5184},
        {kShadingScan, 600, false, true, 600, 5616, 0, 5104},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " at " << c.dpi);
        simulator_->ChangeState([&](sim::State& state) {
            state.records.service[sim::service::kLayoutType] = c.layout;
        });
        // A unit has its sensor from the start: the host learns its width when it connects.
        scanner_.Close();
        ASSERT_TRUE(scanner_.ConnectWithNames({"STI\\KELVO KX-M500 USB"}));
        SetLiveAnalogValues();
        const TestScanJob job{c.dpi, c.simplex, c.grey, c.option, dir_ / "shaded.bmp"};
        CMessageQueue queue;
        TestScanReferences references;
        const TestScanNotes notes = RunTestScan(scanner_, queue, job, references,
                                                [](const std::string&, const std::string&) {});
        EXPECT_TRUE(notes.empty()) << notes.front();
        EXPECT_EQ(references.resolution, c.captured);
        const int planes = c.grey ? 1 : 3;
        // Entries for one side of one plane: white holds 2 * planes blocks of this size.
        const size_t had = references.white.GetSize() / size_t(2 * planes);
        ASSERT_EQ(had, c.references);
        const int width = c.width;
        const QImage image(QString::fromStdString(job.output.string()));
        ASSERT_EQ(image.width(), (c.simplex ? 1 : 2) * width);
        size_t bad = 0;
        std::array<size_t, 2> changed{};
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int side = x < width ? 0 : 1;
                const int column = x - side * width;
                // A page column maps to the reference at column * captured / dpi, capped at the
                // last valid entry: at 200 dpi from 300, column 1727 takes 1727 * 300 / 200 = 2590
                // after truncation; on the dummy-pixel sensor, every column past 5103 takes entry
                // 5103.
                const size_t at =
                    std::min(size_t(column) * size_t(c.captured) / size_t(c.dpi), had - 1);
                const QRgb pixel = image.pixel(x, y);
                for (int p = 0; p < planes; ++p) {
                    const size_t ref = (size_t(p) * 2 + size_t(side)) * had + at;
                    const double white = references.white[ref], black = references.black[ref];
                    const uint8_t sheet =
                        sim::SheetValue(sim::Sheet::Endless(), side, c.grey ? sim::kPlaneGrey : p,
                                        column, y, uint32_t(c.dpi));
                    // The correction from the shading cases above; where white is not above black,
                    // the sheet value stands.
                    const int expected =
                        white > black
                            ? int(std::clamp((sheet - black / 16) * (3000.0 / (white - black)), 0.0,
                                             255.0))
                            : sheet;
                    const int saved = p == 0 ? qRed(pixel) : p == 1 ? qGreen(pixel) : qBlue(pixel);
                    // Only the first mismatch is reported in detail; the count covers the rest.
                    if (saved != expected && bad++ == 0) {
                        ADD_FAILURE() << "first at x " << x << ", y " << y << ", plane " << p
                                      << ": " << saved << " for " << expected;
                    }
                    // Counts the pixels that differ from the raw sheet, per side, to show the
                    // correction took effect.
                    changed[size_t(side)] += saved != sheet;
                }
            }
        }
        EXPECT_EQ(bad, 0u);
        EXPECT_GT(changed[0], 0u) << "the front is corrected";
        // A simplex page has no back columns, so the back count stays zero.
        EXPECT_EQ(changed[1] > 0, !c.simplex) << "the back is corrected";
    }
}

} // namespace
