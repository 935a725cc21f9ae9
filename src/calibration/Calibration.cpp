/*
 * Runs the scanner's analog adjustments: offset, gain, LEDs, the lamp-and-analog sequence, shading
 * and the sensor connect check. Each step rewrites the settings record, takes averaged lines
 * through CAdjustCapture and turns the levels into registers with the AnalogRegisters arithmetic.
 * A Job guards every step: on success only the outermost one sends the live values, and on an
 * exception each level restores its snapshot while the outermost resends. measuredLevels_ carries
 * black levels from OffsetAdjust or MeasureBlack to LEDIterate, so one of those must run first.
 */
#include "calibration/Calibration.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "calibration/AdjustLine.h"
#include "calibration/AdjustSettings.h"
#include "calibration/AnalogGroups.h"
#include "calibration/AnalogRegisters.h"
#include "config/LocText.h"
#include "config/TraceLog.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"

namespace {

constexpr const char* kAdjustmentFailed = "Adjustment failed.";

// Scan modes of the adjustment scans.
constexpr int32_t kModeLed = 253;
constexpr int32_t kModeLamp = 254;
constexpr int32_t kModeDark = 255;

// The line count of every scan set up through AdjustScanSetup, and of the connect check.
constexpr int32_t kAdjustLines = 8;
constexpr int kFeederTarget = CCalibration::kFeederGainTarget;
constexpr int kFlatbedTarget = 4000; // ... and on the flatbed
constexpr int kLampOffsetTarget = 10;
// A feeder channel still outside its window when the eighth scan is judged fails, because pass 7
// plus 1 reaches the limit.
constexpr int kOffsetPassLimit = 8;
constexpr int kGainTolerance = CCalibration::kGainTolerance;
// Below this many counts above the dark level a side or plane has no light worth adjusting.
constexpr int kNoLight = 100;

// The channels as the failure texts name them.
constexpr const char* kChannelNames[] = {"Front", "Back", "Odd"};

// Settings parameter ids.
namespace id {
// Parameter ids for CSetting::Apply. The digit in a name is the channel index, so kOffset2 has a
// smaller id than kOffset1.
constexpr int32_t kTwoSided = 1, kPlanes = 9, kAllOffsets = 13, kOffset0 = 14, kOffset2 = 15,
                  kOffset1 = 16, kAllGains = 17, kGain0 = 18, kGain2 = 19, kGain1 = 20,
                  kDropSingleBoth = 39, kDropColourBoth = 42;
// The LED values the scanner is sent: red, green and blue of both sides.
constexpr int32_t kFirstSentLed = 23, kLastSentLed = 28;
// The twelve LED values in the order the adjustments set them.
constexpr int32_t kLeds[] = {23, 25, 27, 24, 26, 28, 29, 31, 33, 30, 32, 34};
} // namespace id

[[noreturn]] void Fail() {
    throw CCmdError(kAdjustmentFailed);
}

// Restores a part of the settings record when the scope ends, however it ends.
template <typename T> class Restore {
public:
    // Copies the field on construction and writes the copy back on every exit, success included,
    // so nothing changed in the scope survives it; SettingsTransaction, by contrast, keeps the
    // changes on success.
    explicit Restore(T& field) : field_(field), saved_(field) {}
    ~Restore() { field_ = saved_; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    const T& Saved() const { return saved_; }

private:
    T& field_;
    T saved_;
};

// A failed adjustment leaves the settings record as it found it, so that no half-adjusted
// value or measuring set-up is used by the next scan or saved with the settings.
class SettingsTransaction {
public:
    // The uncaught-exception count is compared with the one at construction, so the record is
    // restored only when a new exception leaves this scope, even if the transaction was made
    // during another unwinding. A normal exit keeps every change.
    explicit SettingsTransaction(tagSETTING& record)
        : record_(record), saved_(record), exceptions_(std::uncaught_exceptions()) {}
    ~SettingsTransaction() {
        if (std::uncaught_exceptions() > exceptions_) {
            record_ = saved_;
        }
    }
    SettingsTransaction(const SettingsTransaction&) = delete;
    SettingsTransaction& operator=(const SettingsTransaction&) = delete;

private:
    tagSETTING& record_;
    const tagSETTING saved_;
    const int exceptions_;
};

// The parts of a feeder line by side and plane: each plane's third holds [front][back] when
// the scan was two-sided, else [front].
struct SideParts {
    std::array<std::array<CSumBuf, 3>, 2> part;
    int planes = 1;
    bool twoSided = true;

    SideParts(const CSumBuf& line, int planeCount, bool bothSides)
        : planes(planeCount == 3 ? 3 : 1), twoSided(bothSides) {
        std::array<CSumBuf, 3> thirds;
        if (planes == 3) {
            line.SplitThirds(thirds[0], thirds[1], thirds[2]);
        } else {
            thirds[0] = line;
        }
        for (int p = 0; p < planes; ++p) {
            if (twoSided) {
                thirds[p].SplitHalves(part[kFront][p], part[kBack][p]);
            } else {
                part[kFront][p] = thirds[p];
            }
        }
    }
    uint32_t Min(int side) const {
        uint32_t level = UINT32_MAX;
        for (int p = 0; p < planes; ++p) {
            level = std::min(level, part[side][p].Min());
        }
        // A side whose first plane holds no data, such as the back of a one-sided scan, reports 0
        // whatever the minimum loop found.
        return part[side][0].IsEmpty() ? 0 : level;
    }
    uint32_t Max(int side) const {
        uint32_t level = 0;
        for (int p = 0; p < planes; ++p) {
            level = std::max(level, part[side][p].Max());
        }
        return level;
    }
};

// The channels of a flatbed line: colour is pixel-interleaved red, green, blue (channels 0, 1,
// 2); gray is pairs whose even pixels are channel 1 and odd pixels channel 2.
std::array<CSumBuf, 3> FlatbedChannels(const CSumBuf& line, int planes) {
    // In gray, channel 0 stays empty. OffsetAdjust treats it as inactive and GainAdjust as done,
    // so its level is never judged.
    std::array<CSumBuf, 3> channels;
    if (planes == 3) {
        line.SplitTriplets(channels[0], channels[1], channels[2]);
    } else {
        line.SplitEvenOdd(channels[1], channels[2]);
    }
    return channels;
}

// A side, or one plane of it, that gives no light or only full scale: a sensor fault that no
// register can mend.
[[noreturn]] void SensorError(int side, int plane, bool dark) {
    static constexpr const char* kPlaneNames[] = {"Red", "Green", "Blue"};
    std::string text = side == kFront ? "Front" : "Back";
    text += dark ? " Image sensor stays dark" : " Image sensor is saturated";
    if (plane >= 0 && plane < 3) {
        text = text + " (" + kPlaneNames[plane] + ")";
    }
    text += ".\n Please check connector and sensor glass.";
    TraceLog("%s\n", text.c_str());
    throw CCmdError(text);
}

// Caps at INT32_MAX, so a large unsigned level never turns negative as an int.
int Level(uint32_t value) {
    return static_cast<int>(std::min<uint32_t>(value, INT32_MAX));
}

} // namespace

// ---- CLEDAdjustment ----

CLEDAdjustment::CLEDAdjustment() {
    for (int i = 0; i < kChannelCount; ++i) {
        channels_[i].frontId = 23 + 2 * i;
        channels_[i].backId = 24 + 2 * i;
    }
}

// The accessors return 0 for an index outside 0..kChannelCount-1, and SetTargets ignores such an
// index.
int CLEDAdjustment::FrontTarget(int index) const {
    return index >= 0 && index < kChannelCount ? channels_[index].frontTarget : 0;
}
int CLEDAdjustment::BackTarget(int index) const {
    return index >= 0 && index < kChannelCount ? channels_[index].backTarget : 0;
}
int CLEDAdjustment::FrontParameterId(int index) const {
    return index >= 0 && index < kChannelCount ? channels_[index].frontId : 0;
}
int CLEDAdjustment::BackParameterId(int index) const {
    return index >= 0 && index < kChannelCount ? channels_[index].backId : 0;
}
void CLEDAdjustment::SetTargets(int index, int front, int back) {
    if (index >= 0 && index < kChannelCount) {
        channels_[index].frontTarget = front;
        channels_[index].backTarget = back;
    }
}

// ---- common ----

class CCalibration::Job {
public:
    // Snapshots the record and the exception count. Only a Job made while jobDepth_ was 0 is
    // outer_, so nested steps leave the sending to the outermost one.
    explicit Job(CCalibration& calibration)
        : calibration_(calibration), saved_(calibration.scanner_.Settings()),
          exceptions_(std::uncaught_exceptions()), outer_(calibration.jobDepth_++ == 0) {}
    // The depth drops first on every path. A normal exit does nothing more, even when Done was
    // never called.
    ~Job() {
        --calibration_.jobDepth_;
        if (std::uncaught_exceptions() <= exceptions_) {
            return;
        }
        // Each level restores its own snapshot while unwinding, innermost first, so the record
        // ends as the outermost job found it.
        calibration_.scanner_.Settings() = saved_;
        if (outer_) {
            // The scanner had the trial values of the last measuring scan: it gets back what it
            // had. A failure here is not the one to report.
            try {
                calibration_.capture_.SendAnalogValues();
            } catch (...) {
                TraceLog("the analog values before the adjustment were not sent back\n");
            }
        }
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // The adjustment ended well: the outermost one leaves its live values in the scanner.
    void Done() {
        // Inner jobs send nothing here: a sequence sends its values once, when its outermost step
        // succeeds.
        if (outer_) {
            calibration_.capture_.SendAnalogValues();
        }
    }

private:
    CCalibration& calibration_;
    const tagSETTING saved_;
    const int exceptions_;
    const bool outer_;
};

CCalibration::CCalibration(CScanner& scanner, CAdjustCapture& capture)
    : scanner_(scanner), capture_(capture) {}

// Example on the feeder: after CSetting applies kGain1, byte 1's value is copied to bytes 6, 7 and
// 8. Channel 2 and all other ids are not spread, and the flatbed keeps the bytes as CSetting
// leaves them.
void CCalibration::Apply(int32_t id, int32_t value) {
    scanner_.CSetting::Apply(id, value);
    tagSETTING& s = scanner_.Settings();
    if (s.unitCode == kUnitFlatbed) {
        return;
    }
    // The feeder's front end takes a side's registers from bytes 3..5 (front) and 6..8 (back);
    // the channel bytes alone would never reach it.
    const auto spread = [](uint8_t(&group)[9], int side) {
        std::fill_n(group + 3 + 3 * side, 3, group[side]);
    };
    switch (id) {
    case id::kOffset0:
        spread(s.offset[kGroupLive], kFront);
        break;
    case id::kOffset1:
        spread(s.offset[kGroupLive], kBack);
        break;
    case id::kGain0:
        spread(s.gain[kGroupLive], kFront);
        break;
    case id::kGain1:
        spread(s.gain[kGroupLive], kBack);
        break;
    default:
        break;
    }
}

// This reverses Apply's spreading. After ReadAnalogValues, channel bytes 0 and 1 take side bytes 3
// and 6. The live gains and offsets become the adjusted copies, and the first three live LED
// values of each side become the saved ones.
void CCalibration::TakeUnitValues() {
    tagSETTING& s = scanner_.Settings();
    scanner_.ReadAnalogValues();
    for (auto* group : {&s.gain[kGroupLive], &s.offset[kGroupLive]}) {
        (*group)[0] = (*group)[3];
        (*group)[1] = (*group)[6];
    }
    CopyGainGroup(s, kGroupLive, kGroupAdjusted);
    CopyOffsetGroup(s, kGroupLive, kGroupAdjusted);
    for (int side : {kFront, kBack}) {
        std::copy_n(s.led[kLedLive][side], 3, s.led[kLedSaved][side]);
    }
}

// The scan is two-sided only on the feeder. The width is the unit's maximum, the length the given
// line count, at 12 bits per sample.
void CCalibration::LineScanSetup(int32_t lines) {
    tagSETTING& s = scanner_.Settings();
    s.twoSided = s.unitCode == kUnitFeeder ? 1 : 0;
    scanner_.SetResolutionBoth(s.xResolution);
    s.bitsPerSample = 12;
    scanner_.SetWidth(scanner_.MaxWidth());
    scanner_.SetLength(lines);
}

void CCalibration::AdjustScanSetup(int32_t scanMode) {
    tagSETTING& s = scanner_.Settings();
    s.scanMode = scanMode;
    LineScanSetup(kAdjustLines);
    s.filterOption = 0;
    s.windowOption = 0;
}

// Goes through Apply, so the feeder's side bytes follow each channel value.
void CCalibration::SetLiveChannels(int32_t offset, int32_t gain) {
    for (const auto& [offsetId, gainId] : {std::pair{id::kOffset0, id::kGain0},
                                           {id::kOffset1, id::kGain1},
                                           {id::kOffset2, id::kGain2}}) {
        Apply(offsetId, offset);
        Apply(gainId, gain);
    }
}

void CCalibration::SetAllLeds(int32_t value) {
    for (const int32_t led : id::kLeds) {
        Apply(led, value);
    }
}

void CCalibration::AllLedsOff() {
    SetAllLeds(0);
    Apply(id::kDropSingleBoth, 0);
    Apply(id::kDropColourBoth, 0);
}

// Example: a front single colour of 2 zeroes colours 0 and 2 and their kLedOppositeRed partners
// and keeps 1; a drop colour of 1 then zeroes colour 0 again. A byte outside 1..3 changes nothing.
void CCalibration::ApplyDropOutToLiveLeds() {
    tagSETTING& s = scanner_.Settings();
    for (int side : {kFront, kBack}) {
        auto& leds = s.led[kLedLive][side];
        const auto zero = [&](int colour) {
            leds[colour] = 0;
            leds[colour + kLedOppositeRed] = 0;
        };
        // A single colour keeps only that colour; a drop colour removes one.
        const uint8_t single = s.dropOut[side];
        if (single >= 1 && single <= 3) {
            for (int colour = 0; colour < 3; ++colour) {
                if (colour != single - 1) {
                    zero(colour);
                }
            }
        }
        const uint8_t drop = s.dropOut[2 + side];
        if (drop >= 1 && drop <= 3) {
            zero(drop - 1);
        }
    }
}

// ---- line captures ----

CSumBuf CCalibration::ScanAdjustLine() {
    // On success the set-up stays, with the drop-out bytes cleared and filter and window off; only
    // a failed capture restores the record. The line count is AdjustScanLine (default 64), limited
    // to 1..65535.
    const SettingsTransaction transaction(scanner_.Settings());
    tagSETTING& s = scanner_.Settings();
    LineScanSetup(ReadAdjustSetting(adjust::kAdjustScanLine, 1, 65535));
    std::fill(s.dropOut, s.dropOut + 5, 0);
    CSumBuf line = capture_.ScanAverageLine(true, CAdjustCapture::kLineScanFlag);
    s.filterOption = 0;
    s.windowOption = 0;
    return line;
}

CSumBuf CCalibration::ScanReferenceLine(bool light) {
    // The whole record is restored on every exit, so the caller's set-up is unchanged even after
    // success.
    Restore<tagSETTING> restore(scanner_.Settings());
    AdjustScanSetup(light ? kModeLamp : kModeDark);
    return capture_.ScanAverageLine(true, 0);
}

CSumBuf CCalibration::ScanAnaproLine() {
    const SettingsTransaction transaction(scanner_.Settings());
    tagSETTING& s = scanner_.Settings();
    LineScanSetup(kAdjustLines);
    CSumBuf line;
    {
        // Unlike in ScanAdjustLine, the drop-out bytes are put back on both paths, so the caller's
        // drop-out set-up survives the scan.
        std::array<uint8_t, 5> saved{};
        std::copy_n(s.dropOut, 5, saved.begin());
        std::fill(s.dropOut, s.dropOut + 5, 0);
        try {
            line = capture_.ScanAverageLine(true, 0);
        } catch (...) {
            std::copy(saved.begin(), saved.end(), s.dropOut);
            throw;
        }
        std::copy(saved.begin(), saved.end(), s.dropOut);
    }
    s.filterOption = 0;
    s.windowOption = 0;
    return line;
}

// ---- offset ----

void CCalibration::OffsetAdjust(int trial) {
    Job job(*this);
    TraceLog("OffsetAdjsutment\n");
    const tagSETTING& s = scanner_.Settings();
    const int unit = s.unitCode;
    const int planes = s.planes;
    // Channel 0 is the feeder's front or the flatbed's first colour component. Channel 1 is the
    // feeder's back when two-sided, or the flatbed's second component or even pixels. Channel 2
    // exists only on the flatbed.
    const std::array<bool, 3> active{
        unit == kUnitFeeder || (unit == kUnitFlatbed && planes == 3),
        (unit == kUnitFeeder && s.twoSided != 0) || unit == kUnitFlatbed,
        unit != kUnitFeeder,
    };
    const int maxData = ReadAdjustSetting(adjust::kOffsetMaxData);
    const int minData = ReadAdjustSetting(adjust::kOffsetMinData);
    // The feeder's registers are measured again until the dark level lies in its window: one
    // computed step lands only near it (the front end is not linear in its offset), and a
    // register that was never measured is no result. The flatbed takes the one step.
    std::array<int, 3> reg{trial, trial, trial};
    // With the defaults 10 and 200, the feeder aims at 10 + 190 / 4 = 57.
    const int aim = minData + (maxData - minData) / 4;
    // Each feeder pass reapplies all three registers and scans again, until every active channel
    // settles.
    for (int pass = 0;; ++pass) {
        Apply(id::kOffset0, reg[0]);
        Apply(id::kOffset1, reg[1]);
        Apply(id::kOffset2, reg[2]);
        const CSumBuf line = capture_.ScanAverageLine(true, 0);
        std::array<uint32_t, 3> level{};
        std::array<uint32_t, 3> highest{};
        if (unit == kUnitFlatbed) {
            const auto channels = FlatbedChannels(line, planes);
            for (int k = 0; k < 3; ++k) {
                // A flatbed channel's highest equals its minimum, so both window bounds apply to
                // that one value.
                level[k] = channels[k].IsEmpty() ? 0 : channels[k].Min();
                highest[k] = level[k];
            }
        } else {
            const SideParts sides(line, planes, s.twoSided != 0);
            level[0] = sides.Min(kFront);
            level[1] = s.twoSided ? sides.Min(kBack) : 0;
            for (int side : {kFront, kBack}) {
                // Not one pixel above 0, not even by its noise: the side gives no signal at all.
                if (active[side] && sides.Max(side) == 0) {
                    SensorError(side, -1, true);
                }
                // The register serves every plane of the side: the plane with the most dark
                // signal must stay in the window too.
                for (int p = 0; p < sides.planes && active[side]; ++p) {
                    // Example: plane minima of 40, 60 and 90 give a level of 40 and a highest of
                    // 90, and both must lie in the window.
                    highest[side] = std::max(highest[side], sides.part[side][p].Min());
                }
            }
        }
        // The last pass's minima stay here, where LEDIterate reads its black levels.
        measuredLevels_ = level;
        TraceLog("Offset Front or FB Red: %d (Min = %d)\n", reg[0], Level(level[0]));
        TraceLog("Offset Back or FB Blue Gray Even: %d (Min = %d)\n", reg[1], Level(level[1]));
        TraceLog("Offset FB Green Gray Odd: %d (Min = %d)\n", reg[2], Level(level[2]));

        bool settled = true;
        for (int k = 0; k < 3; ++k) {
            if (!active[k]) {
                continue;
            }
            const int l = Level(level[k]);
            if (l >= minData && Level(highest[k]) <= maxData) {
                continue;
            }
            // Darker than the window with the trial register: no offset makes light.
            if (pass == 0 && l < minData) {
                Fail();
            }
            const int gain = s.gain[kGroupLive][k];
            if (unit == kUnitFlatbed) {
                const int next = OffsetRegisterForLevel(l, gain, minData);
                if (next < 0) {
                    Fail();
                }
                reg[k] = next;
                continue;
            }
            const int next = GetOffsetRegister_Feeder(l, gain, reg[k], aim);
            // An unchanged register, from a step that truncated to 0 or a clamp at 0 or 255, would
            // only be measured again with the same result.
            if (next == reg[k] || pass + 1 >= kOffsetPassLimit) {
                TraceLog("OffsetAdjust: channel %d reads %d at offset %d\n", k, l, reg[k]);
                Fail();
            }
            reg[k] = next;
            settled = false;
        }
        if (settled || unit == kUnitFlatbed) {
            break;
        }
    }
    // Unused channels end at 0, not at the trial value.
    for (int k = 0; k < 3; ++k) {
        if (!active[k]) {
            reg[k] = 0;
        }
    }
    Apply(id::kOffset0, reg[0]);
    Apply(id::kOffset1, reg[1]);
    Apply(id::kOffset2, reg[2]);
    job.Done();
}

void CCalibration::SensorOffsetAdjustment() {
    Job job(*this);
    AdjustScanSetup(kModeDark);
    // The trial offset is VBOffsetMin (default 10), limited to a register byte.
    const int trial = ReadAdjustSetting(adjust::kVBOffsetMin, 0, kRegisterMax);
    scanner_.PostStatus("Offset Adjustment ...");
    OffsetAdjust(trial);
    tagSETTING& s = scanner_.Settings();
    // OffsetAdjust's job is nested in this one and sends nothing; the copy into the adjusted group
    // is made before this job's Done can send.
    CopyOffsetGroup(s, kGroupLive, kGroupAdjusted);
    job.Done();
}

// ---- gain ----

void CCalibration::GainAdjust(int gmin, int gmax) {
    Job job(*this);
    TraceLog("GainAdjsutment\n");
    // gmax is raised to gmin when it lies below it, so each pass's clamp has a valid range.
    gmin = std::clamp(gmin, 0, kRegisterMax);
    gmax = std::clamp(gmax, gmin, kRegisterMax);
    const tagSETTING& s = scanner_.Settings();
    const int unit = s.unitCode;
    const int planes = s.planes;
    enum class Layout { Sides, Components, EvenOdd };
    const Layout layout = unit != kUnitFlatbed ? Layout::Sides
                          : planes == 3        ? Layout::Components
                                               : Layout::EvenOdd;
    // Channels the layout has no data for start as done: channel 0 in a gray flatbed line, channel
    // 2 on the feeder.
    std::array<bool, 3> done{layout == Layout::EvenOdd, false, layout == Layout::Sides};
    std::array<int, 3> gain{gmin, gmin, gmin};
    const int target = unit == kUnitFeeder ? kFeederTarget : kFlatbedTarget;

    // A channel is done when the level it measured lies within kGainTolerance per cent of the
    // target, or when the next register would be the one it has. A level that needs a gain
    // outside [gmin, gmax] is a failure naming the channel, not a result at the limit.
    int passes = 0;
    while (!(done[0] && done[1] && done[2])) {
        // A channel still moving after kGainPassLimit scans fails the whole adjustment.
        if (++passes > kGainPassLimit) {
            TraceLog("GainAdjust: no gain after %d passes\n", kGainPassLimit);
            Fail();
        }
        Apply(id::kGain0, gain[0]);
        Apply(id::kGain1, gain[1]);
        Apply(id::kGain2, gain[2]);
        // Every pass sends its gains: a pass that measured the old ones would judge nothing.
        const CSumBuf line = capture_.ScanAverageLine(true, 0);
        std::array<uint32_t, 3> level{};
        if (layout == Layout::Sides) {
            const SideParts sides(line, planes, s.twoSided != 0);
            level[0] = sides.Max(kFront);
            level[1] = s.twoSided ? sides.Max(kBack) : 0;
            for (int side = kFront; side <= (s.twoSided ? kBack : kFront); ++side) {
                if (level[side] == 0) {
                    SensorError(side, -1, true); // no signal at all, at any gain
                }
            }
        } else {
            const auto channels = FlatbedChannels(line, planes);
            for (int k = 0; k < 3; ++k) {
                level[k] = channels[k].Max();
            }
        }
        for (int k = 0; k < 3; ++k) {
            if (done[k]) {
                continue;
            }
            // A clipped level is at least full scale: the gain comes down from there.
            const int l = std::min(Level(level[k]), kLevelFull);
            if (std::abs(l - target) * 100 <= target * kGainTolerance) {
                done[k] = true;
                continue;
            }
            // The front end's own inverse: the first NextGain step of a low gain overshoots
            // further than it started off, so its passes would swing about the target.
            const int bounded = std::clamp(GetGainRegister(l, gain[k], target), gmin, gmax);
            // An unchanged register stuck at gmax while still short of the target, or at gmin
            // while still above it, is a failure naming the channel.
            if (bounded == gain[k]) {
                if ((l < target && gain[k] >= gmax) || (l > target && gain[k] <= gmin)) {
                    TraceLog("GainAdjust: channel %d reads %d at gain %d, outside %d..%d\n", k, l,
                             gain[k], gmin, gmax);
                    throw CCmdError(std::string("Gain out of range - ") + kChannelNames[k]);
                }
                done[k] = true; // the nearest register there is
            }
            gain[k] = bounded;
        }
    }
    // Only the channels the layout uses are applied: front and back on the feeder, all three for
    // flatbed colour, channels 1 and 2 for flatbed gray.
    if (layout != Layout::EvenOdd) {
        Apply(id::kGain0, gain[0]);
    }
    Apply(id::kGain1, gain[1]);
    if (layout != Layout::Sides) {
        Apply(id::kGain2, gain[2]);
    }
    TraceLog("Gain Adjustment Front(%d), Back(%d)\n", s.gain[kGroupLive][0], s.gain[kGroupLive][1]);
    job.Done();
}

void CCalibration::SensorGainAdjustment() {
    Job job(*this);
    AdjustScanSetup(kModeLed);
    const int grayMin = ReadAdjustSetting(adjust::kGrayGainMin);
    const int redMin = ReadAdjustSetting(adjust::kRedGainMin);
    const int gainMax = ReadAdjustSetting(adjust::kGainMax);
    tagSETTING& s = scanner_.Settings();
    // The gains are measured with the saved LEDs and the adjusted offsets, not with whatever was
    // live.
    CopyLedSet(s, kLedSaved, s, kLedLive);
    CopyOffsetGroup(s, kGroupAdjusted, kGroupLive);
    // A plane count other than 1 or 3 runs no gain pass, yet the live gains are still copied to
    // the adjusted group.
    if (s.planes == 3) {
        scanner_.PostStatus("Gain Adjustment...");
        scanner_.SelectImageMode(0);
        GainAdjust(redMin, gainMax);
    } else if (s.planes == 1) {
        scanner_.PostStatus("Gain Adjustment...");
        scanner_.SelectImageMode(7);
        GainAdjust(grayMin, gainMax);
    }
    CopyGainGroup(s, kGroupLive, kGroupAdjusted);
    job.Done();
}

void CCalibration::AnaproAdjust() {
    Job job(*this);
    for (const int32_t zeroed : {id::kAllGains, id::kAllOffsets, id::kOffset0, id::kGain0,
                                 id::kOffset1, id::kGain1, id::kOffset2, id::kGain1}) {
        Apply(zeroed, 0);
    }
    AllLedsOff();
    SensorOffsetAdjustment();
    SensorGainAdjustment();
    tagSETTING& s = scanner_.Settings();
    // These are the adjusted offsets the gain pass measured with; the second offset pass is
    // compared against them.
    const std::vector<uint8_t> measuredWith(std::begin(s.offset[kGroupAdjusted]),
                                            std::end(s.offset[kGroupAdjusted]));
    SensorOffsetAdjustment();
    // A new offset moves the white level the gain was set by: once more with the new offset.
    if (!std::equal(measuredWith.begin(), measuredWith.end(),
                    std::begin(s.offset[kGroupAdjusted]))) {
        SensorGainAdjustment();
        SensorOffsetAdjustment();
    }
    // The adjusted gains end live. The offsets are live already, because each offset pass applied
    // them before copying.
    CopyGainGroup(s, kGroupAdjusted, kGroupLive);
    TraceLog("Gain Gray  Front (%d)\n", s.gain[kGroupGray][0]);
    TraceLog("Gain Gray  Back  (%d)\n", s.gain[kGroupGray][1]);
    TraceLog("Gain Red   Front (%d)\n", s.gain[kGroupRed][0]);
    TraceLog("Gain Green Front (%d)\n", s.gain[kGroupGreen][0]);
    TraceLog("Gain Blue  Front (%d)\n", s.gain[kGroupBlue][0]);
    TraceLog("Gain Red Emphasis Front (%d)\n", s.gain[kGroupRedEmphasis][0]);
    TraceLog("Gain Emboss Front(%d)\n", s.gain[kGroupEmboss][0]);
    job.Done();
}

// ---- LEDs ----

std::array<uint32_t, 2> CCalibration::MeasureSaturation() {
    // Every LED is at full drive in LED mode, and the LEDs are zeroed again on both paths. On
    // success scanMode stays at LED mode; the transaction acts only on a failure.
    const SettingsTransaction transaction(scanner_.Settings());
    SetAllLeds(kLedMax);
    scanner_.Settings().scanMode = kModeLed;
    CSumBuf line;
    try {
        line = capture_.ScanAverageLine(true, 0);
    } catch (...) {
        SetAllLeds(0);
        throw;
    }
    SetAllLeds(0);
    const tagSETTING& s = scanner_.Settings();
    const SideParts sides(line, s.planes, s.twoSided != 0);
    // The minimum over a side's planes, the weakest pixel at full drive, is the level the LED
    // targets scale from.
    const std::array<uint32_t, 2> level{sides.Min(kFront), s.twoSided ? sides.Min(kBack) : 0};
    TraceLog("Sensor Saturate Level Front = %d\n", Level(level[0]));
    TraceLog("Sensor Saturate Level Back = %d\n", Level(level[1]));
    return level;
}

// Only a failed scan undoes the offsets applied here; on success they stay live. The per-side
// minima become the black levels that LEDIterate subtracts.
void CCalibration::MeasureBlack(int frontOffset, int backOffset) {
    const SettingsTransaction transaction(scanner_.Settings());
    Apply(id::kOffset0, frontOffset);
    Apply(id::kOffset1, backOffset);
    const CSumBuf line = capture_.ScanAverageLine(true, 0);
    const tagSETTING& s = scanner_.Settings();
    const SideParts sides(line, s.planes, s.twoSided != 0);
    measuredLevels_[0] = sides.Min(kFront);
    measuredLevels_[1] = s.twoSided ? sides.Min(kBack) : 0;
}

void CCalibration::LEDIterate(int frontTarget, int backTarget, int frontId, int backId) {
    Job job(*this);
    const tagSETTING& s = scanner_.Settings();
    const bool gray = s.planes != 3;
    const int range = ReadAdjustSetting(adjust::kSensorTargetRange);
    const int step = ReadAdjustSetting(adjust::kLedAdjStep);
    // The start values come from the gray or colour start levels (default 200), limited to
    // 0..kLedMax. The range is SensorTargetRange (3) and the step LED ADJ STEP (64).
    std::array<CLedSearch, 2> search{
        CLedSearch(
            ReadAdjustSetting(gray ? adjust::kGrayStartLevelFront : adjust::kColorStartLevelFront,
                              0, kLedMax),
            frontTarget, range, step),
        CLedSearch(
            ReadAdjustSetting(gray ? adjust::kGrayStartLevelBack : adjust::kColorStartLevelBack, 0,
                              kLedMax),
            backTarget, range, step),
    };
    // The black levels from the last MeasureBlack or OffsetAdjust are copied before the loop.
    const std::array<uint32_t, 2> black{measuredLevels_[0], measuredLevels_[1]};
    std::array<int, 2> last{};
    // A side whose search is done is still applied and measured, and Update ignores its level. The
    // loop ends when both searches are done or after kLedPassLimit passes.
    for (int pass = 0; pass < kLedPassLimit && !(search[0].Done() && search[1].Done()); ++pass) {
        Apply(frontId, search[0].Led());
        Apply(backId, search[1].Led());
        // Every pass sends its LED values: the first estimate scales from the start value, so
        // it must be measured with it, not with whatever the scanner was sent before.
        const CSumBuf line = capture_.ScanAverageLine(true, 0);
        const SideParts sides(line, s.planes, s.twoSided != 0);
        for (int side : {kFront, kBack}) {
            const uint32_t highest = sides.Max(side);
            // The level is taken above black and floored at 0: a side darker than its black level
            // reads 0.
            last[side] = highest > black[side] ? Level(highest - black[side]) : 0;
            search[side].Update(last[side]);
        }
    }
    // A LED the scanner drives (red, green or blue of a side) that reads short of its target at
    // full drive cannot reach it.
    const std::array<int, 2> ids{frontId, backId};
    const std::array<int, 2> targets{frontTarget, backTarget};
    for (int side : {kFront, kBack}) {
        const bool driven = ids[side] >= id::kFirstSentLed && ids[side] <= id::kLastSentLed;
        // Example: a target of 1000 with range 3 fails when full drive reads below 970. Ids
        // outside 23..28 are never judged here.
        if (driven && search[side].Led() >= kLedMax &&
            int64_t{last[side]} * 100 < int64_t{targets[side]} * (100 - range)) {
            TraceLog("LEDIterate: LED %d reads %d at full drive, target %d\n", ids[side],
                     last[side], targets[side]);
            throw CCmdError(std::string("LED out of range - ") + kChannelNames[side]);
        }
    }
    job.Done();
}

void CCalibration::LEDAdjustment() {
    Job job(*this);
    tagSETTING& s = scanner_.Settings();
    // The flatbed returns at once; its job ends without Done, so nothing is sent.
    if (s.unitCode == kUnitFlatbed) {
        return;
    }
    AdjustScanSetup(kModeLed);
    const int16_t planes = s.planes;
    const int32_t colourCode = s.colourCode;

    // Every channel gets offset 0 and gain 1 with the LEDs off, then its default gain; the offset
    // adjustment below runs with these gains.
    SetLiveChannels(0, 1);
    AllLedsOff();
    Apply(id::kGain0, ReadAdjustSetting(adjust::kFrontDefaultGain, 0, kRegisterMax));
    Apply(id::kGain1, ReadAdjustSetting(adjust::kBackDefaultGain, 0, kRegisterMax));
    Apply(id::kGain2, ReadAdjustSetting(adjust::kOddDefaultGain, 0, kRegisterMax));

    SensorOffsetAdjustment();
    // MeasureBlack reapplies the offsets just found, so measuredLevels_ holds the black levels of
    // this set-up.
    MeasureBlack(s.offset[kGroupLive][0], s.offset[kGroupLive][1]);

    scanner_.PostStatus("LED Adjustment...");
    const auto saturation = MeasureSaturation();
    TraceLog("Resolution = %d\r\n", s.xResolution);
    TraceLog("SaturateLevel : Front = %d, Back = %d\n", Level(saturation[0]), Level(saturation[1]));
    for (int side : {kFront, kBack}) {
        // Example: black 60 with saturation 150 fails, since 150 < 60 + 100.
        if (saturation[side] < measuredLevels_[side] + kNoLight) {
            SensorError(side, -1, true);
        }
    }

    const bool gray = colourCode == 2;
    // Example: gray, rate 80 and saturation 3000 give 3000 x 80 / 100 x 0.5 / 3 = 400 per side.
    const LedTargets targets = LedTargetsFor(
        colourCode, planes,
        ReadAdjustSetting(gray ? adjust::kSaturateRateGrayFront : adjust::kSaturateRateColorFront),
        ReadAdjustSetting(gray ? adjust::kSaturateRateGrayBack : adjust::kSaturateRateColorBack),
        Level(saturation[0]), Level(saturation[1]));
    CLEDAdjustment leds;
    for (int channel = 0; channel < CLEDAdjustment::kChannelCount; ++channel) {
        // In gray, the channel whose index modulo 3 is kLedRed aims at a third of the target, the
        // kLedGreen one at the whole target, and the rest at 1. A target of 400 gives 133, 400 and
        // 1.
        if (gray) {
            switch (channel % 3) {
            case kLedRed:
                leds.SetTargets(channel, targets.front / 3, targets.back / 3);
                break;
            case kLedGreen:
                leds.SetTargets(channel, targets.front, targets.back);
                break;
            default:
                leds.SetTargets(channel, 1, 1);
                break;
            }
        } else {
            leds.SetTargets(channel, targets.front, targets.back);
        }
    }
    s.planes = planes;
    s.colourCode = colourCode;

    // Channels are searched from the last one down. AllLedsOff before each search leaves only the
    // searched pair lit.
    for (int channel = CLEDAdjustment::kChannelCount - 1; channel >= 0; --channel) {
        AllLedsOff();
        LEDIterate(leds.FrontTarget(channel), leds.BackTarget(channel),
                   leds.FrontParameterId(channel), leds.BackParameterId(channel));
        for (int side : {kFront, kBack}) {
            for (int value = 0; value < kLedYG; ++value) {
                // Only values below kLedYG are taken, and zeros are skipped: every other LED was
                // switched off for this search, and copying those zeros would wipe what earlier
                // searches saved.
                if (const uint16_t live = s.led[kLedLive][side][value]; live != 0) {
                    s.led[kLedSaved][side][value] = live;
                }
            }
        }
    }
    // The scanner keeps every LED the adjustment found, not only the last one searched.
    CopyLedSet(s, kLedSaved, s, kLedLive);
    job.Done();
}

// ---- the lamp-and-analog adjustment ----

LampLevels CCalibration::MeasureLamp(int kind) {
    // Kind 1 measures gray and kind 2 colour, both at full LED drive; kind 0 uses the current
    // planes and live LEDs. A dark line is subtracted from a lamp line pixel by pixel. On success
    // only planes is put back; the scan set-up, the lamp mode and the live LEDs stay as set here.
    const SettingsTransaction transaction(scanner_.Settings());
    tagSETTING& s = scanner_.Settings();
    Restore<int16_t> planes(s.planes);
    if (kind == 1) {
        s.planes = 1;
    } else if (kind == 2) {
        s.planes = 3;
    }
    s.scanMode = kModeDark;
    const CSumBuf dark = ScanAnaproLine();
    s.scanMode = kModeLamp;
    if (kind == 1 || kind == 2) {
        for (int side : {kFront, kBack}) {
            for (int colour : {kLedRed, kLedGreen, kLedBlue}) {
                s.led[kLedLive][side][colour] = kLedMax;
            }
        }
    }
    ApplyDropOutToLiveLeds();
    CSumBuf lamp = ScanAnaproLine();
    LampLevels levels;
    {
        // Clipping is judged on the raw lamp line, before the dark line is subtracted.
        const SideParts raw(lamp, s.planes, true);
        for (int side : {kFront, kBack}) {
            for (int p = 0; p < raw.planes; ++p) {
                levels.clipped[side][p] = raw.part[side][p].Max() >= uint32_t{kLevelFull};
            }
        }
    }
    // A pixel darker than its dark value has no light: 0, never a wrapped-around maximum.
    const size_t count = std::min(lamp.GetSize(), dark.GetSize());
    for (size_t i = 0; i < count; ++i) {
        lamp[i] = lamp[i] > dark[i] ? lamp[i] - dark[i] : 0;
    }

    const SideParts sides(lamp, s.planes, true);
    for (int side : {kFront, kBack}) {
        for (int p = 0; p < sides.planes; ++p) {
            levels.plane[side][p] = sides.part[side][p].Max();
        }
        levels.highest[side] = sides.Max(side);
        if (sides.planes == 3) {
            // The weakest of the planes that the side's drop colour keeps.
            const uint8_t drop = s.dropOut[2 + side];
            // Example: plane levels of 2000, 1500 and 1800 with drop colour 2 give min(2000, 1800)
            // = 1800. Without a valid drop colour all three planes count, giving 1500.
            uint32_t combined = UINT32_MAX;
            for (int p = 0; p < 3; ++p) {
                if (drop < 1 || drop > 3 || p != drop - 1) {
                    combined = std::min(combined, levels.plane[side][p]);
                }
            }
            levels.combined[side] = combined;
        } else {
            levels.combined[side] = levels.highest[side];
        }
    }
    return levels;
}

void CCalibration::LampOffsetStep() {
    Job job(*this);
    TraceLog("OffsetAdjustment\n");
    tagSETTING& s = scanner_.Settings();
    const tagSETTING before = s;
    s.scanMode = kModeDark;
    const CSumBuf dark = ScanAnaproLine();
    const SideParts sides(dark, s.planes, true);
    const int front = Level(sides.Min(kFront));
    const int back = Level(sides.Min(kBack));
    TraceLog("\tLevel Front : %d, Back : %d\n", front, back);
    auto& offset = s.offset[kGroupLive];
    const auto& gain = s.gain[kGroupLive];
    // Each side moves its dark minimum toward 10 from the live offset and gain. The byte goes to
    // the channel and to the side's three register bytes, as Apply would spread it.
    const auto frontOffset = static_cast<uint8_t>(
        GetOffsetRegister_Feeder(front, gain[0], offset[0], kLampOffsetTarget));
    const auto backOffset =
        static_cast<uint8_t>(GetOffsetRegister_Feeder(back, gain[1], offset[1], kLampOffsetTarget));
    offset[0] = offset[3] = offset[4] = offset[5] = frontOffset;
    offset[1] = offset[6] = offset[7] = offset[8] = backOffset;
    TraceLog("\tOffset Front : %d, Back : %d\n", frontOffset, backOffset);
    // The live LEDs end as they were before the step; scanMode stays dark.
    CopyLedSet(before, kLedLive, s, kLedLive);
    job.Done();
}

void CCalibration::LampLightStep() {
    Job job(*this);
    TraceLog("LightAdjustment\n");
    tagSETTING& s = scanner_.Settings();
    TraceLog("\tStep1\n");
    // There are two full-drive measurements: gray gives the saturation that sets the target, and
    // colour gives the colour maximum that can lower it.
    const LampLevels saturation = MeasureLamp(1);
    const LampLevels colourMax = MeasureLamp(2);
    const int sf = Level(saturation.combined[kFront]);
    const int sb = Level(saturation.combined[kBack]);
    const int cf = Level(colourMax.combined[kFront]);
    const int cb = Level(colourMax.combined[kBack]);
    TraceLog("\tSaturateLevel : Front %d, Back %d\n", sf, sb);
    TraceLog("\tColorMaxLevel : Front %d, Back %d\n", cf, cb);
    for (int side : {kFront, kBack}) {
        // A side whose combined full-drive level is below 100 has no usable light.
        if (saturation.combined[side] < uint32_t{kNoLight}) {
            SensorError(side, -1, true);
        }
    }

    TraceLog("\tStep2\n");
    // Example: saturation 3000 and colour maximum 1500 give min(1500, 1350) = 1350 in colour,
    // while gray keeps 1500.
    std::array<int64_t, 2> target{int64_t{sf} * 50 / 100, int64_t{sb} * 50 / 100};
    if (s.planes == 3) {
        target[kFront] = std::min<int64_t>(target[kFront], int64_t{cf} * 90 / 100);
        target[kBack] = std::min<int64_t>(target[kBack], int64_t{cb} * 90 / 100);
        TraceLog("\tTarget(Color) Front : %d, Back : %d\n", static_cast<int>(target[kFront]),
                 static_cast<int>(target[kBack]));
    } else {
        TraceLog("\tTarget(Gray) Front : %d, Back : %d\n", static_cast<int>(target[kFront]),
                 static_cast<int>(target[kBack]));
    }

    TraceLog("\tStep3\n");
    auto& live = s.led[kLedLive];
    // Scales linearly from the reference drive: target 1500, reference 800 and level 1000 give
    // 1200, at most kLedMax.
    const auto scaled = [](int64_t aim, int reference, uint32_t level) {
        if (level == 0) {
            return reference; // no light to scale from
        }
        return static_cast<int>(std::min<int64_t>(kLedMax, aim * reference / level));
    };
    if (s.planes == 3) {
        constexpr int kReference = 800;
        for (int side : {kFront, kBack}) {
            for (int colour : {kLedRed, kLedGreen, kLedBlue}) {
                live[side][colour] = kReference;
            }
        }
        TraceLog("\tLEDRef(R, G, B) Front : (%d, %d, %d), Back : (%d, %d, %d)\n", kReference,
                 kReference, kReference, kReference, kReference, kReference);
        // The levels measured with the reference drive on every LED are what the scaling divides
        // by.
        const LampLevels level = MeasureLamp(0);
        TraceLog("\tLevel(R, G, B) Front : (%d, %d, %d), Back : (%d, %d, %d)\n",
                 Level(level.plane[0][0]), Level(level.plane[0][1]), Level(level.plane[0][2]),
                 Level(level.plane[1][0]), Level(level.plane[1][1]), Level(level.plane[1][2]));
        for (int side : {kFront, kBack}) {
            for (int colour : {kLedRed, kLedGreen, kLedBlue}) {
                live[side][colour] = static_cast<uint16_t>(
                    scaled(target[side], kReference, level.plane[side][colour]));
            }
        }
        // The drop-out zeros are applied after scaling, so a dropped colour ends at 0 whatever it
        // measured.
        ApplyDropOutToLiveLeds();
        TraceLog("\tLED(R, G, B) Front : (%d, %d, %d), Back : (%d, %d, %d)\n", live[0][0],
                 live[0][1], live[0][2], live[1][0], live[1][1], live[1][2]);
    } else {
        constexpr int kReference = 400;
        for (int side : {kFront, kBack}) {
            for (int colour : {kLedRed, kLedGreen, kLedBlue}) {
                live[side][colour] = kReference;
            }
        }
        const LampLevels level = MeasureLamp(0);
        TraceLog("\tLevel Front : %d, Back : %d\n", Level(level.combined[kFront]),
                 Level(level.combined[kBack]));
        // Gray uses one value per side, scaled from the side's combined level, for all three LEDs.
        for (int side : {kFront, kBack}) {
            const auto value =
                static_cast<uint16_t>(scaled(target[side], kReference, level.combined[side]));
            for (int colour : {kLedRed, kLedGreen, kLedBlue}) {
                live[side][colour] = value;
            }
        }
        ApplyDropOutToLiveLeds();
        TraceLog("\tLED Front : %d, Back : %d\n", live[kFront][kLedRed], live[kBack][kLedRed]);
    }
    job.Done();
}

void CCalibration::LampGainStep() {
    Job job(*this);
    TraceLog("GainAdjustment\n");
    // GainTarget defaults to 3000. Example: level 1000 at gain 100 gives 232, and the byte goes to
    // the channel and to the side's three register bytes.
    const int target = ReadAdjustSetting(adjust::kGainTarget);
    TraceLog("\tGainTarget = %d\n", target);
    const LampLevels level = MeasureLamp(0);
    const int front = Level(level.combined[kFront]);
    const int back = Level(level.combined[kBack]);
    TraceLog("\tFront : %d, Back : %d\n", front, back);
    auto& gain = scanner_.Settings().gain[kGroupLive];
    const auto frontGain = static_cast<uint8_t>(GetGainRegister(front, gain[0], target));
    const auto backGain = static_cast<uint8_t>(GetGainRegister(back, gain[1], target));
    gain[0] = gain[3] = gain[4] = gain[5] = frontGain;
    gain[1] = gain[6] = gain[7] = gain[8] = backGain;
    TraceLog("\tGain Front : %d, Back : %d\n", frontGain, backGain);
    job.Done();
}

void CCalibration::LogLampResult(const char* name) {
    const char* shown = name ? name : "???";
    const tagSETTING& s = scanner_.Settings();
    const auto& led = s.led[kLedLive];
    TraceLog("\t%s result------------------->\n", shown);
    TraceLog("\t\tGain Front : %d, Back %d\n", s.gain[kGroupLive][0], s.gain[kGroupLive][1]);
    TraceLog("\t\tOffset Front : %d, Back %d\n", s.offset[kGroupLive][0], s.offset[kGroupLive][1]);
    TraceLog("\t\tLED Front : (%d, %d, %d), Back : (%d, %d, %d)\n", led[0][0], led[0][1], led[0][2],
             led[1][0], led[1][1], led[1][2]);
    TraceLog("\t%s result <-------------------\n", shown);
}

bool CCalibration::AdjustLampAnapro() {
    Job job(*this);
    tagSETTING& s = scanner_.Settings();
    TraceLog("AdjustLampAnapro       (Mode : %s   %dDPI)\n", s.planes == 3 ? "Color" : "Gray",
             s.xResolution);
    // The scan is two-sided for the whole sequence. The old value comes back when the function
    // leaves; on success that happens after Done has sent the values.
    Restore<int32_t> twoSided(s.twoSided);
    s.twoSided = 1;
    // Every step starts from gains, offsets and live LEDs at 0.
    std::fill(std::begin(s.gain[kGroupLive]), std::end(s.gain[kGroupLive]), 0);
    std::fill(std::begin(s.offset[kGroupLive]), std::end(s.offset[kGroupLive]), 0);
    std::fill(&s.led[kLedLive][0][0], &s.led[kLedLive][0][0] + 2 * kLedValueCount, 0);
    LampOffsetStep();
    LogLampResult("OffsetAdjustment");
    LampLightStep();
    LogLampResult("LightAdjustment");
    LampGainStep();
    LogLampResult("GainAdjustment");
    // A second offset step follows, because the gain step changed the gain the first offset step
    // computed with.
    LampOffsetStep();
    LogLampResult("OffsetAdjustment");
    // The result is judged by what the unit reads with it: every side and plane the capture
    // uses must have light, and none may clip.
    const LampLevels result = MeasureLamp(0);
    const int planes = s.planes == 3 ? 3 : 1;
    for (int side : {kFront, kBack}) {
        const uint8_t drop = s.dropOut[2 + side];
        for (int p = 0; p < planes; ++p) {
            // The drop colour's plane is skipped only in colour; gray judges its single plane.
            if (planes == 3 && drop >= 1 && drop <= 3 && p == drop - 1) {
                continue; // that colour is off for this side
            }
            if (result.plane[side][p] < uint32_t{kNoLight}) {
                SensorError(side, planes == 3 ? p : -1, true);
            }
            if (result.clipped[side][p]) {
                SensorError(side, planes == 3 ? p : -1, false);
            }
        }
    }
    job.Done();
    // Failures are thrown, so true is the only value returned.
    return true;
}

// ---- shading ----

void CCalibration::ShadingAdjustment() {
    Job job(*this);
    tagSETTING& s = scanner_.Settings();
    // The scans below change the record; the user's set-up comes back however this ends, and
    // the adjusted analog values stay live as the shading data was taken with them.
    struct KeepSettings {
        tagSETTING& record;
        tagSETTING saved;
        // It is declared after the job, so it runs first. On success the record returns to the
        // user's set-up with the live analog values carried over; on a failure the job then
        // restores its own snapshot.
        ~KeepSettings() {
            const tagSETTING analog = record;
            record = saved;
            std::copy(std::begin(analog.gain[kGroupLive]), std::end(analog.gain[kGroupLive]),
                      std::begin(record.gain[kGroupLive]));
            std::copy(std::begin(analog.offset[kGroupLive]), std::end(analog.offset[kGroupLive]),
                      std::begin(record.offset[kGroupLive]));
            CopyLedSet(analog, kLedLive, record, kLedLive);
        }
    } keep{s, s};

    // ResetScanMode picks the mode, and AdjustScanSetup keeps it while setting up the adjustment
    // line.
    scanner_.ResetScanMode();
    AdjustScanSetup(s.scanMode);
    std::fill(std::begin(s.dropOut), std::end(s.dropOut), 0);

    const bool checkBlack = ReadAdjustSetting(adjust::kBlackCheck) != 0;
    // Negative entries become 0.
    const int blackMin = ReadAdjustSetting(adjust::kBlackCheckMin, 0, INT32_MAX);
    const int blackMax = ReadAdjustSetting(adjust::kBlackCheckMax, 0, INT32_MAX);
    const bool checkWhite = ReadAdjustSetting(adjust::kWhiteCheck) != 0;
    const int whiteMin = ReadAdjustSetting(adjust::kWhiteCheckMin, 0, INT32_MAX);
    const int whiteMax = ReadAdjustSetting(adjust::kWhiteCheckMax, 0, INT32_MAX);
    const int ignoreFront = ReadAdjustSetting(adjust::kIgnorePixelsFront, 0, INT32_MAX);
    const int ignoreBack = ReadAdjustSetting(adjust::kIgnorePixelsBack, 0, INT32_MAX);
    // Only the low 24 bits are kept, so the target times 256 fits in 32 bits: 0xFFFFFF x 256 =
    // 0xFFFFFF00.
    const auto whiteTarget =
        static_cast<uint32_t>(ReadAdjustSetting(adjust::kWhiteTargetVal)) & 0xFFFFFF;

    const bool flatbed = s.unitCode == kUnitFlatbed;
    // The lines are written straight into the scanner's reference and plane buffers.
    CSumBuf& black = scanner_.SumBuffer(CScanner::kBlackReference);
    CSumBuf& white = scanner_.SumBuffer(CScanner::kWhiteReference);

    s.scanMode = kModeDark;
    AllLedsOff();
    // The black line is taken in dark mode with the LEDs off and the adjusted gains live.
    CopyGainGroup(s, kGroupAdjusted, kGroupLive);
    black = capture_.ScanAverageLine(true, 1);

    if (checkBlack) {
        const auto check = [&](const CSumBuf& part, int start, const char* error) {
            if (!CheckRange(blackMax, -1, start, part, blackMin)) {
                throw CCmdError(error);
            }
        };
        if (!flatbed) {
            // A colour line holds [front][back] per plane: halves of the whole line would mix
            // the sides and blame the wrong one.
            const SideParts sides(black, s.planes, true);
            for (int p = 0; p < sides.planes; ++p) {
                check(sides.part[kFront][p], ignoreFront, "Black Level Error - Front");
            }
            for (int p = 0; p < sides.planes; ++p) {
                check(sides.part[kBack][p], ignoreBack, "Black Level Error - Back");
            }
        } else if (s.planes == 3) {
            CSumBuf red, green, blue;
            black.SplitTriplets(red, green, blue);
            check(red, ignoreFront, "Black Level Error - Red");
            check(green, ignoreFront, "Black Level Error - Green");
            check(blue, ignoreFront, "Black Level Error - Blue");
        } else {
            CSumBuf even, odd;
            black.SplitEvenOdd(even, odd);
            check(even, ignoreFront, "Black Level Error - Even");
            check(odd, ignoreFront, "Black Level Error - Odd");
        }
    }

    // From here on, the adjusted gains, offsets and LEDs are live for the white line.
    UseAdjustedValues(s);

    s.scanMode = kModeLamp;
    white = capture_.ScanAverageLine(true, 2);
    // Pixels beyond the shorter of the two lines keep their raw white value.
    const size_t count = std::min(white.GetSize(), black.GetSize());
    for (size_t i = 0; i < count; ++i) {
        white[i] = white[i] > black[i] ? white[i] - black[i] : 0;
    }

    std::array<CSumBuf*, 3> plane{&scanner_.SumBuffer(CScanner::kWhitePlane1),
                                  &scanner_.SumBuffer(CScanner::kWhitePlane2),
                                  &scanner_.SumBuffer(CScanner::kWhitePlane3)};
    // The flatbed interleaves its pixels, so it splits by triplets or by even and odd pixels. The
    // feeder splits colour into consecutive thirds and keeps gray whole.
    if (s.planes == 3) {
        if (flatbed) {
            white.SplitTriplets(*plane[0], *plane[1], *plane[2]);
        } else {
            white.SplitThirds(*plane[0], *plane[1], *plane[2]);
        }
    } else if (flatbed) {
        white.SplitEvenOdd(*plane[0], *plane[1]);
    } else {
        *plane[0] = white;
    }

    if (checkWhite) {
        // The last plane first: a sensor with several bad planes reports blue before red.
        for (int p = (s.planes == 3 ? 3 : 1) - 1; p >= 0; --p) {
            const CSumBuf& buffer = *plane[p];
            if (!flatbed) {
                CSumBuf front, back;
                // Each feeder plane holds the front, then the back, so each half is checked with
                // its own side's ignore count.
                buffer.SplitHalves(front, back);
                if (!CheckRange(whiteMax, -1, ignoreFront, front, whiteMin)) {
                    throw CCmdError("White Level Error - Front");
                }
                if (!CheckRange(whiteMax, -1, ignoreBack, back, whiteMin)) {
                    throw CCmdError("White Level Error - Back");
                }
            } else if (!CheckRange(whiteMax, -1, ignoreFront, buffer, whiteMin)) {
                throw CCmdError("White Level Error - Front");
            }
        }
    }

    // Each white level becomes a factor with 256 as one: target 4094 and level 2047 give 512. A
    // zero stays 0 instead of being divided by.
    for (auto& value : white.Values()) {
        if (value != 0) {
            value = static_cast<uint32_t>(uint64_t{whiteTarget} * 256 / value);
        }
    }
    std::fill(s.dropOut, s.dropOut + 4, 0);
    job.Done();
}

void CCalibration::SensorConnectCheck() {
    Job job(*this);
    tagSETTING& s = scanner_.Settings();
    {
        Restore<tagSETTING> keep(s); // however the check ends, the user's set-up comes back

        // The check forces feeder, LED mode, two sides, colour, 12 bits, 300 dpi and full width,
        // whatever the user set.
        s.unitCode = kUnitFeeder;
        s.scanMode = kModeLed;
        s.twoSided = 1;
        s.planes = 3;
        s.bitsPerSample = 12;
        scanner_.SetResolutionBoth(300);
        scanner_.SetWidth(scanner_.MaxWidth());
        scanner_.SetLength(kAdjustLines);
        s.filterOption = 0;
        s.windowOption = 0;

        // Back is checked before front; a failing back side ends the check before the front is
        // scanned.
        for (const int side : {kBack, kFront}) {
            Apply(id::kAllOffsets, 0);
            Apply(id::kAllGains, 100);
            SetLiveChannels(0, 100);
            AllLedsOff();
            const int ledValue = ReadAdjustSetting(adjust::kConnectLedValue, 0, kLedMax);
            const int levelMin = ReadAdjustSetting(adjust::kConnectLevelMinFeeder);
            ReadAdjustSetting(adjust::kConnectLevelMinFlatBet); // the feeder limit applies
            // Back lights ids 24, 26 and 28, and front lights 23, 25 and 27, each at
            // ConnectCheckLEDValue (default 8191).
            const int first = side == kBack ? 24 : 23;
            for (int i = 0; i < 3; ++i) {
                Apply(first + 2 * i, ledValue);
            }
            const CSumBuf line = capture_.ScanAverageLine(true, 0);
            const SideParts sides(line, 3, true);
            // The side's minimum over all three planes must reach ConnectCheckLevelMinFeeder
            // (default 1200).
            const int level = Level(sides.Min(side));
            if (level < levelMin) {
                char text[64];
                std::snprintf(text, sizeof text,
                              side == kFront ? "FRON MIN : %d " : "BACK MIN : %d", level);
                TraceLog("%s\n", text);
                // The message sink is optional; the error is thrown either way.
                if (messageSink_) {
                    messageSink_(text, LocTranslate("Sensor Light Error"));
                }
                throw CCmdError(side == kFront ? "Front Image sensor connect check error.\n Please "
                                                 "check connector and sensor glass."
                                               : "Back Image sensor connect check error.\n Please "
                                                 "check connector and sensor glass.");
            }
        }
    }
    // Done runs after the record was restored, so when this job is the outermost, it sends the
    // values from before the check.
    job.Done(); // the scanner gets back the values it had
}

// ---- the sensor adjustment ----

void CCalibration::SensorAdjustment() {
    // Called on its own, this job is the outermost. The inner steps' Done calls send nothing, and
    // the scanner gets the values once at the end. A failure anywhere returns the record to its
    // state before the LED adjustment and resends it.
    Job job(*this);
    scanner_.PostStatus("Sensor Adjustment Start...");
    scanner_.ResetScanMode();
    scanner_.PostStatus("LED Adjustment...");
    LEDAdjustment();
    scanner_.PostStatus("Anapro Adjustment...");
    AnaproAdjust();
    scanner_.PostStatus("Bit Adjustment...");
    ShadingAdjustment();
    job.Done();
}
