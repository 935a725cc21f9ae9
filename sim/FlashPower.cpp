#include "sim/FlashPower.h"

#include <fstream>
#include <mutex>
#include <string>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "platform/AtomicFile.h"
#include "sim/Flash.h"

namespace sim {

namespace {

constexpr size_t kDataAreaBlock = 7;
constexpr size_t kFirstAdjustmentBlock = 9;
constexpr size_t kLastAdjustmentBlock = 19;

// True when the armed cut falls on this step; counts the step down otherwise.
bool TakeCut(FlashHealth& health, bool& changed) {
    if (health.cutAt <= 0) {
        return false;
    }
    changed = true;
    if (--health.cutAt > 0) {
        return false;
    }
    ++health.cuts;
    return true;
}

Reply PowerLost() {
    Reply reply;
    reply.powerLost = true;
    return reply;
}

size_t PartOf(size_t size, int percent) {
    return size * static_cast<size_t>(percent) / 100;
}

// How far the block being programmed has got, kept like the flash controller keeps it: in
// the unit's RAM, not in the flash record, which changes only when a block opens or becomes
// whole. Lost with the process, which leaves the block open: a load that never finished.
std::mutex progressMutex;
std::map<std::string, std::map<size_t, uint32_t>> progress;

uint32_t& Progress(const std::filesystem::path& path, size_t block, uint32_t recorded) {
    std::lock_guard lock(progressMutex);
    auto& marks = progress[path.string()];
    return marks.try_emplace(block, recorded).first->second;
}

void ForgetProgress(const std::filesystem::path& path) {
    std::lock_guard lock(progressMutex);
    progress.erase(path.string());
}

} // namespace

std::filesystem::path FlashHealthPath(const std::filesystem::path& flashPath) {
    return flashPath.string() + ".health";
}

FlashHealth LoadFlashHealth(const std::filesystem::path& path) {
    FlashHealth health;
    std::ifstream in(path);
    if (!in) {
        return health;
    }
    try {
        const auto document = nlohmann::json::parse(in);
        if (const auto open = document.find("open"); open != document.end() && open->is_object()) {
            for (auto it = open->begin(); it != open->end(); ++it) {
                health.open[std::stoul(it.key())] = it.value().get<uint32_t>();
            }
        }
        health.cutAt = document.value("cutAt", 0);
        health.cutPercent = document.value("cutPercent", 50);
        health.cuts = document.value("cuts", 0);
    } catch (const std::exception&) {
        return FlashHealth{};
    }
    return health;
}

bool SaveFlashHealth(const std::filesystem::path& path, const FlashHealth& health) {
    nlohmann::json open = nlohmann::json::object();
    for (const auto& [block, programmed] : health.open) {
        open[std::to_string(block)] = programmed;
    }
    const nlohmann::json document = {{"open", open},
                                     {"cutAt", health.cutAt},
                                     {"cutPercent", health.cutPercent},
                                     {"cuts", health.cuts}};
    const std::string text = document.dump(2) + "\n";
    return platform::ReplaceFileContents(
        path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool ArmPowerCut(const std::filesystem::path& flashPath, int step, int percent) {
    if (step < 0 || percent < 0 || percent > 100) {
        return false;
    }
    const auto path = FlashHealthPath(flashPath);
    FlashHealth health = LoadFlashHealth(path);
    health.cutAt = step;
    health.cutPercent = percent;
    return SaveFlashHealth(path, health);
}

bool IsMainFirmwareArea(size_t block) {
    return block != kDataAreaBlock &&
           (block < kFirstAdjustmentBlock || block > kLastAdjustmentBlock);
}

bool MainFirmwareIntact(const FlashHealth& health) {
    for (const auto& [block, programmed] : health.open) {
        if (IsMainFirmwareArea(block)) {
            return false;
        }
    }
    return true;
}

bool MainFirmwareIntact(const std::filesystem::path& flashPath) {
    return MainFirmwareIntact(LoadFlashHealth(FlashHealthPath(flashPath)));
}

Reply EraseUnderPower(Unit& unit, size_t block) {
    const auto path = FlashHealthPath(unit.flash.Path());
    FlashHealth health = LoadFlashHealth(path);
    bool changed = true;
    const bool cut = TakeCut(health, changed);
    // From the first pulse on the block no longer holds what it held.
    health.open[block] = 0;
    ForgetProgress(path);
    if (!SaveFlashHealth(path, health)) {
        return Reply::Check(Sense::HardwareError());
    }
    const FlashBlock& where = FlashBlocks()[block];
    if (cut) {
        // The erase got part of the way: the first cells are erased, the rest as they were.
        unit.flash.ErasePart(block, PartOf(where.size, health.cutPercent));
        return PowerLost();
    }
    return unit.flash.Erase(block) ? Reply::Good() : Reply::Check(Sense::HardwareError());
}

Reply ProgramUnderPower(Unit& unit, uint32_t address, std::span<const uint8_t> data) {
    const auto path = FlashHealthPath(unit.flash.Path());
    FlashHealth health = LoadFlashHealth(path);
    bool changed = false;
    const bool cut = TakeCut(health, changed);
    if (cut) {
        const size_t part = PartOf(data.size(), health.cutPercent);
        if (part > 0) {
            unit.flash.Program(address, data.first(part));
        }
        ForgetProgress(path);
        if (!SaveFlashHealth(path, health)) {
            return Reply::Check(Sense::HardwareError());
        }
        return PowerLost();
    }
    if (!unit.flash.Program(address, data)) {
        return Reply::Check(Sense::HardwareError());
    }
    // The block this step lies in, if it is being programmed after an erase.
    for (auto open = health.open.begin(); open != health.open.end(); ++open) {
        const FlashBlock& block = FlashBlocks()[open->first];
        if (address < block.start || address - block.start >= block.size) {
            continue;
        }
        // Only programming that carries on where the last step ended counts towards a whole
        // block; the loader writes each block in order from its start.
        uint32_t& programmed = Progress(path, open->first, open->second);
        if (address - block.start == programmed) {
            programmed += static_cast<uint32_t>(data.size());
            if (programmed >= block.size) {
                health.open.erase(open);
                ForgetProgress(path);
                changed = true;
            }
        }
        break;
    }
    if (changed && !SaveFlashHealth(path, health)) {
        return Reply::Check(Sense::HardwareError());
    }
    return Reply::Good();
}

} // namespace sim
