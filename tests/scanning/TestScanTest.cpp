// The test scan: the readout reorder, the tool's shading correction, and whole runs on the
// simulated scanner whose BMP files are read back with Qt's reader.

#include "scanning/TestScan.h"

#include <QImage>
#include <gtest/gtest.h>

#include <numeric>

#include "scanner/CmdError.h"
#include "scanner/Scanner.h"
#include "scanning/MessageQueue.h"
#include "sim/Sheet.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"

namespace {

TEST(TestScanReorder, WidthTwelveTakesTheRawBytesInTheSensorsOrder) {
    std::vector<uint8_t> raw(12);
    std::iota(raw.begin(), raw.end(), uint8_t{0});
    std::vector<uint8_t> out(12, 0xEE);
    ReorderSensorLine(raw, 12, false, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 7, 4, 1, 11, 8, 5, 2, 9, 6, 3, 0}));
}

TEST(TestScanReorder, NothingIsWrittenPastTheLine) {
    // Width 13 in 14 bytes: two bytes after the whole groups, to the right and left segments.
    std::vector<uint8_t> raw(14);
    std::iota(raw.begin(), raw.end(), uint8_t{1});
    std::vector<uint8_t> out(14, 0);
    ReorderSensorLine(raw, 13, false, out);
    EXPECT_EQ(out[0], 14) << "the second byte after the groups goes to the left segment";
    EXPECT_EQ(out[9], 13) << "the first to the right segment";
    EXPECT_EQ(out[4], 2) << "left segment starts at T";
    std::vector<uint8_t> shorter(6, 0);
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
    EXPECT_FALSE(ApplyShading(image, 8, 8, white, black));
    EXPECT_EQ(image, std::vector<uint8_t>(8, 100));
}

class TestScanRun : public testing::Test {
protected:
    void SetUp() override {
        simulator_ = sim::Simulator::Install(dir_ / "testscan.json");
        // A short scan area keeps the pages small: 24 lines at 600 dpi.
        simulator_->ChangeState([](sim::State& state) { state.geometry.maxLength = 24; });
        ASSERT_TRUE(scanner_.ConnectWithNames({"STI\\KELVO KX-M500 USB"}));
    }
    void TearDown() override { scanner_.Close(); }

    TestScanNotes Run(const TestScanJob& job) {
        CMessageQueue queue;
        TestScanReferences references;
        return RunTestScan(scanner_, queue, job, references, {},
                           [](const std::string&, const std::string&) {});
    }

    testsupport::TempDir dir_;
    std::unique_ptr<sim::Simulator> simulator_;
    CScannerCorvane scanner_;
};

TEST_F(TestScanRun, BitmapShowsTheSheetPixelForPixel) {
    for (int dpi : {300, 600}) {
        for (bool simplex : {true, false}) {
            for (bool grey : {true, false}) {
                SCOPED_TRACE(std::to_string(dpi) + (simplex ? " simplex" : " duplex") +
                             (grey ? " grey" : " colour"));
                TestScanJob job{dpi, simplex, grey, kShadingNone, dir_ / "page.bmp"};
                const tagSETTING before = scanner_.Settings();
                EXPECT_TRUE(Run(job).empty());
                EXPECT_EQ(std::memcmp(&before, &scanner_.Settings(), sizeof before), 0)
                    << "the scanner object's settings are restored";
                QImage image(QString::fromStdString(job.output.string()));
                ASSERT_FALSE(image.isNull());
                const int width = 5184 * dpi / 600;
                ASSERT_EQ(image.width(), (simplex ? 1 : 2) * width);
                ASSERT_EQ(image.height(), 24 * dpi / 600);
                size_t bad = 0;
                for (int y = 0; y < image.height(); ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        const int side = x < width ? 0 : 1;
                        const auto value = [&](int plane) {
                            return sim::SheetValue(sim::Sheet::Endless(), side, plane,
                                                   x - side * width, y, dpi);
                        };
                        const QRgb pixel = image.pixel(x, y);
                        if (grey) {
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

TEST_F(TestScanRun, ShortSheetPassesOneSideAndFailsTwoSides) {
    sim::Sheet sheet = sim::Sheet::Endless();
    sheet.lengthMm = 0.5; // 6 lines at 300 dpi, the window has 12
    simulator_->LoadSheets({sheet, sheet});
    EXPECT_NO_THROW(Run({300, true, true, kShadingNone, dir_ / "one.bmp"}));
    EXPECT_EQ(QImage(QString::fromStdString((dir_ / "one.bmp").string())).height(), 6);
    try {
        Run({300, false, true, kShadingNone, dir_ / "two.bmp"});
        ADD_FAILURE() << "no error";
    } catch (const CCmdError& e) {
        EXPECT_EQ(e.GetText(), "スキャナからきた画像データの長さがおかしいよ");
    }
}

} // namespace
