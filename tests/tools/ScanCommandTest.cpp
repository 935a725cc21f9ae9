// "m500ctl scan" as a script runs it: a sheet loaded with "sim sheet", scanned into TIFF and BMP
// files that libtiff and Qt read back with the sheet's picture.

#include <QImage>
#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <tiffio.h>

#include "sim/Device.h"
#include "sim/Records.h"
#include "sim/Sheet.h"
#include "sim/SheetReadout.h"
#include "sim/Simulator.h"
#include "support/Shell.h"
#include "support/TempDir.h"
#include "tools/m500ctl/Commands.h"

namespace {

using Result = testsupport::ShellResult;

// Runs the built m500ctl as a shell command on a state file in a temporary directory; tests load a
// sheet with "sim sheet" and then scan it.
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
    // Writes kSheet to sheet.json and returns its path for "sim sheet".
    std::string WriteSheet() {
        const auto path = dir_ / "sheet.json";
        std::ofstream(path) << kSheet;
        return path.string();
    }

    testsupport::TempDir dir_;
    // Declared after dir_, so the directory exists when this path is built.
    std::filesystem::path state_ = dir_ / "scanner.json";
};

TEST_F(ScanCommandTest, ColourDuplexTiffsHoldTheSheet) {
    Result run = Ctl("sim sheet " + WriteSheet());
    ASSERT_EQ(run.code, 0) << run.out;
    // The same sheet parsed in this process gives the expected pixel values.
    const auto sheet = sim::SheetsFromText(kSheet)[0];
    // Duplex writes two files named from the output: page-1-front.tif and page-1-back.tif.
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
        // 5 mm is 5 / 25.4 × 600 = 118.1 lines, so 118.
        EXPECT_EQ(lines, 118u) << "5 mm at 600 dpi";
        EXPECT_EQ(samples, 3);
        EXPECT_EQ(bits, 8);
        // Rows hold interleaved RGB, so sample p of column x sits at 3x + p.
        std::vector<uint8_t> row(TIFFScanlineSize(tiff));
        size_t bad = 0;
        for (uint32_t y = 0; y < lines; ++y) {
            // TIFFReadScanline returns 1 on success.
            ASSERT_EQ(TIFFReadScanline(tiff, row.data(), y), 1);
            for (uint32_t x = 0; x < width; ++x) {
                for (int p = 0; p < 3; ++p) {
                    bad += row[3 * x + size_t(p)] != sim::SheetValue(sheet, side, p, x, y, 600);
                }
            }
        }
        // Every sample of every line must equal the sheet's value.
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
    // 5184 × 200 / 600 = 1728 pixels across.
    EXPECT_EQ(image.width(), 5184 * 200 / 600);
    EXPECT_EQ(image.height(), 39); // 5 mm at 200 dpi
    EXPECT_EQ(qRed(image.pixel(10, 5)), 124) << "the grey of 200, 100, 50";

    // Refused with code 1: 700 dpi, a .png output, and colour with grey together.
    EXPECT_EQ(Ctl("scan --dpi 700 -o x.tif").code, 1);
    EXPECT_EQ(Ctl("scan -o x.png").code, 1);
    EXPECT_EQ(Ctl("scan --colour --grey -o x.tif").code, 1);
    // The scan above used the one loaded sheet, so this scan finds an empty feeder and exits with
    // 4.
    EXPECT_EQ(Ctl("scan -o " + (dir_ / "none.tif").string()).code, 4) << "the feeder is empty";
    // A grey of 300 does not fit in a byte; the error names the field by its path, front[0].grey.
    std::ofstream(dir_ / "bad.json") << R"({"front": [{"mm": 1, "grey": 300}]})";
    const Result bad = Ctl("sim sheet " + (dir_ / "bad.json").string());
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.out.find("front[0].grey"), std::string::npos) << bad.out;
}

TEST_F(ScanCommandTest, StandardOutputTakesOneFileInTheFormatAsked) {
    ASSERT_EQ(Ctl("sim sheet " + WriteSheet()).code, 0);
    const auto path = dir_ / "out.bmp";
    // "-o -" writes to standard output, which the shell sends into out.bmp; --format bmp must be
    // given because there is no file name to take the format from.
    Result run = testsupport::Shell(testsupport::BuildPath("bin/m500ctl").string() +
                                        " --simulate=" + state_.string() +
                                        " scan --dpi 200 --format bmp -o - > " + path.string(),
                                    false);
    ASSERT_EQ(run.code, 0) << run.out;
    const QImage image(QString::fromStdString(path.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 5184 * 200 / 600);
    EXPECT_EQ(image.height(), 39);
    EXPECT_EQ(Ctl("scan -o -").code, 1) << "the format is not named";
    EXPECT_EQ(Ctl("scan --format tiff --duplex -o -").code, 1) << "two files";
}

// The scan command run in this process, on a simulated unit whose received commands the test
// reads.
class ScanInProcessTest : public testing::Test {
protected:
    // Builds a CLI app with the sim and scan commands, puts "scan" first and reverses the words
    // for CLI11. The unit's trace and last_ are cleared first, so Scanned() and last_ describe
    // only this run. A parse error maps to kExitSyntax, and a tools::Failure maps to its own code
    // with its message kept in last_.
    int Run(std::vector<std::string> words) {
        CLI::App app;
        app.require_subcommand(1);
        // Options the scan command does not know fall through to the parent app.
        app.fallthrough();
        tools::Options options;
        options.acceptedNames = {"STI\\KELVO KX-M500 USB"};
        tools::AddSimCommands(app, options);
        tools::AddScanCommands(app, options);
        words.insert(words.begin(), "scan");
        std::reverse(words.begin(), words.end()); // CLI11 takes the arguments last first
        simulator_->device().ClearTrace();
        last_.clear();
        try {
            app.parse(words);
        } catch (const CLI::ParseError&) {
            return tools::kExitSyntax;
        } catch (const tools::Failure& e) {
            last_ = e.what();
            return e.Code();
        }
        return tools::kExitOk;
    }
    // True once any command the unit received has 0x1B as its first CDB byte, the opcode these
    // tests take as SCAN.
    bool Scanned() {
        for (const auto& command : simulator_->device().Trace()) {
            if (!command.cdb.empty() && command.cdb[0] == 0x1B) {
                return true;
            }
        }
        return false;
    }

    // A sheet 3 mm long: a colour band, then the test pattern, which differs in every column,
    // line, side and plane, so a shifted, sheared, mirrored or swapped side never reads right.
    static sim::Sheet Sheet() {
        sim::Sheet sheet;
        sheet.lengthMm = 3;
        sheet.front = {{1.0, {250, 250, 250}}, {0, {}, sim::SheetPattern::Test}};
        sheet.back = {{0, {}, sim::SheetPattern::Test}};
        return sheet;
    }

    struct Picture {
        int width = 0, lines = 0, samples = 0;
        std::vector<uint8_t> bytes; // grey, or red, green, blue triples
    };
    // Reads a TIFF through libtiff and anything else through Qt, into rows of width × samples
    // bytes. An unreadable file gives width 0, which the tests' width checks catch.
    static Picture Read(const std::filesystem::path& path) {
        Picture picture;
        if (path.extension() == ".tif") {
            TIFF* tiff = TIFFOpen(path.c_str(), "r");
            if (!tiff) {
                return picture;
            }
            uint32_t width = 0, lines = 0;
            uint16_t samples = 0, bits = 0;
            TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &lines);
            TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
            TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
            picture = {int(width), int(lines), samples, {}};
            picture.bytes.resize(size_t(width) * samples * lines);
            // Only 8-bit rows are read; at other depths the bytes stay zero and the pixel
            // comparison fails.
            for (uint32_t y = 0; y < lines && bits == 8; ++y) {
                TIFFReadScanline(tiff, picture.bytes.data() + size_t(y) * width * samples, y);
            }
            TIFFClose(tiff);
            return picture;
        }
        const QImage image(QString::fromStdString(path.string()));
        if (image.isNull()) {
            return picture;
        }
        // An Indexed8 image is taken as one grey sample, and any other format as red, green and
        // blue.
        const int samples = image.format() == QImage::Format_Indexed8 ? 1 : 3;
        picture = {image.width(), image.height(), samples, {}};
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (samples == 1) {
                    picture.bytes.push_back(uint8_t(qRed(pixel)));
                } else {
                    picture.bytes.insert(
                        picture.bytes.end(),
                        {uint8_t(qRed(pixel)), uint8_t(qGreen(pixel)), uint8_t(qBlue(pixel))});
                }
            }
        }
        return picture;
    }

    testsupport::TempDir dir_;
    // Declared after dir_, so the state file's directory exists when the simulator is installed on
    // it.
    std::unique_ptr<sim::Simulator> simulator_ = sim::Simulator::Install(dir_ / "scanner.json");
    std::string last_;
};

TEST_F(ScanInProcessTest, EveryResolutionSavesTheSheetPixelForPixel) {
    // Side widths the unit sends: 300 and 600 dpi through the scan engine (the chip order less
    // its dummy pixels), other resolutions in the sensor order: the widest window whose lines
    // it sends whole (a multiple of three pixels, the window cut to 1/1200 inch on the way).
    const int layout = simulator_->ReadState().records.service[sim::service::kLayoutType];
    const std::pair<int, int> widths[] = {{100, 864},
                                          {101, 870},
                                          {150, 1296},
                                          {299, 2580},
                                          {300, int(sim::ChipOrderPixels(uint8_t(layout), 300))},
                                          {301, 2598},
                                          {437, 3774},
                                          {599, 5172},
                                          {600, int(sim::ChipOrderPixels(uint8_t(layout), 600))}};
    const sim::Sheet sheet = Sheet();
    int format = 0;
    for (const auto& [dpi, width] : widths) {
        // The format alternates by resolution: 100 dpi writes BMP, 101 TIFF, 150 BMP, and so on.
        const std::string extension = ++format % 2 == 0 ? ".tif" : ".bmp";
        for (bool duplex : {false, true}) {
            for (bool colour : {false, true}) {
                SCOPED_TRACE(std::to_string(dpi) + (duplex ? " duplex" : " simplex") +
                             (colour ? " colour " : " grey ") + extension);
                // Each scan feeds the sheet, so the sheet is loaded again before every case.
                simulator_->LoadSheets({sheet});
                const auto output = dir_ / ("page" + extension);
                std::vector<std::string> words{"--dpi", std::to_string(dpi), "-o", output.string()};
                words.push_back(colour ? "--colour" : "--grey");
                if (duplex) {
                    words.push_back("--duplex");
                }
                ASSERT_EQ(Run(words), 0) << last_;
                for (int side = 0; side < (duplex ? 2 : 1); ++side) {
                    // Duplex names its two files page-1-front and page-1-back beside the output;
                    // simplex writes to the output path itself.
                    const auto path =
                        duplex ? dir_ / ("page-1-" + std::string(side == 0 ? "front" : "back") +
                                         extension)
                               : output;
                    const Picture picture = Read(path);
                    ASSERT_EQ(picture.width, width) << path;
                    // The unit ends the page by its own registration of the trailing edge,
                    // which at some resolutions rounds down to a line short of the sheet.
                    ASSERT_GE(picture.lines, sheet.Lines(uint32_t(dpi)) - 1);
                    ASSERT_LE(picture.lines, sheet.Lines(uint32_t(dpi)));
                    ASSERT_EQ(picture.samples, colour ? 3 : 1);
                    size_t bad = 0;
                    for (int y = 0; y < picture.lines; ++y) {
                        for (int x = 0; x < width; ++x) {
                            for (int p = 0; p < picture.samples; ++p) {
                                const uint8_t saved =
                                    picture.bytes[(size_t(y) * width + x) * picture.samples + p];
                                // Grey cases compare against the sheet's grey plane instead of
                                // plane p.
                                bad += saved != sim::SheetValue(sheet, side,
                                                                colour ? p : sim::kPlaneGrey, x, y,
                                                                uint32_t(dpi));
                            }
                        }
                    }
                    EXPECT_EQ(bad, 0u) << path;
                }
            }
        }
    }
}

TEST_F(ScanInProcessTest, EachPageOfARunHoldsItsOwnSheet) {
    // The pages of one run share their memory: a short page after a long one must not carry
    // the long one's end, nor a long one after a short one lose its own.
    std::vector<sim::Sheet> sheets;
    // Levels 70, 130 and 190 in turn, so the three sheets' bands differ in colour as well as
    // length.
    uint8_t level = 10;
    for (double mm : {6.0, 2.0, 4.0}) {
        sim::Sheet sheet;
        sheet.lengthMm = mm;
        level = uint8_t(level + 60);
        sheet.front = {{0.5, {level, 20, uint8_t(255 - level)}}, {0, {}, sim::SheetPattern::Test}};
        sheet.back = {{1.0, {30, level, 60}}, {0, {}, sim::SheetPattern::Test}};
        sheets.push_back(sheet);
    }
    struct Case {
        int dpi;
        bool colour;
        bool duplex;
        const char* extension;
    };
    // TIFF files are written while the page arrives, BMP files once it is whole.
    for (const Case& c : {Case{600, true, true, ".tif"}, Case{300, false, true, ".tif"},
                          Case{300, false, false, ".bmp"}}) {
        SCOPED_TRACE(std::to_string(c.dpi) + " dpi");
        simulator_->LoadSheets(sheets);
        std::vector<std::string> words{"--dpi",
                                       std::to_string(c.dpi),
                                       "--pages",
                                       std::to_string(sheets.size()),
                                       "-o",
                                       (dir_ / ("page" + std::string(c.extension))).string(),
                                       c.colour ? "--colour" : "--grey"};
        if (c.duplex) {
            words.push_back("--duplex");
        }
        ASSERT_EQ(Run(words), 0) << last_;
        for (size_t page = 0; page < sheets.size(); ++page) {
            const sim::Sheet& sheet = sheets[page];
            for (int side = 0; side < (c.duplex ? 2 : 1); ++side) {
                std::string name = "page-" + std::to_string(page + 1);
                if (c.duplex) {
                    name += side == 0 ? "-front" : "-back";
                }
                const Picture picture = Read(dir_ / (name + c.extension));
                ASSERT_GT(picture.width, 0) << name;
                // Here each page's line count must be exact, so no page keeps lines from the one
                // before it or loses its own.
                EXPECT_EQ(picture.lines, sheet.Lines(uint32_t(c.dpi))) << name;
                size_t bad = 0;
                for (int y = 0; y < picture.lines; ++y) {
                    for (int x = 0; x < picture.width; ++x) {
                        for (int p = 0; p < picture.samples; ++p) {
                            bad +=
                                picture
                                    .bytes[(size_t(y) * picture.width + x) * picture.samples + p] !=
                                sim::SheetValue(sheet, side, c.colour ? p : sim::kPlaneGrey, x, y,
                                                uint32_t(c.dpi));
                        }
                    }
                }
                EXPECT_EQ(bad, 0u) << name;
            }
        }
    }
}

TEST_F(ScanInProcessTest, OutputIsCheckedBeforeTheSheetIsFed) {
    simulator_->LoadSheets({Sheet()});
    // The missing directory makes the output fail with the system's error text before any SCAN is
    // sent.
    EXPECT_EQ(Run({"-o", (dir_ / "missing" / "x.tif").string()}), tools::kExitFileError);
    EXPECT_NE(last_.find("No such file or directory"), std::string::npos) << last_;
    EXPECT_FALSE(Scanned()) << "no SCAN reached the unit";
    // A directory with a .tif name is refused in the same way.
    std::filesystem::create_directory(dir_ / "folder.tif");
    EXPECT_EQ(Run({"-o", (dir_ / "folder.tif").string()}), tools::kExitFileError);
    EXPECT_FALSE(Scanned());
    // With a valid output, the same loaded sheet is then fed.
    EXPECT_EQ(Run({"--dpi", "150", "-o", (dir_ / "fed.tif").string()}), 0) << "the sheet is there";
    EXPECT_TRUE(Scanned());
}

TEST_F(ScanInProcessTest, LinkIsWrittenThroughAndFifoDirectly) {
    const sim::Sheet sheet = Sheet();
    simulator_->LoadSheets({sheet, sheet});
    const auto target = dir_ / "target.tif";
    std::ofstream(target) << "old";
    const auto link = dir_ / "link.tif";
    std::filesystem::create_symlink(target, link);
    // Writing through the link leaves the link in place and puts the picture in the file it points
    // to, replacing "old".
    ASSERT_EQ(Run({"--dpi", "150", "-o", link.string()}), 0) << last_;
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays";
    const Picture picture = Read(target);
    EXPECT_EQ(picture.width, 1296);
    EXPECT_EQ(picture.lines, sheet.Lines(150));

    const auto fifo = dir_ / "pipe";
    // The reader thread blocks in opening the FIFO until the scan opens it for writing, then reads
    // until the writer closes.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<char> received;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), {});
    });
    // --format bmp is named because the FIFO path has no extension.
    const int code = Run({"--dpi", "150", "--format", "bmp", "-o", fifo.string()});
    if (code != 0) {
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); // the reader is not left waiting
    }
    reader.join();
    ASSERT_EQ(code, 0) << last_;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the FIFO is not replaced";
    // The received bytes are decoded as BMP in memory.
    const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(received.data()),
                                          int(received.size()), "BMP");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 1296);
    EXPECT_EQ(image.height(), sheet.Lines(150));
    EXPECT_EQ(qRed(image.pixel(3, 15)), sim::SheetValue(sheet, 0, sim::kPlaneGrey, 3, 15, 150));
}

} // namespace
