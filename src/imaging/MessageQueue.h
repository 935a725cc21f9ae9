#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "scsi/Message.h"

class CCmdError;
class CMsgBuffer;

// The largest byte buffer the scan reader puts into a queue.
inline constexpr size_t kScanBufferBytes = 1'048'576;

// A locked first-in-first-out queue of messages between threads. The queue owns what it holds;
// Post hands a message over and Get hands it to the caller. The lock is held only for the list
// operation itself, never while a message is built or destroyed.
class CMessageQueue {
public:
    // Leftovers are destroyed with the queue either way: nothing else can own them. The flag
    // tells owners that empty the queue themselves (the scanner object's queues) from the rest.
    explicit CMessageQueue(bool ownsLeftovers = true) : ownsLeftovers_(ownsLeftovers) {}
    ~CMessageQueue();
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    bool OwnsLeftovers() const { return ownsLeftovers_; }

    // Appends at the tail; a null message is ignored.
    void Post(std::unique_ptr<CMessage> message);
    // Posts a CMessageString with the status-text id 56.
    void PostText(std::string text);
    // Takes the head. Without wait an empty queue gives null at once; with wait the call
    // returns only when a message is there.
    std::unique_ptr<CMessage> Get(bool wait);
    // Destroys every message now queued; never waits for more.
    void DeleteAll();
    // Takes and destroys messages, waiting for each, until one of the given type has been taken
    // (that one is destroyed too). Drains a stream up to its CMessageEnd after a failure.
    void SkipUntil(int32_t type);
    // Bytes in all byte buffers (type 5) now queued.
    size_t BufferedBytes() const;
    size_t GetCount() const;
    bool IsEmpty() const { return GetCount() == 0; }

    // Takes every message from the head up to the last byte buffer now queued and appends the
    // buffers' bytes to the emptied destination, in order; other messages among them are
    // destroyed and messages behind the last buffer stay. A command error among them is never
    // destroyed with them: the buffers before it are gathered, the error is taken and thrown,
    // and the messages behind it stay queued. Returns 1.
    int Gather(CMsgBuffer& destination);
    // Gathers as above and copies as many bytes as fit into the destination. Returns 1.
    int GatherTo(std::span<uint8_t> destination);

private:
    const bool ownsLeftovers_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::unique_ptr<CMessage>> messages_;
};

// A consumer that takes a command error (type 4) raises it on its own thread: a copy of the
// error is thrown by value.
[[noreturn]] void ThrowCmdError(const CMessage& message);
// Throws when the message is a command error, else does nothing.
void ThrowIfCmdError(const CMessage& message);
// Posts a copy of the error, for its consumer to throw.
void PostCmdError(CMessageQueue& queue, const CCmdError& error);

// Runs a producer's work and ends its stream with CMessageEnd whatever happens. A command error
// it throws is posted before the end; any other failure is posted as a command error too
// ("Not enough memory." or "Software error"), so the consumer never mistakes a broken stream
// for a complete one.
void ProduceStream(CMessageQueue& queue, const std::function<void()>& work);
