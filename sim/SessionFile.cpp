// The unit's working memory in the state file: written by the process that used the unit when
// it lets go of it, read by the next one, so that a scan set up by one program is started and
// read by the next, as on a real unit. The RAM is kept as its rows that are not zero.

#include "sim/Session.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/Bytes.h"
#include "sim/JsonFields.h"
#include "sim/Sense.h"
#include "sim/Sheet.h"
#include "sim/SheetReadout.h"
#include "sim/State.h"

namespace sim {

namespace {

using json = nlohmann::ordered_json;

// The page being read, with what its remaining data is made from (format and sheet); the
// readout itself is made again from them when the next READ asks for data.
json PageToJson(const PageTransfer& page) {
    // Every ReadoutFormat field is written under its own name, the names PageFromJson reads back
    // one by one. The shared readout pointer has no entry.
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

// A field the session must have; its absence is told apart from a value out of range.
class MissingField : public StateError {
public:
    using StateError::StateError;
};

// A session object with its path, so that errors name the field ("session.page.format.bits").
struct Reader {
    // The object is held by reference, so a Reader must not outlive the JSON document it reads.
    const json& object;
    std::string path;

    // A missing member throws MissingField rather than plain StateError. This lets
    // CheckSessionJson pass an incomplete session while it still rejects a value that is present
    // but bad.
    const json& Need(const char* name) const {
        const json* value = Member(object, path, name);
        if (!value) {
            throw MissingField(FieldName(path, name) + ": missing");
        }
        return *value;
    }
    std::string Name(const char* name) const { return FieldName(path, name); }
    // A member that is an object.
    Reader Sub(const char* name) const {
        const json& value = Need(name);
        if (!value.is_object()) {
            throw StateError(Name(name) + ": an object {...} is expected");
        }
        return {value, Name(name)};
    }
    template <typename T> T Whole(const char* name) const {
        return WholeField<T>(Need(name), Name(name));
    }
    // The range is inclusive at both ends, and callers cast the result, so each min and max below
    // is chosen to fit the field's type.
    int64_t Whole(const char* name, int64_t min, int64_t max) const {
        return WholeField(Need(name), Name(name), min, max);
    }
    bool Bool(const char* name) const { return BoolField(Need(name), Name(name)); }
};

// The page being read: sizes that the readout can make (no division by zero, no product that
// overflows).
PageTransfer PageFromJson(const Reader& value) {
    // With width up to 2^20, lines up to 2^32, at most 2 sides, 3 planes and 16 bits, their
    // product stays below 2^59 and fits 64 bits. Resolutions, sides, planes and bits start at 1,
    // so none of them is zero.
    constexpr int64_t kMostLines = int64_t{1} << 32;
    PageTransfer page;
    page.size = static_cast<uint64_t>(value.Whole("size", 0, INT64_MAX));
    // This is read after size because its upper bound is the size just read: a size of 1000 allows
    // a sent value from 0 through 1000.
    page.sent = static_cast<uint64_t>(value.Whole("sent", 0, static_cast<int64_t>(page.size)));
    const Reader f = value.Sub("format");
    page.format.width = static_cast<uint32_t>(f.Whole("width", 0, 1 << 20));
    page.format.sides = static_cast<uint8_t>(f.Whole("sides", 1, 2));
    page.format.planes = static_cast<uint8_t>(f.Whole("planes", 1, 3));
    page.format.bits = static_cast<uint8_t>(f.Whole("bits", 1, 16));
    page.format.xResolution = static_cast<uint16_t>(f.Whole("xResolution", 1, 65535));
    page.format.yResolution = static_cast<uint16_t>(f.Whole("yResolution", 1, 65535));
    // Any byte is accepted for layout; only its type bounds it.
    page.format.layout = f.Whole<uint8_t>("layout");
    page.format.sensorOrder = f.Bool("sensorOrder");
    page.format.lines = static_cast<uint64_t>(f.Whole("lines", 0, kMostLines));
    // A sheet error is thrown again as a StateError with the field path in front, so callers deal
    // with one kind of error.
    try {
        page.sheet = SheetFromJson(value.Need("sheet"));
    } catch (const SheetError& e) {
        throw StateError(value.Name("sheet") + ": " + e.what());
    }
    // Only placement may be absent; the page then keeps the default SheetPlacement.
    if (const json* placement = Member(value.object, value.path, "placement")) {
        page.placement = PlacementFromJson(*placement, value.Name("placement"));
    }
    page.mode = value.Whole<uint8_t>("mode");
    const json& analog = value.Need("analog");
    // Exactly 40 values are needed, each a whole number from 0 to 255.
    if (!analog.is_array() || analog.size() != page.analog.size()) {
        throw StateError(value.Name("analog") + ": " + std::to_string(page.analog.size()) +
                         " values are needed");
    }
    for (size_t i = 0; i < page.analog.size(); ++i) {
        page.analog[i] =
            WholeField<uint8_t>(analog.at(i), value.Name("analog") + "[" + std::to_string(i) + "]");
    }
    return page;
}

// 0x40000 bytes of RAM make 8192 rows of 32 bytes, and only the rows holding a non-zero byte are
// written.
constexpr size_t kRamRow = 32;

std::string Key(uint32_t value, int digits) {
    char text[16];
    // This gives zero-padded upper-case hex with a 0x prefix: Key(0x30, 2) gives 0x30 and Key(64,
    // 5) gives 0x00040. Eight digits with the prefix still fit the buffer.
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
    // Tokens are split on whitespace, and each must be exactly two hex digits, so 0A is read but
    // A, 0x0A and 0A0B are refused. An empty or blank text yields no bytes and true.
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
    // Any count other than N fails. out is written only once the count matches, so a failed read
    // leaves it untouched.
    if (!HexFrom(value, bytes) || bytes.size() != N) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

uint32_t KeyNumber(const std::string& key, uint32_t max) {
    size_t used = 0;
    // Base 0 takes 0x-prefixed hex as Key writes it, and also decimal and octal. Trailing
    // characters or a value over max throw out_of_range; a key with no digits makes stoul throw
    // invalid_argument.
    const unsigned long number = std::stoul(key, &used, 0);
    if (used != key.size() || number > max) {
        throw std::out_of_range(key);
    }
    return static_cast<uint32_t>(number);
}

} // namespace

std::string SessionToJson(const Session& session, const std::optional<Sense>& pendingSense) {
    json windows = json::array();
    // Both window slots are always written, an empty one as null, so ReadSession can require
    // exactly two entries.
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
    // The min guards a RAM whose size is not a multiple of 32; with kRamSize every row is full.
    for (size_t at = 0; at < session.ram.size(); at += kRamRow) {
        const auto row =
            std::span(session.ram).subspan(at, std::min(kRamRow, session.ram.size() - at));
        if (std::any_of(row.begin(), row.end(), [](uint8_t b) { return b != 0; })) {
            ram[Key(static_cast<uint32_t>(at), 5)] = HexText(row);
        }
    }
    // A missing pending sense is written as null, and so is missing information; ReadSession reads
    // both back as empty optionals.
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
    // dump() without an indent gives compact single-line text.
    return document.dump();
}

namespace {

// Hex bytes of a field, exactly `N` of them.
template <size_t N>
void HexField(const Reader& reader, const char* name, std::array<uint8_t, N>& out) {
    if (!HexInto(reader.Need(name), out)) {
        throw StateError(reader.Name(name) + ": " + std::to_string(N) + " hex bytes are needed");
    }
}

uint32_t KeyField(const std::string& key, uint32_t max, const std::string& field) {
    try {
        return KeyNumber(key, max);
    } catch (const std::logic_error&) {
        throw StateError(field + ": \"" + key + "\" is no key from 0 to " + std::to_string(max));
    }
}

// Fields are read in this fixed order and the first failure throws. The error therefore names the
// first bad field in this order, not in the text.
Session ReadSession(const json& document, std::optional<Sense>& sense) {
    const Reader top{document, "session"};
    Session loaded;
    loaded.generation = top.Whole<uint32_t>("generation");
    // A divisor of 0 would divide by zero in every window.
    loaded.unitDivisor = static_cast<uint16_t>(top.Whole("unitDivisor", 1, 65535));
    // Exactly two entries are needed, each either null for an empty window or 44 hex bytes.
    const json& windows = top.Need("windows");
    if (!windows.is_array() || windows.size() != loaded.windows.size()) {
        throw StateError(top.Name("windows") + ": " + std::to_string(loaded.windows.size()) +
                         " windows (or null) are needed");
    }
    for (size_t i = 0; i < loaded.windows.size(); ++i) {
        if (!windows[i].is_null()) {
            WindowDescriptor window{};
            if (!HexInto(windows[i], window)) {
                throw StateError(top.Name("windows") + "[" + std::to_string(i) +
                                 "]: a window descriptor in hex bytes is needed");
            }
            loaded.windows[i] = window;
        }
    }
    const Reader scanModes = top.Sub("scanModes");
    // Keys are parsed as numbers, so 0x30 and 48 name the same page, and the later one in the
    // object replaces the earlier.
    for (const auto& [code, page] : scanModes.object.items()) {
        std::vector<uint8_t> bytes;
        const std::string field = scanModes.path + "." + code;
        if (!HexFrom(page, bytes)) {
            throw StateError(field + ": hex bytes are needed");
        }
        loaded.scanModes[static_cast<uint8_t>(KeyField(code, 0xFF, field))] = bytes;
    }
    // Exactly three motors of three bytes each are needed, in the order main, pick, flatbed.
    const json& motors = top.Need("motors");
    if (!motors.is_array() || motors.size() != loaded.motors.size()) {
        throw StateError(top.Name("motors") + ": " + std::to_string(loaded.motors.size()) +
                         " motors are needed");
    }
    for (size_t i = 0; i < loaded.motors.size(); ++i) {
        if (!HexInto(motors[i], loaded.motors[i])) {
            throw StateError(top.Name("motors") + "[" + std::to_string(i) +
                             "]: 3 hex bytes are needed");
        }
    }
    // Each of these must hold exactly its array's length in hex bytes: 40, 5, 8 and 256.
    HexField(top, "analog", loaded.analog);
    HexField(top, "lamps", loaded.lamps);
    HexField(top, "powerLed", loaded.powerLed);
    HexField(top, "registers", loaded.registers);
    loaded.adMonitor = top.Bool("adMonitor");
    const Reader e9Blocks = top.Sub("e9Blocks");
    for (const auto& [id, block] : e9Blocks.object.items()) {
        std::vector<uint8_t> bytes;
        const std::string field = e9Blocks.path + "." + id;
        if (!HexFrom(block, bytes)) {
            throw StateError(field + ": hex bytes are needed");
        }
        loaded.e9Blocks[static_cast<uint16_t>(KeyField(id, 0xFFFF, field))] = bytes;
    }
    // Need comes first, so an absent page is MissingField, while null means no page is being
    // transferred.
    if (const json& page = top.Need("page"); !page.is_null()) {
        loaded.page = PageFromJson(top.Sub("page"));
    }
    loaded.sheetInPath = top.Bool("sheetInPath");
    loaded.pagesScanned = top.Whole<uint32_t>("pagesScanned");
    loaded.lastPageBytes = top.Whole<uint64_t>("lastPageBytes");
    loaded.lastPageEnd = static_cast<uint8_t>(top.Whole("lastPageEnd", 0, 3));
    // RAM starts all zero, then each stored row is copied at its offset; rows that were all zero
    // were never written and stay zero.
    loaded.ram.assign(kRamSize, 0);
    const Reader ramRows = top.Sub("ramRows");
    for (const auto& [offset, row] : ramRows.object.items()) {
        std::vector<uint8_t> bytes;
        const std::string field = ramRows.path + "." + offset;
        const uint32_t at = KeyField(offset, kRamSize - 1, field);
        // The byte count is checked against the space left after the offset: a row at 0x3FFF0 may
        // hold at most 16 bytes.
        if (!HexFrom(row, bytes) || bytes.size() > kRamSize - at) {
            throw StateError(field + ": hex bytes within the RAM are needed");
        }
        std::copy(bytes.begin(), bytes.end(), loaded.ram.begin() + at);
    }
    if (const json& pending = top.Need("pendingSense"); !pending.is_null()) {
        const Reader p = top.Sub("pendingSense");
        // The key is limited to 0 to 15 because Bytes keeps only its low four bits.
        Sense kept = Sense::Of(static_cast<uint8_t>(p.Whole("key", 0, 15)), p.Whole<uint8_t>("asc"),
                               p.Whole<uint8_t>("ascq"));
        kept.incorrectLength = p.Bool("incorrectLength");
        // information must be present, with null meaning none.
        if (!p.Need("information").is_null()) {
            kept.information = p.Whole<uint32_t>("information");
        }
        sense = kept;
    }
    // The EEPROM bus goes on from the lines as the port register holds them.
    loaded.eeprom.Resume(loaded.registers[kEepromPortByte - kRegisterBase]);
    return loaded;
}

} // namespace

bool SessionFromJson(std::string_view text, Session& session, std::optional<Sense>& pendingSense) {
    std::optional<Sense> sense;
    Session loaded;
    try {
        // The result goes to a local first, so on failure the caller's session and pending sense
        // are left as they were.
        loaded = ReadSession(ParseBoundedJson(text), sense);
    } catch (const std::exception&) {
        return false; // a hand-edited session that does not read: the unit starts afresh
    }
    session = std::move(loaded);
    pendingSense = sense;
    return true;
}

void CheckSessionJson(const nlohmann::ordered_json& document) {
    std::optional<Sense> sense;
    try {
        // The session read here is discarded; only the throw matters, and any StateError other
        // than MissingField reaches the caller.
        ReadSession(document, sense);
    } catch (const MissingField&) {
        // A session without all its fields is no session: the unit starts afresh, as always.
    }
}

} // namespace sim
