#pragma once

// The analog side of the simulated scanner: per side, colour plane and pixel, the light that
// reaches the contact image sensor and what the analog front end makes of it.
//
//   light  = min(saturation, dark + share x sum over lit LEDs of drive x efficiency x
//            droop(drive) x profile(x)),  share 1 for a colour plane, 1/3 for a gray line
//   output = clamp(round(A(gain) x gainResponse x (light - offsetTerm(offset)) + noise), 0, 4095)
//   A(g)   = (656 + 3g) / (351 - g),  offsetTerm(o) = o x 400 / 156
//
// A colour plane is lit by its own LED; a gray line by the three in turn, a third of the line
// each, and read through the first plane's registers. Gains, offsets and LED drives are those
// the host sent last with WRITE ANALOG VALUES, taken when a scan starts. Dark scans keep every
// LED off. Noise is a pure function of the seed and the sample's coordinates: a run repeats.
// Every parameter lives in the state file, so a test knows the levels before it scans.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/Sheet.h"

namespace sim {

constexpr int kAnalogSides = 2;
constexpr int kAnalogPlanes = 3;
constexpr uint16_t kAnalogFullScale = 4095;
constexpr int kAnalogValuesSize = 40; // WRITE ANALOG VALUES data

// One colour plane of one side.
struct PlaneOptics {
    double dark = 40.0;      // the sensor's signal with every LED off, in light units
    double efficiency = 1.0; // light per unit of LED drive where the profile is 1
    // The plane's amplification relative to the front end's nominal A(gain).
    double gainResponse = 1.0;
    // The LED gives this share less light per unit of drive at full drive than at none (its
    // output bends over: light = drive x efficiency x (1 - ledDroop x drive / 8191)).
    double ledDroop = 0.0;
    bool operator==(const PlaneOptics&) const = default;
};

struct SideOptics {
    std::array<PlaneOptics, kAnalogPlanes> planes{};
    double saturation = 2000.0; // the sensor clips its light here
    double ripple = 0.06;       // relative amplitude of the profile's waves
    double falloff = 0.08;      // the profile is this much lower at both ends of the line
    bool operator==(const SideOptics&) const = default;
};

// Sensor faults, each off at -1.
struct AnalogFaults {
    int darkSide = -1;      // 0 front, 1 back: an unplugged sensor, the side reads 0
    int deadPixelSide = -1; // a pixel that sees no light (it reads its dark level)
    int deadPixel = -1;     // valid-pixel index
    int hotPixelSide = -1;  // a pixel whose dark signal is far too high
    int hotPixel = -1;
    double hotLevel = 1500.0; // that pixel's dark signal, light units
    bool operator==(const AnalogFaults&) const = default;
};

// Units the state file and "m500ctl sim set analog.preset" know by number.
enum class AnalogPreset : int {
    Healthy = 0,   // a new unit: sides and planes within a few per cent of each other
    AgedLamp = 1,  // the healthy unit with 60 % of its LED light left
    HotDark = 2,   // the healthy unit with three times its dark signal
    WeakPlane = 3, // the healthy unit whose front green plane gets half the light
    DeadSide = 4,  // the healthy unit with its back sensor unplugged
};
constexpr int kAnalogPresetCount = 5;

struct AnalogParameters {
    int preset = -1; // the preset last applied, -1: none (the built-in defaults or own values)
    std::array<SideOptics, kAnalogSides> sides{};
    double noise = 0.6; // standard deviation of one sample, output counts
    uint32_t seed = 1;
    AnalogFaults faults;
    bool operator==(const AnalogParameters&) const = default;
};

// What WRITE ANALOG VALUES carries: per side three gains, three offsets and the red, green and
// blue LED drives.
struct FrontEndValues {
    std::array<std::array<uint8_t, 3>, kAnalogSides> gain{};
    std::array<std::array<uint8_t, 3>, kAnalogSides> offset{};
    std::array<std::array<uint16_t, 3>, kAnalogSides> led{};

    static FrontEndValues Decode(std::span<const uint8_t> data);
    bool operator==(const FrontEndValues&) const = default;
};

enum class Lighting { Dark, Lamp };

struct LightPath;

// What a pixel looks at (LightPath.h): the share of the LEDs' light that comes back to it, and
// light of its own on top of its dark signal.
struct PixelPath {
    double reflectance = 1.0;
    double extraLight = 0.0;
};
// By side, plane (0 for a gray line) and valid-pixel index; none: a white reference everywhere.
using PixelPathFunction = std::function<PixelPath(int side, int plane, int pixel)>;

class AnalogModel {
public:
    // `width` valid pixels per side; `planes` 1 (gray) or 3.
    AnalogModel(const AnalogParameters& parameters, const FrontEndValues& values, Lighting lighting,
                int planes, int width, PixelPathFunction path = {});

    static double Amplification(int gain) { return (656.0 + 3.0 * gain) / (351.0 - gain); }
    static double OffsetTerm(int offset) { return offset * 400.0 / 156.0; }

    // The relative sensitivity along the line (smooth, not flat, always above 0).
    double Profile(int side, int plane, int pixel) const;
    // Light at a valid pixel; `plane` is 0 for a gray line.
    double Light(int side, int plane, int pixel) const;
    // The noise-free output before it is rounded and clipped.
    double Expected(int side, int plane, int pixel) const;
    // One sample of line `line`; `scan` tells scans apart so that their noise differs.
    uint16_t Sample(int side, int plane, int pixel, uint32_t line, uint32_t scan) const;
    // The same from the pixel's Expected() value, for callers that keep those of a line.
    uint16_t Quantize(double value, int side, int plane, int pixel, uint32_t line,
                      uint32_t scan) const;
    // A dummy pixel between the chips: it sees no light.
    uint16_t DummySample(int side, int plane, uint32_t line, uint32_t scan) const;
    // A whole line at once from its pixels' Expected() values: the same levels and the same
    // noise distribution as Quantize, each pixel's noise drawn from one mixed value (the sum of
    // four 16-bit uniforms), so a line costs a fraction of Quantize's per-pixel draws.
    void QuantizeLine(std::span<const double> expected, int side, int plane, uint32_t line,
                      uint32_t scan, std::span<uint16_t> levels) const;

    int Planes() const { return planes_; }
    int Width() const { return width_; }

private:
    int RegisterPlane(int plane) const { return planes_ == 1 ? 0 : plane; }

    AnalogParameters parameters_;
    FrontEndValues values_;
    Lighting lighting_;
    int planes_;
    int width_;
    PixelPathFunction path_;
};

// The scanner's pixel level model: the adjustment scans (window-list bytes 0xFD to 0xFF) read
// the unit's white reference through the model above, with the analog values the page's SCAN
// took and, for 0xFF, every LED off. The pictures of ordinary scans pass unchanged.
class AnalogPixelLevels final : public PixelLevelModel {
public:
    void Apply(const State& state, const Session& session, int side, int plane, int64_t line,
               std::span<uint16_t> levels) const override;
    // Only the adjustment scans are shaped, and their noise differs from line to line.
    bool RepeatsLines(const Session& session) const override;

private:
    // The noise-free levels of a side and plane: every line of a scan has the same ones, only
    // the noise differs, so they are worked out once per scan set-up.
    struct Row {
        AnalogParameters parameters;
        FrontEndValues values;
        Lighting lighting = Lighting::Dark;
        int planes = 0;
        std::shared_ptr<const LightPath> lightPath; // the light path they were worked out for
        std::vector<double> expected;
    };
    mutable std::mutex mutex_;
    mutable std::array<Row, kAnalogSides * kAnalogPlanes> rows_;
};

// The analog model of one of the preset units (noise and seed stay as they are).
void ApplyAnalogPreset(AnalogParameters& parameters, AnalogPreset preset);

nlohmann::ordered_json AnalogToJson(const AnalogParameters& parameters);
// Missing fields keep their defaults; values out of their range throw StateError.
AnalogParameters AnalogFromJson(const nlohmann::ordered_json& value);

} // namespace sim
