/*
 * Turns one test scan into a BMP file. RunTestScan captures the references that the job's shading
 * option calls for, sets the scanner's record up for a full-length, auto-length page and reads
 * that page into the queue. ProcessTestScanPage then gathers the queued bytes and reorders each
 * line from sensor order into pixel order. It places colour planes as blue, green, red triples,
 * fits the chosen references to the page and applies them, and writes the file. RunTestScan puts
 * the record and the single-page flag back on every exit.
 */
#include "scanning/TestScan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>

#include "calibration/Calibration.h"
#include "calibration/ScanCapture.h"
#include "config/TraceLog.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"
#include "imaging/BmpFile.h"
#include "imaging/MessageQueue.h"

namespace {

// Thrown by ProcessTestScanPage when the page's byte count is not a whole number of lines, or
// falls short of a fixed window length.
constexpr const char* kBadLengthText = "スキャナからきた画像データの長さがおかしいよ";
// Average sums this many captures and divides by the same count.
constexpr int kReferenceCaptures = 40;

// The three segments' starting (last) positions: left, middle, right.
struct Starts {
    // Each is the highest index of its third; ReorderSensorLine fills a third from this index
    // downwards, one position per group.
    int64_t left, middle, right;
};
// Width 9 gives 2, 5, 8; width 10 gives 3, 6, 10; width 11 gives 3, 7, 11.
Starts SegmentStarts(int64_t width) {
    const int64_t t = width / 3;
    switch (width % 3) {
    case 0:
        return {t - 1, 2 * t - 1, width - 1};
    case 1:
        return {t, 2 * t, width};
    default:
        return {t, 2 * t + 1, width};
    }
}

// The reference text files are in the current folder, where the technician finds them.
std::filesystem::path ReferencePath(const char* name) {
    return name;
}

// The sum of the captures divided by their number, in integers.
CSumBuf Average(CScanner& scanner, bool light) {
    // A new capture and calibration object is built on each call, so the lamp-on and lamp-off
    // averages are taken separately.
    CScannerCapture capture(scanner);
    CCalibration calibration(scanner, capture);
    CSumBuf sum;
    for (int i = 0; i < kReferenceCaptures; ++i) {
        sum.Add(calibration.ScanReferenceLine(light));
    }
    // Integer division of the sums: a pixel that sums to 40039 over 40 lines averages to 1000.
    sum.Divide(kReferenceCaptures);
    return sum;
}

// Back white takes front white's profile: back white × (front white / back white), truncated.
void ReplaceBackWhite(TestScanReferences& r) {
    // Only positions held by all three buffers change; any longer tail of back white stays as it
    // was captured.
    const size_t n =
        std::min({r.backBlack.GetSize(), r.backWhite.GetSize(), r.frontWhite.GetSize()});
    for (size_t i = 0; i < n; ++i) {
        const double back = r.backWhite[i];
        // A zero back white stays zero rather than being divided by.
        if (back != 0) {
            // Back 1000 with front 1200 gives 1000 × (1200 / 1000), which is 1200.
            r.backWhite[i] = static_cast<uint32_t>(back * (double(r.frontWhite[i]) / back));
        }
    }
}

} // namespace

int32_t SensorOrderWindow(int32_t maxWidth, uint16_t resolution) {
    // Counts down from maxWidth to the first window whose sent pixel count divides by three; with
    // none, or with a maxWidth of 0 or less, maxWidth is returned.
    for (int32_t window = maxWidth; window > 0; --window) {
        if (CSetting::WindowDots(window, resolution) % 3 == 0) {
            return window;
        }
    }
    return maxWidth;
}

int32_t ReferenceResolution(int32_t resolution) {
    // 300 and 600 pass through; otherwise above 300 goes to 600 and below goes to 300, so 400
    // gives 600 and 200 gives 300.
    if (resolution == 300 || resolution == 600) {
        return resolution;
    }
    return resolution > 300 ? 600 : 300;
}

CSumBuf FitReference(const CSumBuf& reference, int planes, int32_t width, int32_t captured,
                     int32_t resolution) {
    // Each plane holds two sides, so a colour reference splits into 6 equal parts and a grey one
    // into 2; planes below 1 count as 1.
    const size_t parts = size_t(std::max(planes, 1)) * 2;
    const size_t size = reference.GetSize();
    if (size == 0 || size % parts != 0 || width <= 0 || captured <= 0 || resolution <= 0) {
        return reference;
    }
    // had is the length of one part, that is, one side of one plane as captured.
    const size_t had = size / parts;
    // The same width at the same dpi leaves nothing to stretch.
    if (had == size_t(width) && captured == resolution) {
        return reference;
    }
    CSumBuf fitted(parts * size_t(width));
    for (size_t part = 0; part < parts; ++part) {
        for (size_t x = 0; x < size_t(width); ++x) {
            // Pixel x takes the value at its place on the sheet, clamped to the last one: width
            // 1000, captured 600, page 300, x 500 reads entry 1000 of a 2000-entry part.
            const size_t from =
                std::min<size_t>(x * size_t(captured) / size_t(resolution), had - 1);
            fitted[part * size_t(width) + x] = reference[part * had + from];
        }
    }
    // The line count carries over, so a later divide or save still sees how many lines were
    // summed.
    fitted.SetLineCount(reference.GetLineCount());
    return fitted;
}

void ReorderSensorLine(std::span<const uint8_t> raw, int32_t width, bool twoSided,
                       std::span<uint8_t> out) {
    const int64_t w = width;
    const Starts s = SegmentStarts(w);
    // Drops any position outside [0, limit) of its side and any index past out, so surplus raw
    // bytes are ignored.
    const auto put = [&](int64_t position, int64_t limit, int64_t base, uint8_t value) {
        if (position >= 0 && position < limit && base + position < int64_t(out.size())) {
            out[size_t(base + position)] = value;
        }
    };
    const auto bytes = static_cast<int64_t>(raw.size());
    if (!twoSided) {
        const int64_t limit = static_cast<int64_t>(out.size());
        // The number of whole triples: 10 bytes give 3 groups and 1 byte left over, and 2 bytes
        // give no groups and 2 left over.
        const int64_t groups = bytes > 2 ? (bytes - 3) / 3 + 1 : 0;
        for (int64_t g = 0; g < groups; ++g) {
            // Width 9 with 9 bytes: group 0 writes pixels 8, 2 and 5, group 1 writes 7, 1 and 4,
            // and group 2 writes 6, 0 and 3.
            put(s.right - g, limit, 0, raw[size_t(3 * g)]);
            put(s.left - g, limit, 0, raw[size_t(3 * g + 1)]);
            put(s.middle - g, limit, 0, raw[size_t(3 * g + 2)]);
        }
        // A leftover byte continues the right third, and a second one continues the left third.
        if (bytes - 3 * groups >= 1) {
            put(s.right - groups, limit, 0, raw[size_t(3 * groups)]);
        }
        if (bytes - 3 * groups >= 2) {
            put(s.left - groups, limit, 0, raw[size_t(3 * groups + 1)]);
        }
        return;
    }
    // Front right, front left, back middle, front middle, back right, back left.
    const std::pair<int64_t, int64_t> roles[6] = {{0, s.right},  {0, s.left},  {w, s.middle},
                                                  {0, s.middle}, {w, s.right}, {w, s.left}};
    // Width 6 (starts 1, 3, 5): bytes 0 to 5 land at front 5, front 1, back 3 (out[9]), front 3,
    // back 5 (out[11]) and back 1 (out[7]); byte 6 then goes to front 4.
    for (int64_t at = 0; at < bytes; ++at) {
        const auto& [base, start] = roles[at % 6];
        put(start - at / 6, w, base, raw[size_t(at)]);
    }
}

bool ApplyShading(std::span<uint8_t> image, size_t stride, size_t lineBytes, const CSumBuf& white,
                  const CSumBuf& black) {
    // Returns false before touching any pixel when a reference or the stride is shorter than one
    // line.
    if (white.GetSize() < lineBytes || black.GetSize() < lineBytes || stride < lineBytes) {
        return false;
    }
    std::vector<double> coefficient(lineBytes), dark(lineBytes);
    std::vector<bool> corrected(lineBytes);
    for (size_t x = 0; x < lineBytes; ++x) {
        // White at or below black gives no range to stretch: such a pixel stays as read.
        corrected[x] = white[x] > black[x];
        // White 3500 with black 500 gives a coefficient of 1 and a dark level of 31.25, so a byte
        // of 100 becomes 68.
        coefficient[x] = corrected[x] ? 3000.0 / double(white[x] - black[x]) : 0;
        dark[x] = double(black[x]) / 16;
    }
    // Bytes after the last whole stride are not corrected.
    const size_t lines = image.size() / stride;
    for (size_t y = 0; y < lines; ++y) {
        uint8_t* line = image.data() + y * stride;
        for (size_t x = 0; x < lineBytes; ++x) {
            if (corrected[x]) {
                const double v = (double(line[x]) - dark[x]) * coefficient[x];
                line[x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return true;
}

// Each third is taken to have red's length: thirds R0 R1, G0 G1, B0 B1 become B0 G0 R0 B1 G1 R1.
CSumBuf InterleaveForBitmap(const CSumBuf& planes) {
    CSumBuf red, green, blue;
    planes.SplitThirds(red, green, blue);
    CSumBuf out(3 * red.GetSize());
    for (size_t x = 0; x < red.GetSize(); ++x) {
        out[3 * x] = blue[x];
        out[3 * x + 1] = green[x];
        out[3 * x + 2] = red[x];
    }
    out.SetLineCount(planes.GetLineCount());
    return out;
}

// Reads whitespace-separated integers up to the first token that is not one, and keeps what came
// before it; an empty file gives an empty buffer and true.
bool ReadReferenceFile(const std::filesystem::path& path, CSumBuf& values) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::vector<uint32_t> read;
    long long value = 0;
    while (in >> value) {
        read.push_back(static_cast<uint32_t>(value));
    }
    values = CSumBuf(read.size());
    std::copy(read.begin(), read.end(), values.Values().begin());
    return true;
}

TestScanNotes ProcessTestScanPage(const tagSETTING& settings, CMessageQueue& queue,
                                  const TestScanJob& job, const TestScanReferences& references) {
    const bool twoSided = !job.simplex;
    const int planes = job.grey ? 1 : 3;
    // The record must agree with the job on planes and sides, or the page is refused as "invalid".
    if (settings.planes != planes || (settings.twoSided != 0) != twoSided) {
        throw CCmdError(std::string("invalid"));
    }
    CMsgBuffer raw;
    queue.Gather(raw);
    // A negative bytesPerLine counts as 0 and is refused by the check below.
    const auto lineBytes = static_cast<size_t>(std::max(settings.bytesPerLine, 0));
    const bool hsot = job.shading == kShadingHsot;
    // A sheet shorter than the window is the whole page when the whole page was asked for, on
    // one side or two.
    if (lineBytes == 0 || raw.GetSize() % lineBytes != 0 ||
        (raw.GetSize() / lineBytes < static_cast<size_t>(std::max(settings.length, 0)) &&
         !settings.autoLength)) {
        // Reached when the data is not whole lines, or when a fixed-length window returned fewer
        // lines than its length; with autoLength set, a short sheet passes.
        TraceLog("test scan: %zu bytes for lines of %zu\n", raw.GetSize(), lineBytes);
        throw CCmdError(std::string(kBadLengthText));
    }
    const size_t lines = raw.GetSize() / lineBytes;
    std::vector<uint8_t> out;
    try {
        // The output starts zeroed and has the raw page's size; a failed allocation becomes
        // CCmdError.
        out.assign(raw.GetSize(), 0);
    } catch (const std::bad_alloc&) {
        throw CCmdError(std::string("no memory"));
    }

    const int32_t width = settings.width;
    // Both sides lie next to each other in one bitmap line: front first, then back.
    const int32_t outWidth = (twoSided ? 2 : 1) * width;
    // Each colour plane is a contiguous block of the raw line, a third of its bytes.
    const size_t planeBytes = lineBytes / size_t(planes);
    std::vector<uint8_t> plane(planeBytes);
    for (size_t y = 0; y < lines; ++y) {
        const uint8_t* rawLine = raw.GetData() + y * lineBytes;
        uint8_t* outLine = out.data() + y * lineBytes;
        if (planes == 1) {
            ReorderSensorLine({rawLine, lineBytes}, width, twoSided, {outLine, lineBytes});
            continue;
        }
        for (int p = 0; p < planes; ++p) {
            // Cleared so that positions ReorderSensorLine skips stay 0 instead of holding the
            // previous plane's values.
            std::fill(plane.begin(), plane.end(), 0);
            ReorderSensorLine({rawLine + size_t(p) * planeBytes, planeBytes}, width, twoSided,
                              plane);
            // Red, green, blue planes into blue, green, red triples.
            for (int32_t x = 0; x < outWidth && size_t(x) < planeBytes; ++x) {
                // Plane 0 (red) goes to offset 2 of its triple and plane 2 (blue) to offset 0, so
                // pixel 4's red lands at byte 14.
                outLine[3 * size_t(x) + size_t(2 - p)] = plane[size_t(x)];
            }
        }
    }

    TestScanNotes notes;
    // The references hold both sides as the line scan reads them; the lines here are the
    // chosen resolution's, without dummy pixels.
    const int32_t captured =
        references.resolution != 0 ? references.resolution : ReferenceResolution(job.resolution);
    // References captured in this run carry their own dpi; without one they are taken as captured
    // at the job's ReferenceResolution, and FitReference stretches them to the page.
    const auto shade = [&](const CSumBuf& white, const CSumBuf& black) {
        // When both references are empty, shade leaves the page as read and adds no note.
        if (white.IsEmpty() && black.IsEmpty()) {
            return;
        }
        CSumBuf w = FitReference(white, planes, width, captured, job.resolution);
        CSumBuf b = FitReference(black, planes, width, captured, job.resolution);
        if (planes == 3) {
            // Colour references get the page's blue, green, red byte order, so each byte position
            // meets its own reference value.
            w = InterleaveForBitmap(w);
            b = InterleaveForBitmap(b);
        }
        if (!ApplyShading(out, lineBytes, lineBytes, w, b)) {
            notes.push_back("The shading references are shorter than a line: the image is not "
                            "corrected.");
        }
    };
    // Simplex grey reads black.txt and white.txt from the working directory; if either cannot be
    // opened, the page stays uncorrected and no note is added.
    if (job.simplex && job.grey) {
        CSumBuf white, black;
        if (ReadReferenceFile(ReferencePath("black.txt"), black) &&
            ReadReferenceFile(ReferencePath("white.txt"), white)) {
            shade(white, black);
        }
    } else if (job.simplex) {
        shade(references.white, references.black);
    } else if (hsot && job.grey) {
        // With the HSOT option a duplex page is shaded by the back references, which
        // ReplaceBackWhite adjusted.
        shade(references.backWhite, references.backBlack);
    } else if (hsot) {
        shade(references.backWhite, references.backBlack);
    } else if (job.grey) {
        // Grey duplex with no shading option is left as read, while the colour branch below calls
        // shade for every option.
        if (job.shading != kShadingNone) {
            shade(references.white, references.black);
        }
    } else {
        shade(references.white, references.black);
    }

    // The bitmap is outWidth pixels wide, takes 8 or 24 bits by the job, and uses the raw line
    // length as its row length; a nonzero return counts as failure.
    if (WriteBmpFile(job.output, out, outWidth, static_cast<int32_t>(lines), job.resolution,
                     job.grey ? 8 : 24, lineBytes) != 0) {
        throw CCmdError("The file " + job.output.string() + " could not be written.");
    }
    return notes;
}

TestScanNotes RunTestScan(CScanner& scanner, CMessageQueue& queue, const TestScanJob& job,
                          TestScanReferences& references,
                          const std::function<void(const std::string&, const std::string&)>& ask) {
    // The test's set-up is its own: the scanner object's settings are back as they were after.
    struct Restore {
        CScanner& scanner;
        tagSETTING saved;
        bool singlePage;
        // Declared before any change, so it also runs on the early return after kShadingDataOnly
        // and when CCmdError leaves this function.
        ~Restore() {
            scanner.Settings() = saved;
            scanner.SetSinglePage(singlePage);
        }
    } restore{scanner, scanner.Settings(), scanner.SinglePage()};

    tagSETTING& s = scanner.Settings();
    const auto whiteAndBlack = [&] {
        // The line scan reads 300 and 600 dpi only; the page's resolution is fitted later.
        references.resolution = ReferenceResolution(job.resolution);
        scanner.SetResolutionBoth(static_cast<uint16_t>(references.resolution));
        // Planes are set before capture because the reference lines are read with the record as it
        // stands.
        s.planes = job.grey ? 1 : 3;
        references.white = Average(scanner, true);
        references.black = Average(scanner, false);
        // These are the files the simplex grey routine reads back.
        references.white.SaveText(ReferencePath("white.txt"));
        references.black.SaveText(ReferencePath("black.txt"));
    };
    const auto fourSheets = [&](bool save) {
        // The dpi recorded is whatever X resolution the record held on entry, since this step does
        // not set one.
        references.resolution = s.xResolution;
        // The operator changes sheets between captures: front white and black with the front sheet
        // in place, then back white and black after it is removed.
        ask("set front shade sheet", "set front shade sheet");
        references.frontWhite = Average(scanner, true);
        references.frontBlack = Average(scanner, false);
        if (save) {
            references.frontWhite.SaveText(ReferencePath("temaeshiro.txt"));
            references.frontBlack.SaveText(ReferencePath("temaekuro.txt"));
        }
        ask("remove shading Sheet", "remove shading sheet");
        references.backWhite = Average(scanner, true);
        references.backBlack = Average(scanner, false);
        if (save) {
            references.backWhite.SaveText(ReferencePath("okushiro,txt"));
            references.backBlack.SaveText(ReferencePath("okukuro.txt"));
        }
        // Back white is replaced only after both back captures, and is saved before and after the
        // change.
        ReplaceBackWhite(references);
        if (save) {
            references.backWhite.SaveText(ReferencePath("afterokushiro.txt"));
        }
    };
    switch (job.shading) {
    case kShadingScan:
        whiteAndBlack();
        ask("remove shading sheet", "remove shading sheet");
        break;
    case kShadingDataOnly:
        fourSheets(true);
        // Only the data is wanted: no page is scanned, no file is written and the notes are empty.
        return {};
    case kShadingHsot:
        fourSheets(false);
        break;
    case kShadingTencho: {
        // Positions 3 to 8 of the live group (front, then back, per the group layout) get gain 0
        // and the listed offsets, and the live LEDs of both sides get the listed levels.
        uint8_t* gain = s.gain[kGroupLive];
        uint8_t* offset = s.offset[kGroupLive];
        const uint8_t fixedOffsets[6] = {157, 132, 85, 157, 132, 85};
        for (int i = 0; i < 6; ++i) {
            gain[3 + i] = 0;
            offset[3 + i] = fixedOffsets[i];
        }
        for (int side : {kFront, kBack}) {
            s.led[kLedLive][side][kLedRed] = 290;
            s.led[kLedLive][side][kLedGreen] = 407;
            s.led[kLedLive][side][kLedBlue] = 232;
        }
        // Written to the unit before the references are captured, so they are read with these
        // values.
        scanner.WriteAnalogValues();
        whiteAndBlack();
        break;
    }
    default:
        break;
    }

    // Auto length lets the unit end the page at the sheet's end, which the length check in
    // ProcessTestScanPage accepts.
    s.autoLength = 1;
    s.scanMode = 0;
    s.twoSided = job.simplex ? 0 : 1;
    scanner.SetResolutionBoth(static_cast<uint16_t>(job.resolution));
    s.bitsPerSample = 8;
    s.planes = job.grey ? 1 : 3;
    // The widest window whose lines the unit sends whole in sensor order, and the full scan
    // length.
    scanner.SetWidth(SensorOrderWindow(scanner.MaxWidth(), s.xResolution));
    scanner.SetLength(scanner.MaxLength());
    s.filterOption = 3;
    s.windowOption = 0;
    scanner.SetSinglePage(true);

    // Modes are defined before windows 0 and 1 are set, and the scan starts only after both.
    scanner.DefineScanMode();
    scanner.DefineFilterMode();
    scanner.DefineAddMode(true);
    scanner.SetWindow(0);
    scanner.SetWindow(1);
    // At resolutions that do not divide 1200 the unit sends a pixel fewer than the window
    // named: the lines are taken as long as it sends them.
    scanner.SetWidth(CSetting::WindowDots(s.width, s.xResolution));
    scanner.SetLength(CSetting::WindowDots(s.length, s.yResolution));
    scanner.ScanWithSettings();
    scanner.ReadImage(queue);
    scanner.ReadPageEndStatus(); // its failure does not matter

    // Processed while the test's set-up is still in the record; Restore puts the user's back after
    // this returns.
    return ProcessTestScanPage(scanner.Settings(), queue, job, references);
}
