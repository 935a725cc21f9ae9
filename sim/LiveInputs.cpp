#include "sim/LiveInputs.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "sim/Session.h"
#include "sim/State.h"

namespace sim {

namespace {

using json = nlohmann::ordered_json;

// The registration sensors: their sensor bit, analog value byte and detect flag.
struct RegistSensor {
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
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

uint32_t Word(const json& value, const char* what) {
    if (value.is_number_unsigned()) {
        return value.get<uint32_t>();
    }
    const auto text = value.get<std::string>();
    size_t used = 0;
    unsigned long number = 0;
    try {
        number = std::stoul(text, &used, 0);
    } catch (const std::logic_error&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || number > UINT32_MAX) {
        throw StateError(std::string("live: ") + what + " \"" + text + "\" is no 32-bit number");
    }
    return static_cast<uint32_t>(number);
}

bool MainMotorRuns(const Session& session) {
    const auto& drive = session.motors[0];
    return drive[0] != 0 || drive[1] != 0 || drive[2] != 0;
}

} // namespace

int ScriptLength(const std::vector<SensorStep>& steps) {
    int total = 0;
    for (const auto& step : steps) {
        total += step.ms;
    }
    return total;
}

uint32_t LiveSensorWord(const State& state, const Session& session, int64_t nowMs) {
    const LiveInputs& live = state.live;
    uint32_t word = state.sensors;
    if (!live.sensorSteps.empty() && nowMs >= live.sensorStartMs) {
        int64_t at = nowMs - live.sensorStartMs;
        for (const auto& step : live.sensorSteps) {
            if (at < step.ms) {
                word = step.word;
                const int span = step.bounceMs > 0 ? step.bounceMs : step.ms;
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
    return (word | live.stuckOn) & ~live.stuckOff;
}

std::array<uint8_t, 128> LiveWaveform(const State& state, const Session& session, int64_t nowMs) {
    std::array<uint8_t, 128> block = state.waveform;
    const uint32_t word = LiveSensorWord(state, session, nowMs);
    for (const auto& sensor : kRegistSensors) {
        if (word & sensor.bit) {
            block[sensor.valueByte] = kCoveredValue;
            block[kRegistFlags] |= sensor.flag;
        }
    }
    const LiveInputs& live = state.live;
    if (nowMs >= live.analogStartMs && live.analogPeriodMs > 0) {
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
    try {
        live.sensorStartMs = value.value("sensorStartMs", live.sensorStartMs);
        if (value.contains("sensorSteps")) {
            live.sensorSteps.clear();
            for (const auto& row : value.at("sensorSteps")) {
                SensorStep step;
                step.ms = row.at("ms").get<int>();
                step.word = Word(row.at("word"), "word");
                if (row.contains("bounce")) {
                    step.bounce = Word(row.at("bounce"), "bounce");
                }
                step.bounceMs = row.value("bounceMs", 0);
                if (step.ms < 0 || step.bounceMs < 0) {
                    throw StateError("live: a step's times cannot be negative");
                }
                live.sensorSteps.push_back(step);
            }
        }
        if (value.contains("stuckOn")) {
            live.stuckOn = Word(value.at("stuckOn"), "stuckOn");
        }
        if (value.contains("stuckOff")) {
            live.stuckOff = Word(value.at("stuckOff"), "stuckOff");
        }
        live.feedPeriodMs = value.value("feedPeriodMs", live.feedPeriodMs);
        live.analogStartMs = value.value("analogStartMs", live.analogStartMs);
        live.analogPeriodMs = value.value("analogPeriodMs", live.analogPeriodMs);
        if (value.contains("analog")) {
            live.analog.clear();
            for (const auto& row : value.at("analog")) {
                const int offset = row.at("byte").get<int>();
                if (offset < 0 || offset >= 128) {
                    throw StateError("live: analog byte " + std::to_string(offset) +
                                     " is outside the 128-byte block");
                }
                live.analog.push_back(
                    {static_cast<uint8_t>(offset), row.at("values").get<std::vector<uint8_t>>()});
            }
        }
    } catch (const json::exception& e) {
        throw StateError(std::string("live: ") + e.what());
    }
}

} // namespace sim
