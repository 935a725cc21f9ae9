#pragma once

// What power does to the flash: the unit's boot firmware (in a protected boot sector that no
// flash command reaches) starts the main firmware only when every block of the main firmware
// area is whole, and otherwise stays in boot mode so that a new load can finish. A block stops
// being whole when an erase begins on it, and becomes whole again once it has been programmed
// from its start to its end (the loader writes whole blocks, 0xFF where the file has no data).
// The main firmware area is every block except the data area (block 7) and the adjustment
// area (blocks 9 to 19), which hold data rather than code.
//
// A power cut can be armed at a chosen erase or write step: that step then changes the cells
// only part of the way (the first `percent` of the block erased, or of the step's bytes
// programmed) and the unit loses power in the middle of the command. When it comes back its
// boot firmware looks at the blocks again.
//
// The record lives beside the flash contents ("<state file>.flash.health", JSON), so every
// process on the same state file sees the same chip.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "sim/Command.h"

namespace sim {

class FlashMemory;

struct FlashHealth {
    // Blocks that are not whole: block index -> bytes programmed in order from its start.
    std::map<size_t, uint32_t> open;
    // The armed power cut: the cutAt-th erase or write step from now (0: none).
    int cutAt = 0;
    int cutPercent = 50;
    // Power cuts so far.
    int cuts = 0;
    bool operator==(const FlashHealth&) const = default;
};

// Beside the flash contents file (Device::FlashPath).
std::filesystem::path FlashHealthPath(const std::filesystem::path& flashPath);
// A missing file is a healthy chip; a damaged one reads as healthy too, with nothing armed,
// and `problem` (when given) tells what is wrong with it, naming the field.
FlashHealth LoadFlashHealth(const std::filesystem::path& path, std::string* problem = nullptr);
// The record's text; throws StateError naming the field that is out of range (a block the
// chip does not have, more bytes than the block holds, a negative count).
FlashHealth FlashHealthFromJson(std::string_view text);
// Removes the temporary files of the flash contents and of its health record that processes
// killed while writing them left behind (those of living processes stay).
void RemoveLeftTemporaries(const std::filesystem::path& flashPath);
// Replaces the file atomically; false when it cannot be written.
bool SaveFlashHealth(const std::filesystem::path& path, const FlashHealth& health);

// Arms a power cut at the `step`-th (1-based) erase or write step from now, cutting it after
// `percent` of its work; step 0 disarms. False when the values are out of range or the record
// cannot be written.
bool ArmPowerCut(const std::filesystem::path& flashPath, int step, int percent = 50);

// True when the main firmware area is whole, so the unit may start its main firmware.
bool IsMainFirmwareArea(size_t block);
bool MainFirmwareIntact(const FlashHealth& health);
bool MainFirmwareIntact(const std::filesystem::path& flashPath);

// The flash commands' work under the power model. They answer GOOD, HardwareError when the
// contents file fails, or a reply marked powerLost when the armed cut fell on this step.
Reply EraseUnderPower(Unit& unit, size_t block);
Reply ProgramUnderPower(Unit& unit, uint32_t address, std::span<const uint8_t> data);

} // namespace sim
