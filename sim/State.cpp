#include "sim/State.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/Records.h"
#include "sim/Sheet.h"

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

json SheetsJson(const std::vector<Sheet>& sheets) {
    json list = json::array();
    for (const auto& sheet : sheets) {
        list.push_back(SheetToJson(sheet));
    }
    return list;
}

std::vector<Sheet> SheetsFrom(const json& list) {
    std::vector<Sheet> sheets;
    for (const auto& sheet : list) {
        sheets.push_back(SheetFromJson(sheet));
    }
    return sheets;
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
constexpr std::string_view kFirmware[] = {"main", "boot"};
constexpr size_t kHexRow = 16;

// Bytes as "01 02 03", in rows of 16 when there are more.
json HexBytes(std::span<const uint8_t> bytes) {
    const auto row = [](std::span<const uint8_t> part) {
        std::string text;
        char byte[4];
        for (const uint8_t value : part) {
            std::snprintf(byte, sizeof byte, text.empty() ? "%02X" : " %02X", value);
            text += byte;
        }
        return text;
    };
    if (bytes.size() <= kHexRow) {
        return row(bytes);
    }
    json rows = json::array();
    for (size_t at = 0; at < bytes.size(); at += kHexRow) {
        rows.push_back(row(bytes.subspan(at, std::min(kHexRow, bytes.size() - at))));
    }
    return rows;
}

// Hex bytes from a string or an array of strings; exactly `out.size()` of them.
void HexInto(const json& value, const std::string& name, std::span<uint8_t> out) {
    std::string text;
    if (value.is_array()) {
        for (const auto& row : value) {
            text += row.get<std::string>() + " ";
        }
    } else {
        text = value.get<std::string>();
    }
    std::istringstream in(text);
    std::string token;
    size_t count = 0;
    while (in >> token) {
        size_t used = 0;
        unsigned long byte = 0;
        try {
            byte = std::stoul(token, &used, 16);
        } catch (const std::logic_error&) {
            used = 0;
        }
        if (used != token.size() || byte > 0xFF || count >= out.size()) {
            throw StateError(name + ": expected " + std::to_string(out.size()) + " hex bytes");
        }
        out[count++] = static_cast<uint8_t>(byte);
    }
    if (count != out.size()) {
        throw StateError(name + ": expected " + std::to_string(out.size()) + " hex bytes, found " +
                         std::to_string(count));
    }
}

void ReadHexBytes(const json& object, const char* name, std::span<uint8_t> out) {
    if (object.contains(name)) {
        HexInto(object.at(name), name, out);
    }
}

std::string TimeText(const ErrorLogEntry& entry) {
    if (entry.year == 0) {
        return "none";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{entry.year},
                  unsigned{entry.month}, unsigned{entry.day}, unsigned{entry.hour},
                  unsigned{entry.minute}, unsigned{entry.second});
    return text;
}

void ReadTime(const std::string& text, ErrorLogEntry& entry) {
    if (text == "none" || text.empty()) {
        entry.year = 0;
        entry.month = entry.day = entry.hour = entry.minute = entry.second = 0;
        return;
    }
    if (!ParseLogTime(text, entry)) {
        throw StateError("errorLog: time \"" + text + "\" is not YYYY-MM-DD HH:MM:SS");
    }
}

} // namespace

std::string ToJson(const State& state) {
    const auto& id = state.identity;
    json latency = {{"default", state.latency.defaultMs}};
    for (const auto& [opcode, ms] : state.latency.opcodeMs) {
        latency[Hex(opcode, 2)] = ms;
    }
    json events = json::array();
    for (const auto& event : state.events) {
        events.push_back(HexBytes(event));
    }
    json devices = json::array();
    for (const auto& device : state.devices) {
        devices.push_back({{"name", device.name}, {"version", device.version}});
    }
    json errorLog = json::array();
    for (const auto& entry : state.errorLog) {
        errorLog.push_back({{"time", TimeText(entry)}, {"code", entry.code}});
    }
    const auto& faults = state.faults;
    const auto& geometry = state.geometry;
    const json document = {
        {"identity",
         {{"vendor", id.vendor},
          {"product", id.product},
          {"revision", id.revision},
          {"bootRevision", id.bootRevision},
          {"friendlyName", id.friendlyName},
          {"usbVendorId", Hex(id.usbVendorId, 4)},
          {"usbProductId", Hex(id.usbProductId, 4)}}},
        {"firmware", kFirmware[static_cast<int>(state.firmware)]},
        {"present", state.present},
        {"arrival",
         {{"generation", state.arrival.generation},
          {"event", state.arrival.event},
          {"backAtMs", state.arrival.backAtMs}}},
        {"aspi", {{"adapter", state.aspi.adapter}, {"target", state.aspi.target}}},
        {"driver", {{"modeValue", state.driver.mode}, {"driverValue", state.driver.driver}}},
        {"geometry",
         {{"baseX", geometry.baseX},
          {"baseY", geometry.baseY},
          {"maxWidth", geometry.maxWidth},
          {"maxLength", geometry.maxLength},
          {"deviceByte", Hex(geometry.deviceByte, 2)}}},
        {"feederSheets", state.feederSheets},
        {"sheets", SheetsJson(state.sheets)},
        {"sensors", Hex(state.sensors, 8)},
        {"events", events},
        {"diagnosisCode", Hex(state.diagnosisCode, 3)},
        {"devices", devices},
        {"errorLog", errorLog},
        {"serviceData", HexBytes(state.records.service)},
        {"userData", HexBytes(state.records.user)},
        {"registration",
         {{"feeder", HexBytes(state.registration.feeder)},
          {"threePosition", HexBytes(state.registration.threePosition)}}},
        {"factoryScale", state.factoryScale},
        {"adjustment", HexBytes(state.adjustment)},
        {"waveform", HexBytes(state.waveform)},
        {"adChannels", HexBytes(state.adChannels)},
        {"eeprom", HexBytes(state.eeprom)},
        {"timingMs",
         {{"restart", state.timing.restartMs},
          {"flashErase", state.timing.flashEraseMs},
          {"flashWrite", state.timing.flashWriteMs}}},
        {"latencyMs", latency},
        {"faults",
         {{"fail",
           {{"count", faults.fail.count},
            {"skip", faults.fail.skip},
            {"opcode", faults.fail.opcode},
            {"sense", SenseJson(faults.fail.sense)}}},
          {"requestSense",
           {{"count", faults.requestSense.count},
            {"mode", kModes[static_cast<int>(faults.requestSense.mode)]}}},
          {"jam",
           {{"count", faults.jam.count},
            {"after", faults.jam.after},
            {"incorrectLength", faults.jam.incorrectLength}}},
          {"coverOpen", faults.coverOpen},
          {"lockFailures", faults.lockFailures},
          {"flash",
           {{"stuckAddress", faults.flash.stuckAddress < 0
                                 ? json(-1)
                                 : json(Hex(static_cast<uint32_t>(faults.flash.stuckAddress), 8))},
            {"stuckMask", Hex(faults.flash.stuckMask, 2)}}}}},
    };
    // Texts set by hand may hold bytes that are not UTF-8; they are written replaced.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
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
        Read(identity, "bootRevision", id.bootRevision);
        Read(identity, "friendlyName", id.friendlyName);
        ReadNumber(identity, "usbVendorId", id.usbVendorId);
        ReadNumber(identity, "usbProductId", id.usbProductId);
        if (document.contains("firmware")) {
            const auto firmware = document.at("firmware").get<std::string>();
            if (firmware == kFirmware[1]) {
                state.firmware = FirmwareMode::Boot;
            } else if (firmware != kFirmware[0]) {
                throw StateError("firmware: \"" + firmware + "\" is neither main nor boot");
            }
        }
        Read(document, "present", state.present);
        const json& arrival = section(document, "arrival");
        Read(arrival, "generation", state.arrival.generation);
        Read(arrival, "event", state.arrival.event);
        Read(arrival, "backAtMs", state.arrival.backAtMs);
        const json& aspi = section(document, "aspi");
        Read(aspi, "adapter", state.aspi.adapter);
        Read(aspi, "target", state.aspi.target);
        const json& driver = section(document, "driver");
        ReadNumber(driver, "modeValue", state.driver.mode);
        ReadNumber(driver, "driverValue", state.driver.driver);
        const json& geometry = section(document, "geometry");
        ReadNumber(geometry, "baseX", state.geometry.baseX);
        ReadNumber(geometry, "baseY", state.geometry.baseY);
        ReadNumber(geometry, "maxWidth", state.geometry.maxWidth);
        ReadNumber(geometry, "maxLength", state.geometry.maxLength);
        ReadNumber(geometry, "deviceByte", state.geometry.deviceByte);
        Read(document, "feederSheets", state.feederSheets);
        if (document.contains("sheets")) {
            state.sheets = SheetsFrom(document.at("sheets"));
        }
        ReadNumber(document, "sensors", state.sensors);
        if (document.contains("events")) {
            state.events.clear();
            const json& events = document.at("events");
            for (size_t i = 0; i < events.size(); ++i) {
                Event event{};
                HexInto(events.at(i), "events[" + std::to_string(i) + "]", event);
                state.events.push_back(event);
            }
        }
        ReadNumber(document, "diagnosisCode", state.diagnosisCode);
        if (document.contains("devices")) {
            state.devices.clear();
            for (const auto& device : document.at("devices")) {
                state.devices.push_back({device.at("name").get<std::string>(),
                                         device.at("version").get<std::string>()});
            }
        }
        if (document.contains("errorLog")) {
            state.errorLog.clear();
            for (const auto& record : document.at("errorLog")) {
                ErrorLogEntry entry;
                ReadTime(record.value("time", std::string()), entry);
                entry.code = record.at("code").get<std::string>();
                state.errorLog.push_back(entry);
            }
        }
        ReadHexBytes(document, "serviceData", state.records.service);
        ReadHexBytes(document, "userData", state.records.user);
        const json& registration = section(document, "registration");
        ReadHexBytes(registration, "feeder", state.registration.feeder);
        ReadHexBytes(registration, "threePosition", state.registration.threePosition);
        ReadNumber(document, "factoryScale", state.factoryScale);
        ReadHexBytes(document, "adjustment", state.adjustment);
        ReadHexBytes(document, "waveform", state.waveform);
        ReadHexBytes(document, "adChannels", state.adChannels);
        ReadHexBytes(document, "eeprom", state.eeprom);
        const json& timing = section(document, "timingMs");
        Read(timing, "restart", state.timing.restartMs);
        Read(timing, "flashErase", state.timing.flashEraseMs);
        Read(timing, "flashWrite", state.timing.flashWriteMs);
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
        const json& jam = section(faults, "jam");
        Read(jam, "count", state.faults.jam.count);
        Read(jam, "after", state.faults.jam.after);
        Read(jam, "incorrectLength", state.faults.jam.incorrectLength);
        Read(faults, "coverOpen", state.faults.coverOpen);
        Read(faults, "lockFailures", state.faults.lockFailures);
        const json& flash = section(faults, "flash");
        if (flash.contains("stuckAddress")) {
            const json& address = flash.at("stuckAddress");
            state.faults.flash.stuckAddress =
                address.is_number_integer() && address.get<int64_t>() < 0
                    ? int64_t{-1}
                    : int64_t{Number(address)};
        }
        ReadNumber(flash, "stuckMask", state.faults.flash.stuckMask);
    } catch (const SheetError& e) {
        throw StateError(std::string("sheets: ") + e.what());
    } catch (const json::exception& e) {
        throw StateError(e.what());
    } catch (const std::logic_error& e) { // a number that std::stoul refused
        throw StateError(std::string("not a number: ") + e.what());
    }
    for (const auto& option : FaultOptions()) {
        const int64_t value = option.get(state);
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

State::State()
    : devices(DefaultDevices()), records{DefaultServiceRecord(), DefaultUserRecord()},
      adjustment(DefaultAdjustment()), waveform(DefaultWaveform()), adChannels(DefaultAdChannels()),
      eeprom(DefaultEeprom()) {}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool IsAttached(const State& state) {
    return state.present && (state.arrival.backAtMs == 0 || NowMs() >= state.arrival.backAtMs);
}

void Unplug(State& state) {
    if (state.present) {
        state.present = false;
        state.arrival.event = "unplug";
    }
}

void Plug(State& state) {
    if (!state.present) {
        state.present = true;
        state.firmware = FirmwareMode::Main;
        ++state.arrival.generation;
        state.arrival.event = "plug";
        state.arrival.backAtMs = 0;
    }
}

void Restart(State& state, FirmwareMode firmware, std::string_view event) {
    state.firmware = firmware;
    ++state.arrival.generation;
    state.arrival.event = std::string(event);
    state.arrival.backAtMs = state.timing.restartMs > 0 ? NowMs() + state.timing.restartMs : 0;
}

void AddErrorLogEntry(State& state, const ErrorLogEntry& entry) {
    state.errorLog.push_back(entry);
    if (state.errorLog.size() > kErrorLogCapacity) {
        state.errorLog.erase(state.errorLog.begin(),
                             state.errorLog.end() - static_cast<ptrdiff_t>(kErrorLogCapacity));
    }
}

bool ParseLogTime(std::string_view text, ErrorLogEntry& entry) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &year, &month, &day, &hour, &minute,
                    &second, &tail) != 6 ||
        year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59) {
        return false;
    }
    entry.year = static_cast<uint16_t>(year);
    entry.month = static_cast<uint8_t>(month);
    entry.day = static_cast<uint8_t>(day);
    entry.hour = static_cast<uint8_t>(hour);
    entry.minute = static_cast<uint8_t>(minute);
    entry.second = static_cast<uint8_t>(second);
    return true;
}

} // namespace sim
