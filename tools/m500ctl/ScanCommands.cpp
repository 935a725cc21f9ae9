// "m500ctl scan": pages from the feeder into TIFF or BMP files, one per page and side; and
// "m500ctl sim sheet FILE.json": the pictures of the next sheets of the simulated feeder.

#include "tools/m500ctl/Commands.h"
#include "tools/m500ctl/Progress.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "scsi/CmdError.h"
#include "scanner/ImageBuilder.h"
#include "scanner/Scanner.h"
#include "platform/AtomicFile.h"
#include "imaging/MessageImage.h"
#include "imaging/MessageMarkers.h"
#include "imaging/MessageQueue.h"
#include "scanning/TestScan.h"
#include "tools/m500ctl/JobRecord.h"
#include "tools/m500ctl/PageFile.h"
#include "sim/Sheet.h"
#include "sim/Simulator.h"

namespace tools {

namespace {

// The filter option of the test scan: the sensor's data in its own readout order.
constexpr uint8_t kSensorOrderFilter = 3;

struct ScanArgs {
    int dpi = 300;
    bool colour = false;
    bool grey = false;
    bool duplex = false;
    int pages = 1;
    std::string output;
    std::string format; // "tiff" or "bmp"; empty: from the output's extension
};

class Progress {
public:
    Progress(const Options& options, int page) : line_(options), page_(page) {}
    void Show(int64_t lines, int64_t pageLines) {
        const int percent = pageLines > 0 ? static_cast<int>(100 * lines / pageLines) : 0;
        if (percent == last_) {
            return;
        }
        last_ = percent;
        const int bar = percent / 4;
        line_.Show("page " + std::to_string(page_) + " [" + std::string(size_t(bar), '#') +
                   std::string(size_t(25 - bar), ' ') + "] " + std::to_string(lines) + "/" +
                   std::to_string(pageLines) + " lines");
    }

private:
    ProgressLine line_;
    int page_;
    int last_ = -1;
};

// The file of a page and side: the given name for a single simplex page, else numbered.
std::filesystem::path OutputName(const std::filesystem::path& output, int page, int side,
                                 bool numbered, bool duplex) {
    if (!numbered) {
        return output;
    }
    std::string name = output.stem().string() + "-" + std::to_string(page);
    if (duplex) {
        name += side == 0 ? "-front" : "-back";
    }
    return output.parent_path() / (name + output.extension().string());
}

// A scanned page: each side's rows, 8-bit samples, as the page's data holds them.
class ScannedPage {
public:
    virtual ~ScannedPage() = default;
    virtual int Sides() const = 0;
    virtual int32_t Width() const = 0;
    virtual int32_t Lines() const = 0;
    virtual int Planes() const = 0;
    // Plane p of line y of a side: Width() bytes.
    virtual const uint8_t* Row(int side, int32_t y, int plane) = 0;
    // True when Row may be called for the two sides from two threads at once.
    virtual bool SidesApart() const { return false; }
    // The engine's page image, for the next page to reuse; null when there is none.
    virtual std::unique_ptr<CMessageImage> TakeImage() { return nullptr; }
};

// Where the sides lie in the engine's page: one run of bytes per plane, both sides in it; a
// side's kept pixels start at its offset (the back's already turned the right way round).
struct EngineSides {
    int sides = 1;
    int32_t backStart = 0;
    int32_t width = 0; // kept pixels a side
};

EngineSides EngineSidesOf(CScannerCorvane& scanner) {
    const SegmentTable table =
        ScanSegmentTable(scanner.SensorLayoutType(), scanner.Settings().xResolution);
    EngineSides sides;
    sides.sides = scanner.Settings().twoSided ? 2 : 1;
    for (const auto& segment : table.front) {
        sides.width += segment.Kept();
        sides.backStart += segment.Raw();
    }
    return sides;
}

const uint8_t* EngineRow(const CImage& image, const EngineSides& sides, int side, int32_t y,
                         int plane) {
    return image.LinePointer(y) + size_t(plane) * size_t(image.GetBytesPerLine()) +
           size_t(side == 0 ? 0 : sides.backStart);
}

// Row y of a side as the file holds it: grey bytes, or red, green, blue triples.
void FileRow(const uint8_t* const planes[3], bool colour, size_t width, std::span<uint8_t> row) {
    if (!colour) {
        std::memcpy(row.data(), planes[0], width);
    } else {
        InterleavePlanes(planes[0], planes[1], planes[2], row.data(), width);
    }
}

// The engine's page.
class EnginePage : public ScannedPage {
public:
    EnginePage(std::unique_ptr<CMessageImage> image, const EngineSides& sides)
        : image_(std::move(image)), sides_(sides) {}
    int Sides() const override { return sides_.sides; }
    int32_t Width() const override { return sides_.width; }
    int32_t Lines() const override { return image_->GetLines(); }
    int Planes() const override { return image_->GetSamplesPerPixel(); }
    bool SidesApart() const override { return true; }
    std::unique_ptr<CMessageImage> TakeImage() override { return std::move(image_); }
    const uint8_t* Row(int side, int32_t y, int plane) override {
        return EngineRow(*image_, sides_, side, y, plane);
    }

private:
    std::unique_ptr<CMessageImage> image_;
    EngineSides sides_;
};

// The page in the sensor's own order, put in pixel order one line at a time as it is written.
class SensorOrderPage : public ScannedPage {
public:
    SensorOrderPage(CMsgBuffer raw, const tagSETTING& s)
        : raw_(std::move(raw)), lineBytes_(size_t(std::max(s.bytesPerLine, 1))),
          planes_(std::max<int>(s.planes, 1)), twoSided_(s.twoSided != 0), width_(s.width),
          lines_(static_cast<int32_t>(raw_.GetSize() / lineBytes_)),
          ordered_(size_t(planes_) * (twoSided_ ? 2 : 1) * size_t(std::max(width_, 0))) {}
    int Sides() const override { return twoSided_ ? 2 : 1; }
    int32_t Width() const override { return width_; }
    int32_t Lines() const override { return lines_; }
    int Planes() const override { return planes_; }
    const uint8_t* Row(int side, int32_t y, int plane) override {
        const size_t sideBytes = (twoSided_ ? 2 : 1) * size_t(width_);
        if (y != orderedLine_) {
            const size_t planeBytes = lineBytes_ / size_t(planes_);
            for (int p = 0; p < planes_; ++p) {
                ReorderSensorLine(
                    {raw_.GetData() + size_t(y) * lineBytes_ + size_t(p) * planeBytes, planeBytes},
                    width_, twoSided_, {ordered_.data() + size_t(p) * sideBytes, sideBytes});
            }
            orderedLine_ = y;
        }
        return ordered_.data() + size_t(plane) * sideBytes + size_t(side) * size_t(width_);
    }

private:
    CMsgBuffer raw_;
    size_t lineBytes_;
    int planes_;
    bool twoSided_;
    int32_t width_;
    int32_t lines_;
    std::vector<uint8_t> ordered_; // one line: plane, side, x
    int32_t orderedLine_ = -1;
};

// One page through the scan engine (300 and 600 dpi: the sensor's chip tables), into the
// memory of the previous page's image when there is one.
// `landed`, when given, hears the page so far after each strip (ReceiveImage).
std::unique_ptr<ScannedPage>
ScanWithEngine(CScannerCorvane& scanner, Progress& progress, std::unique_ptr<CMessageImage> reuse,
               const std::function<void(const CMessageImage&, int32_t)>& landed = {}) {
    tagSETTING settings = scanner.Settings();
    scanner.StartScanThreads();
    std::unique_ptr<CMessageImage> image;
    try {
        scanner.CommandQueue().Post(std::make_unique<CMessageStart>());
        scanner.CommandQueue().Post(std::make_unique<CMessageEnd>());
        image = scanner.ReceiveImage(
            settings, [&](int64_t lines, int64_t pageLines) { progress.Show(lines, pageLines); },
            std::move(reuse), landed);
    } catch (...) {
        scanner.FlushScan();
        throw;
    }
    scanner.FlushScan();
    if (!image) {
        throw CCmdError(std::string("The scanner sent no page."));
    }
    return std::make_unique<EnginePage>(std::move(image), EngineSidesOf(scanner));
}

// One page in the sensor's own order, put in pixel order by the test scan's reorder.
std::unique_ptr<ScannedPage> ScanInSensorOrder(CScannerCorvane& scanner, Progress& progress) {
    tagSETTING& s = scanner.Settings();
    s.filterOption = kSensorOrderFilter;
    scanner.SetWidth(SensorOrderWindow(scanner.MaxWidth(), s.xResolution));
    scanner.SetLength(scanner.MaxLength());
    scanner.DefineFilterMode();
    scanner.DefineScanMode();
    scanner.SetWindow(0);
    scanner.SetWindow(1);
    // At resolutions that do not divide 1200 the unit sends a pixel fewer than the window
    // named: the lines are taken as long as it sends them.
    scanner.SetWidth(CSetting::WindowDots(s.width, s.xResolution));
    scanner.SetLength(CSetting::WindowDots(s.length, s.yResolution));
    scanner.ScanWithSettings();
    CMessageQueue queue;
    scanner.ReadImage(queue);
    scanner.ReadPageEndStatus();
    CMsgBuffer raw;
    queue.Gather(raw);
    auto page = std::make_unique<SensorOrderPage>(std::move(raw), s);
    progress.Show(page->Lines(), page->Lines());
    return page;
}

// Writes one side of a page into its opened output.
void WriteSide(ScannedPage& page, int side, platform::OutputFile& file, PageFormat format,
               int dpi) {
    const int planes = page.Planes();
    const PageGeometry geometry{page.Width(), page.Lines(), planes == 3, dpi};
    const size_t width = size_t(std::max(page.Width(), 0));
    std::string why;
    const bool written = WritePage(
        file, format, geometry,
        [&](int32_t y, std::span<uint8_t> row) {
            const uint8_t* const rows[3] = {page.Row(side, y, 0),
                                            planes == 3 ? page.Row(side, y, 1) : nullptr,
                                            planes == 3 ? page.Row(side, y, 2) : nullptr};
            FileRow(rows, planes == 3, width, row);
        },
        why);
    if (!written || !file.Commit()) {
        throw Failure(kExitFileError, "cannot write " + (written ? file.Error() : why));
    }
}

// One page through the engine into TIFF files written while the page arrives: each strip's
// rows go out as soon as it is in the page (the back beside the front), so the files are
// written while the unit still reads the sheet. The outputs must be Seekable (the header,
// which holds the line count, goes in last). Returns the page's image for the next page.
std::unique_ptr<CMessageImage>
ScanIntoTiffs(CScannerCorvane& scanner, Progress& progress,
              const std::vector<std::unique_ptr<platform::OutputFile>>& files, int dpi,
              std::unique_ptr<CMessageImage> reuse) {
    const EngineSides sides = EngineSidesOf(scanner);
    const bool colour = scanner.Settings().planes == 3;
    const size_t width = size_t(std::max(sides.width, 0));
    const int count = std::min(sides.sides, int(files.size()));
    std::vector<std::unique_ptr<StreamedTiff>> tiffs;
    for (int side = 0; side < count; ++side) {
        tiffs.push_back(std::make_unique<StreamedTiff>(*files[size_t(side)],
                                                       PageGeometry{sides.width, 0, colour, dpi}));
    }
    // Rows of a side up to `lines`; a failed write shows when the page is finished.
    const auto add = [&](int side, int32_t lines, const auto& rowOf) {
        tiffs[size_t(side)]->Add(lines, [&](int32_t y, std::span<uint8_t> row) {
            const uint8_t* const rows[3] = {rowOf(side, y, 0), colour ? rowOf(side, y, 1) : nullptr,
                                            colour ? rowOf(side, y, 2) : nullptr};
            FileRow(rows, colour, width, row);
        });
    };
    const auto landed = [&](const CMessageImage& image, int32_t lines) {
        const auto rowOf = [&](int side, int32_t y, int plane) {
            return EngineRow(image, sides, side, y, plane);
        };
        if (count == 2) {
            std::jthread back([&] { add(1, lines, rowOf); });
            add(0, lines, rowOf);
        } else {
            add(0, lines, rowOf);
        }
    };
    auto page = ScanWithEngine(scanner, progress, std::move(reuse), landed);
    const auto rowOf = [&](int side, int32_t y, int plane) { return page->Row(side, y, plane); };
    for (int side = 0; side < count; ++side) {
        add(side, page->Lines(), rowOf); // nothing left, unless the last strip was not heard
        auto& tiff = *tiffs[size_t(side)];
        auto& file = *files[size_t(side)];
        if (!tiff.Finish() || !file.Commit()) {
            throw Failure(kExitFileError,
                          "cannot write " + (tiff.Error().empty() ? file.Error() : tiff.Error()));
        }
    }
    return page->TakeImage();
}

PageFormat FormatOf(const ScanArgs& args) {
    if (args.format == "tiff") {
        return PageFormat::Tiff;
    }
    if (args.format == "bmp") {
        return PageFormat::Bmp;
    }
    if (args.output == "-") {
        throw Failure(kExitSyntax, "--format tiff|bmp is needed to write to the standard output");
    }
    std::string extension = std::filesystem::path(args.output).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (extension == ".tif" || extension == ".tiff") {
        return PageFormat::Tiff;
    }
    if (extension == ".bmp") {
        return PageFormat::Bmp;
    }
    throw Failure(kExitSyntax, "the output file must end in .tif or .bmp, or --format be given");
}

void RunScan(const Options& options, const ScanArgs& args) {
    const std::filesystem::path output = args.output;
    const PageFormat format = FormatOf(args);
    const bool numbered = args.pages > 1 || args.duplex;
    if (output == "-" && numbered) {
        throw Failure(kExitSyntax, "the standard output takes one file: one page, one side");
    }
    PrepareDevices(options);
    auto scanner = ConnectScanner(options);
    JobRecord record(options, *scanner, "test scan");
    int page = 1;
    const auto failed = [&](const std::string& why) {
        record.AddStep("page " + std::to_string(page), false)
            .values.push_back({"failure", 0, "", why, {}});
        record.Finish(false);
    };
    try {
        scanner->GetSensorLayoutType();
        tagSETTING& s = scanner->Settings();
        s.scanMode = 0;
        s.twoSided = args.duplex ? 1 : 0;
        s.bitsPerSample = 8;
        s.planes = args.colour ? 3 : 1;
        s.autoLength = 1;
        s.filterOption = 0;
        s.windowOption = 0;
        scanner->SetResolutionBoth(static_cast<uint16_t>(args.dpi));
        scanner->SetWidth(scanner->MaxWidth());
        scanner->SetLength(scanner->MaxLength());
        const bool engine = args.dpi == 300 || args.dpi == 600;
        if (engine) {
            scanner->DefineFilterMode(); // the chip-ordered output the engine takes apart
        }
        std::unique_ptr<CMessageImage> spare; // the last page's image, for the next page
        for (; page <= args.pages; ++page) {
            // The outputs are opened before the sheet is fed, so a bad name costs no page.
            std::vector<std::unique_ptr<platform::OutputFile>> files;
            for (int side = 0; side < (args.duplex ? 2 : 1); ++side) {
                const auto path = OutputName(output, page, side, numbered, args.duplex);
                files.push_back(std::make_unique<platform::OutputFile>(path));
                if (!files.back()->IsOpen()) {
                    throw Failure(kExitFileError, "cannot write " + files.back()->Error());
                }
            }
            const bool streamed = engine && format == PageFormat::Tiff &&
                                  std::all_of(files.begin(), files.end(),
                                              [](const auto& file) { return file->Seekable(); });
            std::unique_ptr<ScannedPage> scanned;
            {
                Progress progress(options, page);
                if (streamed) {
                    spare = ScanIntoTiffs(*scanner, progress, files, args.dpi, std::move(spare));
                } else {
                    scanned = engine ? ScanWithEngine(*scanner, progress, std::move(spare))
                                     : ScanInSensorOrder(*scanner, progress);
                }
            }
            int sides = int(files.size());
            if (!streamed) {
                sides = std::min(scanned->Sides(), sides);
                const auto write = [&](int side) {
                    WriteSide(*scanned, side, *files[size_t(side)], format, args.dpi);
                };
                if (sides == 2 && scanned->SidesApart()) {
                    // The back is written beside the front: each side is its own file.
                    std::exception_ptr backFailed;
                    {
                        std::jthread back([&] {
                            try {
                                write(1);
                            } catch (...) {
                                backFailed = std::current_exception();
                            }
                        });
                        write(0);
                    }
                    if (backFailed) {
                        std::rethrow_exception(backFailed);
                    }
                } else {
                    for (int side = 0; side < sides; ++side) {
                        write(side);
                    }
                }
                spare = scanned->TakeImage();
                scanned.reset();
            }
            for (int side = 0; side < sides && options.verbose; ++side) {
                std::cerr << "wrote "
                          << OutputName(output, page, side, numbered, args.duplex).string() << "\n";
            }
            results::Step& step = record.AddStep("page " + std::to_string(page), true);
            step.values = {
                {"resolution", double(args.dpi), "dpi", "", {}},
                {"planes", args.colour ? 3.0 : 1.0, "", args.colour ? "colour" : "grey", {}},
                {"sides", double(sides), "", "", {}}};
            for (int side = 0; side < sides; ++side) {
                const auto path = OutputName(output, page, side, numbered, args.duplex);
                if (path == "-") {
                    step.written.push_back({"standard output", "", ""});
                } else {
                    step.written.push_back({std::filesystem::absolute(path).string(), "",
                                            FileChecksum(path.string())});
                }
            }
        }
    } catch (const CCmdError& e) {
        failed(e.GetText());
        scanner->Close();
        throw Failure(kExitCommandFailed, e.GetText());
    } catch (const Failure& e) {
        failed(e.what());
        scanner->Close();
        throw;
    }
    record.Finish(true);
    scanner->DrainEvents();
    scanner->Close();
}

} // namespace

void AddScanCommands(CLI::App& app, Options& options) {
    auto args = std::make_shared<ScanArgs>();
    auto* scan = app.add_subcommand(
        "scan", "Scan pages from the feeder into TIFF or BMP files, one per page and side "
                "(numbered FILE-<page>[-front|-back] when there are several)");
    scan->add_option("--dpi", args->dpi, "Resolution in dots per inch")
        ->check(CLI::Range(100, 600))
        ->capture_default_str();
    auto* colour = scan->add_flag("--colour,--color", args->colour, "Scan in colour");
    scan->add_flag("--grey,--gray", args->grey, "Scan in grey (the default)")->excludes(colour);
    scan->add_flag("--duplex", args->duplex, "Scan both sides");
    scan->add_option("--pages", args->pages, "Pages to scan")
        ->check(CLI::Range(1, 10000))
        ->capture_default_str();
    scan->add_option("-o,--output", args->output,
                     "Output file (.tif or .bmp; a link writes its target, a FIFO or device is "
                     "written to directly, - is the standard output)")
        ->required();
    scan->add_option("--format", args->format, "File format, whatever the output's name")
        ->check(CLI::IsMember({"tiff", "bmp"}));
    scan->callback([&options, args] { RunScan(options, *args); });

    auto* sim = app.get_subcommand("sim");
    auto file = std::make_shared<std::string>();
    auto* sheet = sim->add_subcommand(
        "sheet", "Load the pictures of the next sheets into the feeder (JSON, see README)");
    sheet->add_option("FILE", *file, "Sheet file (one sheet or {\"sheets\": [...]})")->required();
    sheet->callback([&options, file] {
        std::ifstream in(*file, std::ios::binary);
        if (!in) {
            throw Failure(kExitFileError, "cannot read " + *file);
        }
        std::stringstream text;
        text << in.rdbuf();
        std::vector<sim::Sheet> sheets;
        try {
            sheets = sim::SheetsFromText(text.str());
        } catch (const sim::SheetError& e) {
            throw Failure(kExitSyntax, *file + ": " + e.what());
        }
        try {
            sim::Simulator simulator(options.simulate.value_or(std::string()));
            simulator.LoadSheets(std::move(sheets));
        } catch (const sim::StateError& e) {
            throw Failure(kExitFileError, e.what());
        }
    });
}

} // namespace tools
