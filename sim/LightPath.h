#pragma once

// What the simulated image sensors look at in the adjustment scans, beyond the LEDs and the
// analog front end of AnalogModel.h: the white reference in the transport path, and sensor
// pixels that have gone bad.
//
// The reference decides how much of the LEDs' light comes back to each pixel:
//   - nothing placed (the unit's own white background): 1 everywhere;
//   - a sheet held at position 5, close to the sensors: 1.04 - 0.05 c²;
//   - a sheet held at position 4, further away: 0.90 × (1 - 0.12 c²);
//   - the operator's white plate: 1.08 × (1 + 0.03 c) on the front, (1 - 0.03 c) on the back;
// with c = 2x - 1 running from -1 to 1 along the line. So the two references of the
// light-source adjustment differ along the line, and its correction is not flat.
//
// A bad pixel run makes `count` pixels of one side and plane from `first` on either dead (they
// see no LED light and read their dark level) or hot (far too much dark signal). Pixel indexes
// are those of the valid pixels of a line at the scan's resolution.
//
// JSON ("lightPath" in the state file):
//   {"position": 0, "whitePlate": false,
//    "badPixels": [{"side": 0, "plane": 1, "first": 100, "count": 128, "kind": "dead"}]}

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/AnalogModel.h"

namespace sim {

enum class BadPixelKind { Dead, Hot };

struct BadPixelRun {
    int side = 0;  // 0 front, 1 back
    int plane = 0; // 0 red (and gray), 1 green, 2 blue
    int first = 0;
    int count = 1;
    BadPixelKind kind = BadPixelKind::Dead;
    bool operator==(const BadPixelRun&) const = default;
};

struct LightPath {
    int position = 0;        // where OBJECT POSITION last held the sheet
    bool whitePlate = false; // the white plate is in the transport path
    std::vector<BadPixelRun> badPixels;
    bool operator==(const LightPath&) const = default;
};

// Positions of OBJECT POSITION that hold a sheet as a white reference.
constexpr int kNearPosition = 5;
constexpr int kFarPosition = 4;

// The reference's share of the LED light at a pixel of a line `width` pixels long.
double ReferenceReflectance(const LightPath& path, int side, int pixel, int width);

// The light path of one side and plane as the analog model asks for it.
PixelPath PixelPathAt(const LightPath& path, int side, int plane, int pixel, int width);

nlohmann::ordered_json LightPathToJson(const LightPath& path);
// Missing fields keep their defaults; a bad value throws StateError.
LightPath LightPathFromJson(const nlohmann::ordered_json& value);

} // namespace sim
