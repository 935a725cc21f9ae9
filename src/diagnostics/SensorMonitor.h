#pragma once

// The CMOS monitor without its window: a worker takes one averaged sensor line after the other
// with the live gains, offsets and LEDs and hands each line over to whoever shows it; the
// shading correction, statistics and graph points of a shown line; and the actions on the live
// values (copy into the adjusted set or into flash, the LED file, a measured line to a file).
//
// Threads: the worker and the caller's (user-interface) thread. Every scanner command and every
// access to the settings record runs under one lock. The live values the caller changes wait
// in a small pending list until the lock is free, so moving a bar never waits for a scan.
// A line moves from the worker to the caller through the line-ready counter: the worker writes
// the line buffer only after the caller has copied the last one and woken it again.

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scanner/Setting.h"
#include "imaging/SumBuf.h"

class CScanner;

// values[i] = clamp(((values[i] - black[i]) limited below at 0) x factors[i] >> 8, 0, 4095),
// over `count` values cut to the common length of the three; nothing when one is empty.
void ApplyShading(std::span<uint32_t> values, std::span<const uint32_t> factors,
                  std::span<const uint32_t> black, size_t count);

// One field of the live analog values: a byte of the live gain or offset group, or a value of
// the live LED set.
struct LiveField {
    enum Kind : uint8_t { Gain, Offset, Led };
    Kind kind = Gain;
    uint8_t index = 0; // gain/offset byte 0..8; LED: side x 7 + value
    uint8_t side = 0;  // LED side (kFront, kBack)

    static constexpr LiveField GainByte(int i) { return {Gain, static_cast<uint8_t>(i), 0}; }
    static constexpr LiveField OffsetByte(int i) { return {Offset, static_cast<uint8_t>(i), 0}; }
    static constexpr LiveField LedValue(int side, int value) {
        return {Led, static_cast<uint8_t>(value), static_cast<uint8_t>(side)};
    }
    uint16_t Max() const { return kind == Led ? 8191 : 255; }
    uint16_t Get(const tagSETTING& s) const;
    // Stored cut to the field's width.
    void Set(tagSETTING& s, uint32_t value) const;
    bool operator==(const LiveField&) const = default;
};

// The names and fields of "ledAdjustment.txt", in the order they are written.
const std::vector<std::pair<const char*, LiveField>>& LedFileFields();
// Name and value lines (CR LF) of every field.
bool SaveLedFile(const std::filesystem::path& path, const tagSETTING& s);
// Reads name and value pairs into `s`: a value of digits only within its field's range is
// stored, any other pair (an unknown name, a bad or out-of-range value) is skipped. False when
// the file cannot be opened; a link at the name is not followed.
bool ReadLedFile(const std::filesystem::path& path, tagSETTING& s);
// Where the LED file lives: the user's private folder; nothing when there is none.
std::optional<std::filesystem::path> LedFilePath();

// Saves a measured line as text; under the names "cwhite.txt" and "cblack.txt" a colour line
// is first reordered into pixel triplets (blue, green, red).
bool SaveMonitorLine(CSumBuf line, const std::filesystem::path& path);

// Maximum, minimum and average of one part of a line; an empty part reads 0.
struct LevelStats {
    uint32_t max = 0;
    uint32_t min = 0;
    uint32_t average = 0;
};

// A shown line's statistics: per plane (gray: one) and side.
struct LineStats {
    int planes = 1;
    std::array<std::array<LevelStats, 2>, 3> part{}; // [plane][front, back]
};
LineStats MeasureLine(const CSumBuf& line, int planes);
// The texts of the front (first) and the back statistics field.
std::array<std::string, 2> StatisticsTexts(const LineStats& stats);

// The y coordinates of a curve of `width` points in a graph `height` pixels high whose top is
// `fullScale`: the line resized with `mode`, y = height - value x height / fullScale - 1,
// kept inside the graph.
std::vector<int> GraphPoints(const CSumBuf& line, int width, int height, uint32_t fullScale,
                             SumBufResizeMode mode);

// A line as the worker took it, with the planes it was scanned in.
struct MonitorLine {
    CSumBuf values;
    int planes = 1;
    bool shaded = false;
};

class CSensorMonitor {
public:
    static constexpr int32_t kScanModeLine = 253;
    static constexpr int32_t kScanModeBlack = 255;

    // Copies the saved LED set into the live one.
    explicit CSensorMonitor(CScanner& scanner);
    // Stops and joins the worker.
    ~CSensorMonitor();
    CSensorMonitor(const CSensorMonitor&) = delete;
    CSensorMonitor& operator=(const CSensorMonitor&) = delete;

    // The X resolutions a line is taken at: the line scan knows the sensor's dummy pixels only
    // at these, and refuses any other.
    static constexpr std::array<uint16_t, 2> kLineResolutions = {300, 600};
    static bool TakesLinesAt(uint16_t x);

    // The window's opening: the feeder, two-sided; an X resolution the line scan does not take
    // becomes 300; planes 3 stay colour, anything else is gray. The wanted values become the
    // record's. Returns the X resolution and the planes.
    std::pair<uint16_t, int> Open();

    void Start();
    void Stop();
    bool Monitoring() const { return worker_.joinable(); }

    // What the worker applies before its next line.
    // False, and nothing changes, for a resolution the line scan does not take.
    bool SetWantedResolution(uint16_t x);
    void SetWantedPlanes(int planes) { wantedPlanes_ = planes == 3 ? 3 : 1; }
    void SetWantedScanMode(int32_t mode) { wantedScanMode_ = mode; }
    uint16_t WantedResolution() const { return wantedResolution_; }
    int WantedPlanes() const { return wantedPlanes_; }

    // Shading: usable when the scanner object's black and white references fit a line of the
    // current geometry. With shading asked for but not usable, it stays off (false).
    bool ShadingUsable() const { return shadingUsable_; }
    bool SetWithShading(bool on);
    bool WithShading() const { return withShading_; }

    // The next line the worker took, shaded when asked; nothing when none is waiting. The
    // worker is woken for the following line.
    std::optional<MonitorLine> TakeLine();
    // The same, waiting up to `timeout` for the worker's line (for callers without a timer).
    std::optional<MonitorLine> WaitLine(std::chrono::milliseconds timeout);
    // Lines the worker has taken so far, and the time its scans spent in scanner commands and
    // in the tool's own computing (unpacking, averaging), for the benchmarks.
    uint64_t LinesScanned() const { return linesScanned_; }
    std::chrono::nanoseconds ScannerTime() const { return std::chrono::nanoseconds(scannerNs_); }
    std::chrono::nanoseconds OwnTime() const { return std::chrono::nanoseconds(ownNs_); }

    // A live value from a bar; the record takes it as soon as no scan holds the lock.
    void StoreLive(LiveField field, uint32_t value);
    // A copy of the settings record with every pending value applied.
    tagSETTING Snapshot();

    // ---- actions (each under the lock; scanner failures are thrown) ----
    void ObjectPosition(uint8_t code);
    // Live gains, offsets and LEDs into the adjusted ones; nothing is sent.
    void SetLed();
    // The scanner's analog values into the record.
    void GetLed();
    // Live values into the gray set, then the stored adjustment record to the scanner.
    void SaveToFlash();
    // The LED file: false when it cannot be written or read; a read file's values are sent.
    bool SaveLed(const std::filesystem::path& path);
    bool ReadLed(const std::filesystem::path& path);
    // One line at scan mode 253 for "Save To File" (failures thrown).
    CSumBuf MeasureLineForFile();
    // The lamp-and-analog adjustment at the wanted geometry, then one line (shaded when asked)
    // and the scanner's analog values.
    MonitorLine LightAdjust();

private:
    void Work();
    void Wake();
    // Under the lock: pending live values into the record; the wanted geometry into it.
    void ApplyPending();
    void ApplyWanted();
    void UpdateShadingUsable();
    void Shade(MonitorLine& line) const;
    CSumBuf ScanLine();
    template <class F> auto Locked(F&& f) {
        std::lock_guard lock(lock_);
        ApplyPending();
        return f();
    }

    CScanner& scanner_;
    std::mutex lock_; // held by whoever scans or touches the settings record
    CSumBuf line_;    // written by the worker under the lock, read after the hand-over
    int linePlanes_ = 1;
    std::atomic<int> lineReady_{0};
    std::mutex readyMutex_;
    std::condition_variable readyCondition_;
    std::atomic<uint64_t> linesScanned_{0};
    std::atomic<int64_t> scannerNs_{0};
    std::atomic<int64_t> ownNs_{0};

    std::mutex wakeMutex_;
    std::condition_variable wakeCondition_;
    bool wake_ = false; // under wakeMutex_
    std::atomic<bool> stop_{false};
    std::thread worker_;

    std::mutex pendingMutex_;
    std::vector<std::pair<LiveField, uint32_t>> pending_;

    std::atomic<uint16_t> wantedResolution_{300};
    std::atomic<int> wantedPlanes_{3};
    std::atomic<int32_t> wantedScanMode_{kScanModeLine};
    std::atomic<bool> shadingUsable_{false};
    std::atomic<bool> withShading_{false};
};
