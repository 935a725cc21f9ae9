/*
 * Helpers that handlers use to fill the data-in span and to check data-out lists against a length
 * field.
 */
#include "sim/Command.h"

#include <algorithm>
#include <cstring>

namespace sim {

Reply SendData(const Command& command, std::span<const uint8_t> bytes, size_t allocationLength) {
    // For example, 36 bytes with allocation 255 and 96 bytes of host room copies 36, and the reply
    // reports 36.
    const size_t length = std::min({bytes.size(), allocationLength, command.dataIn.size()});
    if (length > 0) {
        std::memcpy(command.dataIn.data(), bytes.data(), length);
    }
    return Reply::Good(length);
}

std::optional<std::span<const uint8_t>> ParameterList(const Command& command, size_t length) {
    if (command.dataOut.size() != length) {
        return std::nullopt;
    }
    return command.dataOut;
}

std::optional<Sense> CheckDataOut(const Command& command, uint32_t lengthField, size_t expected) {
    // The field is checked first, so a wrong field is InvalidField even when the sent size is also
    // wrong.
    if (lengthField != expected) {
        return Sense::InvalidField();
    }
    if (command.dataOut.size() != expected) {
        return Sense::ParameterListLength();
    }
    return std::nullopt;
}

} // namespace sim
