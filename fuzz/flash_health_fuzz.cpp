// The simulated flash's health record on any text: it is either refused with a StateError (and
// then read as a healthy chip) or read into a record that names only blocks the chip has, no
// more bytes than each holds, and writes out and reads back the same.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "sim/Flash.h"
#include "sim/FlashPower.h"
#include "sim/State.h"

namespace {

std::string Written(const sim::FlashHealth& health) {
    nlohmann::ordered_json open = nlohmann::ordered_json::object();
    for (const auto& [block, programmed] : health.open) {
        open[std::to_string(block)] = programmed;
    }
    return nlohmann::ordered_json{{"open", open},
                                  {"cutAt", health.cutAt},
                                  {"cutPercent", health.cutPercent},
                                  {"cuts", health.cuts}}
        .dump();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const sim::FlashHealth health = sim::FlashHealthFromJson(text);
        const auto blocks = sim::FlashBlocks();
        for (const auto& [block, programmed] : health.open) {
            if (block >= blocks.size() || programmed > blocks[block].size) {
                std::abort();
            }
        }
        if (health.cutAt < 0 || health.cutPercent < 0 || health.cutPercent > 100 ||
            health.cuts < 0) {
            std::abort();
        }
        sim::MainFirmwareIntact(health);
        if (!(sim::FlashHealthFromJson(Written(health)) == health)) {
            std::abort();
        }
    } catch (const sim::StateError&) {
    }
    return 0;
}
