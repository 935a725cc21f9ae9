// TEST UNIT READY, REQUEST SENSE and INQUIRY as the scanner answers them.

#include "sim/Handlers.h"

#include <algorithm>
#include <array>
#include <string>

#include "sim/State.h"

namespace sim {

namespace {

constexpr size_t kInquiryLength = 36;

void PutText(std::span<uint8_t> out, size_t offset, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) {
        out[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
    }
}

std::array<uint8_t, kInquiryLength> StandardInquiryData(const Identity& identity) {
    std::array<uint8_t, kInquiryLength> data{};
    data[0] = 0x06; // peripheral device type: scanner
    data[2] = 0x02; // SCSI-2
    data[3] = 0x02; // response data format
    data[4] = kInquiryLength - 5;
    PutText(data, 8, 8, identity.vendor);
    PutText(data, 16, 16, identity.product);
    PutText(data, 32, 4, identity.revision);
    return data;
}

} // namespace

Reply TestUnitReady(Unit&, const Command&) {
    return Reply::Good();
}

Reply RequestSense(Unit& unit, const Command& command) {
    if (command.Byte(1) & 0x01) { // descriptor format: the scanner knows only the fixed one
        return Reply::Check(Sense::InvalidField());
    }
    const auto bytes = unit.pendingSense.value_or(Sense::NoSense()).Bytes();
    unit.pendingSense.reset();
    return SendData(command, bytes, command.Byte(4));
}

Reply Inquiry(Unit& unit, const Command& command) {
    // Vital product data pages and command support data come with the vendor page later;
    // until then only the standard data is known.
    if ((command.Byte(1) & 0x03) != 0 || command.Byte(2) != 0) {
        return Reply::Check(Sense::InvalidField());
    }
    return SendData(command, StandardInquiryData(unit.state.identity), command.Byte(4));
}

} // namespace sim
