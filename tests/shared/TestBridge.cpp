// A stand-in for the push-button bridge. It appends each call to the file named by
// $BRIDGE_TEST_LOG ("<entry> <model> <flag>") and answers $BRIDGE_TEST_ANSWER (default 0).
// The model name is read as UTF-16 when $BRIDGE_TEST_WIDE is set.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[maybe_unused]] int32_t Record(const char* entry, const void* model, int32_t flag) {
    std::string name;
    if (std::getenv("BRIDGE_TEST_WIDE")) {
        for (auto* unit = static_cast<const char16_t*>(model); *unit; ++unit) {
            name += static_cast<char>(*unit);
        }
    } else {
        name = static_cast<const char*>(model);
    }
    if (const char* log = std::getenv("BRIDGE_TEST_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%s %s %d\n", entry, name.c_str(), flag);
            std::fclose(file);
        }
    }
    const char* answer = std::getenv("BRIDGE_TEST_ANSWER");
    return answer ? std::atoi(answer) : 0;
}

} // namespace

extern "C" {
#if defined(BRIDGE_BOTH)
int32_t DriverToQuickKey3(const void* model, int32_t flag) {
    return Record("DriverToQuickKey3", model, flag);
}
#endif
#if defined(BRIDGE_BOTH) || defined(BRIDGE_OLD)
int32_t DriverToQuickKey(const void* model, int32_t flag) {
    return Record("DriverToQuickKey", model, flag);
}
#endif
int ProbeAnswer() {
    return 7;
}
}
