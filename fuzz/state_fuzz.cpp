// The simulator's state file on any text: it is either refused with a StateError or read into a
// state that writes out and reads back the same; the working memory kept in it likewise.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "sim/Sense.h"
#include "sim/Session.h"
#include "sim/State.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const sim::State state = sim::FromJson(text);
        const std::string written = sim::ToJson(state);
        // Texts that are not UTF-8 are written replaced: the second round changes nothing.
        if (sim::ToJson(sim::FromJson(written)) != written) {
            std::abort();
        }
    } catch (const sim::StateError&) {
    }
    sim::Session session;
    std::optional<sim::Sense> pending;
    if (sim::SessionFromJson(text, session, pending)) {
        const std::string written = sim::SessionToJson(session, pending);
        sim::Session again;
        std::optional<sim::Sense> pendingAgain;
        if (!sim::SessionFromJson(written, again, pendingAgain) ||
            sim::SessionToJson(again, pendingAgain) != written) {
            std::abort();
        }
    }
    return 0;
}
