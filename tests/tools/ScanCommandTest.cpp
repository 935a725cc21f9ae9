// "m500ctl scan" as a script runs it: a sheet loaded with "sim sheet", scanned into TIFF and BMP
// files that libtiff and Qt read back with the sheet's picture.

#include <QImage>
#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <tiffio.h>

#include "sim/Sheet.h"
#include "support/Shell.h"
#include "support/TempDir.h"

namespace {

using Result = testsupport::ShellResult;

class ScanCommandTest : public testing::Test {
protected:
    Result Ctl(const std::string& arguments) {
        return testsupport::Shell(testsupport::BuildPath("bin/m500ctl").string() +
                                  " --simulate=" + state_.string() + " " + arguments);
    }

    // A sheet 5 mm long: a colour band and the test pattern on the front, a grey band and
    // edges on the back.
    static constexpr const char* kSheet = R"({"lengthMm": 5,
            "front": [{"mm": 2, "colour": [200, 100, 50]}, {"mm": 0, "pattern": "test"}],
            "back": [{"mm": 1, "grey": 30}, {"mm": 0, "pattern": "edges", "period": 8}]})";
    std::string WriteSheet() {
        const auto path = dir_ / "sheet.json";
        std::ofstream(path) << kSheet;
        return path.string();
    }

    testsupport::TempDir dir_;
    std::filesystem::path state_ = dir_ / "scanner.json";
};

TEST_F(ScanCommandTest, ColourDuplexTiffsHoldTheSheet) {
    Result run = Ctl("sim sheet " + WriteSheet());
    ASSERT_EQ(run.code, 0) << run.out;
    const auto sheet = sim::SheetsFromText(kSheet)[0];
    run = Ctl("scan --dpi 600 --colour --duplex -o " + (dir_ / "page.tif").string());
    ASSERT_EQ(run.code, 0) << run.out;
    for (int side : {0, 1}) {
        const auto path = dir_ / (side == 0 ? "page-1-front.tif" : "page-1-back.tif");
        TIFF* tiff = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tiff, nullptr) << path;
        uint32_t width = 0, lines = 0;
        uint16_t samples = 0, bits = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &lines);
        TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        EXPECT_EQ(width, 5104u) << "the unit's sensor less its dummy pixels";
        EXPECT_EQ(lines, 118u) << "5 mm at 600 dpi";
        EXPECT_EQ(samples, 3);
        EXPECT_EQ(bits, 8);
        std::vector<uint8_t> row(TIFFScanlineSize(tiff));
        size_t bad = 0;
        for (uint32_t y = 0; y < lines; ++y) {
            ASSERT_EQ(TIFFReadScanline(tiff, row.data(), y), 1);
            for (uint32_t x = 0; x < width; ++x) {
                for (int p = 0; p < 3; ++p) {
                    bad += row[3 * x + size_t(p)] != sim::SheetValue(sheet, side, p, x, y, 600);
                }
            }
        }
        EXPECT_EQ(bad, 0u);
        TIFFClose(tiff);
    }
}

TEST_F(ScanCommandTest, GreyBmpAtAnyResolutionAndBadArguments) {
    ASSERT_EQ(Ctl("sim sheet " + WriteSheet()).code, 0);
    const Result run = Ctl("scan --dpi 200 --grey -o " + (dir_ / "grey.bmp").string());
    ASSERT_EQ(run.code, 0) << run.out;
    const QImage image(QString::fromStdString((dir_ / "grey.bmp").string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 5184 * 200 / 600);
    EXPECT_EQ(image.height(), 39); // 5 mm at 200 dpi
    EXPECT_EQ(qRed(image.pixel(10, 5)), 124) << "the grey of 200, 100, 50";

    EXPECT_EQ(Ctl("scan --dpi 700 -o x.tif").code, 1);
    EXPECT_EQ(Ctl("scan -o x.png").code, 1);
    EXPECT_EQ(Ctl("scan --colour --grey -o x.tif").code, 1);
    EXPECT_EQ(Ctl("scan -o " + (dir_ / "none.tif").string()).code, 4) << "the feeder is empty";
    std::ofstream(dir_ / "bad.json") << R"({"front": [{"mm": 1, "grey": 300}]})";
    const Result bad = Ctl("sim sheet " + (dir_ / "bad.json").string());
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.out.find("front[0].grey"), std::string::npos) << bad.out;
}

} // namespace
