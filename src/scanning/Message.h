#pragma once

#include <cstdint>

// Type codes by which a receiver tells queued messages apart.
enum MessageType : int32_t {
    kMessageStart = 0,
    kMessageEnd = 1,
    kMessageLong = 2,
    kMessageCmdError = 4,
    kMessageBuffer = 5,
    kMessageAddressData = 6,
    kMessageImage = 7,
    kMessagePageStart = 8,
    kMessagePageEnd = 9,
    kMessageString = 11,
};

// Everything that travels through a CMessageQueue. Deleting through this base destroys the
// whole object.
class CMessage {
public:
    virtual ~CMessage() = default;
    virtual int32_t GetType() const = 0;

protected:
    CMessage() = default;
    CMessage(const CMessage&) = default;
    CMessage& operator=(const CMessage&) = default;
};
