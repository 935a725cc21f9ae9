// The state file's nested sections on any text, at any depth: the input is put into one of the
// sections (chosen by its first byte) under as many levels of nesting as its second byte asks
// (up to some 50,000). The file is either refused with a StateError or read into a state that
// writes out and reads back the same; nothing recurses out of its stack.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/State.h"

namespace {

constexpr const char* kSections[] = {"session", "live",   "lightPath", "paperPath", "analog",
                                     "sheets",  "faults", "latencyMs", "identity",  "errorLog"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const char* section = kSections[data[0] % std::size(kSections)];
    const size_t levels = size_t{data[1]} * 200;
    const std::string_view value(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string text = "{\"" + std::string(section) + "\": ";
    // Objects and arrays in turn, as a damaged file might hold them.
    for (size_t i = 0; i < levels; ++i) {
        text += i % 2 ? "[" : "{\"a\": ";
    }
    text += value;
    for (size_t i = levels; i-- > 0;) {
        text += i % 2 ? "]" : "}";
    }
    text += "}";
    try {
        const sim::State state = sim::FromJson(text);
        const std::string written = sim::ToJson(state);
        if (sim::ToJson(sim::FromJson(written)) != written) {
            std::abort();
        }
    } catch (const sim::StateError&) {
    }
    return 0;
}
