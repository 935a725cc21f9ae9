// The unit's working memory in the state file: written by the process that used the unit when
// it lets go of it, read by the next one, so that a scan set up by one program is started and
// read by the next, as on a real unit. The RAM is kept as its rows that are not zero.

#include "sim/Session.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/Bytes.h"
#include "sim/Sense.h"
#include "sim/Sheet.h"
#include "sim/SheetReadout.h"

namespace sim {

namespace {

using json = nlohmann::ordered_json;

// The page being read, with what its remaining data is made from (format and sheet); the
// readout itself is made again from them when the next READ asks for data.
json PageToJson(const PageTransfer& page) {
    const ReadoutFormat& f = page.format;
    return json{{"size", page.size},
                {"sent", page.sent},
                {"format",
                 {{"width", f.width},
                  {"sides", f.sides},
                  {"planes", f.planes},
                  {"bits", f.bits},
                  {"xResolution", f.xResolution},
                  {"yResolution", f.yResolution},
                  {"layout", f.layout},
                  {"sensorOrder", f.sensorOrder},
                  {"lines", f.lines}}},
                {"sheet", SheetToJson(page.sheet)},
                {"placement", PlacementToJson(page.placement)},
                {"mode", page.mode},
                {"analog", page.analog}};
}

PageTransfer PageFromJson(const json& value) {
    PageTransfer page;
    page.size = value.at("size").get<uint64_t>();
    page.sent = value.at("sent").get<uint64_t>();
    const json& f = value.at("format");
    page.format.width = f.at("width").get<uint32_t>();
    page.format.sides = f.at("sides").get<uint8_t>();
    page.format.planes = f.at("planes").get<uint8_t>();
    page.format.bits = f.at("bits").get<uint8_t>();
    page.format.xResolution = f.at("xResolution").get<uint16_t>();
    page.format.yResolution = f.at("yResolution").get<uint16_t>();
    page.format.layout = f.at("layout").get<uint8_t>();
    page.format.sensorOrder = f.at("sensorOrder").get<bool>();
    page.format.lines = f.at("lines").get<uint64_t>();
    page.sheet = SheetFromJson(value.at("sheet"));
    if (value.contains("placement")) {
        page.placement = PlacementFromJson(value.at("placement"));
    }
    page.mode = value.at("mode").get<uint8_t>();
    page.analog = value.at("analog").get<decltype(page.analog)>();
    return page;
}

constexpr size_t kRamRow = 32;

std::string Key(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Hex bytes from a text; false on anything else or (with `exact`) another count.
bool HexFrom(const json& value, std::vector<uint8_t>& out) {
    if (!value.is_string()) {
        return false;
    }
    std::istringstream in(value.get<std::string>());
    std::string token;
    out.clear();
    while (in >> token) {
        if (token.size() != 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
            !std::isxdigit(static_cast<unsigned char>(token[1]))) {
            return false;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return true;
}

template <size_t N> bool HexInto(const json& value, std::array<uint8_t, N>& out) {
    std::vector<uint8_t> bytes;
    if (!HexFrom(value, bytes) || bytes.size() != N) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

uint32_t KeyNumber(const std::string& key, uint32_t max) {
    size_t used = 0;
    const unsigned long number = std::stoul(key, &used, 0);
    if (used != key.size() || number > max) {
        throw std::out_of_range(key);
    }
    return static_cast<uint32_t>(number);
}

} // namespace

std::string SessionToJson(const Session& session, const std::optional<Sense>& pendingSense) {
    json windows = json::array();
    for (const auto& window : session.windows) {
        windows.push_back(window ? json(HexText(*window)) : json(nullptr));
    }
    json scanModes = json::object();
    for (const auto& [code, page] : session.scanModes) {
        scanModes[Key(code, 2)] = HexText(page);
    }
    json motors = json::array();
    for (const auto& motor : session.motors) {
        motors.push_back(HexText(motor));
    }
    json e9Blocks = json::object();
    for (const auto& [id, block] : session.e9Blocks) {
        e9Blocks[Key(id, 4)] = HexText(block);
    }
    json ram = json::object();
    for (size_t at = 0; at < session.ram.size(); at += kRamRow) {
        const auto row =
            std::span(session.ram).subspan(at, std::min(kRamRow, session.ram.size() - at));
        if (std::any_of(row.begin(), row.end(), [](uint8_t b) { return b != 0; })) {
            ram[Key(static_cast<uint32_t>(at), 5)] = HexText(row);
        }
    }
    json sense = nullptr;
    if (pendingSense) {
        sense = {{"key", pendingSense->key},
                 {"asc", pendingSense->asc},
                 {"ascq", pendingSense->ascq},
                 {"incorrectLength", pendingSense->incorrectLength},
                 {"information",
                  pendingSense->information ? json(*pendingSense->information) : json(nullptr)}};
    }
    const json document = {
        {"generation", session.generation},
        {"unitDivisor", session.unitDivisor},
        {"windows", windows},
        {"scanModes", scanModes},
        {"analog", HexText(session.analog)},
        {"motors", motors},
        {"lamps", HexText(session.lamps)},
        {"adMonitor", session.adMonitor},
        {"powerLed", HexText(session.powerLed)},
        {"e9Blocks", e9Blocks},
        {"page", session.page ? PageToJson(*session.page) : json(nullptr)},
        {"sheetInPath", session.sheetInPath},
        {"pagesScanned", session.pagesScanned},
        {"lastPageBytes", session.lastPageBytes},
        {"lastPageEnd", session.lastPageEnd},
        {"ramRows", ram},
        {"registers", HexText(session.registers)},
        {"pendingSense", sense},
    };
    return document.dump();
}

bool SessionFromJson(std::string_view text, Session& session, std::optional<Sense>& pendingSense) {
    Session loaded;
    std::optional<Sense> sense;
    try {
        const json document = json::parse(text);
        if (!document.is_object()) {
            return false;
        }
        loaded.generation = document.at("generation").get<uint32_t>();
        loaded.unitDivisor = document.at("unitDivisor").get<uint16_t>();
        const json& windows = document.at("windows");
        if (!windows.is_array() || windows.size() != loaded.windows.size()) {
            return false;
        }
        for (size_t i = 0; i < loaded.windows.size(); ++i) {
            if (!windows[i].is_null()) {
                WindowDescriptor window{};
                if (!HexInto(windows[i], window)) {
                    return false;
                }
                loaded.windows[i] = window;
            }
        }
        for (const auto& [code, page] : document.at("scanModes").items()) {
            std::vector<uint8_t> bytes;
            if (!HexFrom(page, bytes)) {
                return false;
            }
            loaded.scanModes[static_cast<uint8_t>(KeyNumber(code, 0xFF))] = bytes;
        }
        const json& motors = document.at("motors");
        if (!motors.is_array() || motors.size() != loaded.motors.size()) {
            return false;
        }
        for (size_t i = 0; i < loaded.motors.size(); ++i) {
            if (!HexInto(motors[i], loaded.motors[i])) {
                return false;
            }
        }
        if (!HexInto(document.at("analog"), loaded.analog) ||
            !HexInto(document.at("lamps"), loaded.lamps) ||
            !HexInto(document.at("powerLed"), loaded.powerLed) ||
            !HexInto(document.at("registers"), loaded.registers)) {
            return false;
        }
        loaded.adMonitor = document.at("adMonitor").get<bool>();
        for (const auto& [id, block] : document.at("e9Blocks").items()) {
            std::vector<uint8_t> bytes;
            if (!HexFrom(block, bytes)) {
                return false;
            }
            loaded.e9Blocks[static_cast<uint16_t>(KeyNumber(id, 0xFFFF))] = bytes;
        }
        if (const json& page = document.at("page"); !page.is_null()) {
            loaded.page = PageFromJson(page);
        }
        loaded.sheetInPath = document.at("sheetInPath").get<bool>();
        loaded.pagesScanned = document.at("pagesScanned").get<uint32_t>();
        loaded.lastPageBytes = document.at("lastPageBytes").get<uint64_t>();
        loaded.lastPageEnd = document.at("lastPageEnd").get<uint8_t>();
        loaded.ram.assign(kRamSize, 0);
        for (const auto& [offset, row] : document.at("ramRows").items()) {
            std::vector<uint8_t> bytes;
            const uint32_t at = KeyNumber(offset, kRamSize - 1);
            if (!HexFrom(row, bytes) || bytes.size() > kRamSize - at) {
                return false;
            }
            std::copy(bytes.begin(), bytes.end(), loaded.ram.begin() + at);
        }
        if (const json& pending = document.at("pendingSense"); !pending.is_null()) {
            Sense kept =
                Sense::Of(pending.at("key").get<uint8_t>(), pending.at("asc").get<uint8_t>(),
                          pending.at("ascq").get<uint8_t>());
            kept.incorrectLength = pending.at("incorrectLength").get<bool>();
            if (!pending.at("information").is_null()) {
                kept.information = pending.at("information").get<uint32_t>();
            }
            sense = kept;
        }
    } catch (const std::exception&) {
        return false; // a hand-edited session that does not read: the unit starts afresh
    }
    session = std::move(loaded);
    pendingSense = sense;
    return true;
}

} // namespace sim
