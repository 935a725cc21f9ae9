#pragma once

// The scanner's configuration EEPROM: a three-wire serial memory of 128 16-bit words wired to
// bits of a 32-bit device register. The host clocks every bit by hand, each signal change a
// read and a write of the register with a 10 ms settle time after the clock edges, so reading
// the whole memory takes minutes on a real unit. The waits go through platform::Sleep.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class CScanner;

class CSerialEeprom {
public:
    static constexpr uint32_t kPortRegister = 0xFFF0B004;
    static constexpr uint32_t kChipSelect = 0x80;
    static constexpr uint32_t kClock = 0x40;
    static constexpr uint32_t kDataToChip = 0x20;
    static constexpr uint32_t kDataFromChip = 0x10;
    static constexpr size_t kSize = 256;              // bytes
    static constexpr uint8_t kReadInstruction = 0x06; // start bit and read opcode

    static constexpr std::chrono::milliseconds kSettleTime{10};

    // `settle`: the wait after each clock edge and chip-select change.
    explicit CSerialEeprom(CScanner& scanner, std::chrono::milliseconds settle = kSettleTime)
        : scanner_(scanner), settle_(settle) {}

    // The address byte that selects the word holding byte `index`.
    static uint8_t AddressByte(size_t index);

    // The word holding byte `index` (big-endian: the even byte is its high half).
    uint16_t ReadWord(size_t index);

    // `count` bytes from byte `start`; nothing when `count` is 0 or the range passes the end.
    // A word is read once for an even index (both its bytes) and once for an odd one (its low
    // byte). `progress` hears the bytes done so far after each word. Throws CCmdError.
    using Progress = std::function<void(size_t done, size_t total)>;
    std::vector<uint8_t> ReadBytes(size_t start, size_t count, const Progress& progress = {});

private:
    void Change(uint32_t bit, bool on);
    void ClockOut(bool bit);
    bool ClockIn();
    void SendByte(uint8_t byte);

    CScanner& scanner_;
    std::chrono::milliseconds settle_;
};

// "EraseEEPROM": 0xFF into the 256 bytes of the firmware's working copy at 0x30018DE8, in
// address order. Throws CCmdError.
inline constexpr uint32_t kEepromWorkingCopy = 0x30018DE8;
void EraseEepromCopy(CScanner& scanner);
