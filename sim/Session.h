#pragma once

// What the scanner keeps only in RAM: the measurement unit, windows, scan-mode pages, live
// analog values, the mechanism's drives, the page being transferred, its working memory and
// registers. It starts afresh at power-on, that is whenever the unit came back as a new
// generation (Arrival in State.h), and when the unit switches to its boot firmware. Between
// processes it lasts in the state file: the process that used the unit leaves it there when it
// lets go of the unit, and the next one takes it up.

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/PaperPath.h"
#include "sim/SheetReadout.h"

namespace sim {

struct State;

// The resolutions a window may ask for.
constexpr uint16_t kMinResolution = 50;
constexpr uint16_t kMaxResolution = 1200;

constexpr size_t kWindowDescriptorLength = 44;
constexpr size_t kAnalogValuesLength = 40;
using WindowDescriptor = std::array<uint8_t, kWindowDescriptorLength>;

// The image data of the page being read: its size, how much the host has taken, and the sheet
// with the raw format it is read in (the readout renders it on demand).
struct PageTransfer {
    uint64_t size = 0;
    uint64_t sent = 0;
    ReadoutFormat format;
    Sheet sheet;
    SheetPlacement placement; // where the sheet lies in the page
    std::shared_ptr<SheetReadout> readout;
    uint8_t mode = 0; // the window-list byte of the SCAN (0xFD..0xFF: the adjustment modes)
    std::array<uint8_t, kAnalogValuesLength> analog{}; // the analog values the SCAN took
};

// Window-list bytes of the adjustment scans: line scan, lamp on, dark.
constexpr uint8_t kFirstAdjustmentMode = 0xFD;
constexpr uint8_t kDarkMode = 0xFF;

// The serial configuration EEPROM on the register bit port: chip select, clock, data in and
// data out, read instruction only (anything else is ignored until chip select drops).
class EepromBus {
public:
    // The port byte the host wrote; `eeprom` holds 128 big-endian 16-bit words.
    void Write(uint8_t port, const std::array<uint8_t, 256>& eeprom);
    bool DataOut() const { return dataOut_; }
    // A bus in a new process: idle, with the clock line where the port register left it, so
    // that the host's next write is an edge only if it moves the clock.
    void Resume(uint8_t port);

private:
    enum class Phase { Idle, Opcode, Address, Output, Ignore };
    Phase phase_ = Phase::Idle;
    bool clock_ = false;
    bool dataOut_ = false;
    unsigned bits_ = 0;
    unsigned shift_ = 0;
    unsigned word_ = 0;
    unsigned outBit_ = 0;
};

struct Session {
    uint32_t generation = 0;
    uint16_t unitDivisor = 1200; // window coordinates are in 1/unitDivisor inch
    std::array<std::optional<WindowDescriptor>, 2> windows;
    std::map<uint8_t, std::vector<uint8_t>> scanModes; // by page code; the page from its code
    std::array<uint8_t, kAnalogValuesLength> analog{};
    std::array<std::array<uint8_t, 3>, 3> motors{}; // main, pick, flatbed
    int64_t mainMotorSinceMs = 0;                   // when the main motor last started
    std::array<uint8_t, 5> lamps{};
    bool adMonitor = false;
    uint32_t adReadings = 0; // A/D readings taken, the seed of their noise
    std::array<uint8_t, 8> powerLed{};
    std::map<uint16_t, std::vector<uint8_t>> e9Blocks;
    std::optional<PageTransfer> page;
    bool sheetInPath = false;
    uint32_t pagesScanned = 0;
    uint64_t lastPageBytes = 0;
    uint8_t lastPageEnd = 0; // 0 none, 1 ended normally, 2 jammed, 3 aborted
    std::vector<uint8_t> ram;
    std::array<uint8_t, 256> registers{};
    EepromBus eeprom;

    // The session of a unit that just powered on with `state`.
    static Session PowerOn(const State& state);
};

struct Sense;

// The session, with the sense kept for the next REQUEST SENSE, as JSON text for the state file
// (State::session), and back; false when the text is no such session. The EEPROM bus starts
// idle in the next process, its clock line as the port register holds it.
std::string SessionToJson(const Session& session, const std::optional<Sense>& pendingSense);
bool SessionFromJson(std::string_view text, Session& session, std::optional<Sense>& pendingSense);
// Throws StateError naming the first field of a session (the state file's "session") that is
// out of range; a session missing fields passes (it is not used, the unit starts afresh).
void CheckSessionJson(const nlohmann::ordered_json& document);

// The working memory and registers as READ BUFFER and WRITE BUFFER address them.
constexpr uint32_t kRamBase = 0x30000000;
constexpr uint32_t kRamSize = 0x40000;
constexpr uint32_t kRegisterBase = 0xFFF0B000;
constexpr uint32_t kRegisterSize = 0x100;
constexpr uint32_t kEepromPort = 0xFFF0B004; // 32-bit register; the bits are in its low byte
constexpr uint32_t kEepromPortByte = kEepromPort + 3; // the low byte of the big-endian register

namespace eeprom {
constexpr uint8_t kChipSelect = 0x80, kClock = 0x40, kDataIn = 0x20, kDataOut = 0x10;
}

} // namespace sim
