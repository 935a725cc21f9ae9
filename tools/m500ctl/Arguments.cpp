/*
 * Reads a signed number for a named argument and accepts it only within min..max inclusive;
 * unparseable text and out-of-range values both become syntax failures naming the argument.
 */
#include "tools/m500ctl/Commands.h"

#include <stdexcept>

#include "tools/m500ctl/Hex.h"

namespace tools {

int64_t NumberArgument(const std::string& what, std::string_view text, int64_t min, int64_t max) {
    int64_t value = 0;
    try {
        value = ParseSignedNumber(text);
    } catch (const std::invalid_argument& e) {
        throw Failure(kExitSyntax, what + ": " + e.what());
    }
    if (value < min || value > max) {
        throw Failure(kExitSyntax,
                      what + ": out of range " + std::to_string(min) + ".." + std::to_string(max));
    }
    return value;
}

} // namespace tools
