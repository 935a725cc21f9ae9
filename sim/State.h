#pragma once

// Everything that describes one simulated scanner and survives between processes and power
// cycles: its identity and running firmware, whether it is plugged in, where ASPI finds it, the
// driver values of its Still Image escapes, what its non-volatile memory holds (service and user
// records, error log, registration, factory scale, stored adjustment record), what its sensors
// report, its timing and the armed faults. Kept as hand-editable JSON in the state file
// (StateFile.h); the flash memory lives in a binary file beside it (Flash.h). What the unit
// keeps only in RAM (windows, scan modes, analog values, the page being read) is the device's
// session (Session.h): it lasts here between processes and starts afresh at every power-on.

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/AnalogModel.h"
#include "sim/Faults.h"
#include "sim/LightPath.h"
#include "sim/LiveInputs.h"
#include "sim/PaperPath.h"
#include "sim/Sheet.h"

namespace sim {

enum class FirmwareMode { Main = 0, Boot = 1 };

struct Identity {
    std::string vendor = "KELVO";                   // INQUIRY bytes 8..15
    std::string product = "KX-M500";                // INQUIRY bytes 16..31
    std::string revision = "1.00";                  // INQUIRY bytes 32..35 under the main firmware
    std::string bootRevision = "B0.1";              // ... under the boot firmware
    std::string friendlyName = "KELVO KX-M500 USB"; // the Still Image local name
    uint16_t usbVendorId = 0x7C4B;
    uint16_t usbProductId = 0x1661;
    bool operator==(const Identity&) const = default;
};

// How the unit last came and went, for a device-arrival layer: every time the unit comes back
// (plugged in, restarted, reset) the generation grows, and handles opened before fail.
struct Arrival {
    uint32_t generation = 0;
    std::string event = "power-on"; // "power-on", "plug", "unplug", "reset", "restart-boot"
    int64_t backAtMs = 0;           // a restarting unit is absent until then (ms since epoch)
    bool operator==(const Arrival&) const = default;
};

struct AspiAddress {
    int adapter = 0; // the host adapters are 0 to `adapter`
    int target = 0;
    bool operator==(const AspiAddress&) const = default;
};

// Values the Still Image driver answers to escapes 2 and 0x8001 (escape 3 writes the first).
struct DriverValues {
    uint32_t mode = 0;
    uint32_t driver = 1;
    bool operator==(const DriverValues&) const = default;
};

// The vendor page's geometry: base resolutions and the largest document in base dots.
struct Geometry {
    uint16_t baseX = 600;
    uint16_t baseY = 600;
    uint32_t maxWidth = 5184;   // the sensor's pixels at 600 dpi
    uint32_t maxLength = 20400; // 34 inches at 600 dpi
    uint8_t deviceByte = 0x01;
    bool operator==(const Geometry&) const = default;
};

struct DeviceEntry {
    std::string name;    // at most 16 characters
    std::string version; // at most 8 characters
    bool operator==(const DeviceEntry&) const = default;
};

// One record of the error log. A year of 0 means the unit had no time for it.
struct ErrorLogEntry {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string code; // four characters
    bool operator==(const ErrorLogEntry&) const = default;
};

// Time the unit takes for slow operations, in milliseconds (0 in tests).
struct Timing {
    int restartMs = 0;    // absent after a restart or reset
    int flashEraseMs = 0; // per erased block
    int flashWriteMs = 0; // per flash write command
    bool operator==(const Timing&) const = default;
};

// Time the scanner takes per command, in milliseconds.
struct Latency {
    int defaultMs = 0;
    std::map<uint8_t, int> opcodeMs;
    int For(uint8_t opcode) const {
        const auto it = opcodeMs.find(opcode);
        return it == opcodeMs.end() ? defaultMs : it->second;
    }
    bool operator==(const Latency&) const = default;
};

constexpr size_t kRecordLength = 128;     // service and user data records
constexpr size_t kAdjustmentLength = 176; // the stored adjustment record
constexpr size_t kWaveformLength = 128;   // the analog waveform block
constexpr size_t kAdChannelCount = 16;    // A/D converter channels
constexpr size_t kEventLength = 8;        // one event block
constexpr size_t kFeederRegistrationLength = 6;
constexpr size_t kThreePositionRegistrationLength = 36;
constexpr size_t kEepromLength = 256;    // the serial configuration EEPROM
constexpr size_t kErrorLogCapacity = 64; // older records are dropped

using Event = std::array<uint8_t, kEventLength>;

struct Records {
    std::array<uint8_t, kRecordLength> service{}; // layout in Records.h
    std::array<uint8_t, kRecordLength> user{};
    bool operator==(const Records&) const = default;
};

struct Registration {
    std::array<uint8_t, kFeederRegistrationLength> feeder{};
    std::array<uint8_t, kThreePositionRegistrationLength> threePosition{};
    bool operator==(const Registration&) const = default;
};

struct State {
    Identity identity;
    FirmwareMode firmware = FirmwareMode::Main;
    bool present = true;
    Arrival arrival;
    AspiAddress aspi;
    DriverValues driver;
    Geometry geometry;
    int feederSheets = -1;     // sheets in the feeder; -1: it never runs out
    std::vector<Sheet> sheets; // the pictures of the next sheets; then Sheet::Endless()
    uint32_t sensors = 0;      // the sensor word (bit names in Sensors.h)
    std::vector<Event> events; // pending events, oldest first
    uint32_t diagnosisCode = 0;
    std::vector<DeviceEntry> devices;
    std::vector<ErrorLogEntry> errorLog; // oldest first
    Records records;
    Registration registration;
    uint16_t factoryScale = 32768;
    std::array<uint8_t, kAdjustmentLength> adjustment{};
    std::array<uint8_t, kWaveformLength> waveform{};
    std::array<uint8_t, kAdChannelCount> adChannels{};
    uint8_t adNoise = 0; // each A/D reading varies by up to this much around its channel
    std::array<uint8_t, kEepromLength> eeprom{};
    Timing timing;
    Latency latency;
    Faults faults;
    AnalogParameters analog; // the sensors and the analog front end
    // The unit's working memory as the last process that used it left it (SessionToJson in
    // Session.h); empty before the first. Its generation tells whether it is still powered.
    std::string session;
    LiveInputs live;     // scripted sensors and analog bytes (LiveInputs.h)
    PaperPath paperPath; // hidden registration and feed (PaperPath.h)
    LightPath lightPath; // the white references and bad sensor pixels (LightPath.h)

    // A fresh unit: default records, device list and analog readings.
    State();
    bool operator==(const State&) const = default;
};

// A state file that cannot be read as a state; the message names the file and the field.
class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string ToJson(const State& state);
// Missing fields keep their defaults; a wrong type or an out-of-range fault value throws
// StateError.
State FromJson(std::string_view text);

// Milliseconds since the epoch, the clock of Arrival::backAtMs.
int64_t NowMs();

// The unit answers: plugged in and not in the middle of a restart.
bool IsAttached(const State& state);
// The cable comes out, or goes in (a power cycle: main firmware, a new generation).
void Unplug(State& state);
void Plug(State& state);
// The unit restarts into `firmware`: it disappears for the restart time and comes back as a
// new generation; `event` is "reset" or "restart-boot".
void Restart(State& state, FirmwareMode firmware, std::string_view event);

// "YYYY-MM-DD HH:MM:SS" into the entry's time; false when the text is no such time.
bool ParseLogTime(std::string_view text, ErrorLogEntry& entry);

// Adds a record to the error log, dropping the oldest beyond its capacity.
void AddErrorLogEntry(State& state, const ErrorLogEntry& entry);

} // namespace sim
