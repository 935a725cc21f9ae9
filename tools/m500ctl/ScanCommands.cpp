// "m500ctl scan": pages from the feeder into TIFF or BMP files, one per page and side; and
// "m500ctl sim sheet FILE.json": the pictures of the next sheets of the simulated feeder.

#include "tools/m500ctl/Commands.h"
#include "tools/m500ctl/Progress.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "scanner/CmdError.h"
#include "scanner/ImageBuilder.h"
#include "scanner/Scanner.h"
#include "scanning/BmpFile.h"
#include "scanning/MessageImage.h"
#include "scanning/MessageMarkers.h"
#include "scanning/MessageQueue.h"
#include "scanning/TestScan.h"
#include "scanning/TiffFile.h"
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
};

// One side of a page: 8-bit planes, each `width` bytes a line, lines one after another.
struct SidePicture {
    int32_t width = 0;
    int32_t lines = 0;
    int planes = 1;
    std::vector<uint8_t> bytes; // line y, plane p at (y * planes + p) * width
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

void WriteSide(const SidePicture& side, const std::filesystem::path& path, int dpi, bool tiff) {
    const bool colour = side.planes == 3;
    const size_t w = size_t(side.width);
    std::vector<uint8_t> out;
    int result = -1;
    if (tiff) {
        // The TIFF writer takes 12-bit samples in 16-bit words; v << 4 writes v back.
        const size_t samples = w * (colour ? 3 : 1);
        out.resize(samples * 2 * size_t(side.lines));
        for (int32_t y = 0; y < side.lines; ++y) {
            uint8_t* row = out.data() + size_t(y) * samples * 2;
            for (int p = 0; p < side.planes; ++p) {
                const uint8_t* in = side.bytes.data() + (size_t(y) * side.planes + p) * w;
                for (size_t x = 0; x < w; ++x) {
                    const size_t at = (colour ? 3 * x + size_t(p) : x) * 2;
                    row[at] = static_cast<uint8_t>(in[x] << 4);
                    row[at + 1] = static_cast<uint8_t>(in[x] >> 4);
                }
            }
        }
        result =
            WriteTiffFile(path, out, side.width, side.lines, samples * 2, dpi, colour ? 24 : 8);
    } else {
        const size_t rowBytes = w * (colour ? 3 : 1);
        out.resize(rowBytes * size_t(side.lines));
        for (int32_t y = 0; y < side.lines; ++y) {
            uint8_t* row = out.data() + size_t(y) * rowBytes;
            for (int p = 0; p < side.planes; ++p) {
                const uint8_t* in = side.bytes.data() + (size_t(y) * side.planes + p) * w;
                for (size_t x = 0; x < w; ++x) {
                    row[colour ? 3 * x + size_t(2 - p) : x] = in[x]; // blue, green, red
                }
            }
        }
        result = WriteBmpFile(path, out, side.width, side.lines, dpi, colour ? 24 : 8, rowBytes);
    }
    if (result != 0) {
        throw Failure(kExitFileError, "cannot write " + path.string());
    }
}

// Cuts a side out of the engine's page: kept pixels from `start`, plane by plane.
SidePicture CutSide(const CMessageImage& image, int32_t start, int32_t width) {
    SidePicture side;
    side.width = width;
    side.lines = image.GetLines();
    side.planes = image.GetSamplesPerPixel();
    side.bytes.resize(size_t(width) * size_t(side.planes) * size_t(side.lines));
    for (int32_t y = 0; y < side.lines; ++y) {
        const uint8_t* line = image.LinePointer(y);
        for (int p = 0; p < side.planes; ++p) {
            std::copy_n(line + size_t(p) * size_t(image.GetBytesPerLine()) + size_t(start),
                        size_t(width),
                        side.bytes.data() + (size_t(y) * side.planes + p) * size_t(width));
        }
    }
    return side;
}

// One page through the scan engine (300 and 600 dpi: the sensor's chip tables).
std::vector<SidePicture> ScanWithEngine(CScannerCorvane& scanner, Progress& progress) {
    tagSETTING settings = scanner.Settings();
    scanner.StartScanThreads();
    std::unique_ptr<CMessageImage> image;
    try {
        scanner.CommandQueue().Post(std::make_unique<CMessageStart>());
        scanner.CommandQueue().Post(std::make_unique<CMessageEnd>());
        image = scanner.ReceiveImage(
            settings, [&](int64_t lines, int64_t pageLines) { progress.Show(lines, pageLines); });
    } catch (...) {
        scanner.FlushScan();
        throw;
    }
    scanner.FlushScan();
    if (!image) {
        throw CCmdError(std::string("The scanner sent no page."));
    }
    const SegmentTable table =
        ScanSegmentTable(scanner.SensorLayoutType(), scanner.Settings().xResolution);
    int32_t kept = 0, raw = 0;
    for (const auto& segment : table.front) {
        kept += segment.Kept();
        raw += segment.Raw();
    }
    std::vector<SidePicture> sides{CutSide(*image, 0, kept)};
    if (scanner.Settings().twoSided) {
        sides.push_back(CutSide(*image, raw, kept));
    }
    return sides;
}

// One page in the sensor's own order, put in pixel order by the test scan's reorder.
std::vector<SidePicture> ScanInSensorOrder(CScannerCorvane& scanner, Progress& progress) {
    tagSETTING& s = scanner.Settings();
    s.filterOption = kSensorOrderFilter;
    scanner.DefineFilterMode();
    scanner.DefineScanMode();
    scanner.SetWindow(0);
    scanner.SetWindow(1);
    scanner.ScanWithSettings();
    CMessageQueue queue;
    scanner.ReadImage(queue);
    scanner.ReadPageEndStatus();
    CMsgBuffer raw;
    queue.Gather(raw);
    const size_t lineBytes = size_t(std::max(s.bytesPerLine, 1));
    const auto lines = static_cast<int32_t>(raw.GetSize() / lineBytes);
    progress.Show(lines, lines);
    const int planes = s.planes;
    const bool twoSided = s.twoSided != 0;
    const int32_t width = s.width;
    const size_t planeBytes = lineBytes / size_t(planes);
    std::vector<SidePicture> sides(twoSided ? 2 : 1);
    for (auto& side : sides) {
        side = {width, lines, planes, std::vector<uint8_t>(size_t(width) * planes * lines)};
    }
    std::vector<uint8_t> ordered(twoSided ? 2 * size_t(width) : planeBytes);
    for (int32_t y = 0; y < lines; ++y) {
        for (int p = 0; p < planes; ++p) {
            std::fill(ordered.begin(), ordered.end(), 0);
            ReorderSensorLine(
                {raw.GetData() + size_t(y) * lineBytes + size_t(p) * planeBytes, planeBytes}, width,
                twoSided, ordered);
            for (size_t side = 0; side < sides.size(); ++side) {
                std::copy_n(ordered.data() + side * size_t(width), size_t(width),
                            sides[side].bytes.data() + (size_t(y) * planes + p) * size_t(width));
            }
        }
    }
    return sides;
}

void RunScan(const Options& options, const ScanArgs& args) {
    const std::filesystem::path output = args.output;
    std::string extension = output.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    const bool tiff = extension == ".tif" || extension == ".tiff";
    if (!tiff && extension != ".bmp") {
        throw Failure(kExitSyntax, "the output file must end in .tif or .bmp");
    }
    PrepareDevices(options);
    auto scanner = ConnectScanner(options);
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
        const bool numbered = args.pages > 1 || args.duplex;
        for (int page = 1; page <= args.pages; ++page) {
            std::vector<SidePicture> sides;
            {
                Progress progress(options, page);
                sides = engine ? ScanWithEngine(*scanner, progress)
                               : ScanInSensorOrder(*scanner, progress);
            }
            for (size_t side = 0; side < sides.size(); ++side) {
                const auto path = OutputName(output, page, int(side), numbered, args.duplex);
                WriteSide(sides[side], path, args.dpi, tiff);
                if (options.verbose) {
                    std::cerr << "wrote " << path.string() << "\n";
                }
            }
        }
    } catch (const CCmdError& e) {
        scanner->Close();
        throw Failure(kExitCommandFailed, e.GetText());
    }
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
    scan->add_option("-o,--output", args->output, "Output file (.tif or .bmp)")->required();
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
