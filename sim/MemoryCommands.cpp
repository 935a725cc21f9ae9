// The flash commands (erase, write, read) and READ BUFFER / WRITE BUFFER on the unit's address
// space: the flash (read only), the working RAM and the register block with the serial EEPROM
// port.

#include "sim/Handlers.h"

#include <algorithm>

#include "sim/Clock.h"
#include "sim/Flash.h"
#include "sim/FlashPower.h"
#include "sim/Session.h"
#include "sim/State.h"

namespace sim {

namespace {

// This is the longest flash read or write, 64 KiB.
constexpr uint32_t kMaxFlashTransfer = 0x10000;

uint32_t Address(const Command& command) {
    // Address and length come from the command block at offsets 2 and 6. EraseFlash instead reads
    // offset 6 as a 32-bit field that must be zero.
    return command.U32(2);
}

uint32_t Length(const Command& command) {
    return command.U24(6);
}

// True when [address, address + length) lies inside [base, base + size).
bool Inside(uint32_t address, uint32_t length, uint32_t base, uint32_t size) {
    // The sums are done in 64 bits so that address + length cannot wrap. For example, 0xFFFFFFF0 +
    // 0x20 would become 0x10 in 32 bits. A zero length counts as inside for any address from base
    // to base + size.
    return address >= base && uint64_t{address} + length <= uint64_t{base} + size;
}

std::optional<Sense> CheckFlashRange(const Command& command) {
    const uint32_t length = Length(command);
    // A length of zero or over 64 KiB is refused, and so is a range that InFlashMap rejects.
    if (length == 0 || length > kMaxFlashTransfer || !InFlashMap(Address(command), length)) {
        return Sense::InvalidField();
    }
    return std::nullopt;
}

// Reads through the flash chip's window: the map's blocks, and erased cells past the map.
bool ReadFlashWindow(Unit& unit, uint32_t address, std::span<uint8_t> out) {
    // The map ends where the last block of FlashBlocks ends. Bytes before that end come from the
    // flash; the rest are filled with 0xFF. With the map ending at 0x100000, 32 bytes read from
    // 0xFFFF0 give 16 flash bytes and 16 of 0xFF.
    const uint32_t mapEnd = FlashBlocks().back().start + FlashBlocks().back().size;
    const size_t mapped = address >= mapEnd ? 0 : std::min<size_t>(out.size(), mapEnd - address);
    std::fill(out.begin() + static_cast<ptrdiff_t>(mapped), out.end(), uint8_t{0xFF});
    // When nothing falls inside the map, the flash is not read and the read succeeds.
    return mapped == 0 || unit.flash.Read(address, out.first(mapped), unit.state.faults.flash);
}

void Wait(Unit& unit, int ms) {
    if (ms > 0) {
        unit.clock.Sleep(std::chrono::milliseconds(ms));
    }
}

} // namespace

Reply RefuseUnderMainFirmware(Unit&, const Command&) {
    // The main firmware runs from the flash it would erase: the host switches to the boot
    // firmware first.
    return Reply::Check(Sense::CommandSequenceError());
}

Reply EraseFlash(Unit& unit, const Command& command) {
    const auto block = FlashBlockAt(Address(command));
    if (!block || command.U32(6) != 0) {
        return Reply::Check(Sense::InvalidField());
    }
    Wait(unit, unit.state.timing.flashEraseMs);
    // The erase time is waited first, then the block is handed to EraseUnderPower, which produces
    // the reply.
    return EraseUnderPower(unit, *block);
}

Reply WriteFlash(Unit& unit, const Command& command) {
    if (const auto refusal = CheckFlashRange(command)) {
        return Reply::Check(*refusal);
    }
    // The data sent must be exactly the declared length.
    if (command.dataOut.size() != Length(command)) {
        return Reply::Check(Sense::ParameterListLength());
    }
    // The write time is waited once per command, whatever the length.
    Wait(unit, unit.state.timing.flashWriteMs);
    return ProgramUnderPower(unit, Address(command), command.dataOut);
}

Reply ReadFlash(Unit& unit, const Command& command) {
    if (const auto refusal = CheckFlashRange(command)) {
        return Reply::Check(*refusal);
    }
    // The read is clipped to the host's buffer, and Good reports the bytes actually returned.
    const size_t length = std::min<size_t>(Length(command), command.dataIn.size());
    if (!unit.flash.Read(Address(command), command.dataIn.first(length), unit.state.faults.flash)) {
        return Reply::Check(Sense::HardwareError());
    }
    return Reply::Good(length);
}

Reply ReadBuffer(Unit& unit, const Command& command) {
    const uint32_t address = Address(command);
    const uint32_t length = Length(command);
    // `out` is clipped to the host's buffer, but the window checks below use the full requested
    // length. So a short buffer returns fewer bytes but never reaches a different window.
    const auto out = command.dataIn.first(std::min<size_t>(length, command.dataIn.size()));
    const uint32_t bootBlockStart = FlashBlocks().front().start;
    const uint32_t bootBlockSize = FlashBlocks().front().size;
    Session& session = unit.session;
    if (Inside(address, length, bootBlockStart, bootBlockSize) ||
        Inside(address, length, kFlashChipBase, kFlashChipSize)) {
        // Reads from the boot block or the flash chip window go through ReadFlashWindow, so the
        // part past the map reads as erased cells.
        if (!ReadFlashWindow(unit, address, out)) {
            return Reply::Check(Sense::HardwareError());
        }
    } else if (Inside(address, length, kRamBase, kRamSize)) {
        std::copy_n(session.ram.begin() + (address - kRamBase), out.size(), out.begin());
    } else if (Inside(address, length, kRegisterBase, kRegisterSize)) {
        auto& registers = session.registers;
        auto& port = registers[kEepromPortByte - kRegisterBase];
        // Before the registers are copied, the data-out bit of the EEPROM port byte is refreshed
        // from the EEPROM's current output, and the other bits are kept. A read therefore returns
        // the serial line as it is now.
        port = static_cast<uint8_t>((port & ~eeprom::kDataOut) |
                                    (session.eeprom.DataOut() ? eeprom::kDataOut : 0));
        std::copy_n(registers.begin() + (address - kRegisterBase), out.size(), out.begin());
    } else {
        // A range outside every window, or one that straddles two windows, is refused.
        return Reply::Check(Sense::InvalidField());
    }
    return Reply::Good(out.size());
}

Reply WriteBuffer(Unit& unit, const Command& command) {
    const uint32_t address = Address(command);
    const uint32_t length = Length(command);
    Session& session = unit.session;
    const bool ram = Inside(address, length, kRamBase, kRamSize);
    const bool registers = Inside(address, length, kRegisterBase, kRegisterSize);
    if (!ram && !registers) { // the flash is written with the flash commands only
        return Reply::Check(Sense::InvalidField());
    }
    if (command.dataOut.size() != length) {
        return Reply::Check(Sense::ParameterListLength());
    }
    if (ram) {
        // RAM is written as given, with no side effects.
        std::copy(command.dataOut.begin(), command.dataOut.end(),
                  session.ram.begin() + (address - kRamBase));
        return Reply::Good();
    }
    std::copy(command.dataOut.begin(), command.dataOut.end(),
              session.registers.begin() + (address - kRegisterBase));
    // When the written range covers the EEPROM port byte, the byte written there is also passed to
    // the EEPROM along with the stored EEPROM contents. For example, a 4-byte write starting 2
    // bytes before the port passes dataOut[2].
    if (address <= kEepromPortByte && kEepromPortByte - address < length) {
        session.eeprom.Write(command.dataOut[kEepromPortByte - address], unit.state.eeprom);
    }
    return Reply::Good();
}

} // namespace sim
