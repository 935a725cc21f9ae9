/*
 * Captures images for the adjustments. CaptureTwoSidedImage and CaptureWindowImage start the scan
 * threads and post parameter messages, then start and end markers, to the command queue. They take
 * the page from ReceiveImage and hand it back whole or split into front and back with the sensor
 * distance removed. FlushOnExit flushes the engine's queues on every exit, thrown or not.
 * CaptureRawAndShadingImages instead scans directly with the settings record held by a
 * CSettingRestore. It expands the 12-bit data to 16 bits and writes the raw and shading files that
 * the adjust settings ask for.
 */
#include "calibration/ImageCapture.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "calibration/AdjustLine.h"
#include "calibration/AdjustSettings.h"
#include "calibration/AnalogGroups.h"
#include "scanner/Setting.h"
#include "calibration/TwoSidedSplit.h"
#include "config/LocText.h"
#include "config/TraceLog.h"
#include "platform/Folders.h"
#include "scsi/CmdError.h"
#include "scanner/ImageBuilder.h"
#include "scanner/Scanner.h"
#include "imaging/BmpFile.h"
#include "imaging/MessageImage.h"
#include "imaging/MessageLong.h"
#include "imaging/MessageMarkers.h"
#include "imaging/MessageQueue.h"
#include "imaging/TiffFile.h"

namespace {

// The eject check polls IsSheetEjected at most this many times, then shows a message and still
// delivers the page.
constexpr int kEjectPolls = 101;

// Clears the engine's queues however the capture ends.
class FlushOnExit {
public:
    explicit FlushOnExit(CScanner& scanner) : scanner_(scanner) {}
    // Running in the destructor means a throwing ReceiveImage or Deliver still flushes the queues.
    ~FlushOnExit() { scanner_.FlushScan(); }
    FlushOnExit(const FlushOnExit&) = delete;
    FlushOnExit& operator=(const FlushOnExit&) = delete;

private:
    CScanner& scanner_;
};

// The messages are posted in list order, so every parameter comes before the start marker.
void Post(CScanner& scanner, std::initializer_list<std::pair<int32_t, int32_t>> parameters) {
    for (const auto& [id, value] : parameters) {
        scanner.CommandQueue().Post(std::make_unique<CMessageLong>(id, value));
    }
    scanner.CommandQueue().Post(std::make_unique<CMessageStart>());
    scanner.CommandQueue().Post(std::make_unique<CMessageEnd>());
}

// The text is always logged untranslated; it is shown, translated with its caption, only when a
// prompt is set.
void Show(const CapturePrompt& prompt, const std::string& text, const std::string& caption) {
    TraceLog("%s\n", text.c_str());
    if (prompt) {
        prompt(LocTranslate(text), LocTranslate(caption));
    }
}

int32_t DistanceInLines(CScanner& scanner, int32_t resolution) {
    CServiceData data;
    scanner.ReadServiceData(data);
    // The first four service-data bytes, read big-endian, are turned into lines at the given
    // resolution.
    return SensorDistanceLines(static_cast<int32_t>(data.GetU32BE(0)), resolution);
}

// The page as one image, or as front and back with the distance taken out.
void Deliver(const CImage& page, int32_t width, int32_t distance, bool split, CImage& front,
             CImage& back) {
    if (split) {
        // A page with too few lines to lose the distance throws. Without splitting, only `front`
        // receives the page.
        if (!SplitTwoSided(page, distance, width, front, back)) {
            TraceLog("Capture: %d lines cannot lose a sensor distance of %d lines\n",
                     page.GetLines(), distance);
            throw CCmdError("Adjustment failed.");
        }
        return;
    }
    if (!front.CopyFrom(page)) {
        throw CCmdError(LocTranslate("Not enough memory."));
    }
}

// The image cut (or padded) to `width` pixels.
void SetWidth(CImage& image, int32_t width) {
    // An image with no lines, or one already at `width`, is left as it is.
    if (image.GetLines() == 0 || image.GetWidth() == width) {
        return;
    }
    CImage cut;
    // Bytes are rounded up to whole bytes. For example, 1000 pixels at 12 bits gives (12000 + 7) /
    // 8 = 1500.
    const int32_t bytes = static_cast<int32_t>((int64_t{width} * image.GetBitsPerSample() + 7) / 8);
    if (!cut.Init(width, bytes, image.GetLines(), image.GetBitsPerSample(),
                  image.GetSamplesPerPixel(), image.GetPlaneLayout())) {
        throw CCmdError(LocTranslate("Not enough memory."));
    }
    cut.SetResolution(image.GetXResolution(), image.GetYResolution());
    // Pasting at the top-left keeps the leftmost `width` pixels of each line.
    cut.Paste(0, 0, image);
    image.CopyFrom(cut);
}

} // namespace

void CaptureTwoSidedImage(CScanner& scanner, CImage& front, CImage& back, bool split) {
    scanner.GetSensorLayoutType();
    const tagSETTING& s = scanner.Settings();
    // The service data is read only when the page is to be split.
    const int32_t distance = split ? DistanceInLines(scanner, s.xResolution) : 0;
    // The copy that follows the page is taken before the reader thread starts applying the
    // messages below to the scanner object's record; it gets them in turn through the image
    // queue.
    tagSETTING run = s;
    FlushOnExit flush(scanner);
    scanner.StartScanThreads();
    // The scan mode is taken from the record here, whereas the window capture posts 0.
    Post(scanner, {{11, s.scanMode},
                   {2, s.xResolution},
                   {3, s.yResolution},
                   {4, -1},
                   {5, -1},
                   {6, 0},
                   {7, 0},
                   {8, 8},
                   {9, 1}});
    const auto page = scanner.ReceiveImage(run);
    if (!page) {
        throw CCmdError("Adjustment failed.");
    }
    Deliver(*page, run.width, distance, split, front, back);
}

void CaptureWindowImage(CScanner& scanner, CImage& front, CImage& back, int32_t xOffset,
                        int32_t yOffset, int32_t width, int32_t length, uint16_t xResolution,
                        uint16_t yResolution, bool autoLength, bool split,
                        const CapturePrompt& prompt) {
    scanner.GetSensorLayoutType();
    tagSETTING& s = scanner.Settings();
    // This is set in the record before `run` is copied, so the capture uses the requested width.
    s.bytesPerLine = scanner.BytesPerLine(width);
    if (autoLength) {
        // With auto length, -1 is posted as the length and the record's flag is set.
        length = -1;
        s.autoLength = 1;
    }
    const int32_t distance = split ? DistanceInLines(scanner, xResolution) : 0;
    std::unique_ptr<CMessageImage> page;
    tagSETTING run = s;
    {
        // This scope flushes the queues before the eject polling starts.
        FlushOnExit flush(scanner);
        scanner.StartScanThreads();
        Post(scanner, {{11, 0},
                       {2, xResolution},
                       {3, yResolution},
                       {4, -1},
                       {5, length},
                       {6, xOffset},
                       {7, yOffset},
                       {8, 8},
                       {9, 1}});
        page = scanner.ReceiveImage(run);
    }
    if (!page) {
        throw CCmdError("Adjustment failed.");
    }
    bool ejected = false;
    for (int poll = 0; poll < kEjectPolls && !ejected; ++poll) {
        ejected = scanner.IsSheetEjected();
    }
    if (!ejected) {
        Show(prompt, "Erro wait paper eject process is time limitation.", "");
    }
    Deliver(*page, run.width, distance, split, front, back);
    // Both images are cut to the requested width. An image with no lines stays untouched.
    SetWidth(front, width);
    SetWidth(back, width);
}

// Turns plane-ordered samples into pixel order. For example, with 2 pixels, R0 R1 G0 G1 B0 B1
// becomes R0 G0 B0 R1 G1 B1.
void LineToPixel(const uint16_t* input, uint16_t* output, size_t pixels) {
    for (size_t x = 0; x < pixels; ++x) {
        for (size_t p = 0; p < 3; ++p) {
            output[3 * x + p] = input[p * pixels + x];
        }
    }
}

void CaptureRawAndShadingImages(CScanner& scanner, const std::filesystem::path& path,
                                const CapturePrompt& prompt) {
    tagSETTING& s = scanner.Settings();
    const CSettingRestore keep(s);

    const int32_t scanLength = ReadAdjustSetting(adjust::kScanLength);
    scanner.ResetScanMode();
    s.scanMode = 0;
    if (s.unitCode != kUnitFeeder) {
        s.twoSided = 0;
    }
    scanner.SetResolutionBoth(s.xResolution);
    s.bitsPerSample = 12;
    scanner.SetWidth(scanner.MaxWidth());
    // Only the feeder is scanned; any other unit gets the prompt and returns without scanning.
    if (s.unitCode != kUnitFeeder) {
        Show(prompt, "not line order", "");
        return;
    }
    const int32_t maxLength = scanner.MaxLength();
    // The setting is used when it lies within 1 to the maximum, else the maximum. For example,
    // with a maximum of 5000, a setting of 0 gives 5000 and auto length 1, while 3000 gives 3000
    // and auto length 0.
    const int32_t length = scanLength >= 1 && scanLength <= maxLength ? scanLength : maxLength;
    s.autoLength = length == maxLength ? 1 : 0;
    scanner.SetLength(length);
    scanner.SetWidth(s.width);
    s.filterOption = 0;
    s.windowOption = 1;
    std::fill(std::begin(s.dropOut), std::end(s.dropOut), 0);
    UseAdjustedValues(s);

    // The modes, both windows and the analog values are sent before the scan. ReadImage then
    // collects the data, which is gathered into one buffer.
    scanner.DefineScanMode();
    scanner.DefineFilterMode();
    scanner.DefineAddMode(false);
    scanner.SetWindow(0);
    scanner.SetWindow(1);
    scanner.WriteAnalogValues();
    scanner.ScanWithSettings();
    CMessageQueue queue;
    scanner.ReadImage(queue);
    CMsgBuffer data;
    queue.Gather(data);

    const int32_t bytesPerLine = s.bytesPerLine;
    const int planes = s.planes == 3 ? 3 : 1;
    // Samples per plane line: with two sides, both sides lie side by side. For example, width 2000
    // gives 4000.
    const size_t perPlane = static_cast<size_t>(s.twoSided ? 2 : 1) * static_cast<size_t>(s.width);
    // A trailing partial line is dropped, and a zero bytes-per-line gives no lines and throws.
    const size_t lines = bytesPerLine > 0 ? data.GetSize() / static_cast<size_t>(bytesPerLine) : 0;
    if (lines == 0) {
        TraceLog("CaptureRawAndShadingImages: %zu bytes hold no line\n", data.GetSize());
        throw CCmdError("Adjustment failed.");
    }
    TraceLog("Expand12To16Bit Start\n");
    const size_t lineSamples = perPlane * planes;
    std::vector<uint16_t> samples(lines * lineSamples);
    // Within a line, the planes follow one another, each taking an equal share of the bytes.
    const size_t planeBytes = static_cast<size_t>(bytesPerLine) / planes;
    for (size_t l = 0; l < lines; ++l) {
        for (int p = 0; p < planes; ++p) {
            const uint8_t* in = data.Bytes().data() + l * bytesPerLine + p * planeBytes;
            uint16_t* out = samples.data() + l * lineSamples + p * perPlane;
            if (s.twoSided) {
                // Only the two-sided expansion reports failure, which throws the software error
                // text.
                if (!Expand12To16BitTwoSided(out, in, perPlane)) {
                    throw CCmdError(std::string(kSoftwareErrorText));
                }
            } else {
                Expand12To16Bit(out, in, perPlane);
            }
        }
    }
    TraceLog("Expand12To16Bit End\n");

    const bool raw = ReadAdjustSetting(adjust::kGetRawImage) != 0;
    const bool shading = ReadAdjustSetting(adjust::kGetShadingImage) != 0;
    if (planes == 3 && s.unitCode != kUnitFeeder && (raw || shading)) {
        Show(prompt, "error", "error");
        return;
    }
    // Colour lines are reordered once, for whichever files want them.
    bool reordered = false;
    // The swap makes a second call a no-op, so raw and shading share the reordered samples.
    const auto reorder = [&] {
        if (planes != 3 || reordered) {
            return;
        }
        std::vector<uint16_t> pixels(samples.size());
        for (size_t l = 0; l < lines; ++l) {
            LineToPixel(samples.data() + l * lineSamples, pixels.data() + l * lineSamples,
                        perPlane);
        }
        samples.swap(pixels);
        reordered = true;
    };
    const auto write = [&](const std::filesystem::path& bmp, const std::filesystem::path& tiff) {
        // Each 8-bit sample keeps bits 4 to 11. For example, 0x0ABC becomes 0xAB.
        std::vector<uint8_t> reduced(samples.size());
        std::transform(samples.begin(), samples.end(), reduced.begin(),
                       [](uint16_t v) { return static_cast<uint8_t>(v >> 4); });
        const auto width = static_cast<int32_t>(perPlane);
        const auto count = static_cast<int32_t>(lines);
        // The BMP has 8 bits per plane and the TIFF 16, both stepping lineSamples samples per
        // line. A nonzero result from either file throws.
        if (WriteBmpFile(bmp, reduced, width, count, s.xResolution, 8 * planes, lineSamples) != 0 ||
            WriteTiffFile(
                tiff,
                std::span(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2),
                width, count, lineSamples * 2, s.xResolution, 16 * planes) != 0) {
            TraceLog("CaptureRawAndShadingImages: cannot write %s\n", bmp.c_str());
            throw CCmdError("Adjustment failed.");
        }
    };
    const auto folder = platform::PrivateFolder();
    // The folder is required only when a file is wanted.
    if ((raw || shading) && !folder) {
        TraceLog("CaptureRawAndShadingImages: no private folder for the images\n");
        throw CCmdError("Adjustment failed.");
    }
    if (raw) {
        reorder();
        write(*folder / "nama.bmp", *folder / "nama.tif");
    }
    if (shading) {
        TraceLog("Bit Adjustment Start\n");
        TraceLog("Bit Adjustment End\n");
        if (planes == 3) {
            TraceLog("LineToPixel Start\n");
            reorder();
            TraceLog("LineToPixel End\n");
        }
        TraceLog("Save Tiff Start\n");
        // The shading BMP goes to the private folder, and its TIFF goes to the caller's path.
        write(*folder / "shading.bmp", path);
        TraceLog("Save Tiff End\n");
    }
}
