/*
 * Plays the "live" section's scripts against the device clock. LiveSensorWord finds the scripted
 * step active at nowMs, adds contact bounce and the feed sensor that toggles while the main motor
 * runs, then forces the stuck bits. LiveWaveform uses that word to mark covered registration
 * sensors in the analog block and overlays the scripted analog bytes. LiveInputsFromJson changes
 * only the fields present and keeps every time, and the script's total length, within an int.
 */
#include "sim/LiveInputs.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "sim/JsonFields.h"
#include "sim/Session.h"
#include "sim/State.h"

namespace sim {

namespace {

using json = nlohmann::ordered_json;

// The registration sensors: their sensor bit, analog value byte and detect flag.
struct RegistSensor {
    // `bit` is tested in the sensor word, `valueByte` indexes the 128-byte analog block, and
    // `flag` is ORed into byte kRegistFlags.
    uint32_t bit;
    size_t valueByte;
    uint8_t flag;
};
constexpr RegistSensor kRegistSensors[] = {
    {1u << 1, 41, 0x02}, {1u << 0, 42, 0x04}, {1u << 2, 43, 0x08}};
constexpr size_t kRegistFlags = 44;
constexpr uint8_t kCoveredValue = 0xC0;

std::string Hex32(uint32_t value) {
    char text[16];
    // The output looks like "0x01000000", which fits the buffer, and WholeField reads it back
    // through its base-0 parsing.
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

bool MainMotorRuns(const Session& session) {
    const auto& drive = session.motors[0];
    // Any nonzero byte among the first three of motors[0] counts as running.
    return drive[0] != 0 || drive[1] != 0 || drive[2] != 0;
}

} // namespace

int ScriptLength(const std::vector<SensorStep>& steps) {
    int total = 0;
    for (const auto& step : steps) {
        // The sum cannot overflow for a loaded script, because LiveInputsFromJson refuses scripts
        // totalling more than INT32_MAX ms.
        total += step.ms;
    }
    return total;
}

uint32_t LiveSensorWord(const State& state, const Session& session, int64_t nowMs) {
    const LiveInputs& live = state.live;
    uint32_t word = state.sensors;
    // Before sensorStartMs, with no steps, or once every step has passed, the word is the stored
    // State::sensors.
    if (!live.sensorSteps.empty() && nowMs >= live.sensorStartMs) {
        int64_t at = nowMs - live.sensorStartMs;
        for (const auto& step : live.sensorSteps) {
            // The step is found by subtracting lengths. With steps of 100 and 200 ms and `at` 250,
            // the first step leaves 150, which falls in the second step. Steps of 0 ms are never
            // chosen.
            if (at < step.ms) {
                word = step.word;
                const int span = step.bounceMs > 0 ? step.bounceMs : step.ms;
                // The bounce bits read inverted in the even 20 ms slices (0 to 19, 40 to 59, and
                // so on) of the bounce span. A bounceMs longer than the step makes the whole step
                // bounce.
                if (at < span && (at / kBounceSliceMs) % 2 == 0) {
                    word ^= step.bounce;
                }
                break;
            }
            at -= step.ms;
        }
    }
    if (MainMotorRuns(session) && live.feedPeriodMs > 0) {
        const int64_t running = nowMs - session.mainMotorSinceMs;
        // The sheet edge or the drive's flag passes the sensor: off, on, off, ...
        if (running >= 0 && (running / live.feedPeriodMs) % 2 == 1) {
            word |= kFeedSensor;
        } else {
            word &= ~kFeedSensor;
        }
    }
    // stuckOff is applied last, so a bit set in both stuckOn and stuckOff reads 0.
    return (word | live.stuckOn) & ~live.stuckOff;
}

std::array<uint8_t, 128> LiveWaveform(const State& state, const Session& session, int64_t nowMs) {
    std::array<uint8_t, 128> block = state.waveform;
    const uint32_t word = LiveSensorWord(state, session, nowMs);
    for (const auto& sensor : kRegistSensors) {
        // Only covered sensors change the block. An uncovered sensor keeps the stored value byte
        // and flag bits.
        if (word & sensor.bit) {
            block[sensor.valueByte] = kCoveredValue;
            block[kRegistFlags] |= sensor.flag;
        }
    }
    const LiveInputs& live = state.live;
    if (nowMs >= live.analogStartMs && live.analogPeriodMs > 0) {
        // With a period of 100 ms and values {1, 2, 3}, 250 ms gives tick 2 and value 3, and 350
        // ms wraps to 1. These bytes are written after the registration bytes, so a sequence on
        // one of those bytes wins.
        const int64_t tick = (nowMs - live.analogStartMs) / live.analogPeriodMs;
        for (const auto& sequence : live.analog) {
            if (!sequence.values.empty() && sequence.offset < block.size()) {
                block[sequence.offset] = sequence.values[static_cast<size_t>(
                    tick % static_cast<int64_t>(sequence.values.size()))];
            }
        }
    }
    return block;
}

json LiveInputsToJson(const LiveInputs& live) {
    json steps = json::array();
    for (const auto& step : live.sensorSteps) {
        // Words are written as hex text. bounceMs is written only with a nonzero bounce, so a
        // bounceMs without bounce bits is not kept.
        json row = {{"ms", step.ms}, {"word", Hex32(step.word)}};
        if (step.bounce != 0) {
            row["bounce"] = Hex32(step.bounce);
            row["bounceMs"] = step.bounceMs;
        }
        steps.push_back(row);
    }
    json analog = json::array();
    for (const auto& sequence : live.analog) {
        analog.push_back({{"byte", sequence.offset}, {"values", sequence.values}});
    }
    return {{"sensorStartMs", live.sensorStartMs},   {"sensorSteps", steps},
            {"stuckOn", Hex32(live.stuckOn)},        {"stuckOff", Hex32(live.stuckOff)},
            {"feedPeriodMs", live.feedPeriodMs},     {"analogStartMs", live.analogStartMs},
            {"analogPeriodMs", live.analogPeriodMs}, {"analog", analog}};
}

void LiveInputsFromJson(const json& value, LiveInputs& live) {
    const std::string path = "live";
    // Every millisecond field is limited to INT32_MAX so it fits the int fields of SensorStep and
    // LiveInputs.
    constexpr int64_t kLongestMs = INT32_MAX;
    if (const json* start = Member(value, path, "sensorStartMs")) {
        // The start times take the full int64_t range, negative values included.
        live.sensorStartMs = WholeField<int64_t>(*start, "live.sensorStartMs");
    }
    if (const json* steps = Member(value, path, "sensorSteps")) {
        if (!steps->is_array()) {
            throw StateError("live.sensorSteps: an array [...] is expected");
        }
        // A present sensorSteps array replaces the whole script; an absent one leaves it as it
        // was. The analog array is handled the same way.
        live.sensorSteps.clear();
        int64_t total = 0;
        for (size_t i = 0; i < steps->size(); ++i) {
            const json& row = steps->at(i);
            const std::string at = "live.sensorSteps[" + std::to_string(i) + "]";
            SensorStep step;
            const json* ms = Member(row, at, "ms");
            const json* word = Member(row, at, "word");
            if (!ms || !word) {
                throw StateError(at + ": \"ms\" and \"word\" are needed");
            }
            step.ms = static_cast<int>(WholeField(*ms, at + ".ms", 0, kLongestMs));
            step.word = WholeField<uint32_t>(*word, at + ".word");
            if (const json* bounce = Member(row, at, "bounce")) {
                step.bounce = WholeField<uint32_t>(*bounce, at + ".bounce");
            }
            if (const json* bounceMs = Member(row, at, "bounceMs")) {
                step.bounceMs =
                    static_cast<int>(WholeField(*bounceMs, at + ".bounceMs", 0, kLongestMs));
            }
            // The script's length is summed in an int (ScriptLength).
            total += step.ms;
            // The total is checked after each step. Two steps of 2,000,000,000 ms reach 4e9 and
            // are refused at step [1].
            if (total > kLongestMs) {
                throw StateError(at + ".ms: the script lasts longer than " +
                                 std::to_string(kLongestMs) + " ms");
            }
            live.sensorSteps.push_back(step);
        }
    }
    if (const json* on = Member(value, path, "stuckOn")) {
        live.stuckOn = WholeField<uint32_t>(*on, "live.stuckOn");
    }
    if (const json* off = Member(value, path, "stuckOff")) {
        live.stuckOff = WholeField<uint32_t>(*off, "live.stuckOff");
    }
    if (const json* feed = Member(value, path, "feedPeriodMs")) {
        live.feedPeriodMs = static_cast<int>(WholeField(*feed, "live.feedPeriodMs", 0, kLongestMs));
    }
    if (const json* start = Member(value, path, "analogStartMs")) {
        live.analogStartMs = WholeField<int64_t>(*start, "live.analogStartMs");
    }
    if (const json* period = Member(value, path, "analogPeriodMs")) {
        live.analogPeriodMs =
            static_cast<int>(WholeField(*period, "live.analogPeriodMs", 0, kLongestMs));
    }
    if (const json* analog = Member(value, path, "analog")) {
        if (!analog->is_array()) {
            throw StateError("live.analog: an array [...] is expected");
        }
        live.analog.clear();
        for (size_t i = 0; i < analog->size(); ++i) {
            const json& row = analog->at(i);
            const std::string at = "live.analog[" + std::to_string(i) + "]";
            const json* offset = Member(row, at, "byte");
            const json* values = Member(row, at, "values");
            if (!offset || !values || !values->is_array()) {
                throw StateError(at + ": \"byte\" and an array of \"values\" are needed");
            }
            AnalogSequence sequence;
            // The byte must lie inside the 128-byte block, and each value must fit a uint8_t. An
            // empty values array is accepted, and LiveWaveform then skips it.
            sequence.offset = static_cast<uint8_t>(WholeField(*offset, at + ".byte", 0, 127));
            for (size_t v = 0; v < values->size(); ++v) {
                sequence.values.push_back(
                    WholeField<uint8_t>(values->at(v), at + ".values[" + std::to_string(v) + "]"));
            }
            live.analog.push_back(std::move(sequence));
        }
    }
}

} // namespace sim
