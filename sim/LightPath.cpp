/*
 * Models how much of the LEDs' light comes back to each sensor pixel, and converts the light path
 * to and from its "lightPath" JSON section. ReferenceReflectance gives the reference's curve along
 * the line; PixelPathAt starts from that curve and applies the bad pixel runs. LightPathFromJson
 * reads through the checked JsonFields readers and keeps the defaults for missing fields.
 */
#include "sim/LightPath.h"

#include <nlohmann/json.hpp>

#include "sim/JsonFields.h"
#include "sim/State.h"

namespace sim {

using json = nlohmann::ordered_json;

double ReferenceReflectance(const LightPath& path, int side, int pixel, int width) {
    // The value is taken at the pixel's centre, and max(width, 1) avoids dividing by zero. With
    // width 100, pixel 0 gives x 0.005 and c -0.99, and pixel 99 gives c 0.99.
    const double x = (pixel + 0.5) / std::max(width, 1);
    const double c = 2.0 * x - 1.0;
    // The white plate wins over any held position. At c = 1 the front reads 1.08 × 1.03 = 1.1124
    // and the back 1.08 × 0.97 = 1.0476.
    if (path.whitePlate) {
        return 1.08 * (1.0 + (side == 0 ? 0.03 : -0.03) * c);
    }
    if (path.position == kNearPosition) {
        // The curve reads 1.04 at the centre and 0.99 at both ends.
        return 1.04 - 0.05 * c * c;
    }
    if (path.position == kFarPosition) {
        // The curve reads 0.90 at the centre and 0.90 × 0.88 = 0.792 at the ends. Any other
        // position reads flat 1.0.
        return 0.90 * (1.0 - 0.12 * c * c);
    }
    return 1.0;
}

PixelPath PixelPathAt(const LightPath& path, int side, int plane, int pixel, int width) {
    PixelPath result;
    result.reflectance = ReferenceReflectance(path, side, pixel, width);
    // A run covers pixels first to first + count - 1, so first 100 with count 128 covers 100
    // through 227, and a count of 0 covers nothing. Every matching run applies, so a pixel in both
    // a dead run and a hot run has zero reflectance and extra light.
    for (const BadPixelRun& run : path.badPixels) {
        if (run.side == side && run.plane == plane && pixel >= run.first &&
            pixel - run.first < run.count) {
            if (run.kind == BadPixelKind::Dead) {
                result.reflectance = 0.0;
            } else {
                result.extraLight = 1500.0;
            }
        }
    }
    return result;
}

// Every field is written, including an empty badPixels array, and kind is written as the text
// LightPathFromJson accepts.
json LightPathToJson(const LightPath& path) {
    json runs = json::array();
    for (const BadPixelRun& run : path.badPixels) {
        runs.push_back({{"side", run.side},
                        {"plane", run.plane},
                        {"first", run.first},
                        {"count", run.count},
                        {"kind", run.kind == BadPixelKind::Dead ? "dead" : "hot"}});
    }
    return {{"position", path.position}, {"whitePlate", path.whitePlate}, {"badPixels", runs}};
}

namespace {

int Ranged(const json& object, const std::string& at, const char* name, int value, int min,
           int max) {
    const json* read = Member(object, at, name);
    // A missing member keeps `value`. A present one must lie in min..max, and every range used
    // here fits an int, so the cast is exact.
    return read ? static_cast<int>(WholeField(*read, FieldName(at, name), min, max)) : value;
}

} // namespace

LightPath LightPathFromJson(const json& value) {
    const std::string at = "lightPath";
    LightPath path;
    path.position = Ranged(value, at, "position", path.position, 0, 255);
    if (const json* plate = Member(value, at, "whitePlate")) {
        path.whitePlate = BoolField(*plate, at + ".whitePlate");
    }
    if (const json* runs = Member(value, at, "badPixels")) {
        if (!runs->is_array()) {
            throw StateError("lightPath.badPixels: an array [...] is expected");
        }
        // Each entry must be an object, or Member throws. Missing side, plane, first or count keep
        // BadPixelRun's defaults (0, 0, 0, 1), and a missing kind means dead.
        for (size_t i = 0; i < runs->size(); ++i) {
            const json& entry = runs->at(i);
            const std::string where = at + ".badPixels[" + std::to_string(i) + "]";
            BadPixelRun run;
            run.side = Ranged(entry, where, "side", run.side, 0, 1);
            run.plane = Ranged(entry, where, "plane", run.plane, 0, 2);
            run.first = Ranged(entry, where, "first", run.first, 0, 1 << 20);
            run.count = Ranged(entry, where, "count", run.count, 0, 1 << 20);
            std::string kind = "dead";
            if (const json* named = Member(entry, where, "kind")) {
                // A kind that is not a string is shown as its JSON text so the refusal can quote
                // it, for example 3.
                kind = named->is_string() ? named->get<std::string>() : Shown(*named);
            }
            if (kind != "dead" && kind != "hot") {
                throw StateError(where + ".kind: \"" + kind + "\" is neither dead nor hot");
            }
            run.kind = kind == "dead" ? BadPixelKind::Dead : BadPixelKind::Hot;
            path.badPixels.push_back(run);
        }
    }
    return path;
}

} // namespace sim
