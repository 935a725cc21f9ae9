#pragma once

// What the unit's sensors and its analog block report over time, for the checks that watch
// them: a script of sensor words (keys released, pressed one after another, bouncing contacts),
// bits stuck on or off whatever happens, the feed sensor that a sheet edge or the drive's flag
// toggles while the main motor runs, and scripted sequences of the analog block's live bytes.
// The scripts live in the state file, so m500ctl or a test in another process can play them;
// their times count from `startMs` on the device's clock.

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <vector>

namespace sim {

struct State;
struct Session;

// One step of a sensor script: the word for `ms` milliseconds. The bits of `bounce` chatter
// (read inverted in every other 20 ms slice) during the step's first `bounceMs` (0: all of it).
struct SensorStep {
    int ms = 0;
    uint32_t word = 0;
    uint32_t bounce = 0;
    int bounceMs = 0;
    bool operator==(const SensorStep&) const = default;
};

// A sequence of values one byte of the analog block runs through, one value per period,
// starting again after the last.
struct AnalogSequence {
    uint8_t offset = 0;
    std::vector<uint8_t> values;
    bool operator==(const AnalogSequence&) const = default;
};

struct LiveInputs {
    int64_t sensorStartMs = 0;
    std::vector<SensorStep> sensorSteps; // after the last step: State::sensors
    uint32_t stuckOn = 0;                // bits that read 1 whatever happens
    uint32_t stuckOff = 0;               // bits that read 0 whatever happens
    int feedPeriodMs = 300;              // the feed sensor's half period while the motor runs
    int64_t analogStartMs = 0;
    int analogPeriodMs = 100;
    std::vector<AnalogSequence> analog;
    bool operator==(const LiveInputs&) const = default;
};

constexpr uint32_t kFeedSensor = 1u << 24;
constexpr int kBounceSliceMs = 20;

// The sensor word as the unit reports it at `nowMs`.
uint32_t LiveSensorWord(const State& state, const Session& session, int64_t nowMs);
// The analog block as the unit reports it at `nowMs`: the stored block, the registration
// sensors' values and flags following their sensor bits, and the scripted bytes.
std::array<uint8_t, 128> LiveWaveform(const State& state, const Session& session, int64_t nowMs);

// Milliseconds a sensor script lasts.
int ScriptLength(const std::vector<SensorStep>& steps);

// State file form ("live" section); a wrong field throws StateError.
nlohmann::ordered_json LiveInputsToJson(const LiveInputs& live);
void LiveInputsFromJson(const nlohmann::ordered_json& value, LiveInputs& live);

} // namespace sim
