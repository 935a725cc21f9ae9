/*
 * Measures how the lamps' light falls along the sensor for each image mode against two white
 * references, turns the pair into per-pixel correction factors, and stores them in two files and
 * in the scanner. LightSourceAdjust picks the folder, keeps the settings record, and runs
 * LightMeasurement's Sheet or Plate. Each sets every mode up, adjusts the lamp, sums and averages
 * lines, and appends matching LightRecords to `first` and `second` in the same order.
 * BuildLightSourceFiles pairs the two lists by index into factor records, smoothed by
 * CLightSmoother for one file and left unsmoothed for the other. WriteLightSourceFiles writes both
 * files before the smoothed one is sent to the scanner.
 */
#include "calibration/LightSource.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <new>
#include <utility>

#include "calibration/Calibration.h"
#include "calibration/ScanCapture.h"
#include "config/LocText.h"
#include "config/TraceLog.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"

namespace {

// Codes of the errors the lists raise.
constexpr uint32_t kOutOfMemory = 8;
// Raised when the two lists differ in length, or when the far plate pass finds no saved analog
// settings for a resolution and mode.
constexpr uint32_t kMissingEntry = 160;

// Scan-mode values put into the settings record before each line scan: one for lamp lines, one for
// dark lines.
constexpr int32_t kModeLamp = 254;
constexpr int32_t kModeDark = 255;
// Number of tries at bringing the sheet to the first position before the run fails with "No
// paper".
constexpr int kPositionAttempts = 3;
constexpr uint8_t kFirstPosition = 5;
constexpr uint8_t kSecondPosition = 4;
// Lines summed per measurement: the dark level, the light at the first sheet position, and the
// light at the second position and in both plate passes.
constexpr int kDarkLines = 4;
constexpr int kFirstLightLines = 4;
constexpr int kSecondLightLines = 10;
// Sheet measures only at 300 dpi and records each measurement once for each of these resolutions;
// Plate measures at each of them.
constexpr std::array<uint16_t, 2> kResolutions{300, 600};

// Settings parameter ids.
constexpr int32_t kTwoSided = 1, kXResolution = 2, kYResolution = 3, kBits = 8, kPlanes = 9,
                  kDropSingleBoth = 39, kDropColourBoth = 42;

// One measured image mode: its plane count and the drop-out values applied while measuring; sheet
// records also carry those values in their header.
struct ImageMode {
    const char* name;
    int planes;
    uint8_t dropSingle;  // drop-out flags 1 and 2
    uint8_t dropColour;  // drop-out flags 3 and 4
    const char* logName; // in the plate variant's log names
};
// Measured in this order.
constexpr ImageMode kModes[] = {
    {"Gray", 1, 0, 0, "BW"},
    {"Color", 3, 0, 0, "Color"},
    // Its own log name: under "BW" it would overwrite the gray mode's logs.
    {"RedEmpha", 1, 0, 1, "RedEmpha"},
};

// Little-endian writers: PutU16 and PutU32 append, while SetU32 overwrites four bytes already
// present. For example, 0x1234 is appended as 0x34 then 0x12.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}
void SetU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Each factor is written as 16 bits, with values above 65535 held at 65535; a factor of 70000 is
// written as 0xFFFF.
void PutValues(std::vector<uint8_t>& out, std::span<const uint32_t> values) {
    for (const uint32_t v : values) {
        PutU16(out, static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF)));
    }
}

// Builds the 12-byte file head: the creation time, a zero word, and the record count at offset 8.
// BuildLightSourceFiles fills in the count with SetU32 once every record is written.
std::vector<uint8_t> FileHeader(uint32_t creationTime) {
    std::vector<uint8_t> out;
    PutU32(out, creationTime);
    PutU32(out, 0);
    PutU32(out, 0); // the count, rewritten at the end
    return out;
}

// A side of a measured line: front and back halves, the back one reversed.
void SplitSide(const CSumBuf& line, CSumBuf& front, CSumBuf& back) {
    // AssembleLine stored the back half reversed; reversing it again gives the back values in the
    // order of the measured buffer.
    line.SplitHalves(front, back);
    back.Reverse();
}

// The planes of a line (one for monochrome, red, green and blue for colour).
std::vector<CSumBuf> Planes(const CSumBuf& line, int planes) {
    // Any plane count other than 3 is kept as a single plane.
    if (planes != 3) {
        return {line};
    }
    std::vector<CSumBuf> parts(3);
    line.SplitThirds(parts[0], parts[1], parts[2]);
    return parts;
}

// A measured light buffer as a record line: per plane the front half followed by the back half
// reversed; with `width` > 0 both halves are first brought to that many values.
CSumBuf AssembleLine(const CSumBuf& light, int planes, size_t width) {
    // The line grows plane by plane. Each pass joins the plane's front half with its reversed back
    // half and appends the result after the planes already built.
    CSumBuf line;
    for (const CSumBuf& plane : Planes(light, planes)) {
        CSumBuf front, back;
        plane.SplitHalves(front, back);
        // With a width of 0 the halves keep their measured length.
        if (width > 0) {
            front.Resize(width, kResizeMean);
            back.Resize(width, kResizeMean);
        }
        back.Reverse();
        CSumBuf joined;
        joined.Concat(front, back);
        CSumBuf all;
        all.Concat(line, joined);
        line = std::move(all);
    }
    // Carries the measured buffer's line count over to the assembled line.
    line.SetLineCount(light.GetLineCount());
    return line;
}

// A failed allocation while growing a list becomes CCmdError 8.
void Append(std::vector<LightRecord>& list, LightRecord record) {
    try {
        list.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        throw CCmdError(kOutOfMemory);
    }
}

// For example, 600 dpi, the colour mode, white, near pass gives "600_Color_W_Near.log".
std::filesystem::path LogName(const std::filesystem::path& folder, int resolution,
                              const ImageMode& mode, bool white, bool nearPass) {
    char name[96];
    std::snprintf(name, sizeof name, "%d_%s_%s_%s.log", resolution, mode.logName, white ? "W" : "B",
                  nearPass ? "Near" : "Far");
    return folder / name;
}

// The measurements of one run, and the scanner set up for them.
class LightMeasurement {
public:
    // The calibration object is built on the same scanner and capture, so its line scans go
    // through the capture this adjustment was given.
    LightMeasurement(CScanner& scanner, CAdjustCapture& capture, std::filesystem::path folder)
        : scanner_(scanner), calibration_(scanner, capture), folder_(std::move(folder)) {}

    void Sheet();
    void Plate(const CapturePrompt& prompt);

    std::vector<LightRecord> first;
    std::vector<LightRecord> second;

private:
    void SetMode(uint16_t resolution, const ImageMode& mode);
    CSumBuf Lines(int scanMode, int count, bool adjustLine);
    LightRecord Record(const CSumBuf& light, const ImageMode& mode, uint16_t resolution,
                       bool withDropOut) const;

    CScanner& scanner_;
    CCalibration calibration_;
    std::filesystem::path folder_;
};

// Sets both resolutions, the plane count, 8 bits and both drop-out values. The record's colour
// code follows the plane count: 5 for three planes, 2 otherwise.
void LightMeasurement::SetMode(uint16_t resolution, const ImageMode& mode) {
    scanner_.Apply(kXResolution, resolution);
    scanner_.Apply(kYResolution, resolution);
    scanner_.Apply(kPlanes, mode.planes);
    scanner_.Settings().colourCode = mode.planes == 3 ? 5 : 2;
    scanner_.Apply(kBits, 8);
    scanner_.Apply(kDropSingleBoth, mode.dropSingle);
    scanner_.Apply(kDropColourBoth, mode.dropColour);
}

// Sums `count` lines of one scan mode, each taken with either the adjust-line scan or the other
// line scan. The caller averages the light sum; SubtractDarkLevel averages the dark sum itself.
CSumBuf LightMeasurement::Lines(int scanMode, int count, bool adjustLine) {
    scanner_.Settings().scanMode = scanMode;
    CSumBuf sum;
    for (int i = 0; i < count; ++i) {
        const tagSETTING before = scanner_.Settings();
        sum.Add(adjustLine ? calibration_.ScanAdjustLine() : calibration_.ScanAnaproLine());
        // Every line is taken with the mode's own set-up, not what the line scan left.
        scanner_.Settings() = before;
    }
    return sum;
}

// Values per plane is set to the scanner's effective width at the current resolution. A negative
// width counts as 0, which leaves AssembleLine's halves at their measured length. Without
// `withDropOut` both drop-out fields stay 0.
LightRecord LightMeasurement::Record(const CSumBuf& light, const ImageMode& mode,
                                     uint16_t resolution, bool withDropOut) const {
    LightRecord record;
    const auto width = static_cast<uint32_t>(std::max(scanner_.EffectiveWidth(), 0));
    record.line = AssembleLine(light, mode.planes, width);
    record.header.planes = static_cast<uint16_t>(mode.planes);
    record.header.valuesPerPlane = width;
    record.header.resolution = resolution;
    if (withDropOut) {
        record.header.dropSingle = mode.dropSingle;
        record.header.dropColour = mode.dropColour;
    }
    return record;
}

void LightMeasurement::Sheet() {
    tagSETTING& s = scanner_.Settings();
    scanner_.Apply(kTwoSided, 1);
    bool placed = false;
    // Stops at the first try that places the sheet, so there are at most three tries.
    for (int attempt = 0; attempt < kPositionAttempts && !placed; ++attempt) {
        placed = scanner_.ObjectPositionQuiet(kFirstPosition);
    }
    if (!placed) {
        throw CCmdError(LocTranslate("No paper"));
    }

    // Per mode: the analog settings taken after the lamp adjustment, the summed dark lines, and
    // the two averaged, dark-corrected light lines.
    struct Measured {
        AnalogSettingRecord analog;
        CSumBuf dark;
        CSumBuf firstLight;
        CSumBuf secondLight;
    };
    std::array<Measured, std::size(kModes)> measured;
    for (size_t m = 0; m < std::size(kModes); ++m) {
        SetMode(300, kModes[m]);
        // The lamp is adjusted only at the first position. Its result is snapshotted and put back
        // at the second position, so both references use the same gains, offsets and LEDs.
        calibration_.AdjustLampAnapro();
        measured[m].analog = AnalogSettingRecord::Take(s);
        // The dark lines stay a sum; SubtractDarkLevel averages its own copy. The same dark level
        // is taken off at both positions.
        measured[m].dark = Lines(kModeDark, kDarkLines, false);
        CSumBuf light = Lines(kModeLamp, kFirstLightLines, true);
        light.ToAverage();
        SubtractDarkLevel(light, measured[m].dark);
        measured[m].firstLight = std::move(light);
    }

    // The sheet is moved to the second position once, for all modes.
    scanner_.ObjectPositionQuiet(kSecondPosition);
    for (size_t m = 0; m < std::size(kModes); ++m) {
        SetMode(300, kModes[m]);
        // SetMode comes first and the snapshot is put back after it. At this position the ten
        // lines come from the other line scan, not the adjust-line scan.
        measured[m].analog.PutBack(s);
        CSumBuf light = Lines(kModeLamp, kSecondLightLines, false);
        light.ToAverage();
        SubtractDarkLevel(light, measured[m].dark);
        measured[m].secondLight = std::move(light);
    }

    // Records go into both lists at the same index, resolution by resolution and mode by mode. Two
    // resolutions times three modes gives 6 pairs, which BuildLightSourceFiles divides index by
    // index.
    for (const uint16_t resolution : kResolutions) {
        for (size_t m = 0; m < std::size(kModes); ++m) {
            // Set before Record so that EffectiveWidth returns the width at this resolution, and
            // each 300-dpi measurement is brought to it.
            scanner_.SetResolutionBoth(resolution);
            LightRecord a = Record(measured[m].firstLight, kModes[m], resolution, true);
            LightRecord b = Record(measured[m].secondLight, kModes[m], resolution, true);
            a.analog = b.analog = measured[m].analog;
            Append(first, std::move(a));
            Append(second, std::move(b));
        }
    }
}

void LightMeasurement::Plate(const CapturePrompt& prompt) {
    tagSETTING& s = scanner_.Settings();
    scanner_.Apply(kTwoSided, 1);
    std::map<std::pair<uint16_t, size_t>, AnalogSettingRecord> saved;
    // The near pass runs first: it adjusts the lamp and saves the analog settings for each
    // resolution and mode. The far pass puts those settings back instead of adjusting.
    for (const bool nearPass : {true, false}) {
        // Each pass's request is logged, then passed to the prompt when one is set; the
        // measurements follow the prompt call.
        const char* ask = nearPass ? "白板を入れて" : "搬送路をクリアにして";
        TraceLog("%s\n", ask);
        if (prompt) {
            prompt(ask, "");
        }
        for (const uint16_t resolution : kResolutions) {
            for (size_t m = 0; m < std::size(kModes); ++m) {
                const ImageMode& mode = kModes[m];
                SetMode(resolution, mode);
                if (nearPass) {
                    calibration_.AdjustLampAnapro();
                    saved[{resolution, m}] = AnalogSettingRecord::Take(s);
                } else {
                    // CCmdError 160 is raised if the far pass reaches a resolution and mode that
                    // the near pass did not save.
                    const auto found = saved.find({resolution, m});
                    if (found == saved.end()) {
                        throw CCmdError(kMissingEntry);
                    }
                    found->second.PutBack(s);
                }
                CSumBuf light = Lines(kModeLamp, kSecondLightLines, false);
                light.ToAverage();
                // The "W" log holds the averaged light before the dark level is taken off; the "B"
                // log holds it after.
                light.SaveText(LogName(folder_, resolution, mode, true, nearPass));
                // Only one dark line is taken here, measured after the light lines.
                const CSumBuf dark = Lines(kModeDark, 1, false);
                SubtractDarkLevel(light, dark);
                light.SaveText(LogName(folder_, resolution, mode, false, nearPass));
                // Brought to the effective width like the sheet's lines: the record declares
                // that many values per plane, and the unit finds each plane by it.
                LightRecord record = Record(light, mode, resolution, false);
                // Records of both passes carry the near pass's analog settings.
                record.analog = saved[{resolution, m}];
                // Near-pass records go to `first` and far-pass records to `second`, 6 per pass in
                // the same order, so they pair by index.
                Append(nearPass ? first : second, std::move(record));
            }
        }
    }
}

// Seconds since 1970, cut to 32 bits.
uint32_t NowSeconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

} // namespace

// ---- records ----

void LightRecordHeader::AppendTo(std::vector<uint8_t>& out) const {
    // The record head opens with its own size. Six 16-bit fields, five 32-bit fields and two bytes
    // add up to 34 bytes.
    PutU16(out, static_cast<uint16_t>(kLightRecordHeaderSize));
    PutU16(out, side);
    PutU16(out, planes);
    PutU16(out, bits);
    PutU32(out, scale);
    PutU32(out, valuesPerPlane);
    PutU32(out, bytesPerPlane);
    PutU32(out, dataBytes);
    PutU16(out, resolution);
    // A fixed 1 is written into every record here; the header struct has no member for it.
    PutU16(out, 1);
    PutU32(out, smoothed);
    out.push_back(dropSingle);
    out.push_back(dropColour);
}

// Copies only the live gain and offset group and the live LED values of both sides. PutBack writes
// exactly these members back.
AnalogSettingRecord AnalogSettingRecord::Take(const tagSETTING& s) {
    AnalogSettingRecord r;
    std::copy(std::begin(s.gain[kGroupLive]), std::end(s.gain[kGroupLive]), r.gain.begin());
    std::copy(std::begin(s.offset[kGroupLive]), std::end(s.offset[kGroupLive]), r.offset.begin());
    for (int side : {kFront, kBack}) {
        std::copy(std::begin(s.led[kLedLive][side]), std::end(s.led[kLedLive][side]),
                  r.led[side].begin());
    }
    return r;
}

void AnalogSettingRecord::PutBack(tagSETTING& s) const {
    std::copy(gain.begin(), gain.end(), std::begin(s.gain[kGroupLive]));
    std::copy(offset.begin(), offset.end(), std::begin(s.offset[kGroupLive]));
    for (int side : {kFront, kBack}) {
        std::copy(led[side].begin(), led[side].end(), std::begin(s.led[kLedLive][side]));
    }
}

// Works on an averaged copy, so `dark` may be a sum. For example, light 100 with four dark lines
// summing to 160 gives a level of 40 and a result of 60; a level of 120 would give 0.
void SubtractDarkLevel(CSumBuf& light, const CSumBuf& dark) {
    CSumBuf level = dark;
    level.ToAverage();
    // Only positions present in both buffers are corrected; light values past the dark buffer's
    // end stay as measured.
    const size_t count = std::min(light.GetSize(), level.GetSize());
    for (size_t i = 0; i < count; ++i) {
        light[i] = light[i] > level[i] ? light[i] - level[i] : 0;
    }
}

// ---- smoothing ----

int CLightSmoother::Sigma(size_t r, size_t n, int resolution) {
    // For example, n = 1000 and r = 150 give p = 15, so k = 10, and at 600 dpi sigma is 20. At r =
    // 500, k = 11, which gives 11 at 300 dpi. Integer division applies: 11 × 200 / 300 = 7.
    const size_t p = n == 0 ? 0 : r * 100 / n;
    const int k = (p >= 11 && p <= 19) || (p >= 81 && p <= 89) ? 10 : 11;
    return k * resolution / 300;
}

// Mirrors without repeating the first value and with repeating the last. With n = 10: -1 gives 1,
// 10 gives 9, 12 gives 7. The loop handles reaches longer than the line; with n = 3, -5 becomes 5
// and then 0.
size_t CLightSmoother::Reflect(int64_t q, size_t n) {
    const auto last = static_cast<int64_t>(n) - 1;
    while (q < 0 || q > last) {
        q = q < 0 ? -q : 2 * static_cast<int64_t>(n) - 1 - q;
    }
    return static_cast<size_t>(q);
}

const CLightSmoother::Kernel& CLightSmoother::KernelFor(int sigma, size_t n) {
    // The weights stop at j = n, so kernels built for another line length are dropped.
    if (n != length_) {
        kernels_.clear();
        length_ = n;
    }
    // Kernels are indexed by sigma and the vector grows on demand; empty weights mark a kernel not
    // yet built.
    if (static_cast<size_t>(sigma) >= kernels_.size()) {
        kernels_.resize(static_cast<size_t>(sigma) + 1);
    }
    Kernel& kernel = kernels_[static_cast<size_t>(sigma)];
    if (kernel.weights.empty()) {
        // The norm runs over the whole line; the weights stop where they reach 0 exactly, as
        // the rest would add nothing.
        const double twoS2 = 2.0 * sigma * sigma;
        double sum = 0;
        kernel.weights.push_back(1.0);
        bool zero = false;
        // The loop ends when a weight underflows to exactly 0 or when j reaches n.
        for (size_t j = 1; j <= n && !zero; ++j) {
            const double w = std::exp(-static_cast<double>(j) * static_cast<double>(j) / twoS2);
            zero = w == 0.0;
            if (!zero) {
                kernel.weights.push_back(w);
                sum += w;
            }
        }
        // Weights 1 to last apply on both sides of the centre, which gives twice their sum plus
        // the centre's 1.
        kernel.norm = 1.0 + 2.0 * sum;
    }
    return kernel;
}

std::vector<uint32_t> CLightSmoother::Smooth(std::span<const uint32_t> line, int resolution) {
    const size_t n = line.size();
    std::vector<uint32_t> out(n);
    for (size_t r = 0; r < n; ++r) {
        // Sigma is held at least 1, for resolutions low enough that k × R / 300 rounds to 0, such
        // as 20 dpi.
        const int sigma = std::max(Sigma(r, n, resolution), 1);
        const Kernel& kernel = KernelFor(sigma, n);
        // The kernel reaches as far on each side as it has non-zero weights beyond the centre.
        const auto reach = static_cast<int64_t>(kernel.weights.size()) - 1;
        const auto centre = static_cast<int64_t>(r);
        double sum = 0;
        for (int64_t j = -reach; j <= reach; ++j) {
            const double w = kernel.weights[static_cast<size_t>(j < 0 ? -j : j)];
            sum += w * line[Reflect(centre + j, n)];
        }
        // The weighted mean is truncated toward zero when converted.
        out[r] = static_cast<uint32_t>(sum / kernel.norm);
    }
    return out;
}

// ---- factors and files ----

LightSourceFiles BuildLightSourceFiles(const std::vector<LightRecord>& first,
                                       const std::vector<LightRecord>& second,
                                       uint32_t creationTime) {
    LightSourceFiles files;
    // With both lists empty the files stay empty, and LightSourceAdjust writes and sends nothing.
    if (first.empty() && second.empty()) {
        return files;
    }
    if (first.size() != second.size()) {
        throw CCmdError(kMissingEntry);
    }
    files.smoothed = FileHeader(creationTime);
    files.raw = FileHeader(creationTime);
    uint32_t smoothedCount = 0;
    uint32_t rawCount = 0;
    CLightSmoother smoother;
    for (size_t i = 0; i < first.size(); ++i) {
        const LightRecord& a = first[i];
        const LightRecord& b = second[i];
        // Factor = A × 4096 / B per element; A 2000 and B 1000 give 8192, which is 2.0.
        CSumBuf factors = a.line;
        factors.Multiply(kLightFactorOne);
        factors.DivideElements(b.line);

        std::vector<uint32_t> rawFront, rawBack, front, back;
        // For each plane, the factors are split into front and back and each side is smoothed
        // separately. The results are appended in plane order to the four value lists.
        for (const CSumBuf& plane : Planes(factors, a.header.planes)) {
            CSumBuf f, k;
            SplitSide(plane, f, k);
            const auto smoothF = smoother.Smooth(f.Values(), a.header.resolution);
            const auto smoothK = smoother.Smooth(k.Values(), a.header.resolution);
            rawFront.insert(rawFront.end(), f.Values().begin(), f.Values().end());
            rawBack.insert(rawBack.end(), k.Values().begin(), k.Values().end());
            front.insert(front.end(), smoothF.begin(), smoothF.end());
            back.insert(back.end(), smoothK.begin(), smoothK.end());
        }

        // The head copies the first record's header and sets scale and byte counts. For example, 3
        // planes of 2000 values give 4000 bytes per plane and 12000 data bytes.
        LightRecordHeader header = a.header;
        header.scale = kLightFactorOne;
        header.bytesPerPlane = header.valuesPerPlane * 2;
        header.dataBytes = static_cast<uint32_t>(front.size() * 2);
        // Sets the side and the smoothed flag on the shared header, writes the head and its
        // values, and counts the record.
        const auto put = [&header](std::vector<uint8_t>& out, uint16_t side, uint32_t smoothed,
                                   const std::vector<uint32_t>& values, uint32_t& count) {
            header.side = side;
            header.smoothed = smoothed;
            header.AppendTo(out);
            PutValues(out, values);
            ++count;
        };
        // Each pair adds two records to each file, front then back.
        put(files.smoothed, 0, 1, front, smoothedCount);
        put(files.smoothed, 1, 1, back, smoothedCount);
        put(files.raw, 0, 0, rawFront, rawCount);
        put(files.raw, 1, 0, rawBack, rawCount);
    }
    // Fills the count into the head placed by FileHeader; with 6 pairs each file holds 12 records.
    SetU32(files.smoothed, 8, smoothedCount);
    SetU32(files.raw, 8, rawCount);
    return files;
}

void WriteLightSourceFiles(const std::filesystem::path& folder, const LightSourceFiles& files) {
    for (const auto& [name, bytes] :
         {std::pair{kLightRawFileName, &files.raw}, std::pair{kLightFileName, &files.smoothed}}) {
        // errno is cleared so that a code left by earlier calls is not reported. EIO is used when
        // the file class sets none.
        errno = 0;
        platform::AtomicFile::Options options;
        // Owner read and write only.
        options.mode = 0600;
        platform::AtomicFile file(folder / name, options);
        if (!file.IsOpen() || !file.Write(*bytes) || !file.Commit()) {
            const int code = errno != 0 ? errno : EIO;
            TraceLog("LightSourceAdjust: %s not written (%d)\n", name, code);
            throw CCmdError(static_cast<uint32_t>(code));
        }
    }
}

// ---- the adjustment ----

int LightSourceAdjust(CScanner& scanner, CAdjustCapture& capture, int variant,
                      const LightSourceHooks& hooks) {
    std::filesystem::path folder = hooks.folder;
    // An empty hook folder means the private folder. If that folder cannot be had, the run fails
    // with EACCES before anything is measured.
    if (folder.empty()) {
        const auto own = platform::PrivateFolder();
        if (!own) {
            throw CCmdError(static_cast<uint32_t>(EACCES));
        }
        folder = *own;
    }
    TraceLog("LightSourceAdjust(%d) Start\n", variant);
    LightSourceFiles files;
    {
        // The settings record is restored when this block ends, before the files are written and
        // sent.
        const CSettingRestore keep(scanner.Settings());
        LightMeasurement measurement(scanner, capture, folder);
        try {
            if (variant == kLightPlate) {
                measurement.Plate(hooks.prompt);
            } else {
                measurement.Sheet();
            }
        } catch (...) {
            scanner.FlushScan();
            throw;
        }
        files = BuildLightSourceFiles(measurement.first, measurement.second,
                                      hooks.now ? hooks.now() : NowSeconds());
    }
    // Happens only when both lists are empty; 0 is returned without writing.
    if (files.smoothed.empty()) {
        return 0;
    }
    WriteLightSourceFiles(folder, files);
    // Only the smoothed file goes to the scanner, and only after both files were committed, since
    // WriteLightSourceFiles throws otherwise.
    scanner.WriteAdjustDataToScanner(folder / kLightFileName);
    TraceLog("LightSourceAdjust(%d) End\n", variant);
    return 0;
}

int LightSourceAdjust(CScanner& scanner, int variant, const LightSourceHooks& hooks) {
    // The scanner's own capture lives only for this call.
    CScannerCapture capture(scanner);
    return LightSourceAdjust(scanner, capture, variant, hooks);
}
