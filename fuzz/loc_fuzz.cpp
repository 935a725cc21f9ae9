// The LOC reader on any bytes: it never reads past the file and never crashes.

#include <cstdint>
#include <vector>

#include "config/LocFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CLocRaw raw;
    raw.Assign(std::vector<uint8_t>(data, data + size));
    CLocText text;
    text.Load(raw);
    for (const uint32_t language : {1033u, 1031u, 1041u, 2055u, 0u}) {
        text.LanguageName(language);
        text.Translate("OK", language);
        text.Translate("MS Sans Serif/8", language);
    }
    for (const auto& line : text.Lines()) {
        text.Translate(line, 1031);
    }
    return 0;
}
