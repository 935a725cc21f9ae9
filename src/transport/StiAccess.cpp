/*
 * Routes every Still Image service call through one worker thread. StiWorker queues pointers to
 * caller-owned Pending records, runs each request on its thread, and wakes callers through a
 * second condition variable. StiInstance is a reference-counted process-wide object guarded by
 * g_instanceMutex: Acquire creates the service on the worker, and Release destroys it there when
 * the count reaches zero. StiDevice objects borrow the instance's worker, so their calls and their
 * destruction also run on that thread, and the instance must outlive its devices. SendCommand
 * packs a command block for escape 1 and, on failure, fetches sense inside the same worker
 * request.
 */
#include "transport/StiAccess.h"

#include <algorithm>
#include <cstring>

#include "config/TraceLog.h"

using platform::HResult;
using platform::kEFail;
using platform::kENotImpl;
using platform::kSOk;

namespace {
constexpr uint32_t kInstanceVersion = 2;
constexpr uint32_t kDeviceModeStatusAndData = 3;
// Compared with the first four bytes of the status block in SendOnce; any other value fails the
// command.
constexpr uint32_t kStatusSucceeded = 1;

std::mutex g_instanceMutex;
// Null until the first successful Acquire and again after the last Release; read and written only
// under g_instanceMutex.
StiInstance* g_instance = nullptr;
} // namespace

// ---- StiWorker ----

StiWorker::~StiWorker() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the worker's wait predicate cannot miss it; the worker still
        // answers every queued request before it leaves its loop.
        quit_ = true;
    }
    work_.notify_all();
    // Not joinable when Start never created the thread.
    if (thread_.joinable()) {
        thread_.join();
    }
}

HResult StiWorker::Start() {
    if (running_) {
        return kSOk;
    }
    try {
        // Thread creation failure is reported as kEFail instead of escaping as an exception.
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return kEFail;
    }
    std::unique_lock lock(mutex_);
    // Waits until Run has set running_, so a Call made right after Start is not refused.
    done_.wait(lock, [this] { return running_; });
    return kSOk;
}

void StiWorker::Run() {
    std::unique_lock lock(mutex_);
    running_ = true;
    done_.notify_all();
    for (;;) {
        // The mutex is held at all times except while a request runs.
        work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        // With quit set, the loop only ends once the queue is empty.
        if (queue_.empty()) {
            break; // quit requested and nothing left to answer
        }
        // The Pending lives on the caller's stack; the caller stays blocked in Call until done is
        // set, so the pointer stays valid.
        Pending* pending = queue_.front();
        queue_.pop_front();
        // Unlocked while the request runs so other callers can queue work and the destructor can
        // set quit.
        lock.unlock();
        HResult result = kEFail;
        try {
            result = (*pending->request)();
        } catch (...) {
            // Any exception becomes kEFail so the waiting caller is always released.
            result = kEFail;
        }
        lock.lock();
        pending->result = result;
        // The result is stored before done is released, so the caller's acquire load also sees the
        // result.
        pending->done.store(true, std::memory_order_release);
        // notify_all because several callers may be waiting on done_, each for its own Pending.
        done_.notify_all();
    }
    // After this, Call refuses new requests with kEFail.
    running_ = false;
}

HResult StiWorker::Call(const std::function<HResult()>& request) {
    if (std::this_thread::get_id() == thread_.get_id()) {
        // Queuing here would deadlock, because the worker would wait for its own answer.
        return request(); // already on the worker (a request that issues another)
    }
    Pending pending{&request};
    {
        std::lock_guard lock(mutex_);
        // Refused once quit is set, even if the worker is still draining its queue.
        if (!running_ || quit_) {
            return kEFail;
        }
        queue_.push_back(&pending);
    }
    work_.notify_one();
    // Most requests take a few dozen microseconds: a short spin saves the caller a sleep and a
    // wake-up, which cost more than the request itself.
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (!pending.done.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < spinUntil) {
        std::this_thread::yield();
    }
    std::unique_lock lock(mutex_);
    // The worker sets done and notifies while holding this mutex, so the wake-up cannot be lost
    // after the spin ends.
    done_.wait(lock, [&pending] { return pending.done.load(std::memory_order_acquire); });
    return pending.result;
}

// ---- StiInstance ----

HResult StiInstance::Acquire(StiInstance*& instance) {
    // Held through creation so two threads cannot create two instances.
    std::lock_guard lock(g_instanceMutex);
    if (!g_instance) {
        std::unique_ptr<StiInstance> created(new StiInstance());
        created->worker_ = std::make_unique<StiWorker>();
        // On failure, `created` frees the instance and its worker.
        if (created->worker_->Start() != kSOk) {
            return kEFail;
        }
        StiInstance* raw = created.get();
        const HResult hr = created->worker_->Call([raw] {
            // The service is created on the worker, like every later call on it.
            return platform::StillImage::CreateInstance(kInstanceVersion, raw->service_);
        });
        if (hr != kSOk || !created->service_) {
            TraceLog("Still Image: no instance (0x%08X)\n", hr);
            // A success code with no service still counts as failure; the half-built instance is
            // discarded and its worker joined.
            return hr != kSOk ? hr : kEFail;
        }
        g_instance = created.release();
    }
    // One count per successful Acquire, including the one that created the instance.
    ++g_instance->references_;
    instance = g_instance;
    return kSOk;
}

void StiInstance::Release(StiInstance* instance) {
    if (!instance) {
        return;
    }
    std::lock_guard lock(g_instanceMutex);
    if (--instance->references_ > 0) {
        return;
    }
    // The service is destroyed on the worker thread, before the worker itself goes.
    instance->worker_->Call([instance] {
        instance->service_.reset();
        return kSOk;
    });
    if (g_instance == instance) {
        g_instance = nullptr;
    }
    // Deleting the instance destroys its worker, whose destructor stops and joins the thread.
    delete instance;
}

HResult StiInstance::GetDeviceList(std::vector<platform::StiDeviceInformation>& list) {
    // Capturing by reference works because Call blocks until the request has run.
    return worker_->Call([this, &list] { return service_->GetDeviceList(0, 0, list); });
}

// ---- StiDevice ----

StiDevice::StiDevice(StiWorker& worker, std::unique_ptr<platform::StillImageDevice> device)
    : worker_(worker), device_(std::move(device)) {}

StiDevice::~StiDevice() {
    worker_.Call([this] {
        device_.reset();
        return kSOk;
    });
}

HResult StiDevice::Create(StiInstance& instance, const std::u16string& internalName,
                          std::unique_ptr<StiDevice>& device) {
    std::unique_ptr<platform::StillImageDevice> created;
    const HResult hr = instance.worker_->Call([&] {
        return instance.service_->CreateDevice(internalName, kDeviceModeStatusAndData, created);
    });
    if (hr != kSOk || !created) {
        // A success code with no device object is still reported as kEFail.
        return hr != kSOk ? hr : kEFail;
    }
    device.reset(new StiDevice(*instance.worker_, std::move(created)));
    return kSOk;
}

HResult StiDevice::Lock(uint32_t timeoutMs) {
    return worker_.Call([&] { return device_->LockDevice(timeoutMs); });
}

HResult StiDevice::Unlock() {
    return worker_.Call([&] { return device_->UnLockDevice(); });
}

HResult StiDevice::ReadValue(uint32_t function, uint32_t& value) {
    return worker_.Call([&] {
        uint8_t out[4] = {};
        uint32_t returned = 0;
        const HResult hr = device_->Escape(function, {}, out, returned);
        // On an error or fewer than four returned bytes, `value` is left unchanged.
        if (hr != kSOk || returned < sizeof out) {
            return hr != kSOk ? hr : kEFail;
        }
        // Little-endian: out = {0x34, 0x12, 0, 0} gives 0x1234.
        value = uint32_t{out[0]} | uint32_t{out[1]} << 8 | uint32_t{out[2]} << 16 |
                uint32_t{out[3]} << 24;
        return kSOk;
    });
}

HResult StiDevice::WriteValue(uint32_t function, uint32_t value) {
    return worker_.Call([&] {
        // Little-endian: 0x1234 becomes {0x34, 0x12, 0, 0}.
        const uint8_t in[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16),
                               static_cast<uint8_t>(value >> 24)};
        uint32_t returned = 0;
        return device_->Escape(function, in, {}, returned);
    });
}

HResult StiDevice::SendOnce(sti::Direction direction, std::span<const uint8_t> cdb,
                            std::span<uint8_t> dataIn, std::span<const uint8_t> dataOut) {
    // Only data-in commands expect bytes back; data-out and no-data commands use 0.
    const uint32_t inLength = direction == sti::kDataIn ? static_cast<uint32_t>(dataIn.size()) : 0;
    const std::vector<uint8_t> packed = sti::BuildPackedCommand(direction, cdb, dataOut, inLength);
    // Data bytes are what follows the 68-byte status block, capped at inLength: returned 168 with
    // inLength 64 gives 64, and a failure or returned ≤ 68 gives 0.
    const auto received = [inLength](HResult hr, uint32_t returned) {
        return hr == kSOk && returned > sti::kStatusBlockSize
                   ? std::min<size_t>(returned - sti::kStatusBlockSize, inLength)
                   : 0;
    };
    uint32_t returned = 0;
    const uint8_t* statusBlock = nullptr;
    // A read's data goes straight into the caller's buffer where the device can put it there:
    // an image block is then copied once, by the device, instead of once more from here.
    HResult hr = kENotImpl;
    if (inLength) {
        // Cleared so that a status block the driver never wrote reads as a failure.
        status_.fill(0);
        hr = device_->EscapeSplit(sti::kEscapeCommand, packed, status_, dataIn, returned);
    }
    // kENotImpl from the split escape, or no read at all, falls back to the combined out-buffer;
    // any other result is final.
    if (hr != kENotImpl) {
        // Recorded before the failure check so LastReceived reports partial data.
        lastReceived_ = received(hr, returned);
        if (hr != kSOk) {
            return kEFail;
        }
        sti::CompletePackedData(dataIn, lastReceived_);
        statusBlock = status_.data();
    } else {
        // Only the status block is cleared here; the data tail is cleared and marked after the
        // escape.
        sti::ReusePackedResponse(response_, inLength);
        hr = device_->Escape(sti::kEscapeCommand, packed, response_, returned);
        // A failed escape passes 0, so the whole data area is cleared and marked.
        sti::CompletePackedResponse(response_, inLength, hr == kSOk ? returned : 0);
        lastReceived_ = received(hr, returned);
        if (hr != kSOk) {
            return kEFail;
        }
        // The data comes back even when the command reports a failure: an image read that
        // ends its page with an incorrect-length report still carries the page's last bytes.
        if (inLength) {
            std::memcpy(dataIn.data(), response_.data() + sti::kStatusBlockSize, inLength);
        }
        statusBlock = response_.data();
    }
    uint32_t status = 0;
    std::memcpy(&status, statusBlock, sizeof status); // little-endian, as the host
    // Only the exact success value counts; any other status is kEFail.
    return status == kStatusSucceeded ? kSOk : kEFail;
}

HResult StiDevice::SendCommand(sti::Direction direction, std::span<const uint8_t> cdb,
                               std::span<uint8_t> dataIn, std::span<const uint8_t> dataOut,
                               bool withSense) {
    // Send and sense run as one worker request, so no other command can come between them.
    return worker_.Call([&]() -> HResult {
        if (SendOnce(direction, cdb, dataIn, dataOut) == kSOk) {
            return kSOk;
        }
        // Saved because the sense request's SendOnce overwrites lastReceived_.
        const size_t received = lastReceived_;
        const auto keepCount = [&] { lastReceived_ = received; };
        if (withSense) {
            sense_.fill(0);
            // REQUEST SENSE with an allocation length of 14, matching the span passed below.
            static constexpr uint8_t kRequestSense[6] = {0x03, 0, 0, 0, 0x0E, 0};
            // Its own failure is not followed by another sense request: the zeros stay.
            SendOnce(sti::kDataIn, kRequestSense, std::span<uint8_t>(sense_.data(), 14), {});
            keepCount();
        }
        // Still a failure, even when the sense request succeeds.
        return kEFail;
    });
}
