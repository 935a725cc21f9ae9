#include "sim/FlashPower.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "platform/AtomicFile.h"
#include "sim/Flash.h"
#include "sim/JsonFields.h"
#include "sim/State.h"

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

FlashHealth FlashHealthFromJson(std::string_view text) {
    using json = nlohmann::ordered_json;
    const json document = ParseBoundedJson(text);
    FlashHealth health;
    const auto blocks = FlashBlocks();
    if (const json* open = Member(document, "", "open")) {
        if (!open->is_object()) {
            throw StateError("open: an object {\"block\": bytes programmed} is expected");
        }
        for (const auto& [key, value] : open->items()) {
            const std::string field = "open." + key;
            // A block the chip does not have would stay open for ever: no load reaches it.
            if (key.empty() || key.size() > 4 ||
                key.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(key) >= blocks.size()) {
                throw StateError(field + ": no such block (the chip has blocks 0 to " +
                                 std::to_string(blocks.size() - 1) + ")");
            }
            const auto block = static_cast<size_t>(std::stoul(key));
            health.open[block] = static_cast<uint32_t>(
                WholeField(value, field, 0, static_cast<int64_t>(blocks[block].size)));
        }
    }
    if (const json* cutAt = Member(document, "", "cutAt")) {
        health.cutAt = WholeField<int>(*cutAt, "cutAt");
        if (health.cutAt < 0) {
            throw StateError("cutAt: " + std::to_string(health.cutAt) + " is out of range");
        }
    }
    if (const json* percent = Member(document, "", "cutPercent")) {
        health.cutPercent = static_cast<int>(WholeField(*percent, "cutPercent", 0, 100));
    }
    if (const json* cuts = Member(document, "", "cuts")) {
        health.cuts = static_cast<int>(WholeField(*cuts, "cuts", 0, INT32_MAX));
    }
    return health;
}

FlashHealth LoadFlashHealth(const std::filesystem::path& path, std::string* problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return FlashHealthFromJson(text.str());
    } catch (const StateError& e) {
        // What a damaged record could hold is not known: the chip reads as healthy.
        if (problem) {
            *problem = path.string() + ": " + e.what();
        }
        return {};
    }
}

void RemoveLeftTemporaries(const std::filesystem::path& flashPath) {
    platform::RemoveDeadTemporaries(flashPath);
    platform::RemoveDeadTemporaries(FlashHealthPath(flashPath));
    // Earlier versions named the flash contents' first copy "<flash>.XXXXXX", no process in
    // it: one that has not changed for minutes is left over (a copy takes milliseconds).
    const std::string prefix = flashPath.filename().string() + ".";
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(flashPath.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        const std::string tail = name.size() > prefix.size() ? name.substr(prefix.size()) : "";
        if (name.rfind(prefix, 0) != 0 || tail.size() != 6 || tail == "health" ||
            !std::all_of(tail.begin(), tail.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
            continue;
        }
        const auto written = std::filesystem::last_write_time(entry.path(), ec);
        if (!ec && now - written > std::chrono::minutes(10)) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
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
