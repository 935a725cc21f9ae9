/*
 * Converts the simulator's State to and from the JSON text of its state file, and holds the small
 * state operations for plugging, restarting and the error log. ToJson writes every section in a
 * fixed order, with ids, codes and byte blocks as hex text. FromJson starts from a default State
 * and overwrites only the fields the file holds, so an absent field keeps its default. Its errors
 * are rethrown as StateError, and the Fields path names the failing field. After parsing, it
 * range-checks the fault options and the ASPI address as a whole.
 */
#include "sim/State.h"

#include <chrono>
#include <limits>
#include <type_traits>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/Bytes.h"
#include "sim/JsonFields.h"
#include "sim/Records.h"
#include "sim/Session.h"
#include "sim/Sheet.h"

namespace sim {

// Keeps the fields in the order written, so the file reads top-down.
using json = nlohmann::ordered_json;

namespace {

// Produces "0x" followed by upper-case hex digits, zero-padded to at least `digits`; for example,
// Hex(0x1A, 4) gives "0x001A". Larger values are printed in full.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Forwards to WholeField with the field's name, so that its errors can say which field was wrong.
template <typename T> T Whole(const json& value, const std::string& field) {
    return WholeField<T>(value, field);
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

uint32_t Number(const json& value, const std::string& field = "number") {
    return Whole<uint32_t>(value, field);
}

// A JSON object with the path of its fields, so that errors name them ("arrival.generation").
struct Fields {
    const json& object;
    std::string path;

    // At the top level the path is empty, so the name stands alone; inside a section the two are
    // joined, as "faults" and "fail" give "faults.fail".
    std::string Name(const char* name) const { return path.empty() ? name : path + "." + name; }
    bool contains(const char* name) const { return object.contains(name); }
    const json& at(const char* name) const { return object.at(name); }
};

// A sense that has a name is written as that name. Any other sense becomes an object with a
// decimal key and hex asc and ascq.
json SenseJson(const Sense& sense) {
    if (const auto name = sense.Name()) {
        return std::string(*name);
    }
    return {{"key", sense.key}, {"asc", Hex(sense.asc, 2)}, {"ascq", Hex(sense.ascq, 2)}};
}

// A string must be a known sense name. In an object, a missing member reads as 0, and the key
// keeps only its low four bits, so 0x25 becomes 5.
Sense SenseFrom(const json& value, const std::string& field) {
    if (value.is_string()) {
        const auto name = value.get<std::string>();
        if (const auto sense = Sense::Named(name)) {
            return *sense;
        }
        throw StateError(field + ": unknown sense name \"" + name + "\"");
    }
    if (!value.is_object()) {
        throw StateError(field + ": a sense name or {\"key\", \"asc\", \"ascq\"} is expected");
    }
    const auto byte = [&](const char* name) -> uint8_t {
        return value.contains(name) ? Whole<uint8_t>(value.at(name), field + "." + name) : 0;
    };
    return Sense::Of(static_cast<uint8_t>(byte("key") & 0x0F), byte("asc"), byte("ascq"));
}

// An absent field leaves the current value alone. The bool branch must come before the integral
// one, because bool is an integral type and would otherwise be read as a number.
template <typename T> void Read(const Fields& object, const char* name, T& field) {
    if (!object.contains(name)) {
        return;
    }
    const json& value = object.at(name);
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) {
            throw StateError(object.Name(name) + ": wrong type, true or false expected, not " +
                             value.dump());
        }
        field = value.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        field = Whole<T>(value, object.Name(name));
    } else {
        if (!value.is_string()) {
            throw StateError(object.Name(name) + ": wrong type, a text expected, not " +
                             value.dump());
        }
        field = value.get<std::string>();
    }
}

// ToJson indexes these arrays by the enum value cast to int, so each array's order must follow its
// enum: "main" is 0 and "boot" is 1.
constexpr std::string_view kModes[] = {"check-condition", "no-data"};
constexpr std::string_view kFirmware[] = {"main", "boot"};
constexpr size_t kHexRow = 16;

// Bytes as "01 02 03", in rows of 16 when there are more.
json HexBytes(std::span<const uint8_t> bytes) {
    // Up to 16 bytes are written as one string. Longer blocks become an array of rows; 40 bytes,
    // for example, give rows of 16, 16 and 8.
    if (bytes.size() <= kHexRow) {
        return HexText(bytes);
    }
    json rows = json::array();
    for (size_t at = 0; at < bytes.size(); at += kHexRow) {
        rows.push_back(HexText(bytes.subspan(at, std::min(kHexRow, bytes.size() - at))));
    }
    return rows;
}

// Hex bytes from a string or an array of strings; exactly `out.size()` of them.
void HexInto(const json& value, const std::string& name, std::span<uint8_t> out) {
    // The rows are joined into one text and split into tokens, and each token must parse
    // completely as base-16 and be at most 0xFF. A parse failure from std::stoul is a logic_error,
    // and it is turned into the same "expected N hex bytes" error.
    std::string text;
    const auto rowText = [&](const json& row) {
        if (!row.is_string()) {
            throw StateError(name + ": hex bytes in a text (or an array of texts) are expected");
        }
        return row.get<std::string>();
    };
    if (value.is_array()) {
        for (const auto& row : value) {
            // The trailing space keeps the last token of one row from running into the first token
            // of the next.
            text += rowText(row) + " ";
        }
    } else {
        text = rowText(value);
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
        // The count check comes before the write, so an extra token is rejected instead of being
        // written past the end of `out`.
        if (used != token.size() || byte > 0xFF || count >= out.size()) {
            throw StateError(name + ": expected " + std::to_string(out.size()) + " hex bytes");
        }
        out[count++] = static_cast<uint8_t>(byte);
    }
    // The count must match exactly, so too few bytes fail as well.
    if (count != out.size()) {
        throw StateError(name + ": expected " + std::to_string(out.size()) + " hex bytes, found " +
                         std::to_string(count));
    }
}

void ReadHexBytes(const Fields& object, const char* name, std::span<uint8_t> out) {
    if (object.contains(name)) {
        HexInto(object.at(name), object.Name(name), out);
    }
}

// A year of 0 marks an entry with no time, and it is written as "none".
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

// FromJson passes an empty text when a record has no "time", because Read leaves the string empty;
// that reads the same as "none" and clears every time field.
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
    // The default comes first, then one key per opcode, written as "0xNN".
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
    json document = {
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
        {"adNoise", state.adNoise},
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
        {"analog", AnalogToJson(state.analog)},
        {"lightPath", LightPathToJson(state.lightPath)},
    };
    // The session is kept as JSON text and embedded as a parsed object, so it reads as nested JSON
    // in the file.
    if (!state.session.empty()) {
        try {
            document["session"] = ParseBoundedJson(state.session);
        } catch (const StateError&) {
            // Working memory that does not read is not kept: the unit starts afresh.
        }
    }
    // The live inputs and paper path are added after the session, so they come last in the file.
    document["live"] = LiveInputsToJson(state.live);
    document["paperPath"] = PaperPathToJson(state.paperPath);
    // Texts set by hand may hold bytes that are not UTF-8; they are written replaced.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Every section read below overwrites a default-constructed State, field by field.
State FromJson(std::string_view text) {
    State state;
    try {
        const json parsed = ParseBoundedJson(text);
        // "null", "[]" or a bare number would otherwise read as a fresh unit and be saved so.
        if (!parsed.is_object()) {
            throw StateError("the file holds no state object (a JSON object {...} is expected)");
        }
        const Fields document{parsed, ""};
        const json none = json::object();
        // A missing section becomes the empty `none` object, so each Read inside it finds nothing
        // and keeps its default. `none` outlives these Fields because both live in this scope, and
        // Fields holds only a reference.
        const auto section = [&](const Fields& parent, const char* name) -> Fields {
            if (!parent.contains(name)) {
                return {none, parent.Name(name)};
            }
            if (!parent.at(name).is_object()) {
                throw StateError(parent.Name(name) + ": an object {...} is expected");
            }
            return {parent.at(name), parent.Name(name)};
        };
        // Called only after a contains check, so the lookup by `at` finds the member.
        const auto list = [&](const char* name) -> const json& {
            if (!document.at(name).is_array()) {
                throw StateError(std::string(name) + ": an array [...] is expected");
            }
            return document.at(name);
        };
        auto& id = state.identity;
        const Fields identity = section(document, "identity");
        Read(identity, "vendor", id.vendor);
        Read(identity, "product", id.product);
        Read(identity, "revision", id.revision);
        Read(identity, "bootRevision", id.bootRevision);
        Read(identity, "friendlyName", id.friendlyName);
        Read(identity, "usbVendorId", id.usbVendorId);
        Read(identity, "usbProductId", id.usbProductId);
        // "main" leaves the firmware as the default State has it; any text other than "main" or
        // "boot" is rejected.
        if (document.contains("firmware")) {
            std::string firmware;
            Read(document, "firmware", firmware);
            if (firmware == kFirmware[1]) {
                state.firmware = FirmwareMode::Boot;
            } else if (firmware != kFirmware[0]) {
                throw StateError("firmware: \"" + firmware + "\" is neither main nor boot");
            }
        }
        Read(document, "present", state.present);
        const Fields arrival = section(document, "arrival");
        Read(arrival, "generation", state.arrival.generation);
        Read(arrival, "event", state.arrival.event);
        Read(arrival, "backAtMs", state.arrival.backAtMs);
        const Fields aspi = section(document, "aspi");
        Read(aspi, "adapter", state.aspi.adapter);
        Read(aspi, "target", state.aspi.target);
        const Fields driver = section(document, "driver");
        Read(driver, "modeValue", state.driver.mode);
        Read(driver, "driverValue", state.driver.driver);
        const Fields geometry = section(document, "geometry");
        Read(geometry, "baseX", state.geometry.baseX);
        Read(geometry, "baseY", state.geometry.baseY);
        Read(geometry, "maxWidth", state.geometry.maxWidth);
        Read(geometry, "maxLength", state.geometry.maxLength);
        Read(geometry, "deviceByte", state.geometry.deviceByte);
        Read(document, "feederSheets", state.feederSheets);
        if (document.contains("sheets")) {
            state.sheets = SheetsFrom(document.at("sheets"));
        }
        Read(document, "sensors", state.sensors);
        // The list is cleared first, so the file's events replace the defaults instead of adding
        // to them.
        if (document.contains("events")) {
            state.events.clear();
            const json& events = list("events");
            for (size_t i = 0; i < events.size(); ++i) {
                Event event{};
                HexInto(events.at(i), "events[" + std::to_string(i) + "]", event);
                state.events.push_back(event);
            }
        }
        Read(document, "diagnosisCode", state.diagnosisCode);
        if (document.contains("devices")) {
            // As with events, the file's list replaces the default devices.
            state.devices.clear();
            const json& devices = list("devices");
            for (size_t i = 0; i < devices.size(); ++i) {
                const Fields device{devices.at(i), "devices[" + std::to_string(i) + "]"};
                if (!device.object.is_object()) {
                    throw StateError(device.path + ": an object {...} is expected");
                }
                DeviceEntry entry;
                Read(device, "name", entry.name);
                Read(device, "version", entry.version);
                state.devices.push_back(entry);
            }
        }
        if (document.contains("errorLog")) {
            state.errorLog.clear();
            const json& records = list("errorLog");
            for (size_t i = 0; i < records.size(); ++i) {
                const Fields record{records.at(i), "errorLog[" + std::to_string(i) + "]"};
                if (!record.object.is_object()) {
                    throw StateError(record.path + ": an object {...} is expected");
                }
                ErrorLogEntry entry;
                std::string time;
                Read(record, "time", time);
                ReadTime(time, entry);
                Read(record, "code", entry.code);
                state.errorLog.push_back(entry);
            }
        }
        ReadHexBytes(document, "serviceData", state.records.service);
        ReadHexBytes(document, "userData", state.records.user);
        const Fields registration = section(document, "registration");
        ReadHexBytes(registration, "feeder", state.registration.feeder);
        ReadHexBytes(registration, "threePosition", state.registration.threePosition);
        Read(document, "factoryScale", state.factoryScale);
        ReadHexBytes(document, "adjustment", state.adjustment);
        ReadHexBytes(document, "waveform", state.waveform);
        if (document.contains("live")) {
            LiveInputsFromJson(document.at("live"), state.live);
        }
        if (document.contains("paperPath")) {
            PaperPathFromJson(document.at("paperPath"), state.paperPath);
        }
        ReadHexBytes(document, "adChannels", state.adChannels);
        Read(document, "adNoise", state.adNoise);
        ReadHexBytes(document, "eeprom", state.eeprom);
        const Fields timing = section(document, "timingMs");
        Read(timing, "restart", state.timing.restartMs);
        Read(timing, "flashErase", state.timing.flashEraseMs);
        Read(timing, "flashWrite", state.timing.flashWriteMs);
        // The "default" key sets the general latency; every other key is read as an opcode number
        // and must fit one byte.
        for (const auto& [key, value] : section(document, "latencyMs").object.items()) {
            const std::string field = "latencyMs." + key;
            if (key == "default") {
                state.latency.defaultMs = Whole<int>(value, field);
            } else {
                const uint32_t opcode = Number(key, field);
                if (opcode > 0xFF) {
                    throw StateError("latencyMs: no opcode \"" + key + "\"");
                }
                state.latency.opcodeMs[static_cast<uint8_t>(opcode)] = Whole<int>(value, field);
            }
        }
        const Fields faults = section(document, "faults");
        const Fields fail = section(faults, "fail");
        Read(fail, "count", state.faults.fail.count);
        Read(fail, "skip", state.faults.fail.skip);
        Read(fail, "opcode", state.faults.fail.opcode);
        if (fail.contains("sense")) {
            state.faults.fail.sense = SenseFrom(fail.at("sense"), fail.Name("sense"));
        }
        const Fields requestSense = section(faults, "requestSense");
        Read(requestSense, "count", state.faults.requestSense.count);
        if (requestSense.contains("mode")) {
            std::string mode;
            Read(requestSense, "mode", mode);
            if (mode == kModes[1]) {
                state.faults.requestSense.mode = RequestSenseFailure::NoData;
            } else if (mode != kModes[0]) {
                throw StateError("faults.requestSense.mode: unknown mode \"" + mode + "\"");
            }
        }
        const Fields jam = section(faults, "jam");
        Read(jam, "count", state.faults.jam.count);
        Read(jam, "after", state.faults.jam.after);
        Read(jam, "incorrectLength", state.faults.jam.incorrectLength);
        Read(faults, "coverOpen", state.faults.coverOpen);
        Read(faults, "lockFailures", state.faults.lockFailures);
        const Fields flash = section(faults, "flash");
        // Any negative integer means no stuck cell and is stored as -1; any other value goes
        // through Number as an unsigned 32-bit value.
        if (flash.contains("stuckAddress")) {
            const json& address = flash.at("stuckAddress");
            state.faults.flash.stuckAddress =
                address.is_number_integer() && address.get<int64_t>() < 0
                    ? int64_t{-1}
                    : int64_t{Number(address, "faults.flash.stuckAddress")};
        }
        Read(flash, "stuckMask", state.faults.flash.stuckMask);
        // The session must be an object and must pass CheckSessionJson; it is then stored as
        // compact text.
        if (document.contains("session")) {
            const json& session = document.at("session");
            if (!session.is_object()) {
                throw StateError("session: an object {...} is expected");
            }
            CheckSessionJson(session);
            state.session = session.dump();
        }
        if (document.contains("lightPath")) {
            state.lightPath = LightPathFromJson(document.at("lightPath"));
        }
        if (document.contains("analog")) {
            state.analog = AnalogFromJson(document.at("analog"));
        }
    } catch (const SheetError& e) {
        throw StateError(std::string("sheets: ") + e.what());
    } catch (const json::exception& e) {
        throw StateError(e.what());
    } catch (const std::logic_error& e) { // a number that std::stoul refused
        throw StateError(std::string("not a number: ") + e.what());
    }
    // Runs outside the try, so these StateErrors reach the caller as they are. Every fault option
    // is checked through its getter against its min and max.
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

// Everything not listed here keeps the member defaults that State declares.
State::State()
    : devices(DefaultDevices()), records{DefaultServiceRecord(), DefaultUserRecord()},
      adjustment(DefaultAdjustment()), waveform(DefaultWaveform()), adChannels(DefaultAdChannels()),
      eeprom(DefaultEeprom()) {}

int64_t NowMs() {
    using namespace std::chrono;
    // Wall-clock milliseconds since the epoch, the scale used by arrival.backAtMs.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool IsAttached(const State& state) {
    // A backAtMs of 0 means no restart is pending. For example, a Restart at 1000 ms with
    // restartMs 500 sets backAtMs to 1500, and the unit counts as attached again from 1500 on.
    return state.present && (state.arrival.backAtMs == 0 || NowMs() >= state.arrival.backAtMs);
}

void Unplug(State& state) {
    // Acts only when the unit is present, so a second Unplug leaves the arrival state as it is.
    if (state.present) {
        state.present = false;
        state.arrival.event = "unplug";
    }
}

void Plug(State& state) {
    // Acts only when the unit is absent. Plugging in is a power cycle: main firmware, a new
    // generation, and no pending restart delay.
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
    // Unlike Plug, a restart always starts a new generation. A restartMs of 0 or less means the
    // unit is back at once.
    ++state.arrival.generation;
    state.arrival.event = std::string(event);
    state.arrival.backAtMs = state.timing.restartMs > 0 ? NowMs() + state.timing.restartMs : 0;
}

void AddErrorLogEntry(State& state, const ErrorLogEntry& entry) {
    state.errorLog.push_back(entry);
    // Only the newest kErrorLogCapacity entries are kept, and the oldest are erased from the
    // front; one entry over capacity drops the first entry.
    if (state.errorLog.size() > kErrorLogCapacity) {
        state.errorLog.erase(state.errorLog.begin(),
                             state.errorLog.end() - static_cast<ptrdiff_t>(kErrorLogCapacity));
    }
}

bool ParseLogTime(std::string_view text, ErrorLogEntry& entry) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    // The copy gives sscanf a terminated C string, which a string_view need not be.
    const std::string copy(text);
    // The trailing %c catches extra text: a result of 7 rather than 6 means characters follow the
    // seconds, and the text is rejected. The day is checked only against 1..31, not against its
    // month.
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
