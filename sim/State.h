#pragma once

// Everything that describes one simulated scanner and survives between processes: its
// identity, whether it is plugged in, where ASPI finds it, the driver values of its Still
// Image escapes, its timing and the armed faults. Kept as hand-editable JSON in the state file
// (StateFile.h).

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/Faults.h"

namespace sim {

struct Identity {
    std::string vendor = "KELVO";    // INQUIRY bytes 8..15
    std::string product = "KX-M500"; // INQUIRY bytes 16..31
    std::string revision = "1.00";   // INQUIRY bytes 32..35
    std::string serialNumber = "KXM5-000001";
    std::string friendlyName = "KELVO KX-M500 USB"; // the Still Image local name
    uint16_t usbVendorId = 0x7C4B;
    uint16_t usbProductId = 0x1661;
    bool operator==(const Identity&) const = default;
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

struct State {
    Identity identity;
    bool present = true;
    AspiAddress aspi;
    DriverValues driver;
    Latency latency;
    Faults faults;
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

} // namespace sim
