#pragma once

// The sense data the simulated scanner reports after a CHECK CONDITION, by name. The named
// conditions are the ones the scanner's firmware uses: medium errors of the paper path (key 3),
// hardware errors (key 4) and refused requests (key 5).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sim {

struct Sense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    bool incorrectLength = false;
    // The information field (for a short read: the bytes not transferred); sets the valid bit.
    std::optional<uint32_t> information;

    // Fixed-format sense data, response code 0x70.
    static constexpr size_t kLength = 18;
    std::array<uint8_t, kLength> Bytes() const;

    bool operator==(const Sense&) const = default;

    static Sense Of(uint8_t key, uint8_t asc, uint8_t ascq) {
        Sense sense;
        sense.key = key;
        sense.asc = asc;
        sense.ascq = ascq;
        return sense;
    }
    static Sense NoSense() { return {}; }
    // NO SENSE with the incorrect-length bit: a read ended `residue` bytes short.
    static Sense IncorrectLength(uint32_t residue);
    static Sense InvalidOpcode() { return Of(5, 0x20, 0x00); }
    static Sense InvalidField() { return Of(5, 0x24, 0x00); } // invalid field in the command block
    static Sense ParameterListLength() { return Of(5, 0x1A, 0x00); }
    static Sense InvalidFieldInParameterList() { return Of(5, 0x26, 0x00); }
    static Sense CommandSequenceError() { return Of(5, 0x2C, 0x00); }
    static Sense TooManyWindows() { return Of(5, 0x2C, 0x01); }
    static Sense NoPaper() { return Of(3, 0x3A, 0x00); }
    static Sense PaperJam() { return Of(3, 0x80, 0x00); }
    static Sense CoverOpen() { return Of(3, 0x80, 0x01); }
    static Sense LampOver() { return Of(3, 0x60, 0x00); }
    // A hardware failure whose cause the unit reports through RECEIVE DIAGNOSTIC.
    static Sense MechanismError() { return Of(4, 0x80, 0x04); }
    // Internal target failure unless the firmware names another cause.
    static Sense HardwareError(uint8_t asc = 0x44, uint8_t ascq = 0x00) { return Of(4, asc, ascq); }

    // The names above ("PaperJam", "InvalidField", ...) for the state file and m500ctl.
    static std::optional<Sense> Named(std::string_view name);
    // The name of a sense without incorrect-length bit and information, if it has one.
    std::optional<std::string_view> Name() const;
};

struct NamedSense {
    std::string_view name;
    Sense sense;
};
std::span<const NamedSense> SenseNames();

} // namespace sim
