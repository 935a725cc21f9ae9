/*
 * Maps the named sense conditions to their Sense values and back, and lays a Sense out as 18 bytes
 * of fixed-format sense data. Named, Name and SenseNames all use the one kNames table, so an entry
 * added there is found by each of them.
 */
#include "sim/Sense.h"

#include "sim/Bytes.h"

namespace sim {

namespace {
// Name compares whole values, so a Sense carrying the incorrect-length bit or information matches
// no entry here.
const NamedSense kNames[] = {
    {"NoSense", Sense::NoSense()},
    {"InvalidOpcode", Sense::InvalidOpcode()},
    {"InvalidField", Sense::InvalidField()},
    {"ParameterListLength", Sense::ParameterListLength()},
    {"InvalidFieldInParameterList", Sense::InvalidFieldInParameterList()},
    {"CommandSequenceError", Sense::CommandSequenceError()},
    {"TooManyWindows", Sense::TooManyWindows()},
    {"NoPaper", Sense::NoPaper()},
    {"PaperJam", Sense::PaperJam()},
    {"CoverOpen", Sense::CoverOpen()},
    {"LampOver", Sense::LampOver()},
    {"HardwareError", Sense::HardwareError()},
    {"MechanismError", Sense::MechanismError()},
};
} // namespace

std::span<const NamedSense> SenseNames() {
    return kNames;
}

Sense Sense::IncorrectLength(uint32_t residue) {
    Sense sense;
    sense.incorrectLength = true;
    sense.information = residue;
    return sense;
}

std::array<uint8_t, Sense::kLength> Sense::Bytes() const {
    std::array<uint8_t, kLength> bytes{};
    // The valid bit 0x80 is set only with information. IncorrectLength(5) gives 0xF0, key 0 with
    // 0x20 in byte 2, and 5 in bytes 3 to 6.
    bytes[0] = information ? 0xF0 : 0x70;
    bytes[2] = static_cast<uint8_t>((key & 0x0F) | (incorrectLength ? 0x20 : 0x00));
    StoreBE(bytes, 3, 4, information.value_or(0));
    bytes[7] = kLength - 8; // additional sense length
    bytes[12] = asc;
    bytes[13] = ascq;
    return bytes;
}

std::optional<Sense> Sense::Named(std::string_view name) {
    for (const auto& entry : kNames) {
        if (entry.name == name) {
            return entry.sense;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> Sense::Name() const {
    for (const auto& entry : kNames) {
        if (entry.sense == *this) {
            return entry.name;
        }
    }
    return std::nullopt;
}

} // namespace sim
