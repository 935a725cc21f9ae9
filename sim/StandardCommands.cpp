// TEST UNIT READY, REQUEST SENSE, INQUIRY (with the vendor page), MODE SELECT and RECEIVE
// DIAGNOSTIC RESULTS as the scanner answers them.

#include "sim/Handlers.h"

#include <algorithm>
#include <array>
#include <string>

#include "sim/Records.h"
#include "sim/Session.h"
#include "sim/SheetReadout.h"
#include "sim/State.h"

namespace sim {

namespace {

constexpr size_t kInquiryLength = 36;
constexpr uint8_t kVendorPage = 0xF0;
constexpr size_t kVendorPageLength = 48;
constexpr size_t kModeHeaderLength = 4;
constexpr uint8_t kMeasurementUnitsPage = 0x03;
constexpr size_t kDiagnosticLength = 8;

void PutText(std::span<uint8_t> out, size_t offset, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) {
        out[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
    }
}

std::array<uint8_t, kInquiryLength> StandardInquiryData(const Identity& identity,
                                                        const std::string& revision) {
    std::array<uint8_t, kInquiryLength> data{};
    data[0] = 0x06; // peripheral device type: scanner
    data[2] = 0x02; // SCSI-2
    data[3] = 0x02; // response data format
    data[4] = kInquiryLength - 5;
    PutText(data, 8, 8, identity.vendor);
    PutText(data, 16, 16, identity.product);
    PutText(data, 32, 4, revision);
    return data;
}

// The vendor page: the geometry the host computes its windows from, and the limits of the
// resolution the unit accepts.
std::array<uint8_t, kVendorPageLength> VendorPageData(const Geometry& geometry) {
    std::array<uint8_t, kVendorPageLength> data{};
    data[0] = 0x06;
    data[1] = kVendorPage;
    data[3] = kVendorPageLength - 4;
    data[4] = 0x01; // page version
    StoreBE(data, 5, 2, geometry.baseX);
    StoreBE(data, 7, 2, geometry.baseY);
    StoreBE(data, 9, 2, kMaxResolution);
    StoreBE(data, 11, 2, kMaxResolution);
    StoreBE(data, 13, 2, kMinResolution);
    StoreBE(data, 15, 2, kMinResolution);
    data[17] = 2; // sides
    StoreBE(data, 20, 4, geometry.maxWidth);
    StoreBE(data, 24, 4, geometry.maxLength);
    data[29] = geometry.deviceByte;
    return data;
}

} // namespace

Geometry UnitGeometry(const State& state) {
    Geometry geometry = state.geometry;
    geometry.maxWidth =
        std::max(geometry.maxWidth, SensorRawPixels(state.records.service[service::kLayoutType]));
    return geometry;
}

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
    const State& state = unit.state;
    const bool boot = state.firmware == FirmwareMode::Boot;
    const uint8_t flags = command.Byte(1) & 0x03;
    if (flags == 0x01 && command.Byte(2) == kVendorPage && !boot) {
        return SendData(command, VendorPageData(UnitGeometry(state)), command.Byte(4));
    }
    // No other vital product data page, no command support data; the boot firmware has no
    // vendor page.
    if (flags != 0 || command.Byte(2) != 0) {
        return Reply::Check(Sense::InvalidField());
    }
    const auto& revision = boot ? state.identity.bootRevision : state.identity.revision;
    return SendData(command, StandardInquiryData(state.identity, revision), command.Byte(4));
}

Reply ModeSelect(Unit& unit, const Command& command) {
    // Page format, not saved: the unit has nowhere to save pages.
    if (command.Byte(1) != 0x10) {
        return Reply::Check(Sense::InvalidField());
    }
    const size_t length = command.Byte(4);
    if (command.dataOut.size() != length) {
        return Reply::Check(Sense::ParameterListLength());
    }
    const auto list = command.dataOut;
    if (length < kModeHeaderLength || list[3] != 0) { // no block descriptors
        return Reply::Check(Sense::InvalidFieldInParameterList());
    }
    std::optional<uint16_t> divisor;
    for (size_t at = kModeHeaderLength; at < length;) {
        if (length - at < 2 || length - at < size_t{2} + list[at + 1]) {
            return Reply::Check(Sense::ParameterListLength());
        }
        const uint8_t page = list[at] & 0x3F;
        const uint8_t pageLength = list[at + 1];
        // Measurement units: unit 0 (inch) and a divisor of the inch.
        if (page != kMeasurementUnitsPage || pageLength != 6 || list[at + 2] != 0 ||
            LoadBE(list, at + 4, 2) == 0) {
            return Reply::Check(Sense::InvalidFieldInParameterList());
        }
        divisor = static_cast<uint16_t>(LoadBE(list, at + 4, 2));
        at += size_t{2} + pageLength;
    }
    if (divisor) {
        unit.session.unitDivisor = *divisor;
    }
    return Reply::Good();
}

Reply ReceiveDiagnostic(Unit& unit, const Command& command) {
    if (command.Byte(1) & 0x01) { // page code valid: the unit has only its one result
        return Reply::Check(Sense::InvalidField());
    }
    std::array<uint8_t, kDiagnosticLength> data{};
    StoreBE(data, 2, 2, kDiagnosticLength - 4);
    StoreBE(data, 4, 4, unit.state.diagnosisCode);
    return SendData(command, data, command.U16(3));
}

} // namespace sim
