#include "sim/Session.h"

#include <algorithm>

#include "sim/State.h"

namespace sim {

namespace {

constexpr uint8_t kReadInstruction = 0b10;
constexpr unsigned kAddressBits = 8;
constexpr unsigned kWordBits = 16;
constexpr unsigned kWordCount = 128;

// Scan-mode pages as the unit starts: code, page length, then the page's own bytes 2 and 3.
std::vector<uint8_t> DefaultPage(uint8_t code, uint8_t length, uint8_t byte3) {
    std::vector<uint8_t> page(size_t{length} + 2, 0);
    page[0] = code;
    page[1] = length;
    page[3] = byte3;
    return page;
}

} // namespace

void EepromBus::Write(uint8_t port, const std::array<uint8_t, 256>& eeprom) {
    const bool clock = port & eeprom::kClock;
    const bool rising = clock && !clock_;
    clock_ = clock;
    if (!(port & eeprom::kChipSelect)) {
        phase_ = Phase::Idle;
        dataOut_ = false;
        return;
    }
    if (!rising) {
        return;
    }
    const unsigned in = (port & eeprom::kDataIn) ? 1 : 0;
    switch (phase_) {
    case Phase::Idle:
        if (in) { // the start bit
            phase_ = Phase::Opcode;
            bits_ = shift_ = 0;
        }
        break;
    case Phase::Opcode:
        shift_ = (shift_ << 1) | in;
        if (++bits_ == 2) {
            phase_ = shift_ == kReadInstruction ? Phase::Address : Phase::Ignore;
            bits_ = shift_ = 0;
        }
        break;
    case Phase::Address:
        shift_ = (shift_ << 1) | in;
        if (++bits_ == kAddressBits) {
            word_ = shift_ % kWordCount;
            outBit_ = kWordBits;
            phase_ = Phase::Output;
            dataOut_ = false; // the dummy zero before the data
        }
        break;
    case Phase::Output: {
        if (outBit_ == 0) { // reading on runs into the next word
            word_ = (word_ + 1) % kWordCount;
            outBit_ = kWordBits;
        }
        const unsigned value = (unsigned{eeprom[2 * word_]} << 8) | eeprom[2 * word_ + 1];
        dataOut_ = (value >> --outBit_) & 1;
        break;
    }
    case Phase::Ignore:
        break;
    }
}

void EepromBus::Resume(uint8_t port) {
    *this = EepromBus{};
    clock_ = (port & eeprom::kClock) != 0;
}

Session Session::PowerOn(const State& state) {
    Session session;
    session.generation = state.arrival.generation;
    // The filter page starts with option 0: the unit's chip-ordered output (SheetReadout.h).
    for (const auto& page : {DefaultPage(0x30, 0x0E, 0x00), DefaultPage(0x32, 0x0E, 0x01),
                             DefaultPage(0x34, 0x54, 0x00), DefaultPage(0x36, 0x0E, 0x00),
                             DefaultPage(0x37, 0x0E, 0x00)}) {
        session.scanModes[page[0]] = page;
    }
    // The live analog values start from the gray values of the stored adjustment record.
    const auto& stored = state.adjustment;
    auto& analog = session.analog;
    std::fill_n(analog.begin() + 0, 3, stored[12]);          // front gains
    std::fill_n(analog.begin() + 4, 3, stored[16]);          // front offsets
    std::copy_n(stored.begin() + 0, 6, analog.begin() + 8);  // front LED red, green, blue
    std::fill_n(analog.begin() + 20, 3, stored[14]);         // back gains
    std::fill_n(analog.begin() + 24, 3, stored[18]);         // back offsets
    std::copy_n(stored.begin() + 6, 6, analog.begin() + 28); // back LED red, green, blue
    session.ram.assign(kRamSize, 0);
    return session;
}

} // namespace sim
