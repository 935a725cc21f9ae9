/*
 * Tests CMessageQueue, which carries owned messages from producer threads to a consumer in posted
 * order. Get(false) returns at once and Get(true) waits. Gather and GatherTo join queued byte
 * buffers, delete other messages lying between them, stop at a marker and raise a queued command
 * error. ProduceStream wraps a producer's work so the stream always ends with an end marker,
 * preceded by a command error when the work throws. Counted message classes bump a shared counter
 * from their destructors to show which messages the queue destroyed.
 */
#include "imaging/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "scsi/CmdError.h"
#include "scsi/MsgBuffer.h"
#include "imaging/MessageIds.h"
#include "imaging/MessageLong.h"
#include "imaging/MessageMarkers.h"
#include "imaging/MessageString.h"

namespace {

// Messages that count their destruction.
class CountedBuffer : public CMsgBuffer {
public:
    // The counter is held by reference, so it must outlive the message.
    CountedBuffer(std::vector<uint8_t> bytes, int& deleted)
        : CMsgBuffer(std::span<const uint8_t>(bytes)), deleted_(deleted) {}
    ~CountedBuffer() override { ++deleted_; }

private:
    int& deleted_;
};

class CountedLong : public CMessageLong {
public:
    CountedLong(int32_t id, int32_t value, int& deleted)
        : CMessageLong(id, value), deleted_(deleted) {}
    ~CountedLong() override { ++deleted_; }

private:
    int& deleted_;
};

class CountedMarker : public CMessage {
public:
    CountedMarker(int32_t type, int& deleted) : type_(type), deleted_(deleted) {}
    ~CountedMarker() override { ++deleted_; }
    int32_t GetType() const override { return type_; }

private:
    int32_t type_;
    int& deleted_;
};

// Wraps bytes in a plain CMsgBuffer, the message kind that Gather and BufferedBytes work on.
std::unique_ptr<CMsgBuffer> Buffer(std::vector<uint8_t> bytes) {
    return std::make_unique<CMsgBuffer>(std::span<const uint8_t>(bytes));
}

// Bytes rising by one from first, wrapping after 255.
std::vector<uint8_t> Iota(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

std::vector<uint8_t> BytesOf(const CMsgBuffer& buffer) {
    return {buffer.Bytes().begin(), buffer.Bytes().end()};
}

} // namespace

TEST(MessageQueue, GetWithoutWaitingOnEmptyQueueGivesNothing) {
    CMessageQueue queue;
    EXPECT_EQ(queue.Get(false), nullptr);
}

TEST(MessageQueue, WaitingGetReturnsMessagePostedLaterByAnotherThread) {
    CMessageQueue queue;
    std::jthread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.Post(std::make_unique<CMessageLong>(49, 1024));
    });
    // Blocks until the producer posts, 20 ms later.
    const std::unique_ptr<CMessage> message = queue.Get(true);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetType(), kMessageLong);
}

TEST(MessageQueue, MessagesComeOutInPostedOrder) {
    CMessageQueue queue;
    for (int32_t i = 0; i < 5; ++i) {
        queue.Post(std::make_unique<CMessageLong>(52, i));
    }
    for (int32_t i = 0; i < 5; ++i) {
        const auto message = queue.Get(false);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(static_cast<const CMessageLong&>(*message).value, i);
    }
    EXPECT_EQ(queue.Get(false), nullptr);
}

TEST(MessageQueue, LeftoversAreDestroyedWithTheQueue) {
    // The queue is built both with and without the ownership flag, and in both cases the two
    // leftovers must be destroyed when it goes out of scope.
    for (const bool owns : {true, false}) {
        int deleted = 0;
        {
            CMessageQueue queue(owns);
            EXPECT_EQ(queue.OwnsLeftovers(), owns);
            queue.Post(std::make_unique<CountedLong>(1, 1, deleted));
            queue.Post(std::make_unique<CountedMarker>(kMessageEnd, deleted));
        }
        EXPECT_EQ(deleted, 2) << "owns leftovers: " << owns;
    }
}

TEST(MessageQueue, SkipUntilEndDeletesEverythingUpToAndIncludingIt) {
    int deleted = 0;
    CMessageQueue queue;
    queue.Post(std::make_unique<CountedBuffer>(Iota(4, 0), deleted));
    queue.Post(std::make_unique<CountedBuffer>(Iota(4, 0), deleted));
    queue.Post(std::make_unique<CountedLong>(8, 8, deleted));
    queue.Post(std::make_unique<CountedMarker>(kMessageEnd, deleted));
    // All four messages, the end marker included, are destroyed and nothing is left queued.
    queue.SkipUntil(kMessageEnd);
    EXPECT_EQ(deleted, 4);
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(MessageQueue, BufferedBytesCountsOnlyByteBuffers) {
    CMessageQueue queue;
    queue.Post(Buffer(Iota(10, 0)));
    queue.Post(std::make_unique<CMessageLong>(10, 100));
    queue.Post(std::make_unique<CCmdError>(CCmdError::FromSense(std::vector<uint8_t>(18, 0))));
    queue.Post(Buffer(Iota(20, 0)));
    // 10 + 20 bytes; the long and the command error add nothing.
    EXPECT_EQ(queue.BufferedBytes(), 30u);
}

TEST(MessageQueue, GatherJoinsQueuedBuffersAndLeavesWhatFollows) {
    int deleted = 0;
    CMessageQueue queue;
    queue.Post(Buffer(Iota(10, 0)));
    queue.Post(std::make_unique<CountedLong>(8, 8, deleted));
    queue.Post(Buffer(Iota(20, 10)));
    queue.Post(std::make_unique<CMessagePageEnd>());

    // Whatever the 5 given at construction, afterwards the buffer holds exactly the 30 queued
    // bytes, 0–9 then 10–29.
    CMsgBuffer gathered(5);
    EXPECT_EQ(queue.Gather(gathered), 1);
    EXPECT_EQ(BytesOf(gathered), Iota(30, 0));
    EXPECT_EQ(deleted, 1) << "the CMessageLong among the buffers is deleted";
    ASSERT_EQ(queue.GetCount(), 1u);
    EXPECT_EQ(queue.Get(false)->GetType(), kMessagePageEnd);
}

TEST(MessageQueue, GatherWithoutBuffersTakesNothing) {
    CMessageQueue queue;
    queue.Post(std::make_unique<CMessageLong>(8, 8));
    queue.Post(std::make_unique<CMessageEnd>());
    CMsgBuffer gathered(3);
    // With no buffer at the head, Gather still returns 1 but takes nothing and deletes nothing,
    // not even the long.
    EXPECT_EQ(queue.Gather(gathered), 1);
    EXPECT_EQ(gathered.GetSize(), 0u);
    EXPECT_EQ(queue.GetCount(), 2u);
}

TEST(MessageQueue, GatherToCopiesAtMostTheRoomGiven) {
    CMessageQueue queue;
    queue.Post(Buffer(Iota(6, 1)));
    queue.Post(Buffer(Iota(6, 7)));
    std::vector<uint8_t> room(8, 0xEE);
    // The 8 bytes of room take 1–6 and then 7 and 8. The queue ends empty, so the 4 bytes that did
    // not fit are not kept in it.
    EXPECT_EQ(queue.GatherTo(room), 1);
    EXPECT_EQ(room, Iota(8, 1));
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(MessageQueue, GatherPassesOnACommandErrorLyingAmongTheBuffers) {
    CMessageQueue queue;
    CCmdError error(std::string("Scanner cover is open."));
    error.SetContext("page 2");
    queue.Post(Buffer(Iota(4, 0)));
    PostCmdError(queue, error);
    queue.Post(Buffer(Iota(4, 4)));
    queue.Post(std::make_unique<CMessageEnd>());

    CMsgBuffer gathered;
    try {
        // Gather keeps the 4 bytes before the error and throws the error with its message and
        // context, leaving the following buffer and end queued.
        queue.Gather(gathered);
        FAIL() << "the error was swallowed";
    } catch (const CCmdError& thrown) {
        EXPECT_EQ(thrown.GetMessage(), "Scanner cover is open.");
        EXPECT_EQ(thrown.GetContext(), "page 2");
    }
    EXPECT_EQ(BytesOf(gathered), Iota(4, 0));
    ASSERT_EQ(queue.GetCount(), 2u) << "the rest of the stream stays for its consumer";
    EXPECT_EQ(queue.Get(false)->GetType(), kMessageBuffer);
    EXPECT_EQ(queue.Get(false)->GetType(), kMessageEnd);
}

TEST(MessageQueue, DeleteAllNeverWaits) {
    CMessageQueue queue;
    queue.DeleteAll();
    // A consumer waiting on the same queue does not keep DeleteAll from returning.
    std::jthread consumer([&] { queue.SkipUntil(kMessageEnd); });
    queue.Post(std::make_unique<CMessageLong>(1, 1));
    queue.DeleteAll();
    queue.Post(std::make_unique<CMessageEnd>());
    consumer.join();
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(MessageQueue, PostTextSendsAStatusText) {
    CMessageQueue queue;
    queue.PostText("Adjusting gain");
    const auto message = queue.Get(false);
    ASSERT_EQ(message->GetType(), kMessageString);
    const auto& text = static_cast<const CMessageString&>(*message);
    EXPECT_EQ(text.GetId(), kMsgIdStatusText);
    EXPECT_EQ(text.GetText(), "Adjusting gain");
}

TEST(MessageQueue, ConsumerRaisesATakenCommandErrorAsACopy) {
    CMessageQueue queue;
    PostCmdError(queue, CCmdError(0x12345678u));
    const std::unique_ptr<CMessage> message = queue.Get(false);
    try {
        ThrowIfCmdError(*message);
        FAIL() << "not thrown";
    } catch (const CCmdError& thrown) {
        EXPECT_EQ(thrown.GetCode(), 0x12345678u);
        // The thrown error is a copy: its code matches the taken message, but its address differs.
        EXPECT_NE(static_cast<const CMessage*>(&thrown), message.get());
    }
    // A message that is not a command error throws nothing.
    EXPECT_NO_THROW(ThrowIfCmdError(CMessageEnd()));
}

TEST(MessageQueue, ProducerStreamAlwaysEndsWithEnd) {
    struct Row {
        const char* name;
        std::function<void()> work;
        std::string errorText; // empty: no error expected
    };
    // A thrown CCmdError is passed on with its text, bad_alloc becomes "Not enough memory." and
    // any other exception "Software error". Success posts only the end.
    const Row rows[] = {
        {"success", [] {}, ""},
        {"command error", [] { throw CCmdError(std::string("Scanner hardware problem.")); },
         "Scanner hardware problem."},
        {"memory", [] { throw std::bad_alloc(); }, "Not enough memory."},
        {"other failure", [] { throw std::runtime_error("boom"); }, "Software error"},
    };
    for (const Row& row : rows) {
        CMessageQueue queue;
        ProduceStream(queue, row.work);
        std::unique_ptr<CMessage> message = queue.Get(false);
        ASSERT_NE(message, nullptr) << row.name;
        if (!row.errorText.empty()) {
            ASSERT_EQ(message->GetType(), kMessageCmdError) << row.name;
            EXPECT_EQ(static_cast<const CCmdError&>(*message).GetMessage(), row.errorText);
            message = queue.Get(false);
            ASSERT_NE(message, nullptr) << row.name;
        }
        EXPECT_EQ(message->GetType(), kMessageEnd) << row.name;
        EXPECT_TRUE(queue.IsEmpty()) << row.name;
    }
}

TEST(MessageQueue, SeveralProducersOneConsumerLoseAndDuplicateNothing) {
    // Four producers post 2000 numbered longs each into one stream; producer 2 throws at 1500, so
    // it posts only 0–1499.
    constexpr int kProducers = 4;
    constexpr int kMessages = 2000;
    constexpr int kFailingProducer = 2;
    constexpr int kFailAfter = 1500;
    CMessageQueue queue;
    // One stream fed by several threads; it ends once all of them have finished, with the
    // failure of one of them passed on before the end.
    std::jthread stream([&queue] {
        ProduceStream(queue, [&queue] {
            std::exception_ptr failure;
            std::mutex failureLock;
            {
                // Leaving this block destroys the jthreads, which joins them, so the failure is
                // read only after every producer has stopped.
                std::vector<std::jthread> producers;
                for (int p = 0; p < kProducers; ++p) {
                    producers.emplace_back([&, p] {
                        try {
                            for (int i = 0; i < kMessages; ++i) {
                                if (p == kFailingProducer && i == kFailAfter) {
                                    throw CCmdError(std::string("Paper jammed"));
                                }
                                queue.Post(std::make_unique<CMessageLong>(p, i));
                                if (i % 256 == 0) {
                                    std::this_thread::yield();
                                }
                            }
                        } catch (...) {
                            // The lock guards failure, since any producer thread could write it.
                            std::lock_guard lock(failureLock);
                            failure = std::current_exception();
                        }
                    });
                }
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
        });
    });

    // Each producer's values must arrive as 0, 1, 2 and so on with no gaps. The error may fall
    // anywhere among them, but only the end may follow it.
    std::map<int, int> next; // producer -> next expected value
    bool errorSeen = false;
    for (;;) {
        const std::unique_ptr<CMessage> message = queue.Get(true);
        if (message->GetType() == kMessageEnd) {
            break;
        }
        ASSERT_FALSE(errorSeen) << "only the end follows the error";
        if (message->GetType() == kMessageCmdError) {
            EXPECT_EQ(static_cast<const CCmdError&>(*message).GetMessage(), "Paper jammed");
            errorSeen = true;
            continue;
        }
        ASSERT_EQ(message->GetType(), kMessageLong);
        const auto& value = static_cast<const CMessageLong&>(*message);
        ASSERT_EQ(value.value, next[value.id]) << "lost, repeated or reordered: " << value.id;
        ++next[value.id];
    }
    stream.join();
    for (int p = 0; p < kProducers; ++p) {
        // Producer 2 stops at 1500; the others reach 2000.
        EXPECT_EQ(next[p], p == kFailingProducer ? kFailAfter : kMessages) << "producer " << p;
    }
    EXPECT_TRUE(errorSeen);
    EXPECT_TRUE(queue.IsEmpty()) << "the end is the last message";
}
