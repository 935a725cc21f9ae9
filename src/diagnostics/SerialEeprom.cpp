/*
 * Reads the configuration EEPROM by driving its serial lines through one device register, and
 * fills the firmware's working copy with 0xFF. ReadBytes calls ReadWord, which frames each
 * transfer with chip select, sends the instruction and address bytes bit by bit, then clocks 16
 * data bits in.
 */
#include "diagnostics/SerialEeprom.h"

#include "platform/Clock.h"
#include "scanner/Scanner.h"

uint8_t CSerialEeprom::AddressByte(size_t index) {
    // Byte index 5 gives word 2 (0x02); index 200 gives 100 | 0x80 = 0xE4.
    return static_cast<uint8_t>((index / 2) | (index >= 128 ? 0x80 : 0));
}

void CSerialEeprom::Change(uint32_t bit, bool on) {
    const uint32_t value = scanner_.ReadMemory32(kPortRegister);
    // Read, modify and write, so the other port bits keep their state.
    scanner_.WriteMemory32(kPortRegister, on ? value | bit : value & ~bit);
}

void CSerialEeprom::ClockOut(bool bit) {
    Change(kClock, false);
    platform::Sleep(settle_);
    Change(kDataToChip, bit);
    Change(kClock, true);
    platform::Sleep(settle_);
}

bool CSerialEeprom::ClockIn() {
    Change(kClock, false);
    platform::Sleep(settle_);
    Change(kClock, true);
    platform::Sleep(settle_);
    return (scanner_.ReadMemory32(kPortRegister) & kDataFromChip) != 0;
}

void CSerialEeprom::SendByte(uint8_t byte) {
    for (int b = 7; b >= 0; --b) {
        ClockOut(((byte >> b) & 1) != 0);
    }
}

uint16_t CSerialEeprom::ReadWord(size_t index) {
    Change(kChipSelect, true);
    platform::Sleep(settle_);
    SendByte(kReadInstruction);
    SendByte(AddressByte(index));
    uint16_t word = 0;
    for (int b = 0; b < 16; ++b) {
        // Bits arrive most significant first, the same order SendByte uses.
        word = static_cast<uint16_t>((word << 1) | (ClockIn() ? 1 : 0));
    }
    Change(kChipSelect, false);
    platform::Sleep(settle_);
    return word;
}

std::vector<uint8_t> CSerialEeprom::ReadBytes(size_t start, size_t count,
                                              const Progress& progress) {
    std::vector<uint8_t> bytes;
    // count > kSize - start is start + count > kSize without overflow; start is tested first so
    // the subtraction cannot wrap.
    if (count == 0 || start > kSize || count > kSize - start) {
        return bytes;
    }
    bytes.reserve(count);
    // With start 3 and count 4, word 1 gives byte 3, words 2 and 3 give bytes 4 to 7, and the five
    // bytes are cut back to four.
    for (size_t i = start; i < start + count;) {
        const uint16_t word = ReadWord(i);
        if (i % 2 == 0) {
            bytes.push_back(static_cast<uint8_t>(word >> 8));
            bytes.push_back(static_cast<uint8_t>(word & 0xFF));
            i += 2;
        } else {
            bytes.push_back(static_cast<uint8_t>(word & 0xFF));
            i += 1;
        }
        if (progress) {
            progress(std::min(bytes.size(), count), count);
        }
    }
    // An even index at the end of the range brings one byte more than asked for.
    bytes.resize(count);
    return bytes;
}

void EraseEepromCopy(CScanner& scanner) {
    for (uint32_t k = 0; k < CSerialEeprom::kSize; ++k) {
        scanner.WriteMemory8(kEepromWorkingCopy + k, 0xFF);
    }
}
