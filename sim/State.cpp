#include "sim/State.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace sim {

// Keeps the fields in the order written, so the file reads top-down.
using json = nlohmann::ordered_json;

namespace {

std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Numbers that people write in hex ("0x1661") may also be plain JSON numbers.
uint32_t Number(const json& value) {
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        size_t used = 0;
        const unsigned long number = std::stoul(text, &used, 0);
        if (used != text.size() || number > UINT32_MAX) {
            throw StateError("not a number: \"" + text + "\"");
        }
        return static_cast<uint32_t>(number);
    }
    return value.get<uint32_t>();
}

json SenseJson(const Sense& sense) {
    if (const auto name = sense.Name()) {
        return std::string(*name);
    }
    return {{"key", sense.key}, {"asc", Hex(sense.asc, 2)}, {"ascq", Hex(sense.ascq, 2)}};
}

Sense SenseFrom(const json& value) {
    if (value.is_string()) {
        const auto name = value.get<std::string>();
        if (const auto sense = Sense::Named(name)) {
            return *sense;
        }
        throw StateError("unknown sense name \"" + name + "\"");
    }
    const auto byte = [&](const char* field) -> uint8_t {
        const uint32_t number = value.contains(field) ? Number(value.at(field)) : 0;
        if (number > 0xFF) {
            throw StateError(std::string("sense ") + field + " out of range");
        }
        return static_cast<uint8_t>(number);
    };
    return Sense::Of(static_cast<uint8_t>(byte("key") & 0x0F), byte("asc"), byte("ascq"));
}

template <typename T> void Read(const json& object, const char* name, T& field) {
    if (object.contains(name)) {
        field = object.at(name).get<T>();
    }
}

void ReadNumber(const json& object, const char* name, auto& field) {
    if (object.contains(name)) {
        field = static_cast<std::remove_reference_t<decltype(field)>>(Number(object.at(name)));
    }
}

constexpr std::string_view kModes[] = {"check-condition", "no-data"};

} // namespace

std::string ToJson(const State& state) {
    const auto& id = state.identity;
    json latency = {{"default", state.latency.defaultMs}};
    for (const auto& [opcode, ms] : state.latency.opcodeMs) {
        latency[Hex(opcode, 2)] = ms;
    }
    const auto& faults = state.faults;
    const json document = {
        {"identity",
         {{"vendor", id.vendor},
          {"product", id.product},
          {"revision", id.revision},
          {"serialNumber", id.serialNumber},
          {"friendlyName", id.friendlyName},
          {"usbVendorId", Hex(id.usbVendorId, 4)},
          {"usbProductId", Hex(id.usbProductId, 4)}}},
        {"present", state.present},
        {"aspi", {{"adapter", state.aspi.adapter}, {"target", state.aspi.target}}},
        {"driver", {{"modeValue", state.driver.mode}, {"driverValue", state.driver.driver}}},
        {"latencyMs", latency},
        {"faults",
         {{"fail",
           {{"count", faults.fail.count},
            {"skip", faults.fail.skip},
            {"opcode", faults.fail.opcode},
            {"sense", SenseJson(faults.fail.sense)}}},
          {"requestSense",
           {{"count", faults.requestSense.count},
            {"mode", kModes[static_cast<int>(faults.requestSense.mode)]}}}}},
    };
    return document.dump(2) + "\n";
}

State FromJson(std::string_view text) {
    State state;
    try {
        const json document = json::parse(text);
        const json none = json::object();
        const auto section = [&](const json& parent, const char* name) -> const json& {
            return parent.contains(name) ? parent.at(name) : none;
        };
        auto& id = state.identity;
        const json& identity = section(document, "identity");
        Read(identity, "vendor", id.vendor);
        Read(identity, "product", id.product);
        Read(identity, "revision", id.revision);
        Read(identity, "serialNumber", id.serialNumber);
        Read(identity, "friendlyName", id.friendlyName);
        ReadNumber(identity, "usbVendorId", id.usbVendorId);
        ReadNumber(identity, "usbProductId", id.usbProductId);
        Read(document, "present", state.present);
        const json& aspi = section(document, "aspi");
        Read(aspi, "adapter", state.aspi.adapter);
        Read(aspi, "target", state.aspi.target);
        const json& driver = section(document, "driver");
        ReadNumber(driver, "modeValue", state.driver.mode);
        ReadNumber(driver, "driverValue", state.driver.driver);
        for (const auto& [key, value] : section(document, "latencyMs").items()) {
            if (key == "default") {
                state.latency.defaultMs = value.get<int>();
            } else {
                const uint32_t opcode = Number(key);
                if (opcode > 0xFF) {
                    throw StateError("latencyMs: no opcode \"" + key + "\"");
                }
                state.latency.opcodeMs[static_cast<uint8_t>(opcode)] = value.get<int>();
            }
        }
        const json& faults = section(document, "faults");
        const json& fail = section(faults, "fail");
        Read(fail, "count", state.faults.fail.count);
        Read(fail, "skip", state.faults.fail.skip);
        Read(fail, "opcode", state.faults.fail.opcode);
        if (fail.contains("sense")) {
            state.faults.fail.sense = SenseFrom(fail.at("sense"));
        }
        const json& requestSense = section(faults, "requestSense");
        Read(requestSense, "count", state.faults.requestSense.count);
        if (requestSense.contains("mode")) {
            const auto mode = requestSense.at("mode").get<std::string>();
            if (mode == kModes[1]) {
                state.faults.requestSense.mode = RequestSenseFailure::NoData;
            } else if (mode != kModes[0]) {
                throw StateError("faults.requestSense.mode: unknown mode \"" + mode + "\"");
            }
        }
    } catch (const json::exception& e) {
        throw StateError(e.what());
    } catch (const std::logic_error& e) { // a number that std::stoul refused
        throw StateError(std::string("not a number: ") + e.what());
    }
    for (const auto& option : FaultOptions()) {
        const int value = option.get(state);
        if (value < option.min || value > option.max) {
            throw StateError(std::string(option.name) + ": " + std::to_string(value) +
                             " is out of range " + std::to_string(option.min) + ".." +
                             std::to_string(option.max));
        }
    }
    if (state.aspi.adapter < 0 || state.aspi.adapter > 255 || state.aspi.target < 0 ||
        state.aspi.target > 255) {
        throw StateError("aspi: adapter and target must be 0..255");
    }
    return state;
}

} // namespace sim
