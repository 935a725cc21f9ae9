// The adjustment captures on the simulated scanner: the averaged line of every sensor layout in
// the order the adjustments rely on, the line scans' set-ups, whole-image captures with the
// sensor distance taken out, and the raw-and-shading test capture's files.

#include "calibration/ScanCapture.h"

#include <cmath>
#include <gtest/gtest.h>

#include "calibration/AdjustLine.h"
#include "calibration/Calibration.h"
#include "calibration/ImageCapture.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "config/RegistrySettings.h"
#include "imaging/Image.h"
#include "imaging/MessageQueue.h"
#include "sim/Device.h"
#include "sim/Records.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"
#include "tests/calibration/ModelCapture.h"
#include "tests/imaging/ImageFileHelpers.h"

namespace {

using sim::AnalogModel;
using sim::Lighting;

class CaptureTest : public testing::Test {
protected:
    // Each test installs a simulator whose state file lives in a temporary folder and sets a 1000
    // lock timeout; the scanner is closed at tear-down.
    void SetUp() override {
        simulator_ = sim::Simulator::Install(dir_ / "scanner.json");
        scanner_.SetLockTimeout(1000);
    }
    void TearDown() override { scanner_.Close(); }

    // Uses layout 2 unless given; turning noise off keeps the simulated levels within the 0.6
    // tolerances below.
    void Connect(int layout = 2) {
        simulator_->ChangeState([layout](sim::State& state) {
            // The unit reports the maximum width of its layout (5616 raw pixels a side with
            // the dummy runs of layouts 0 and 1) by itself.
            state.records.service[sim::service::kLayoutType] = static_cast<uint8_t>(layout);
            state.analog.noise = 0;
        });
        ASSERT_TRUE(scanner_.ConnectWithNames({"STI\\KELVO KX-M500 USB"}))
            << scanner_.ConnectError();
    }
    // Collects the first data-out byte of each 0x1B command in the trace, in order, and skips
    // commands with no data.
    std::vector<uint8_t> ScanBytes() {
        std::vector<uint8_t> modes;
        for (const auto& command : simulator_->device().Trace()) {
            if (!command.cdb.empty() && command.cdb[0] == 0x1B && !command.dataOut.empty()) {
                modes.push_back(command.dataOut[0]);
            }
        }
        return modes;
    }

    platform::InstantClock clock_;
    testsupport::TempDir dir_;
    std::unique_ptr<sim::Simulator> simulator_;
    CScannerCorvane scanner_;
};

// For every case, the averaged line holds planes × sides × valid-width values, plane by plane and
// side by side within each plane. Each sampled value lies within 0.6 of the analog model.
TEST_F(CaptureTest, AveragedLineOfEveryLayoutHoldsTheValidPixelsInOrder) {
    struct Case {
        int layout, resolution, planes, sides;
    };
    const Case cases[] = {
        {0, 600, 1, 2}, {0, 300, 3, 2}, {1, 600, 3, 1}, {2, 600, 3, 2},
        {2, 300, 1, 2}, {2, 600, 1, 1}, {3, 600, 1, 2}, {3, 300, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " at " << c.resolution
                                        << " dpi, planes " << c.planes << ", sides " << c.sides);
        scanner_.Close();
        Connect(c.layout);
        tagSETTING& s = scanner_.Settings();
        s.planes = static_cast<int16_t>(c.planes);
        // twoSided is 0 for one side and 1 for two.
        s.twoSided = c.sides - 1;
        scanner_.SetResolutionBoth(static_cast<uint16_t>(c.resolution));
        s.bitsPerSample = 12;
        scanner_.SetWidth(scanner_.MaxWidth());
        scanner_.SetLength(8);
        s.scanMode = 254;
        for (int side : {kFront, kBack}) {
            for (int i = 0; i < 3; ++i) {
                // The LED levels differ by colour and side (300, 340, 380 on the front; 320, 360,
                // 400 on the back), so a swapped plane or side reads the wrong level.
                s.led[kLedLive][side][i] = static_cast<uint16_t>(300 + 40 * i + 20 * side);
            }
        }
        std::fill(std::begin(s.gain[kGroupLive]), std::end(s.gain[kGroupLive]), 50);

        CScannerCapture capture(scanner_);
        const CSumBuf line = capture.ScanAverageLine(true, 0);
        EXPECT_EQ(scanner_.SensorLayoutType(), c.layout);
        // The width counts valid pixels only, with the layout's dummy runs left out.
        const int width = ValidPixels(*DummyPixelTable(c.layout, c.resolution));
        ASSERT_EQ(line.GetSize(), static_cast<size_t>(c.planes * c.sides * width));
        EXPECT_EQ(line.GetLineCount(), 1);
        const AnalogModel model(simulator_->ReadState().analog, caltest::SentValues(s),
                                Lighting::Lamp, c.planes, width);
        for (int p = 0; p < c.planes; ++p) {
            for (int side = 0; side < c.sides; ++side) {
                for (const int x : {0, 1, width / 2, width - 2, width - 1}) {
                    // The index is (p × sides + side) × width + x. For example, plane 1 on the
                    // back with two sides gives (1 × 2 + 1) × width + x = 3 × width + x.
                    EXPECT_NEAR(line[(p * c.sides + side) * width + x], model.Expected(side, p, x),
                                0.6)
                        << "plane " << p << " side " << side << " pixel " << x;
                }
            }
        }
    }
}

// A white, a black and a second white reference line are read. The fresh white must match the
// model at every valid pixel and shade flat against the first two.
TEST_F(CaptureTest, ShadingReferencesLineUpWithAFreshLineOnEveryLayout) {
    struct Case {
        int layout, resolution, planes;
    };
    const Case cases[] = {
        {0, 300, 1}, {0, 600, 3}, {1, 300, 3}, {1, 600, 1},
        {2, 300, 1}, {2, 600, 3}, {3, 300, 3}, {3, 600, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " at " << c.resolution
                                        << " dpi, planes " << c.planes);
        scanner_.Close();
        Connect(c.layout);
        tagSETTING& s = scanner_.Settings();
        s.planes = static_cast<int16_t>(c.planes);
        scanner_.SetResolutionBoth(static_cast<uint16_t>(c.resolution));
        for (int side : {kFront, kBack}) {
            for (int i = 0; i < 3; ++i) {
                s.led[kLedLive][side][i] = static_cast<uint16_t>(300 + 40 * i + 20 * side);
            }
        }
        std::fill(std::begin(s.gain[kGroupLive]), std::end(s.gain[kGroupLive]), 50);
        std::fill(std::begin(s.offset[kGroupLive]), std::end(s.offset[kGroupLive]), 0);

        CScannerCapture capture(scanner_);
        CCalibration calibration(scanner_, capture);
        const CSumBuf white = calibration.ScanReferenceLine(true);
        const CSumBuf black = calibration.ScanReferenceLine(false);
        const CSumBuf fresh = calibration.ScanReferenceLine(true);
        const int width = ValidPixels(*DummyPixelTable(c.layout, c.resolution));
        // Reference lines hold both sides here, since no side setting is made.
        const size_t size = static_cast<size_t>(c.planes * 2 * width);
        ASSERT_EQ(white.GetSize(), size);
        ASSERT_EQ(black.GetSize(), size);
        ASSERT_EQ(fresh.GetSize(), size);
        // The unit's own levels at each valid pixel: a reference shifted by a dummy run would
        // put the profile's waves in the wrong place.
        const AnalogModel lamp(simulator_->ReadState().analog, caltest::SentValues(s),
                               Lighting::Lamp, c.planes, width);
        // Each counter reports only its first bad pixel but counts all of them, so a shifted line
        // gives one message and a nonzero count.
        size_t misplaced = 0;
        size_t uneven = 0;
        for (int p = 0; p < c.planes; ++p) {
            for (int side = 0; side < 2; ++side) {
                for (int x = 0; x < width; ++x) {
                    const size_t at = static_cast<size_t>((p * 2 + side) * width + x);
                    if (std::abs(double(fresh[at]) - lamp.Expected(side, p, x)) > 0.6 &&
                        misplaced++ == 0) {
                        ADD_FAILURE()
                            << "plane " << p << " side " << side << " pixel " << x << " reads "
                            << fresh[at] << " for " << lamp.Expected(side, p, x);
                    }
                    // Shaded with the references, the fresh line is flat.
                    const double shaded =
                        (double(fresh[at]) - black[at]) * 3000.0 / (double(white[at]) - black[at]);
                    // Shading maps black to 0 and white to 3000; the fresh line must stay within
                    // 0.5 % of 3000, which is 15.
                    if (std::abs(shaded - 3000.0) > 3000.0 * 0.005 && uneven++ == 0) {
                        ADD_FAILURE() << "plane " << p << " side " << side << " pixel " << x
                                      << " shades to " << shaded;
                    }
                }
            }
        }
        EXPECT_EQ(misplaced, 0u);
        EXPECT_EQ(uneven, 0u);
    }
}

TEST_F(CaptureTest, LineScanOfAnotherResolutionFailsAfterReadingItsData) {
    Connect();
    tagSETTING& s = scanner_.Settings();
    scanner_.SetResolutionBoth(200);
    s.bitsPerSample = 12;
    scanner_.SetWidth(scanner_.MaxWidth());
    scanner_.SetLength(8);
    s.scanMode = 255;
    CScannerCapture capture(scanner_);
    // At 200 dpi the line scan reads its data and then fails with "Software error", without
    // feeding a sheet.
    EXPECT_EQ(caltest::FailureOf([&] { capture.ScanAverageLine(true, 0); }), "Software error");
    EXPECT_EQ(simulator_->ReadState().feederSheets, -1); // an adjustment scan feeds no sheet
}

TEST_F(CaptureTest, UnknownLayoutTypeKeepsTheLastKnownOne) {
    Connect(3);
    EXPECT_EQ(scanner_.GetSensorLayoutType(), 3);
    simulator_->ChangeState(
        [](sim::State& state) { state.records.service[sim::service::kLayoutType] = 7; });
    // GetSensorLayoutType reports the raw 7, while SensorLayoutType keeps 3 because 7 is not a
    // known layout.
    EXPECT_EQ(scanner_.GetSensorLayoutType(), 7);
    EXPECT_EQ(scanner_.SensorLayoutType(), 3);
}

TEST_F(CaptureTest, AdjustLineScansInTheLineModeWithTheRegistryLength) {
    Connect();
    // The AdjustScanLine value 16 becomes the scan length, and the scan sends a single 0x1B
    // command whose first data byte is 0xFD.
    ASSERT_TRUE(WriteProfileLong("Scanner", "AdjustScanLine", 16));
    CScannerCapture capture(scanner_);
    CCalibration calibration(scanner_, capture);
    simulator_->device().ClearTrace();
    const CSumBuf line = calibration.ScanAdjustLine();
    EXPECT_EQ(ScanBytes(), (std::vector<uint8_t>{0xFD}));
    EXPECT_EQ(scanner_.Settings().length, 16);
    EXPECT_EQ(line.GetSize(), 2u * 5103);
}

TEST_F(CaptureTest, AnaproLineRestoresTheDropOutFlagsWhenTheScanFails) {
    Connect();
    tagSETTING& s = scanner_.Settings();
    const uint8_t flags[6] = {1, 2, 3, 1, 2, 3};
    std::copy(std::begin(flags), std::end(flags), s.dropOut);
    CScannerCapture capture(scanner_);
    CCalibration calibration(scanner_, capture);
    // The next 0x1B command fails with a cover-open sense; the drop-out flags must be back at
    // their set values even though the scan did not finish.
    simulator_->FailNext(1, sim::Sense::CoverOpen(), 0x1B);
    EXPECT_NE(caltest::FailureOf([&] { calibration.ScanAnaproLine(); }), "(no error)");
    EXPECT_TRUE(std::equal(std::begin(flags), std::end(flags), s.dropOut));
}

// A bright front and a dark back on a 50 mm sheet let the two sides be told apart.
sim::Sheet TwoToneSheet() {
    sim::Sheet sheet;
    sheet.front = {{0, {200, 200, 200}, sim::SheetPattern::Flat, 64}};
    sheet.back = {{0, {60, 60, 60}, sim::SheetPattern::Flat, 64}};
    sheet.lengthMm = 50;
    return sheet;
}

TEST_F(CaptureTest, TwoSidedImageLosesTheSensorDistance) {
    Connect();
    simulator_->ChangeState([](sim::State& state) {
        // 5000 micrometres between the reading lines: 59 lines at 300 dpi.
        state.records.service[0] = 0x00;
        state.records.service[1] = 0x00;
        state.records.service[2] = 0x13;
        state.records.service[3] = 0x88;
    });
    simulator_->LoadSheets({TwoToneSheet(), TwoToneSheet()});
    scanner_.SetResolutionBoth(300);
    scanner_.Settings().scanMode = 0;

    CImage whole, none;
    // Without the distance taken out, the whole capture goes into the first image and the second
    // stays empty.
    CaptureTwoSidedImage(scanner_, whole, none, false);
    const int32_t lines = whole.GetLines();
    ASSERT_GT(lines, 59);
    EXPECT_EQ(none.GetLines(), 0);

    CImage front, back;
    CaptureTwoSidedImage(scanner_, front, back, true);
    // With the distance taken out, both sides lose 59 lines against the whole image, and each side
    // keeps its own level.
    EXPECT_EQ(front.GetLines(), lines - 59);
    EXPECT_EQ(back.GetLines(), lines - 59);
    EXPECT_EQ(front.Line(10)[100], 200);
    EXPECT_EQ(back.Line(10)[100], 60);
    EXPECT_EQ(back.Line(0)[100], 0); // the delayed side's first line is never written
    EXPECT_TRUE(scanner_.CommandQueue().IsEmpty());
    EXPECT_TRUE(scanner_.ImageQueue().IsEmpty());
}

TEST_F(CaptureTest, WindowImageHasTheGivenWidth) {
    Connect();
    simulator_->LoadSheets({TwoToneSheet()});
    CImage front, back;
    std::vector<std::string> shown;
    // The callback collects message texts. The requested width of 1000 gives 1000 columns, and the
    // last column still reads the sheet's 200.
    CaptureWindowImage(scanner_, front, back, 0, 0, 1000, 300, 300, 300, false, false,
                       [&](const std::string& text, const std::string&) { shown.push_back(text); });
    EXPECT_EQ(front.GetWidth(), 1000);
    EXPECT_EQ(front.GetLines(), 300);
    EXPECT_EQ(front.Line(5)[999], 200);
    EXPECT_TRUE(shown.empty()); // the sheet has left
}

TEST_F(CaptureTest, RawAndShadingImagesAreReorderedOnce) {
    Connect();
    // The registry asks for the raw image and a scan length of 40. After the capture, the settings
    // equal the copy taken before it.
    ASSERT_TRUE(WriteProfileLong("Scanner", "GetRawImage", 1));
    ASSERT_TRUE(WriteProfileLong("Scanner", "Scan Length", 40));
    sim::Sheet sheet;
    sheet.front = {{0, {255, 128, 0}, sim::SheetPattern::Flat, 64}};
    sheet.back = sheet.front;
    simulator_->LoadSheets({sheet});
    tagSETTING& s = scanner_.Settings();
    s.planes = 3;
    scanner_.SetResolutionBoth(300);
    const tagSETTING before = s;

    const auto tiff = dir_ / "page.tif";
    CaptureRawAndShadingImages(scanner_, tiff);
    EXPECT_TRUE(s == before);
    const auto folder = platform::PrivateFolder();
    ASSERT_TRUE(folder);
    for (const char* name : {"nama.bmp", "nama.tif", "shading.bmp"}) {
        EXPECT_TRUE(std::filesystem::exists(*folder / name)) << name;
    }
    // Pixel 100 of line 3: red, green and blue together, as the picture has them.
    const auto bytes = ReadBytes(tiff);
    // 2592 pixels per side at 300 dpi, with both sides on one line.
    const size_t width = 2 * 2592; // both sides at 300 dpi
    const size_t at = 256 + 2 * (3 * width * 3 + 100 * 3);
    ASSERT_GT(bytes.size(), at + 6);
    EXPECT_EQ(U16At(bytes, at), sim::LevelOf(255));
    EXPECT_EQ(U16At(bytes, at + 2), sim::LevelOf(128));
    EXPECT_EQ(U16At(bytes, at + 4), sim::LevelOf(0));
}

TEST_F(CaptureTest, RawAndShadingCaptureNeedsTheFeeder) {
    Connect();
    tagSETTING& s = scanner_.Settings();
    // A flatbed unit code makes the capture refuse with "not line order", writing no file and
    // leaving the settings as they were.
    s.unitCode = kUnitFlatbed;
    const tagSETTING before = s;
    std::string shown = "(none)";
    CaptureRawAndShadingImages(scanner_, dir_ / "page.tif",
                               [&](const std::string& text, const std::string&) { shown = text; });
    EXPECT_EQ(shown, "not line order");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "page.tif"));
    EXPECT_TRUE(s == before);
}

} // namespace
