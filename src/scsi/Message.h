#pragma once

#include <cstdint>
#include <memory>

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

// Hands a message taken from a queue over as its concrete class. A message of another class
// stays with the caller and the result is empty.
template <class T> std::unique_ptr<T> MessageCast(std::unique_ptr<CMessage>& message) {
    T* concrete = dynamic_cast<T*>(message.get());
    if (concrete == nullptr) {
        return nullptr;
    }
    message.release();
    return std::unique_ptr<T>(concrete);
}
