#pragma once

// One observer for every command block the transports send, for programs that show them
// (m500ctl -v). Both back ends report each command here after it ended, so whoever asks sees
// every command, whichever part of the program sent it.

#include <cstdint>
#include <functional>
#include <span>

class CCmdError;

namespace transport {

enum class DataPhase { None, In, Out };

struct CommandRecord {
    std::span<const uint8_t> cdb;
    DataPhase phase = DataPhase::None;
    size_t length = 0;              // the data phase's length
    std::span<const uint8_t> data;  // the bytes sent, or the bytes received on success
    const CCmdError* error = nullptr; // set when the command failed
};

using CommandObserver = std::function<void(const CommandRecord&)>;

// Set once before commands are sent (an empty function: none); the observer is called on
// the thread that sent the command.
void SetCommandObserver(CommandObserver observer);

// For the back ends: tells the observer, if there is one.
void ReportCommand(const CommandRecord& record);

} // namespace transport
