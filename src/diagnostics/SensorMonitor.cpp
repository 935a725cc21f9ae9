/*
 * Drives the live sensor monitor: a worker thread scans one line at a time into line_, and the
 * window takes each line with TakeLine or WaitLine, which wakes the worker for the next, so the
 * worker never scans more than one line ahead. Resolution, planes and scan mode chosen by the
 * window, and gain, offset and LED values queued by StoreLive, reach the settings record only
 * between scans. Taken lines can be shaded with the scanner's white and black references when
 * their size fits. Free functions handle the LED file, the shading arithmetic, statistics and
 * graph points.
 */
#include "diagnostics/SensorMonitor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "calibration/AdjustLine.h"
#include "calibration/AnalogGroups.h"
#include "calibration/Calibration.h"
#include "calibration/ScanCapture.h"
#include "config/Archive.h"
#include "config/TraceLog.h"
#include "platform/Folders.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"

namespace {

constexpr uint32_t kShadedMax = 4095;
constexpr const char* kLedFileName = "ledAdjustment.txt";

std::optional<uint32_t> DigitsValue(std::string_view text, uint32_t max) {
    // Up to nine digits cannot overflow 32 bits (999,999,999); empty text, a sign, a space or any
    // other character is invalid.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    // A value above the field's maximum is rejected, not clamped, so the field keeps its old
    // value.
    if (value > max) {
        return std::nullopt;
    }
    return value;
}

LevelStats StatsOf(const CSumBuf& part) {
    // An empty half gives the default-constructed LevelStats.
    if (part.IsEmpty()) {
        return {};
    }
    return {part.Max(), part.Min(), part.Average()};
}

// The size a line of the current geometry has once the sensor's dummy pixels are gone.
size_t MonitorLineSize(const CScanner& scanner) {
    // Example: a two-sided colour record starts from a blank line of 6 × MaxWidth values; a
    // negative width counts as 0, and a returned 0 makes UpdateShadingUsable treat the references
    // as unusable.
    const tagSETTING& s = scanner.Settings();
    const int sides = s.twoSided ? 2 : 1;
    const int planes = s.planes == 3 ? 3 : 1;
    CSumBuf line(static_cast<size_t>(sides * planes) *
                 static_cast<size_t>(std::max(scanner.MaxWidth(), 0)));
    try {
        RemoveDummyPixels(line, scanner.SensorLayoutType(), s.xResolution, sides * planes);
    } catch (const CCmdError&) {
        return 0; // no line scan at this resolution
    }
    return line.GetSize();
}

} // namespace

void ApplyShading(std::span<uint32_t> values, std::span<const uint32_t> factors,
                  std::span<const uint32_t> black, size_t count) {
    // Only as many values as every span holds are shaded.
    count = std::min({count, values.size(), factors.size(), black.size()});
    for (size_t i = 0; i < count; ++i) {
        // values and black are read as signed 32-bit numbers and a negative difference becomes 0;
        // the factor is in 1/256 steps: value 1000, black 200 and factor 384 give 800 × 384 >> 8 =
        // 1200, and results are clamped to 0..4095.
        const int64_t d =
            std::max<int64_t>(0, static_cast<int64_t>(static_cast<int32_t>(values[i])) -
                                     static_cast<int64_t>(static_cast<int32_t>(black[i])));
        const int64_t v = (d * static_cast<int64_t>(factors[i])) >> 8;
        values[i] = static_cast<uint32_t>(std::clamp<int64_t>(v, 0, kShadedMax));
    }
}

// ---- live fields and the LED file ----

uint16_t LiveField::Get(const tagSETTING& s) const {
    // Reads the field from the live gain or offset group or the live LED set of the record; side
    // matters only for LED values.
    switch (kind) {
    case Gain:
        return s.gain[kGroupLive][index];
    case Offset:
        return s.offset[kGroupLive][index];
    case Led:
        return s.led[kLedLive][side][index];
    }
    return 0;
}

void LiveField::Set(tagSETTING& s, uint32_t value) const {
    switch (kind) {
    case Gain:
        // Set truncates to the field's type; ReadLedFile and StoreLive bound the value by Max()
        // before calling it.
        s.gain[kGroupLive][index] = static_cast<uint8_t>(value);
        break;
    case Offset:
        s.offset[kGroupLive][index] = static_cast<uint8_t>(value);
        break;
    case Led:
        s.led[kLedLive][side][index] = static_cast<uint16_t>(value);
        break;
    }
}

const std::vector<std::pair<const char*, LiveField>>& LedFileFields() {
    using F = LiveField;
    // The order of this list is the order of the saved file, each entry written as a name line and
    // a value line, for example "Gain Green\r\n12\r\n".
    static const std::vector<std::pair<const char*, LiveField>> fields = {
        {"Gain Front and Red", F::GainByte(0)},
        {"Offset Front and Red", F::OffsetByte(0)},
        {"Gain Back and Blue", F::GainByte(1)},
        {"Offset Back and Blue", F::OffsetByte(1)},
        {"Gain Green", F::GainByte(2)},
        {"Offset Green", F::OffsetByte(2)},
        {"LED Front Red", F::LedValue(kFront, kLedRed)},
        {"LED Front Green", F::LedValue(kFront, kLedGreen)},
        {"LED Front Blue", F::LedValue(kFront, kLedBlue)},
        {"LED Back Red", F::LedValue(kBack, kLedRed)},
        {"LED Back Green", F::LedValue(kBack, kLedGreen)},
        {"LED Back Blue", F::LedValue(kBack, kLedBlue)},
        {"LED Front Opposite Red", F::LedValue(kFront, kLedOppositeRed)},
        {"LED Front Opposite Green", F::LedValue(kFront, kLedOppositeGreen)},
        {"LED Front Opposite Blue", F::LedValue(kFront, kLedOppositeBlue)},
        {"LED Back Opposite Red", F::LedValue(kBack, kLedOppositeRed)},
        {"LED Back Opposite Green", F::LedValue(kBack, kLedOppositeGreen)},
        {"LED Back Opposite Blue", F::LedValue(kBack, kLedOppositeBlue)},
    };
    return fields;
}

bool SaveLedFile(const std::filesystem::path& path, const tagSETTING& s) {
    std::string text;
    for (const auto& [name, field] : LedFileFields()) {
        text += name;
        text += "\r\n" + std::to_string(field.Get(s)) + "\r\n";
    }
    // CreatePrivateFile gives a negative descriptor on failure; otherwise the descriptor is closed
    // even after a short write, and the result is true only when every byte was written and close
    // succeeded.
    const int fd = platform::CreatePrivateFile(path);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

bool ReadLedFile(const std::filesystem::path& path, tagSETTING& s) {
    // A file that cannot be read returns false and leaves the record; content that does not parse
    // still returns true.
    const auto text = platform::ReadPrivateFile(path);
    if (!text) {
        return false;
    }
    std::istringstream in(*text);
    std::string name, value;
    // Drops trailing CR and spaces, so files with CRLF or LF line ends and trailing blanks still
    // match the names.
    const auto trimmed = [](std::string& line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
    };
    while (std::getline(in, name)) {
        // A name without a value line ends the reading.
        if (!std::getline(in, value)) {
            break;
        }
        trimmed(name);
        trimmed(value);
        const auto& fields = LedFileFields();
        const auto it = std::find_if(fields.begin(), fields.end(),
                                     [&](const auto& f) { return name == f.first; });
        // Unknown names are skipped; a name that appears twice sets the field twice, and the later
        // value wins.
        if (it == fields.end()) {
            continue;
        }
        if (const auto v = DigitsValue(value, it->second.Max())) {
            it->second.Set(s, *v);
        }
    }
    return true;
}

std::optional<std::filesystem::path> LedFilePath() {
    const auto folder = platform::PrivateFolder();
    if (!folder) {
        return std::nullopt;
    }
    return *folder / kLedFileName;
}

// line is taken by value, so the reordering below never reaches the caller's buffer.
bool SaveMonitorLine(CSumBuf line, const std::filesystem::path& path) {
    const auto name = path.filename().string();
    if (name == "cwhite.txt" || name == "cblack.txt") {
        CSumBuf first, second, third;
        // The thirds are copies, so overwriting line in place reads no value twice; pixel i
        // becomes third, second, first: thirds a, b, c give c0 b0 a0 c1 b1 a1 and so on.
        line.SplitThirds(first, second, third);
        for (size_t i = 0; i < first.GetSize(); ++i) {
            line[3 * i] = third[i];
            line[3 * i + 1] = second[i];
            line[3 * i + 2] = first[i];
        }
    }
    return line.SaveText(path);
}

// ---- statistics and graph ----

LineStats MeasureLine(const CSumBuf& line, int planes) {
    LineStats stats;
    // Any plane count other than 3 is measured as one gray plane.
    stats.planes = planes == 3 ? 3 : 1;
    std::array<CSumBuf, 3> plane;
    if (stats.planes == 3) {
        line.SplitThirds(plane[0], plane[1], plane[2]);
    } else {
        plane[0] = line;
    }
    for (int p = 0; p < stats.planes; ++p) {
        CSumBuf front, back;
        // Each plane's first half is the front side and its second half the back side, giving
        // part[plane][side].
        plane[p].SplitHalves(front, back);
        stats.part[p] = {StatsOf(front), StatsOf(back)};
    }
    return stats;
}

std::array<std::string, 2> StatisticsTexts(const LineStats& stats) {
    std::array<std::string, 2> texts;
    char text[128];
    for (int side = 0; side < 2; ++side) {
        // Gray gives one line per side, such as "F : Max = 123, Min =  45, Avg =  80"; colour
        // gives three, R, G and B, joined by newlines.
        if (stats.planes == 1) {
            const LevelStats& l = stats.part[0][side];
            std::snprintf(text, sizeof text, "%s : Max = %3d, Min = %3d, Avg = %3d",
                          side == 0 ? "F" : "B", static_cast<int>(l.max), static_cast<int>(l.min),
                          static_cast<int>(l.average));
            texts[side] = text;
            continue;
        }
        for (int p = 0; p < 3; ++p) {
            const LevelStats& l = stats.part[p][side];
            std::snprintf(
                text, sizeof text, "%s%s : Max = %3d, Min = %3d, Avg = %3d", p == 0 ? "" : "\n",
                p == 0   ? "R"
                : p == 1 ? "G"
                         : "B",
                static_cast<int>(l.max), static_cast<int>(l.min), static_cast<int>(l.average));
            texts[side] += text;
        }
    }
    return texts;
}

std::vector<int> GraphPoints(const CSumBuf& line, int width, int height, uint32_t fullScale,
                             SumBufResizeMode mode) {
    // A zero full scale would divide by zero; an empty line or an empty area gives no points.
    if (width <= 0 || height <= 0 || fullScale == 0 || line.IsEmpty()) {
        return {};
    }
    CSumBuf scaled = line;
    scaled.Resize(static_cast<size_t>(width), mode);
    std::vector<int> y(static_cast<size_t>(width));
    for (size_t i = 0; i < y.size(); ++i) {
        // 64 bits: a value above the full scale must not wrap into the picture.
        const int64_t v = static_cast<int64_t>(scaled[i]) * height / fullScale;
        // y 0 is the top: with height 100 and full scale 4095, value 0 gives 99, 2048 gives 49 and
        // 4095 gives -1, clamped to 0.
        y[i] = static_cast<int>(std::clamp<int64_t>(height - v - 1, 0, height - 1));
    }
    return y;
}

// ---- the monitor ----

CSensorMonitor::CSensorMonitor(CScanner& scanner) : scanner_(scanner) {
    // The live LED set starts as a copy of the saved set, so editing begins from the stored
    // values.
    tagSETTING& s = scanner_.Settings();
    CopyLedSet(s, kLedSaved, s, kLedLive);
}

CSensorMonitor::~CSensorMonitor() {
    Stop();
}

bool CSensorMonitor::TakesLinesAt(uint16_t x) {
    return std::find(kLineResolutions.begin(), kLineResolutions.end(), x) != kLineResolutions.end();
}

// An unsupported resolution is refused; an accepted one reaches the record when the worker next
// calls ApplyWanted.
bool CSensorMonitor::SetWantedResolution(uint16_t x) {
    if (!TakesLinesAt(x)) {
        return false;
    }
    wantedResolution_ = x;
    return true;
}

std::pair<uint16_t, int> CSensorMonitor::Open() {
    return Locked([this] {
        tagSETTING& s = scanner_.Settings();
        s.unitCode = kUnitFeeder;
        // A resolution without line scans falls back to 300.
        if (!TakesLinesAt(s.xResolution)) {
            s.xResolution = 300;
        }
        s.twoSided = 1;
        // A record without a colour set-up is shown (and scanned) gray.
        s.planes = s.planes == 3 ? 3 : 1;
        // The wanted values mirror the record, so the worker's first ApplyWanted changes nothing.
        wantedResolution_ = s.xResolution;
        wantedPlanes_ = s.planes;
        wantedScanMode_ = kScanModeLine;
        UpdateShadingUsable();
        return std::pair<uint16_t, int>{s.xResolution, s.planes};
    });
}

void CSensorMonitor::Start() {
    // A second Start while the worker runs does nothing.
    if (worker_.joinable()) {
        return;
    }
    stop_ = false;
    {
        std::lock_guard lock(wakeMutex_);
        wake_ = true; // the first line at once
    }
    worker_ = std::thread([this] { Work(); });
}

void CSensorMonitor::Stop() {
    if (!worker_.joinable()) {
        return;
    }
    // stop_ is set before the wake-up so the worker sees it as soon as it leaves its wait; a scan
    // in progress finishes first, since the flag is checked only between lines.
    stop_ = true;
    Wake();
    // A line scan is bounded by the command time-out: the worker is always waited for.
    worker_.join();
    stop_ = false;
    // A line not yet shown is dropped: the next worker may write the buffer at once.
    lineReady_ = 0;
}

void CSensorMonitor::Wake() {
    {
        std::lock_guard lock(wakeMutex_);
        wake_ = true;
    }
    wakeCondition_.notify_one();
}

void CSensorMonitor::Work() {
    // The wanted scan mode is written once, before the first line.
    Locked([this] { scanner_.Settings().scanMode = wantedScanMode_; });
    for (;;) {
        {
            std::unique_lock lock(wakeMutex_);
            wakeCondition_.wait(lock, [this] { return wake_; });
            wake_ = false;
        }
        if (stop_) {
            return;
        }
        // lock_ is held over the pending values, the geometry and the scan, so StoreLive's
        // try-lock fails during a scan and does not write the record under it.
        std::lock_guard lock(lock_);
        ApplyPending();
        try {
            ApplyWanted();
            line_ = ScanLine();
        } catch (const CCmdError& e) {
            TraceLog("CMOS monitor: line failed: %s\n", e.GetText().c_str());
            // A failed line is filled with zeros at its previous size and still announced, so the
            // window keeps receiving lines while the failure goes to the log.
            line_.Fill(0);
        } catch (const std::exception& e) {
            TraceLog("CMOS monitor: line failed: %s\n", e.what());
            line_.Fill(0);
        }
        linePlanes_ = scanner_.Settings().planes == 3 ? 3 : 1;
        ++linesScanned_;
        {
            // Counting under readyMutex_ keeps WaitLine's predicate from missing the notification.
            std::lock_guard ready(readyMutex_);
            ++lineReady_;
        }
        readyCondition_.notify_all();
    }
}

CSumBuf CSensorMonitor::ScanLine() {
    CScannerCapture capture(scanner_);
    CCalibration calibration(scanner_, capture);
    struct Count {
        const CScannerCapture& capture;
        CSensorMonitor& monitor;
        // The destructor adds the capture's scanner and own times on every exit from ScanLine,
        // including a throw.
        ~Count() {
            monitor.scannerNs_ += capture.Spent().scanner.count();
            monitor.ownNs_ += capture.Spent().own.count();
        }
    } count{capture, *this};
    CZyrArchiveLong ugoke;
    // Read for every line, so that it can be switched while the monitor runs.
    if (LoadProfileLong(ugoke, "MoniSns", "Ugoke", 0) != 0) {
        return calibration.ScanAdjustLine();
    }
    return calibration.ScanAnaproLine();
}

void CSensorMonitor::ApplyPending() {
    std::vector<std::pair<LiveField, uint32_t>> pending;
    {
        std::lock_guard lock(pendingMutex_);
        // The swap empties the queue under its mutex and the values are applied outside it, so
        // StoreLive is not held up meanwhile; they apply in queue order, so the latest for a field
        // wins.
        pending.swap(pending_);
    }
    for (const auto& [field, value] : pending) {
        field.Set(scanner_.Settings(), value);
    }
}

void CSensorMonitor::ApplyWanted() {
    tagSETTING& s = scanner_.Settings();
    // The atomics are read once, so one line uses one consistent set even if the window changes
    // them meanwhile.
    const uint16_t x = wantedResolution_;
    const int planes = wantedPlanes_;
    const int32_t mode = wantedScanMode_;
    // The record and the shading check are touched only when something changed.
    if (s.xResolution != x || s.planes != planes || s.scanMode != mode) {
        s.xResolution = x;
        s.planes = static_cast<int16_t>(planes);
        s.scanMode = mode;
        UpdateShadingUsable();
    }
}

void CSensorMonitor::UpdateShadingUsable() {
    const CSumBuf& black = scanner_.SumBuffer(CScanner::kBlackReference);
    const CSumBuf& white = scanner_.SumBuffer(CScanner::kWhiteReference);
    // The references are compared with a line as the monitor's scans deliver it, without the
    // sensor's dummy pixels.
    const size_t size = MonitorLineSize(scanner_);
    // Both references must exist and have exactly the size of a dummy-free line of the current
    // geometry; otherwise shading is switched off and must be asked for again with SetWithShading.
    const bool usable = !black.IsEmpty() && !white.IsEmpty() && size != 0 &&
                        white.GetSize() == size && black.GetSize() == size;
    shadingUsable_ = usable;
    if (!usable) {
        withShading_ = false;
    }
}

bool CSensorMonitor::SetWithShading(bool on) {
    // Returns whether shading is now on, which is false whenever the references do not fit.
    withShading_ = on && shadingUsable_;
    return withShading_;
}

void CSensorMonitor::Shade(MonitorLine& line) const {
    if (!withShading_ || !shadingUsable_) {
        return;
    }
    const CSumBuf& white = scanner_.SumBuffer(CScanner::kWhiteReference);
    const CSumBuf& black = scanner_.SumBuffer(CScanner::kBlackReference);
    // A line of another geometry (taken before a change reached the worker) stays as it is.
    if (line.values.GetSize() != white.GetSize() || white.GetSize() != black.GetSize()) {
        return;
    }
    // The white reference serves as the per-pixel factor and the black one as the level subtracted
    // first.
    ApplyShading(line.values.Values(), white.Values(), black.Values(), line.values.GetSize());
    line.shaded = true;
}

std::optional<MonitorLine> CSensorMonitor::TakeLine() {
    // lineReady_ counts lines announced by the worker and not yet taken.
    if (lineReady_ == 0) {
        return std::nullopt;
    }
    --lineReady_;
    // The worker is waiting for the wake-up below, so the buffer holds still while copied.
    MonitorLine line{line_, linePlanes_, false};
    Wake();
    // Shading works on the copy after the wake-up, so line_ keeps the raw values while the next
    // scan runs.
    Shade(line);
    return line;
}

std::optional<MonitorLine> CSensorMonitor::WaitLine(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(readyMutex_);
        // When no line arrives within the timeout, TakeLine then returns nothing.
        readyCondition_.wait_for(lock, timeout, [this] { return lineReady_ > 0; });
    }
    return TakeLine();
}

void CSensorMonitor::StoreLive(LiveField field, uint32_t value) {
    {
        std::lock_guard lock(pendingMutex_);
        // The value is clamped to the field's maximum here, unlike the LED file, which rejects it.
        pending_.emplace_back(field, std::min<uint32_t>(value, field.Max()));
    }
    // Without a scan in progress the record takes the value now.
    std::unique_lock lock(lock_, std::try_to_lock);
    // try_to_lock never blocks the window: while a scan holds lock_, the queue waits for the
    // worker's ApplyPending before the next line.
    if (lock.owns_lock()) {
        ApplyPending();
    }
}

tagSETTING CSensorMonitor::Snapshot() {
    // A copy of the whole record, taken through Locked.
    return Locked([this] { return scanner_.Settings(); });
}

void CSensorMonitor::ObjectPosition(uint8_t code) {
    Locked([&] { scanner_.ObjectPosition(code); });
}

void CSensorMonitor::SetLed() {
    Locked([this] {
        tagSETTING& s = scanner_.Settings();
        // The reverse of the constructor's copy: live gain and offset go to the adjusted group and
        // the live LED set becomes the saved set; nothing is sent to the scanner here.
        CopyGainGroup(s, kGroupLive, kGroupAdjusted);
        CopyOffsetGroup(s, kGroupLive, kGroupAdjusted);
        CopyLedSet(s, kLedLive, s, kLedSaved);
    });
}

void CSensorMonitor::GetLed() {
    Locked([this] { scanner_.ReadAnalogValues(); });
}

void CSensorMonitor::SaveToFlash() {
    Locked([this] {
        tagSETTING& s = scanner_.Settings();
        // Live values go to the gray group and gray LED set before WriteLightAdjustData sends
        // them.
        CopyGainGroup(s, kGroupLive, kGroupGray);
        CopyOffsetGroup(s, kGroupLive, kGroupGray);
        CopyLedSet(s, kLedLive, s, kLedGray);
        scanner_.WriteLightAdjustData();
    });
}

bool CSensorMonitor::SaveLed(const std::filesystem::path& path) {
    return Locked([&] { return SaveLedFile(path, scanner_.Settings()); });
}

bool CSensorMonitor::ReadLed(const std::filesystem::path& path) {
    return Locked([&] {
        // A file that cannot be read sends nothing; otherwise the record, with whatever fields
        // parsed, is sent by WriteAnalogValues.
        if (!ReadLedFile(path, scanner_.Settings())) {
            return false;
        }
        scanner_.WriteAnalogValues();
        return true;
    });
}

CSumBuf CSensorMonitor::MeasureLineForFile() {
    return Locked([this] {
        // The record is left in line scan mode afterwards.
        scanner_.Settings().scanMode = kScanModeLine;
        CScannerCapture capture(scanner_);
        return CCalibration(scanner_, capture).ScanAnaproLine();
    });
}

MonitorLine CSensorMonitor::LightAdjust() {
    return Locked([this] {
        tagSETTING& s = scanner_.Settings();
        // The wanted geometry is applied directly here, not through ApplyWanted, and the
        // resolution is set for both sides.
        s.planes = static_cast<int16_t>(wantedPlanes_.load());
        scanner_.SetResolutionBoth(wantedResolution_);
        s.scanMode = wantedScanMode_;
        UpdateShadingUsable();
        CScannerCapture capture(scanner_);
        CCalibration calibration(scanner_, capture);
        calibration.AdjustLampAnapro();
        // The line also replaces line_ without counting as ready, so TakeLine does not hand it out
        // again.
        line_ = calibration.ScanAnaproLine();
        linePlanes_ = s.planes == 3 ? 3 : 1;
        MonitorLine line{line_, linePlanes_, false};
        Shade(line);
        // The analog values are read back so the record holds what the lamp adjustment set.
        scanner_.ReadAnalogValues();
        return line;
    });
}
