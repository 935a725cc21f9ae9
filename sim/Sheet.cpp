/*
 * Turns sheet descriptions into picture values and back. Bands are laid down each side by their
 * millimetre lengths, BandAt finds the band under a line, and SheetValue and SheetLine read that
 * band's pattern for a side and plane, with white paper past the last band. SheetRepeatsLine and
 * SheetLineKey let a renderer reuse lines that read the same. JSON goes through BandFromJson and
 * BandToJson, which check each field and name it in a SheetError. A process-wide PixelLevelModel
 * pointer is kept under a mutex, falling back to the analog model.
 */
#include "sim/Sheet.h"

#include "sim/AnalogModel.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace sim {

using json = nlohmann::ordered_json;

namespace {

constexpr double kMmPerInch = 25.4;
constexpr uint8_t kPaperWhite = 255;
constexpr int64_t kNoBand = -1;

// Rounds to the nearest line: 100 mm at 300 dpi is 100 × 300 / 25.4 = 1181.1, giving 1181.
int64_t MmToLines(double mm, uint32_t yResolution) {
    return std::llround(mm * yResolution / kMmPerInch);
}

const std::vector<SheetBand>& Bands(const Sheet& sheet, int side) {
    return side == 0 ? sheet.front : sheet.back;
}

// The band that covers line y, by index; kNoBand past the side's bands.
int64_t BandAt(const std::vector<SheetBand>& bands, int64_t y, uint32_t yResolution) {
    double start = 0;
    for (size_t i = 0; i < bands.size(); ++i) {
        // A band of 0 mm or less covers every line from its start on, so no band after it is ever
        // reached.
        if (bands[i].mm <= 0) {
            return static_cast<int64_t>(i);
        }
        const double end = start + bands[i].mm;
        if (y < MmToLines(end, yResolution)) {
            return static_cast<int64_t>(i);
        }
        start = end;
    }
    return kNoBand;
}

// Fixed-point grey whose weights sum to 256, with +128 rounding, so equal levels come back
// unchanged: 200, 200, 200 gives (51200 + 128) >> 8 = 200.
uint8_t Grey(const std::array<uint8_t, 3>& level) {
    return static_cast<uint8_t>((77 * level[0] + 150 * level[1] + 29 * level[2] + 128) >> 8);
}

uint8_t FlatValue(const SheetBand& band, int plane) {
    return plane == kPlaneGrey ? Grey(band.level) : band.level[static_cast<size_t>(plane)];
}

// Ramp ignores level and plane. Edges divides x by the period (at least 1) and draws black on odd
// bars, so period 64 makes x 64..127 black.
uint8_t BandValue(const SheetBand& band, int side, int plane, int64_t x, int64_t y) {
    switch (band.pattern) {
    case SheetPattern::Flat:
        return FlatValue(band, plane);
    case SheetPattern::Ramp:
        return static_cast<uint8_t>(x & 0xFF);
    case SheetPattern::Edges:
        return (x / std::max<uint32_t>(band.period, 1)) & 1 ? 0 : FlatValue(band, plane);
    case SheetPattern::Test:
        return TestValue(x, y, side, plane);
    }
    return kPaperWhite;
}

constexpr std::pair<SheetPattern, const char*> kPatternNames[] = {
    {SheetPattern::Flat, "flat"},
    {SheetPattern::Ramp, "ramp"},
    {SheetPattern::Edges, "edges"},
    {SheetPattern::Test, "test"},
};

// Guards g_model. CurrentPixelLevelModel copies the shared pointer under the lock, so a caller
// keeps its model alive after a later SetPixelLevelModel.
std::mutex g_modelMutex;
std::shared_ptr<const PixelLevelModel> g_model;

// The range is checked on the 64-bit value before narrowing, so 300 or -1 throws instead of
// wrapping.
uint8_t LevelByte(const json& value, const std::string& field) {
    if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > 255) {
        throw SheetError(field + ": a whole number from 0 to 255 is needed");
    }
    return static_cast<uint8_t>(value.get<int>());
}

// Every key is optional, and a missing one keeps SheetBand's default: 0 mm, white, flat, period
// 64. When both grey and colour are given, colour is read last and wins.
SheetBand BandFromJson(const json& value, const std::string& field) {
    if (!value.is_object()) {
        throw SheetError(field + ": a band is an object");
    }
    SheetBand band;
    if (value.contains("mm")) {
        const json& mm = value.at("mm");
        if (!mm.is_number() || mm.get<double>() < 0 || mm.get<double>() > 10000) {
            throw SheetError(field + ".mm: a length from 0 to 10000 is needed");
        }
        band.mm = mm.get<double>();
    }
    if (value.contains("grey")) {
        band.level.fill(LevelByte(value.at("grey"), field + ".grey"));
    }
    if (value.contains("colour")) {
        const json& colour = value.at("colour");
        if (!colour.is_array() || colour.size() != 3) {
            throw SheetError(field + ".colour: three levels (red, green, blue) are needed");
        }
        for (size_t i = 0; i < 3; ++i) {
            band.level[i] = LevelByte(colour.at(i), field + ".colour");
        }
    }
    if (value.contains("pattern")) {
        const json& pattern = value.at("pattern");
        // A pattern that is not a string becomes an empty name, which matches no entry and gets
        // the same error.
        const std::string name = pattern.is_string() ? pattern.get<std::string>() : "";
        const auto known = std::find_if(std::begin(kPatternNames), std::end(kPatternNames),
                                        [&](const auto& entry) { return name == entry.second; });
        if (known == std::end(kPatternNames)) {
            throw SheetError(field + ".pattern: one of flat, ramp, edges, test is needed");
        }
        band.pattern = known->first;
    }
    if (value.contains("period")) {
        const json& period = value.at("period");
        if (!period.is_number_integer() || period.get<int64_t>() < 1 ||
            period.get<int64_t>() > 65535) {
            throw SheetError(field + ".period: a whole number from 1 to 65535 is needed");
        }
        band.period = period.get<uint32_t>();
    }
    return band;
}

// Writes grey when all three levels are equal and colour otherwise. It leaves out the pattern for
// flat bands and the period for anything but edges.
json BandToJson(const SheetBand& band) {
    json value = {{"mm", band.mm}};
    if (band.level[0] == band.level[1] && band.level[1] == band.level[2]) {
        value["grey"] = band.level[0];
    } else {
        value["colour"] = band.level;
    }
    for (const auto& [pattern, name] : kPatternNames) {
        if (pattern == band.pattern && pattern != SheetPattern::Flat) {
            value["pattern"] = name;
        }
    }
    if (band.pattern == SheetPattern::Edges) {
        value["period"] = band.period;
    }
    return value;
}

} // namespace

// One 0 mm test band per side reaches to the end, so with lengthMm 0 Lines gives -1.
Sheet Sheet::Endless() {
    SheetBand test;
    test.pattern = SheetPattern::Test;
    Sheet sheet;
    sheet.front = {test};
    sheet.back = {test};
    return sheet;
}

// An explicit lengthMm wins. Otherwise the longer side's band total sets the length, and a 0 mm
// band or no bands at all makes the sheet endless.
int64_t Sheet::Lines(uint32_t yResolution) const {
    if (lengthMm > 0) {
        return MmToLines(lengthMm, yResolution);
    }
    double longest = 0;
    for (const auto* bands : {&front, &back}) {
        double sum = 0;
        for (const auto& band : *bands) {
            if (band.mm <= 0) {
                return -1;
            }
            sum += band.mm;
        }
        longest = std::max(longest, sum);
    }
    return longest > 0 ? MmToLines(longest, yResolution) : -1;
}

uint8_t SheetValue(const Sheet& sheet, int side, int plane, int64_t x, int64_t y,
                   uint32_t yResolution) {
    const auto& bands = Bands(sheet, side);
    const int64_t band = BandAt(bands, y, yResolution);
    return band == kNoBand ? kPaperWhite
                           : BandValue(bands[static_cast<size_t>(band)], side, plane, x, y);
}

// The band is found once for the whole line. Flat and ramp bands fill without the per-pixel
// switch.
void SheetLine(const Sheet& sheet, int side, int plane, int64_t y, uint32_t yResolution,
               std::span<uint8_t> out) {
    const auto& bands = Bands(sheet, side);
    const int64_t index = BandAt(bands, y, yResolution);
    if (index == kNoBand) {
        std::fill(out.begin(), out.end(), kPaperWhite);
        return;
    }
    const SheetBand& band = bands[static_cast<size_t>(index)];
    switch (band.pattern) {
    case SheetPattern::Flat:
        std::fill(out.begin(), out.end(), FlatValue(band, plane));
        return;
    case SheetPattern::Ramp:
        for (size_t x = 0; x < out.size(); ++x) {
            out[x] = static_cast<uint8_t>(x & 0xFF);
        }
        return;
    case SheetPattern::Edges:
    case SheetPattern::Test:
        for (size_t x = 0; x < out.size(); ++x) {
            out[x] = BandValue(band, side, plane, static_cast<int64_t>(x), y);
        }
        return;
    }
}

bool SheetRepeatsLine(const Sheet& sheet, int64_t y, uint32_t yResolution) {
    if (y <= 0) {
        return false;
    }
    for (int side : {0, 1}) {
        const auto& bands = Bands(sheet, side);
        const int64_t band = BandAt(bands, y, yResolution);
        if (band != BandAt(bands, y - 1, yResolution)) {
            return false;
        }
        if (band != kNoBand && bands[static_cast<size_t>(band)].pattern == SheetPattern::Test) {
            return false;
        }
    }
    return true;
}

int64_t SheetLineKey(const Sheet& sheet, int side, int64_t y, uint32_t yResolution) {
    const auto& bands = Bands(sheet, side);
    const int64_t band = BandAt(bands, y, yResolution);
    if (band == kNoBand) {
        return -1; // paper white
    }
    // TestValue changes by 5 a line in 8 bits: its lines come round every 256.
    const bool test = bands[static_cast<size_t>(band)].pattern == SheetPattern::Test;
    return band * 256 + (test ? (y & 255) : 0);
}

void SetPixelLevelModel(std::shared_ptr<const PixelLevelModel> model) {
    std::lock_guard lock(g_modelMutex);
    g_model = std::move(model);
}

std::shared_ptr<const PixelLevelModel> CurrentPixelLevelModel() {
    // Made once, on the first call, and shared by every caller while no model is set.
    static const auto analog = std::make_shared<AnalogPixelLevels>();
    std::lock_guard lock(g_modelMutex);
    return g_model ? g_model : analog;
}

// lengthMm and jamAtLine are written only when set, so their defaults (0 and -1) read back the
// same.
json SheetToJson(const Sheet& sheet) {
    json value = json::object();
    if (sheet.lengthMm > 0) {
        value["lengthMm"] = sheet.lengthMm;
    }
    if (sheet.jamAtLine >= 0) {
        value["jamAtLine"] = sheet.jamAtLine;
    }
    for (const auto& [name, bands] : {std::pair{"front", &sheet.front}, {"back", &sheet.back}}) {
        json list = json::array();
        for (const auto& band : *bands) {
            list.push_back(BandToJson(band));
        }
        value[name] = list;
    }
    return value;
}

// A missing front or back leaves that side without bands. Bands are appended in list order, and
// field names carry the index, as in front[2].grey.
Sheet SheetFromJson(const json& value) {
    if (!value.is_object()) {
        throw SheetError("a sheet is an object with \"front\" and \"back\" bands");
    }
    Sheet sheet;
    if (value.contains("lengthMm")) {
        const json& length = value.at("lengthMm");
        if (!length.is_number() || length.get<double>() < 0 || length.get<double>() > 10000) {
            throw SheetError("lengthMm: a length from 0 to 10000 is needed");
        }
        sheet.lengthMm = length.get<double>();
    }
    if (value.contains("jamAtLine")) {
        const json& jam = value.at("jamAtLine");
        if (!jam.is_number_integer() || jam.get<int64_t>() < -1) {
            throw SheetError("jamAtLine: a line number (or -1: none) is needed");
        }
        sheet.jamAtLine = jam.get<int64_t>();
    }
    for (const auto& [name, bands] : {std::pair{"front", &sheet.front}, {"back", &sheet.back}}) {
        if (!value.contains(name)) {
            continue;
        }
        const json& list = value.at(name);
        if (!list.is_array()) {
            throw SheetError(std::string(name) + ": a list of bands is needed");
        }
        for (size_t i = 0; i < list.size(); ++i) {
            bands->push_back(
                BandFromJson(list.at(i), std::string(name) + "[" + std::to_string(i) + "]"));
        }
    }
    return sheet;
}

// Parse errors are rethrown as SheetError so callers catch one type. An object with a sheets key
// is read as a list; any other document is read as one sheet.
std::vector<Sheet> SheetsFromText(std::string_view text) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& e) {
        throw SheetError(std::string("not JSON: ") + e.what());
    }
    std::vector<Sheet> sheets;
    if (document.is_object() && document.contains("sheets")) {
        const json& list = document.at("sheets");
        if (!list.is_array()) {
            throw SheetError("sheets: a list of sheets is needed");
        }
        for (const auto& sheet : list) {
            sheets.push_back(SheetFromJson(sheet));
        }
    } else {
        sheets.push_back(SheetFromJson(document));
    }
    return sheets;
}

} // namespace sim
