/*
 * Turns the front-end values a scan took, the per-side optics and the light path into the levels
 * the simulated sensor reports, with repeatable noise. Decode reads the WRITE ANALOG VALUES bytes;
 * AnalogModel chains Light (dark signal plus LED light shaped by Profile and the pixel's path,
 * clipped at saturation), Expected (amplified after the offset term) and Quantize or QuantizeLine
 * (noise, rounding, clipping to 0..4095). AnalogPixelLevels applies this only to adjustment scans
 * and caches each side and plane's noise-free row under a mutex, so a line costs only its noise.
 * The preset and JSON functions build, write and range-check the AnalogParameters kept in the
 * state file.
 */
#include "sim/AnalogModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <nlohmann/json.hpp>

#include "sim/JsonFields.h"
#include "sim/LightPath.h"
#include "sim/Session.h"
#include "sim/State.h"

namespace sim {

using json = nlohmann::ordered_json;

namespace {

// With 2.5 waves the ripple's sine runs through five half-periods from one end of the line to the
// other.
constexpr double kProfileWaves = 2.5; // waves of the ripple along the line

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// About normally distributed, mean 0 and standard deviation 1: the sum of four uniforms.
double Gaussian(uint64_t key) {
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        key = Mix(key);
        // The top 53 bits over 2^53 give a uniform in [0, 1); shifted by 0.5 each has variance
        // 1/12, so four sum to variance 1/3 and the sqrt(3) below brings it to 1.
        sum += static_cast<double>(key >> 11) * (1.0 / 9007199254740992.0) - 0.5;
    }
    return sum * std::sqrt(3.0);
}

} // namespace

FrontEndValues FrontEndValues::Decode(std::span<const uint8_t> data) {
    FrontEndValues values;
    // Data shorter than 40 bytes leaves every gain, offset and LED drive at 0.
    if (data.size() < static_cast<size_t>(kAnalogValuesSize)) {
        return values;
    }
    // Front at 0 (gains), 4 (offsets), 8 (LEDs); back 20 bytes further on.
    for (int side = 0; side < kAnalogSides; ++side) {
        const size_t base = side == 0 ? 0 : 20;
        for (size_t i = 0; i < 3; ++i) {
            values.gain[side][i] = data[base + i];
            values.offset[side][i] = data[base + 4 + i];
            values.led[side][i] =
                static_cast<uint16_t>(data[base + 8 + 2 * i] << 8 | data[base + 9 + 2 * i]);
        }
    }
    return values;
}

AnalogModel::AnalogModel(const AnalogParameters& parameters, const FrontEndValues& values,
                         Lighting lighting, int planes, int width, PixelPathFunction path)
    : parameters_(parameters), values_(values), lighting_(lighting), planes_(planes == 3 ? 3 : 1),
      width_(std::max(width, 1)), path_(std::move(path)) {}

double AnalogModel::Profile(int side, int plane, int pixel) const {
    const SideOptics& optics = parameters_.sides[side];
    // Half a pixel is added so the pixel's centre is used: with width 4960, pixel 0 sits at about
    // 0.0001 and pixel 2479 at just under 0.5.
    const double x = (pixel + 0.5) / width_; // 0..1 along the line
    const double phase = 0.7 * side + 1.3 * plane;
    const double centred = 2.0 * x - 1.0;
    // The falloff term is 0 mid-line and the full falloff at either end; with the defaults (ripple
    // 0.06, falloff 0.08) the profile stays within about 0.86 to 1.06, and the read limits of 0.45
    // each keep it above 0.1.
    return 1.0 + optics.ripple * std::sin(2.0 * std::numbers::pi * kProfileWaves * x + phase) -
           optics.falloff * centred * centred;
}

double AnalogModel::Light(int side, int plane, int pixel) const {
    const AnalogFaults& faults = parameters_.faults;
    // An unplugged side sees nothing at all, not even its dark signal.
    if (faults.darkSide == side) {
        return 0.0;
    }
    const SideOptics& optics = parameters_.sides[side];
    const int p = RegisterPlane(plane);
    double light = optics.planes[p].dark;
    if (faults.hotPixelSide == side && faults.hotPixel == pixel) {
        // A hot pixel's level replaces its dark signal rather than adding to it.
        light = faults.hotLevel;
    }
    const bool dead = faults.deadPixelSide == side && faults.deadPixel == pixel;
    const PixelPath path = path_ ? path_(side, p, pixel) : PixelPath{};
    light += path.extraLight;
    // A dead pixel still gets its dark signal and the path's extra light; only the LED light is
    // withheld.
    if (lighting_ == Lighting::Lamp && !dead) {
        // A colour plane is read while its own LED flashes; a gray line sees the three in
        // turn, each for a third of the line, so one stored LED set serves both.
        const int first = planes_ == 1 ? 0 : p;
        const int last = planes_ == 1 ? 2 : p;
        const double share = planes_ == 1 ? 1.0 / 3.0 : 1.0;
        for (int c = first; c <= last; ++c) {
            const double drive = values_.led[side][c];
            const PlaneOptics& led = optics.planes[c];
            // With drive 700, efficiency 1, droop 0.05 and profile 1: 700 x (1 - 0.05 x 700 /
            // 8191) is about 697, plus the dark 40 gives 737 on a colour plane.
            light += share * drive * led.efficiency * (1.0 - led.ledDroop * drive / 8191.0) *
                     Profile(side, c, pixel) * path.reflectance;
        }
    }
    return std::min(light, optics.saturation);
}

double AnalogModel::Expected(int side, int plane, int pixel) const {
    const int p = RegisterPlane(plane);
    // With gain 0, A is 656 / 351, about 1.87, so 737 light units at offset 0 give about 1377
    // counts; Light maps the plane itself, this maps it for the register lookups.
    return Amplification(values_.gain[side][p]) * parameters_.sides[side].planes[p].gainResponse *
           (Light(side, plane, pixel) - OffsetTerm(values_.offset[side][p]));
}

uint16_t AnalogModel::Quantize(double value, int side, int plane, int pixel, uint32_t line,
                               uint32_t scan) const {
    if (parameters_.faults.darkSide == side) {
        return 0;
    }
    // Seed, scan, side and plane, line and pixel are spread over separate bit ranges and XORed, so
    // each sample gets its own noise yet the same coordinates always give the same value.
    const uint64_t key = (uint64_t{parameters_.seed} << 40) ^ (uint64_t{scan} << 24) ^
                         (uint64_t(side * 4 + plane) << 20) ^ (uint64_t{line} << 14) ^
                         static_cast<uint64_t>(pixel) * 0x100000001B3ull;
    if (parameters_.noise != 0) {
        value += parameters_.noise * Gaussian(key);
    }
    // lround then clamp: a value of 4100.3 becomes 4095, a negative one 0.
    return static_cast<uint16_t>(std::clamp(std::lround(value), 0l, long{kAnalogFullScale}));
}

uint16_t AnalogModel::Sample(int side, int plane, int pixel, uint32_t line, uint32_t scan) const {
    return Quantize(Expected(side, plane, pixel), side, plane, pixel, line, scan);
}

uint16_t AnalogModel::DummySample(int side, int plane, uint32_t line, uint32_t scan) const {
    const int p = RegisterPlane(plane);
    const PlaneOptics& optics = parameters_.sides[side].planes[p];
    // The dummy sees only the plane's dark signal: no LED, no light path, no hot-pixel level.
    const double dark = Amplification(values_.gain[side][p]) * optics.gainResponse *
                        (optics.dark - OffsetTerm(values_.offset[side][p]));
    // Pixel -1 keys the dummy's noise apart from every valid pixel's.
    return Quantize(dark, side, plane, -1, line, scan);
}

void AnalogModel::QuantizeLine(std::span<const double> expected, int side, int plane, uint32_t line,
                               uint32_t scan, std::span<uint16_t> levels) const {
    const size_t n = std::min(expected.size(), levels.size());
    if (parameters_.faults.darkSide == side) {
        std::fill_n(levels.begin(), n, uint16_t{0});
        return;
    }
    const double full = kAnalogFullScale;
    const double noise = parameters_.noise;
    if (noise == 0) {
        for (size_t x = 0; x < n; ++x) {
            // Clamping first makes the added 0.5 and the truncation round to nearest, matching
            // Quantize's output for the noise-free case.
            levels[x] = static_cast<uint16_t>(std::clamp(expected[x], 0.0, full) + 0.5);
        }
        return;
    }
    const uint64_t key = (uint64_t{parameters_.seed} << 40) ^ (uint64_t{scan} << 24) ^
                         (uint64_t(side * 4 + plane) << 20) ^ (uint64_t{line} << 14);
    // Four uniforms in [-0.5, 0.5) summed and scaled to a standard deviation of 1.
    const double scale = noise * std::sqrt(3.0) / 65536.0;
    // Each 16-bit field has mean 32767.5, so four of them centre on 131070; their standard
    // deviation is about 65536 / sqrt(3), which the scale above turns into `noise` counts.
    const double centre = 2.0 * 65536.0 - 2.0;
    for (size_t x = 0; x < n; ++x) {
        // One Mix per pixel instead of Gaussian's four, with the pixel XORed into a key built once
        // for the line.
        const uint64_t r = Mix(key ^ static_cast<uint64_t>(x) * 0x100000001B3ull);
        const double sum =
            double((r & 0xFFFF) + ((r >> 16) & 0xFFFF) + ((r >> 32) & 0xFFFF) + (r >> 48));
        const double value = expected[x] + (sum - centre) * scale;
        levels[x] = static_cast<uint16_t>(std::clamp(value, 0.0, full) + 0.5);
    }
}

// ---- the scanner's pixel levels ----

void AnalogPixelLevels::Apply(const State& state, const Session& session, int side, int plane,
                              int64_t line, std::span<uint16_t> levels) const {
    if (!session.page || session.page->mode < kFirstAdjustmentMode || side < 0 ||
        side >= kAnalogSides) {
        // Ordinary scans, a missing page or a side outside 0..1 leave `levels` untouched.
        return;
    }
    const PageTransfer& page = *session.page;
    const int planes = page.format.planes == 3 ? 3 : 1;
    // A gray line always uses row and registers of plane 0; a colour plane is clamped to 0..2.
    const int p = planes == 1 ? 0 : std::clamp(plane, 0, kAnalogPlanes - 1);
    const FrontEndValues values = FrontEndValues::Decode(page.analog);
    const Lighting lighting = page.mode == kDarkMode ? Lighting::Dark : Lighting::Lamp;
    const int width = static_cast<int>(levels.size());
    const LightPath& lightPath = state.lightPath;
    const AnalogModel model(state.analog, values, lighting, planes, width,
                            [&lightPath, width](int s, int pl, int x) {
                                return PixelPathAt(lightPath, s, pl, x, width);
                            });
    // The lock guards rows_, which Apply, being const, changes through `mutable`.
    const std::lock_guard lock(mutex_);
    Row& row = rows_[static_cast<size_t>(side * kAnalogPlanes + p)];
    // Any change in size, lighting, front-end values, parameters or light path rebuilds the row; a
    // null lightPath marks a row never built.
    if (row.expected.size() != levels.size() || row.planes != planes || row.lighting != lighting ||
        row.values != values || row.parameters != state.analog || !row.lightPath ||
        *row.lightPath != lightPath) {
        row = {state.analog,
               values,
               lighting,
               planes,
               std::make_shared<const LightPath>(lightPath),
               std::vector<double>(levels.size())};
        for (size_t x = 0; x < levels.size(); ++x) {
            row.expected[x] = model.Expected(side, p, static_cast<int>(x));
        }
    }
    // pagesScanned keys the noise, so two scans of the same set-up differ while a rerun of the
    // same scan repeats.
    model.QuantizeLine(row.expected, side, p, static_cast<uint32_t>(line), session.pagesScanned,
                       levels);
}

bool AnalogPixelLevels::RepeatsLines(const Session& session) const {
    // True exactly when Apply leaves the lines alone.
    return !session.page || session.page->mode < kFirstAdjustmentMode;
}

// ---- preset units ----

void ApplyAnalogPreset(AnalogParameters& parameters, AnalogPreset preset) {
    const double noise = parameters.noise;
    const uint32_t seed = parameters.seed;
    // Resetting to defaults also clears every fault and the side optics, so presets never stack;
    // only noise and seed survive.
    parameters = AnalogParameters{};
    parameters.noise = noise;
    parameters.seed = seed;
    parameters.preset = static_cast<int>(preset);
    // A new unit: no two sides or planes quite alike, as the parts come from the factory,
    // and all near the built-in model, whose stored LED values (700, 650, 600) light a colour
    // plane or a gray line to about a third of the sensor's saturation.
    constexpr double kEfficiency[2][3] = {{1.00, 0.97, 1.03}, {0.98, 1.02, 0.96}};
    constexpr double kDark[2][3] = {{40, 42, 38}, {44, 39, 41}};
    constexpr double kGain[2][3] = {{1.00, 1.02, 0.98}, {0.99, 1.01, 1.03}};
    constexpr double kDroop[2][3] = {{0.05, 0.04, 0.06}, {0.06, 0.05, 0.04}};
    for (int side = 0; side < kAnalogSides; ++side) {
        for (int p = 0; p < kAnalogPlanes; ++p) {
            PlaneOptics& plane = parameters.sides[side].planes[p];
            // The brace order follows PlaneOptics' fields: dark, efficiency, gainResponse,
            // ledDroop.
            plane = {kDark[side][p], kEfficiency[side][p], kGain[side][p], kDroop[side][p]};
            switch (preset) {
            case AnalogPreset::AgedLamp:
                plane.efficiency *= 0.6;
                break;
            case AnalogPreset::HotDark:
                // The front red plane's dark signal, for one, goes from 40 to 120.
                plane.dark *= 3;
                break;
            default:
                break;
            }
        }
    }
    if (preset == AnalogPreset::WeakPlane) {
        // Only the front green plane: its efficiency drops from 0.97 to 0.485.
        parameters.sides[0].planes[1].efficiency *= 0.5;
    }
    if (preset == AnalogPreset::DeadSide) {
        // Side 1 is the back; Light and the quantizers then give it 0 everywhere.
        parameters.faults.darkSide = 1;
    }
}

// ---- state file ----

json AnalogToJson(const AnalogParameters& parameters) {
    json sides = json::array();
    for (const auto& side : parameters.sides) {
        json planes = json::array();
        for (const auto& plane : side.planes) {
            planes.push_back({{"dark", plane.dark},
                              {"efficiency", plane.efficiency},
                              {"gainResponse", plane.gainResponse},
                              {"ledDroop", plane.ledDroop}});
        }
        sides.push_back({{"planes", planes},
                         {"saturation", side.saturation},
                         {"ripple", side.ripple},
                         {"falloff", side.falloff}});
    }
    const AnalogFaults& f = parameters.faults;
    // Every field is written, including defaults, so AnalogFromJson reads back the same
    // parameters.
    return {{"preset", parameters.preset},
            {"sides", sides},
            {"noise", parameters.noise},
            {"seed", parameters.seed},
            {"faults",
             {{"darkSide", f.darkSide},
              {"deadPixelSide", f.deadPixelSide},
              {"deadPixel", f.deadPixel},
              {"hotPixelSide", f.hotPixelSide},
              {"hotPixel", f.hotPixel},
              {"hotLevel", f.hotLevel}}}};
}

namespace {

// A field of the analog section (or of `section` in it) from `min` to `max`; whole-number
// fields take whole numbers only, so 4294967296 never becomes 0 in an int.
template <typename T>
void ReadRanged(const std::string& section, const json& object, const char* name, T& field,
                double min, double max) {
    // A missing field returns here and the field keeps what it held.
    const json* value = Member(object, section, name);
    if (!value) {
        return;
    }
    const std::string at = FieldName(section, name);
    if constexpr (std::is_integral_v<T>) {
        // Integer bounds are rounded inward, so a range of -1 to 1e6 takes whole numbers from -1
        // to 1000000; the range check is left to WholeField and RealField.
        field = static_cast<T>(WholeField(*value, at, static_cast<int64_t>(std::ceil(min)),
                                          static_cast<int64_t>(std::floor(max))));
    } else {
        field = static_cast<T>(RealField(*value, at, min, max));
    }
}

template <typename T>
void ReadRanged(const json& object, const char* name, T& field, double min, double max) {
    // Fields at the top of the section report their names under "analog".
    ReadRanged("analog", object, name, field, min, max);
}

} // namespace

AnalogParameters AnalogFromJson(const json& value) {
    // Starting from the defaults means any field the file leaves out keeps its built-in value.
    AnalogParameters parameters;
    ReadRanged(value, "preset", parameters.preset, -1, kAnalogPresetCount - 1);
    if (value.contains("sides")) {
        const json& sides = value.at("sides");
        // Entries past the second side or third plane are ignored; fewer entries leave the later
        // ones at their defaults.
        for (size_t s = 0; s < std::min<size_t>(sides.size(), kAnalogSides); ++s) {
            SideOptics& side = parameters.sides[s];
            const json& entry = sides.at(s);
            if (entry.contains("planes")) {
                const json& planes = entry.at("planes");
                for (size_t p = 0; p < std::min<size_t>(planes.size(), kAnalogPlanes); ++p) {
                    ReadRanged(planes.at(p), "dark", side.planes[p].dark, 0, 1e5);
                    ReadRanged(planes.at(p), "efficiency", side.planes[p].efficiency, 0, 100);
                    ReadRanged(planes.at(p), "gainResponse", side.planes[p].gainResponse, 0.25, 4);
                    ReadRanged(planes.at(p), "ledDroop", side.planes[p].ledDroop, 0, 0.5);
                }
            }
            ReadRanged(entry, "saturation", side.saturation, 0, 1e6);
            ReadRanged(entry, "ripple", side.ripple, 0, 0.45);
            ReadRanged(entry, "falloff", side.falloff, 0, 0.45);
        }
    }
    ReadRanged(value, "noise", parameters.noise, 0, 1000);
    // The seed is read as a whole number up to UINT32_MAX, so a value beyond it is refused rather
    // than wrapped.
    ReadRanged(value, "seed", parameters.seed, 0, UINT32_MAX);
    if (value.contains("faults")) {
        const json& faults = value.at("faults");
        AnalogFaults& f = parameters.faults;
        // Fault fields report their names under "analog.faults".
        ReadRanged("analog.faults", faults, "darkSide", f.darkSide, -1, 1);
        ReadRanged("analog.faults", faults, "deadPixelSide", f.deadPixelSide, -1, 1);
        ReadRanged("analog.faults", faults, "deadPixel", f.deadPixel, -1, 1e6);
        ReadRanged("analog.faults", faults, "hotPixelSide", f.hotPixelSide, -1, 1);
        ReadRanged("analog.faults", faults, "hotPixel", f.hotPixel, -1, 1e6);
        ReadRanged("analog.faults", faults, "hotLevel", f.hotLevel, 0, 1e6);
    }
    // The preset number is only recorded; its optics are not reapplied here.
    return parameters;
}

} // namespace sim
