// Event blocks, the service and user records, the power LED, live analog values, E9 blocks and
// the error log.

#include "sim/Handlers.h"

#include <algorithm>
#include <array>
#include <vector>

#include "sim/Session.h"
#include "sim/State.h"

namespace sim {

namespace {

constexpr uint16_t kServiceRecord = 0;
constexpr uint16_t kUserRecord = 1;
constexpr size_t kPowerLedLength = 8;
constexpr uint8_t kBlink = 2;
constexpr uint8_t kAnalogSelector = 3; // CDB byte 5 of the analog value commands
constexpr uint32_t kMaxE9Block = 0x10000;
constexpr uint32_t kErrorLogPage = 0x8022; // CDB bytes 2..3 of the error log commands
constexpr size_t kErrorLogRecordLength = 12;

// The qualifier from CDB bytes 4..5 picks the record: 0 is service and 1 is user. Any other value
// gives null, which callers answer with InvalidField.
std::array<uint8_t, kRecordLength>* RecordOf(State& state, uint32_t qualifier) {
    switch (qualifier) {
    case kServiceRecord:
        return &state.records.service;
    case kUserRecord:
        return &state.records.user;
    default:
        return nullptr;
    }
}

} // namespace

Reply ReadEventBlock(Unit& unit, const Command& command) {
    if (command.U16(4) != 0) {
        return Reply::Check(Sense::InvalidField());
    }
    auto& events = unit.state.events;
    Event event{};
    // An event is dequeued only when the allocation is non-zero, and then even if the host's room
    // is shorter than the block. With none queued, an all-zero block is sent.
    if (!events.empty() && command.U24(6) > 0) {
        event = events.front();
        events.erase(events.begin());
    }
    return SendData(command, event, command.U24(6));
}

Reply ReadRecord(Unit& unit, const Command& command) {
    const auto* record = RecordOf(unit.state, command.U16(4));
    if (!record) {
        return Reply::Check(Sense::InvalidField());
    }
    return SendData(command, *record, command.U24(6));
}

Reply SendRecord(Unit& unit, const Command& command) {
    auto* record = RecordOf(unit.state, command.U16(4));
    if (!record) {
        return Reply::Check(Sense::InvalidField());
    }
    // The length field and the bytes sent must both equal the record length, so the copy always
    // overwrites the whole record.
    if (const auto refusal = CheckDataOut(command, command.U24(6), kRecordLength)) {
        return Reply::Check(*refusal);
    }
    std::copy(command.dataOut.begin(), command.dataOut.end(), record->begin());
    return Reply::Good();
}

Reply SendPowerLed(Unit& unit, const Command& command) {
    if (command.U16(4) != 0) {
        return Reply::Check(Sense::InvalidField());
    }
    if (const auto refusal = CheckDataOut(command, command.U24(6), kPowerLedLength)) {
        return Reply::Check(*refusal);
    }
    // Byte 2 of the eight LED bytes may only be 0 or the blink value; the bytes are then kept in
    // the session as sent.
    if (command.dataOut[2] != 0 && command.dataOut[2] != kBlink) {
        return Reply::Check(Sense::InvalidFieldInParameterList());
    }
    std::copy(command.dataOut.begin(), command.dataOut.end(), unit.session.powerLed.begin());
    return Reply::Good();
}

Reply ReadAnalogValues(Unit& unit, const Command& command) {
    // Byte 5 must hold the selector 3, or the command is InvalidField.
    if (command.Byte(5) != kAnalogSelector) {
        return Reply::Check(Sense::InvalidField());
    }
    return SendData(command, unit.session.analog, command.U24(6));
}

Reply WriteAnalogValues(Unit& unit, const Command& command) {
    if (command.Byte(5) != kAnalogSelector) {
        return Reply::Check(Sense::InvalidField());
    }
    if (const auto refusal = CheckDataOut(command, command.U24(6), kAnalogValuesLength)) {
        return Reply::Check(*refusal);
    }
    std::copy(command.dataOut.begin(), command.dataOut.end(), unit.session.analog.begin());
    return Reply::Good();
}

Reply SendBlockE9(Unit& unit, const Command& command) {
    const uint32_t length = command.U24(6);
    // Blocks go up to 0x10000 bytes, and the host must send exactly the length field. Each is
    // stored under the number in bytes 4..5, replacing any earlier block with that number; a
    // length of 0 stores an empty block.
    if (length > kMaxE9Block) {
        return Reply::Check(Sense::InvalidField());
    }
    if (command.dataOut.size() != length) {
        return Reply::Check(Sense::ParameterListLength());
    }
    unit.session.e9Blocks[static_cast<uint16_t>(command.U16(4))].assign(command.dataOut.begin(),
                                                                        command.dataOut.end());
    return Reply::Good();
}

Reply ReadErrorLog(Unit& unit, const Command& command) {
    if (command.U16(2) != kErrorLogPage) {
        return Reply::Check(Sense::InvalidField());
    }
    // Newest record first.
    const auto& log = unit.state.errorLog;
    // Each entry becomes one 12-byte record: the year big-endian in bytes 0..1, month through
    // second in 2..6, byte 7 zero, and the code in 8..11.
    std::vector<uint8_t> data(log.size() * kErrorLogRecordLength, 0);
    for (size_t i = 0; i < log.size(); ++i) {
        // Indexing from the end puts the last entry, the newest, first.
        const ErrorLogEntry& entry = log[log.size() - 1 - i];
        auto record = std::span(data).subspan(i * kErrorLogRecordLength, kErrorLogRecordLength);
        StoreBE(record, 0, 2, entry.year);
        record[2] = entry.month;
        record[3] = entry.day;
        record[4] = entry.hour;
        record[5] = entry.minute;
        record[6] = entry.second;
        for (size_t c = 0; c < 4; ++c) {
            // Codes shorter than four characters are padded with spaces, and longer ones are cut
            // to four.
            record[8 + c] = c < entry.code.size() ? static_cast<uint8_t>(entry.code[c]) : ' ';
        }
    }
    const uint32_t allocation = command.U16(7);
    Reply reply = SendData(command, data, allocation);
    // For example, 3 records (36 bytes) with allocation 48 send 36 bytes and report 12 missing; a
    // host span shorter than the allocation also counts as missing. The transferred count is kept
    // alongside the sense.
    if (reply.transferred < allocation) {
        // Fewer records than asked for: the short answer says how much is missing.
        reply.sense = Sense::IncorrectLength(static_cast<uint32_t>(allocation - reply.transferred));
    }
    return reply;
}

Reply ClearErrorLog(Unit& unit, const Command& command) {
    if (command.U16(2) != kErrorLogPage) {
        return Reply::Check(Sense::InvalidField());
    }
    // The row is marked as changing state, so the device saves the emptied log.
    unit.state.errorLog.clear();
    return Reply::Good();
}

} // namespace sim
