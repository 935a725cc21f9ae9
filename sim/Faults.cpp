/*
 * Holds the simulator's fault and model options: each FaultOption pairs a name, help text, an
 * allowed range and a default with a getter and a setter over State. Options() builds the single
 * table once, from the hand-written first options, the analog-plane options generated per side,
 * colour and field, and the last options. FaultOptions, FindFaultOption and SetFaultOption all
 * read that table. SetFaultOption is where ranges are checked; the setters themselves cast and
 * write what they get. The two Take methods consume armed command and REQUEST SENSE failures one
 * command at a time, counting down what those options set.
 */
#include "sim/Faults.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sim/AnalogModel.h"
#include "sim/CommandTable.h"
#include "sim/Records.h"
#include "sim/State.h"

namespace sim {

// With the any-opcode setting, every command except REQUEST SENSE matches; REQUEST SENSE has its
// own fault in TakeRequestSenseFailure. Commands that don't match consume neither skip nor count.
std::optional<Sense> Faults::TakeCommandFailure(uint8_t opcode) {
    const bool matches =
        fail.opcode == kAnyOpcode ? opcode != opcode::kRequestSense : fail.opcode == opcode;
    if (fail.count <= 0 || !matches) {
        return std::nullopt;
    }
    // Skip is used up before count. With skip 2 and count 1, the first two matching commands pass,
    // the third fails with fail.sense, and later ones pass again.
    if (fail.skip > 0) {
        --fail.skip;
        return std::nullopt;
    }
    --fail.count;
    return fail.sense;
}

// Each call while count is positive consumes one failure and reports the configured mode; at zero
// or below nothing is injected.
std::optional<RequestSenseFailure> Faults::TakeRequestSenseFailure() {
    if (requestSense.count <= 0) {
        return std::nullopt;
    }
    --requestSense.count;
    return requestSense.mode;
}

namespace {
// Upper limits for the options. kMax32 is the largest unsigned 32-bit value held in int64_t, so
// the sensor word, service counters and diagnosis code can take their full range.
constexpr int64_t kMaxCount = 1'000'000;
constexpr int64_t kMaxMs = 600'000;
constexpr int64_t kMax32 = 0xFFFFFFFF;

using G = int64_t (*)(const State&);
using S = void (*)(State&, int64_t);

// Options on the unit's hidden true registration of a chart position, in dots at 600 dpi.
template <int Position, int32_t RegistrationTruth::*Field>
constexpr FaultOption TruthOption(std::string_view name) {
    // Each instantiation reads and writes one member of one truth position through the member
    // pointer, limited to ±1000 dots with a default of 0.
    return {
        name,
        "true registration (dots at 600 dpi) of that chart position (hidden)",
        -1000,
        1000,
        0,
        [](const State& s) { return int64_t{s.paperPath.truth[Position].*Field}; },
        [](State& s, int64_t v) { s.paperPath.truth[Position].*Field = static_cast<int32_t>(v); }};
}

// Options on one plane of one side of the analog model, as integers: the value x scale. Their
// names run "analog.<side>.<colour>.<key>", side by side, colour by colour, key by key.
struct PlaneField {
    // The option's integer is the double times scale, rounded: a scale of 1000 turns an efficiency
    // of 0.8 into 800.
    double PlaneOptics::*field;
    int scale;
    std::string_view key;
    std::string_view help;
    int64_t min, max;
};
// Each row gives the member it scales, the scale, the name key, the help text and the allowed
// integer range. Gain's range of 250..4000 per mille is 0.25 to 4 times nominal.
constexpr PlaneField kPlaneFields[] = {
    {&PlaneOptics::efficiency, 1000, "efficiency", "light per unit of LED drive, per mille", 0,
     100'000},
    {&PlaneOptics::dark, 1, "dark", "dark signal with every LED off, light units", 0, 100'000},
    {&PlaneOptics::gainResponse, 1000, "gain",
     "amplification against the nominal front end, per mille", 250, 4000},
    {&PlaneOptics::ledDroop, 1000, "ledDroop", "light lost at full LED drive, per mille", 0, 500},
};
constexpr size_t kFieldCount = std::size(kPlaneFields);
// Option index = (side × kAnalogPlanes + plane) × kFieldCount + field, with the row order of
// kPlaneFields as the field order.
constexpr size_t kPlaneOptionCount = size_t{kAnalogSides} * kAnalogPlanes * kFieldCount;

const std::string& PlaneOptionName(size_t index) {
    // Built once on first use, in the same side, colour and field nesting as the index, so
    // names[i] names the plane that PlaneOf<i> reaches.
    static const auto names = [] {
        std::array<std::string, kPlaneOptionCount> all;
        size_t at = 0;
        for (const char* side : {"front", "back"}) {
            for (const char* colour : {"red", "green", "blue"}) {
                for (const auto& field : kPlaneFields) {
                    all[at++] =
                        std::string("analog.") + side + "." + colour + "." + std::string(field.key);
                }
            }
        }
        return all;
    }();
    return names[index];
}

// Option `Index` in that order: its side, plane and field.
template <size_t Index> PlaneOptics& PlaneOf(AnalogParameters& analog) {
    // Inverts the index layout. If kAnalogPlanes is 3, then with four fields index 13 is side 1,
    // plane 0 and field 1, matching the name "analog.back.red.dark".
    return analog.sides[Index / (kAnalogPlanes * kFieldCount)]
        .planes[Index / kFieldCount % kAnalogPlanes];
}
template <size_t Index> const PlaneOptics& PlaneOf(const AnalogParameters& analog) {
    return analog.sides[Index / (kAnalogPlanes * kFieldCount)]
        .planes[Index / kFieldCount % kAnalogPlanes];
}

template <size_t Index> FaultOption PlaneOption() {
    // Static, so the lambdas below refer to row without capturing anything.
    static const PlaneField& row = kPlaneFields[Index % kFieldCount];
    // The default is the value of a default-constructed PlaneOptics, in the same rounded units.
    return {PlaneOptionName(Index),
            row.help,
            row.min,
            row.max,
            static_cast<int64_t>(std::llround(PlaneOptics{}.*row.field * row.scale)),
            [](const State& s) {
                // Getter and setter both go through scale, so setting 800 on a scale-1000 field
                // reads back 800.
                return static_cast<int64_t>(
                    std::llround(PlaneOf<Index>(s.analog).*row.field * row.scale));
            },
            [](State& s, int64_t v) {
                PlaneOf<Index>(s.analog).*row.field = static_cast<double>(v) / row.scale;
                s.analog.preset = -1; // no longer the preset unit
            }};
}

// Expands one PlaneOption per index into a fixed array, kPlaneOptionCount long when called from
// Options.
template <size_t... Index>
std::array<FaultOption, sizeof...(Index)> PlaneOptions(std::index_sequence<Index...>) {
    return {PlaneOption<Index>()...};
}

// Options on a 32-bit counter of the service data record.
template <size_t Offset> constexpr G CounterGet() {
    // Service counters are 32-bit values at a byte offset in the service record. SetFaultOption's
    // range of 0..kMax32 keeps the cast to uint32_t from truncating.
    return [](const State& s) { return int64_t{ServiceCounter(s, Offset)}; };
}
template <size_t Offset> constexpr S CounterSet() {
    return [](State& s, int64_t v) { SetServiceCounter(s, Offset, static_cast<uint32_t>(v)); };
}

// The options before those of the analog model's planes,
const FaultOption kFirstOptions[] = {
    {"present", "0 unplugs the scanner (device lists, device creation and commands fail)", 0, 1, 1,
     [](const State& s) { return int64_t{s.present}; },
     [](State& s, int64_t v) { v ? Plug(s) : Unplug(s); }},
    {"fail.count", "number of commands that fail with the fail sense", 0, kMaxCount, 0,
     [](const State& s) { return int64_t{s.faults.fail.count}; },
     [](State& s, int64_t v) { s.faults.fail.count = static_cast<int>(v); }},
    {"fail.skip", "matching commands that succeed before the failures start", 0, kMaxCount, 0,
     [](const State& s) { return int64_t{s.faults.fail.skip}; },
     [](State& s, int64_t v) { s.faults.fail.skip = static_cast<int>(v); }},
    {"fail.opcode", "only this opcode fails (-1: every opcode but REQUEST SENSE)", -1, 255,
     kAnyOpcode, [](const State& s) { return int64_t{s.faults.fail.opcode}; },
     [](State& s, int64_t v) { s.faults.fail.opcode = static_cast<int>(v); }},
    {"fail.key", "sense key of the failures", 0, 15, 4,
     [](const State& s) { return int64_t{s.faults.fail.sense.key}; },
     [](State& s, int64_t v) { s.faults.fail.sense.key = static_cast<uint8_t>(v); }},
    {"fail.asc", "additional sense code of the failures", 0, 255, 0x44,
     [](const State& s) { return int64_t{s.faults.fail.sense.asc}; },
     [](State& s, int64_t v) { s.faults.fail.sense.asc = static_cast<uint8_t>(v); }},
    {"fail.ascq", "additional sense code qualifier of the failures", 0, 255, 0,
     [](const State& s) { return int64_t{s.faults.fail.sense.ascq}; },
     [](State& s, int64_t v) { s.faults.fail.sense.ascq = static_cast<uint8_t>(v); }},
    {"requestSense.count", "number of REQUEST SENSE commands that fail", 0, kMaxCount, 0,
     [](const State& s) { return int64_t{s.faults.requestSense.count}; },
     [](State& s, int64_t v) { s.faults.requestSense.count = static_cast<int>(v); }},
    {"requestSense.mode",
     "how REQUEST SENSE fails: 0 CHECK CONDITION (hardware error), 1 GOOD without sense data", 0, 1,
     0, [](const State& s) { return static_cast<int64_t>(s.faults.requestSense.mode); },
     [](State& s, int64_t v) { s.faults.requestSense.mode = static_cast<RequestSenseFailure>(v); }},
    {"lock.count", "number of Still Image device locks that are refused (time-out)", 0, kMaxCount,
     0, [](const State& s) { return int64_t{s.faults.lockFailures}; },
     [](State& s, int64_t v) { s.faults.lockFailures = static_cast<int>(v); }},
    {"jam.count", "number of sheets that jam while their image data is read", 0, kMaxCount, 0,
     [](const State& s) { return int64_t{s.faults.jam.count}; },
     [](State& s, int64_t v) { s.faults.jam.count = static_cast<int>(v); }},
    {"jam.after", "bytes of the page the host receives before the jam", 0, INT32_MAX, 0,
     [](const State& s) { return int64_t{s.faults.jam.after}; },
     [](State& s, int64_t v) { s.faults.jam.after = static_cast<int>(v); }},
    {"jam.ili", "1: the jam's sense also carries incorrect length and the residue", 0, 1, 0,
     [](const State& s) { return int64_t{s.faults.jam.incorrectLength}; },
     [](State& s, int64_t v) { s.faults.jam.incorrectLength = v != 0; }},
    {"cover.open", "1: the cover is open (scans, sheet moves and image reads fail)", 0, 1, 0,
     [](const State& s) { return int64_t{s.faults.coverOpen}; },
     [](State& s, int64_t v) { s.faults.coverOpen = v != 0; }},
    {"flash.stuckAddress", "flash address whose stuck bits read as 0 (-1: none)", -1, kMax32, -1,
     [](const State& s) { return s.faults.flash.stuckAddress; },
     [](State& s, int64_t v) { s.faults.flash.stuckAddress = v; }},
    {"flash.stuckMask", "the stuck bits of that flash cell", 0, 255, 1,
     [](const State& s) { return int64_t{s.faults.flash.stuckMask}; },
     [](State& s, int64_t v) { s.faults.flash.stuckMask = static_cast<uint8_t>(v); }},
    {"firmware", "the running firmware: 0 main, 1 boot", 0, 1, 0,
     [](const State& s) { return static_cast<int64_t>(s.firmware); },
     [](State& s, int64_t v) { s.firmware = static_cast<FirmwareMode>(v); }},
    {"paper", "sheets in the feeder (-1: it never runs out)", -1, kMaxCount, -1,
     [](const State& s) { return int64_t{s.feederSheets}; },
     [](State& s, int64_t v) { s.feederSheets = static_cast<int>(v); }},
    {"sensors", "the 32-bit sensor word", 0, kMax32, 0,
     [](const State& s) { return int64_t{s.sensors}; },
     [](State& s, int64_t v) { s.sensors = static_cast<uint32_t>(v); }},
    {"diagnosis",
     "hardware error code of RECEIVE DIAGNOSTIC (0: none; else mechanism commands "
     "fail with a hardware error)",
     0, kMax32, 0, [](const State& s) { return int64_t{s.diagnosisCode}; },
     [](State& s, int64_t v) { s.diagnosisCode = static_cast<uint32_t>(v); }},
    {"adc.noise", "A/D readings vary by up to this much around their channel values", 0, 16, 0,
     [](const State& s) { return int64_t{s.adNoise}; },
     [](State& s, int64_t v) { s.adNoise = static_cast<uint8_t>(v); }},
    {"factoryScale", "the factory scale value", 0, 0xFFFF, 32768,
     [](const State& s) { return int64_t{s.factoryScale}; },
     [](State& s, int64_t v) { s.factoryScale = static_cast<uint16_t>(v); }},
    {"service.totalCount", "total count of the service data record", 0, kMax32, 12345,
     CounterGet<service::kTotalCount>(), CounterSet<service::kTotalCount>()},
    {"service.rollerCount", "roller feed count", 0, kMax32, 2345,
     CounterGet<service::kRollerCount>(), CounterSet<service::kRollerCount>()},
    {"service.jam1", "jam count P01", 0, kMax32, 3, CounterGet<service::kJamCount>(),
     CounterSet<service::kJamCount>()},
    {"service.jam2", "jam count P02", 0, kMax32, 1, CounterGet<service::kJamCount + 4>(),
     CounterSet<service::kJamCount + 4>()},
    {"service.jam3", "jam count P03", 0, kMax32, 0, CounterGet<service::kJamCount + 8>(),
     CounterSet<service::kJamCount + 8>()},
    {"service.layout", "sensor layout type (service data byte 60)", 0, 255, 2,
     [](const State& s) { return int64_t{s.records.service[service::kLayoutType]}; },
     [](State& s, int64_t v) {
         // Writes one byte of the service record directly; the 0..255 range keeps the cast
         // lossless.
         s.records.service[service::kLayoutType] = static_cast<uint8_t>(v);
     }},
    TruthOption<kPositionSingle, &RegistrationTruth::on>("regist.single.on"),
    TruthOption<kPositionSingle, &RegistrationTruth::off>("regist.single.off"),
    TruthOption<kPositionSingle, &RegistrationTruth::fb>("regist.single.fb"),
    TruthOption<kPositionLeft, &RegistrationTruth::on>("regist.left.on"),
    TruthOption<kPositionLeft, &RegistrationTruth::off>("regist.left.off"),
    TruthOption<kPositionLeft, &RegistrationTruth::fb>("regist.left.fb"),
    TruthOption<kPositionCentre, &RegistrationTruth::on>("regist.centre.on"),
    TruthOption<kPositionCentre, &RegistrationTruth::off>("regist.centre.off"),
    TruthOption<kPositionCentre, &RegistrationTruth::fb>("regist.centre.fb"),
    TruthOption<kPositionRight, &RegistrationTruth::on>("regist.right.on"),
    TruthOption<kPositionRight, &RegistrationTruth::off>("regist.right.off"),
    TruthOption<kPositionRight, &RegistrationTruth::fb>("regist.right.fb"),
    {"analog.preset",
     "the analog model of a preset unit: 0 healthy, 1 aged lamp (60 % light), 2 hot dark level, "
     "3 weak front green plane, 4 dead back side (-1: the model as it is, no preset)",
     -1, kAnalogPresetCount - 1, -1, [](const State& s) { return int64_t{s.analog.preset}; },
     [](State& s, int64_t v) {
         // A negative value only drops the preset mark and leaves the planes as they are. A value
         // from 0 to kAnalogPresetCount - 1 replaces the model through ApplyAnalogPreset.
         if (v < 0) {
             s.analog.preset = -1;
         } else {
             ApplyAnalogPreset(s.analog, static_cast<AnalogPreset>(v));
         }
     }},
    {"analog.darkSide", "a sensor that gives no signal at all: 0 front, 1 back (-1: none)", -1, 1,
     -1, [](const State& s) { return int64_t{s.analog.faults.darkSide}; },
     [](State& s, int64_t v) { s.analog.faults.darkSide = static_cast<int>(v); }},
};
// and those after them.
const FaultOption kLastOptions[] = {
    {"feed.ppm",
     "how far the feeder transports a sheet, in millionths of the nominal distance (hidden)",
     500'000, 2'000'000, 1'000'000,
     [](const State& s) {
         // Stored as a factor, shown in millionths: 1.002 reads as 1002000, and the option's range
         // keeps the factor between 0.5 and 2.0.
         return static_cast<int64_t>(std::llround(s.paperPath.feedFactor * 1e6));
     },
     [](State& s, int64_t v) { s.paperPath.feedFactor = static_cast<double>(v) / 1e6; }},
    {"sensor.distanceUm",
     "micrometres the back sensor reads after the front one (hidden; the service data's first "
     "value is what the unit was told)",
     -20'000, 20'000, 0, [](const State& s) { return int64_t{s.paperPath.sensorDistanceUm}; },
     [](State& s, int64_t v) { s.paperPath.sensorDistanceUm = static_cast<int32_t>(v); }},
    {"timing.restartMs", "how long the unit is absent after a restart or reset", 0, kMaxMs, 0,
     [](const State& s) { return int64_t{s.timing.restartMs}; },
     [](State& s, int64_t v) { s.timing.restartMs = static_cast<int>(v); }},
    {"timing.flashEraseMs", "time of one flash block erase", 0, kMaxMs, 0,
     [](const State& s) { return int64_t{s.timing.flashEraseMs}; },
     [](State& s, int64_t v) { s.timing.flashEraseMs = static_cast<int>(v); }},
    {"timing.flashWriteMs", "time of one flash write command", 0, kMaxMs, 0,
     [](const State& s) { return int64_t{s.timing.flashWriteMs}; },
     [](State& s, int64_t v) { s.timing.flashWriteMs = static_cast<int>(v); }},
};
// The table is built once and never changes, so the pointers FindFaultOption returns and the span
// FaultOptions returns stay valid. Its order is the first options, then the plane options, then
// the last options.
const std::vector<FaultOption>& Options() {
    static const std::vector<FaultOption> options = [] {
        std::vector<FaultOption> all(std::begin(kFirstOptions), std::end(kFirstOptions));
        for (const auto& option : PlaneOptions(std::make_index_sequence<kPlaneOptionCount>())) {
            all.push_back(option);
        }
        all.insert(all.end(), std::begin(kLastOptions), std::end(kLastOptions));
        return all;
    }();
    return options;
}

} // namespace

// Views the whole table, in that order, without copying it.
std::span<const FaultOption> FaultOptions() {
    return Options();
}

// Linear search by exact name; the first match wins, and an unknown name gives nullptr.
const FaultOption* FindFaultOption(std::string_view name) {
    for (const auto& option : Options()) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

bool SetFaultOption(State& state, std::string_view name, int64_t value) {
    const FaultOption* option = FindFaultOption(name);
    // An unknown name or an out-of-range value leaves the state untouched and returns false, for
    // example fail.key 16 against its range of 0..15.
    if (!option || value < option->min || value > option->max) {
        return false;
    }
    // Reached only after the range check, so the setters' casts to uint8_t, int, uint16_t and the
    // like never see a value outside the option's limits.
    option->set(state, value);
    return true;
}

} // namespace sim
