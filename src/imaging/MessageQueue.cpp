/*
 * Implements the locked queue and the helpers that carry command errors across it. Producers Post
 * messages under the mutex and wake every waiter; consumers take them with Get, or collect runs of
 * byte buffers with Gather and GatherTo, which raise a queued command error on the consumer's
 * thread through ThrowIfCmdError. ProduceStream wraps a producer so that any failure becomes a
 * posted command error followed by CMessageEnd, which lets SkipUntil and waiting consumers finish.
 */
#include "imaging/MessageQueue.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <vector>

#include "scsi/CmdError.h"
#include "scsi/MsgBuffer.h"
#include "imaging/MessageIds.h"
#include "imaging/MessageMarkers.h"
#include "imaging/MessageString.h"

CMessageQueue::~CMessageQueue() {
    DeleteAll();
}

void CMessageQueue::Post(std::unique_ptr<CMessage> message) {
    if (!message) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    // Notified after the lock is released, so a woken consumer can take the mutex at once; all
    // waiters are woken because several may be waiting.
    arrived_.notify_all();
}

void CMessageQueue::PostText(std::string text) {
    Post(std::make_unique<CMessageString>(kMsgIdStatusText, std::move(text)));
}

std::unique_ptr<CMessage> CMessageQueue::Get(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) {
        // The predicate is rechecked after each wakeup, so a spurious wakeup, or a message another
        // consumer took first, sends this one back to waiting.
        arrived_.wait(lock, [this] { return !messages_.empty(); });
    } else if (messages_.empty()) {
        return nullptr;
    }
    std::unique_ptr<CMessage> head = std::move(messages_.front());
    messages_.pop_front();
    return head;
}

void CMessageQueue::DeleteAll() {
    std::deque<std::unique_ptr<CMessage>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(messages_);
    }
    // Destroyed here, outside the lock.
}

void CMessageQueue::SkipUntil(int32_t type) {
    // Get with wait never returns null, so its result is dereferenced directly.
    while (Get(true)->GetType() != type) {
    }
}

size_t CMessageQueue::BufferedBytes() const {
    std::lock_guard lock(mutex_);
    size_t total = 0;
    for (const auto& message : messages_) {
        if (message->GetType() == kMessageBuffer) {
            // The cast relies on every message of the buffer type being a CMsgBuffer.
            total += static_cast<const CMsgBuffer&>(*message).GetSize();
        }
    }
    return total;
}

size_t CMessageQueue::GetCount() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

int CMessageQueue::Gather(CMsgBuffer& destination) {
    // Everything up to the last queued buffer is taken in one step, so another consumer
    // emptying the queue meanwhile can never leave this call waiting for bytes that are gone.
    // A command error among the buffers ends the taking: it is raised, not thrown away.
    std::vector<std::unique_ptr<CMessage>> taken;
    {
        std::lock_guard lock(mutex_);
        size_t count = 0;
        // Example: for buffer, error, buffer, text, the last buffer gives count 3 and the error
        // then cuts it to 2. The first buffer and the error are taken; the second buffer and the
        // text stay queued.
        for (size_t i = 0; i < messages_.size(); ++i) {
            const int32_t type = messages_[i]->GetType();
            if (type == kMessageBuffer) {
                count = i + 1;
            }
        }
        for (size_t i = 0; i < count; ++i) {
            if (messages_[i]->GetType() == kMessageCmdError) {
                count = i + 1;
                break;
            }
        }
        taken.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            taken.push_back(std::move(messages_.front()));
            messages_.pop_front();
        }
    }

    // The total is summed first so that the destination is sized once before copying.
    size_t total = 0;
    for (const auto& message : taken) {
        if (message->GetType() == kMessageBuffer) {
            total += static_cast<const CMsgBuffer&>(*message).GetSize();
        }
    }
    destination.SetSize(0);
    destination.SetSize(total);
    uint8_t* out = destination.GetData();
    for (const auto& message : taken) {
        if (message->GetType() == kMessageBuffer) {
            const auto& buffer = static_cast<const CMsgBuffer&>(*message);
            if (buffer.GetSize() != 0) {
                std::memcpy(out, buffer.GetData(), buffer.GetSize());
                out += buffer.GetSize();
            }
        }
    }
    if (!taken.empty()) {
        // The last message taken is either the error that cut the run or the last buffer, so this
        // throws only when an error was taken, after the bytes before it are already in the
        // destination.
        ThrowIfCmdError(*taken.back());
    }
    return 1;
}

int CMessageQueue::GatherTo(std::span<uint8_t> destination) {
    CMsgBuffer gathered;
    Gather(gathered);
    // Bytes beyond the destination are dropped, and a shorter gather leaves the rest of the
    // destination untouched; a command error thrown by Gather passes straight through.
    const size_t length = std::min(destination.size(), gathered.GetSize());
    if (length != 0) {
        std::memcpy(destination.data(), gathered.GetData(), length);
    }
    return 1;
}

void ThrowCmdError(const CMessage& message) {
    const auto* error = dynamic_cast<const CCmdError*>(&message);
    assert(error != nullptr);
    // A message of the error type that is not a CCmdError is still thrown, as a generic software
    // error.
    if (error == nullptr) {
        throw CCmdError(std::string(kSoftwareErrorText));
    }
    throw CCmdError(*error);
}

void ThrowIfCmdError(const CMessage& message) {
    if (message.GetType() == kMessageCmdError) {
        ThrowCmdError(message);
    }
}

void PostCmdError(CMessageQueue& queue, const CCmdError& error) {
    queue.Post(std::make_unique<CCmdError>(error));
}

void ProduceStream(CMessageQueue& queue, const std::function<void()>& work) {
    try {
        work();
    } catch (const CCmdError& error) {
        PostCmdError(queue, error);
    } catch (const std::bad_alloc&) {
        PostCmdError(queue, CCmdError(std::string("Not enough memory.")));
    } catch (...) {
        PostCmdError(queue, CCmdError(std::string(kSoftwareErrorText)));
    }
    // Posted after any error, so a consumer takes the error before the end.
    queue.Post(std::make_unique<CMessageEnd>());
}
