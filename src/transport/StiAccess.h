#pragma once

// The program's own access layer over the Still Image service. Every call of the service runs
// on one process-wide worker thread, so calls are serialized and never run on the caller.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/StillImage.h"
#include "transport/StiCommandRecord.h"

class StiWorker {
public:
    StiWorker() = default;
    ~StiWorker();
    StiWorker(const StiWorker&) = delete;
    StiWorker& operator=(const StiWorker&) = delete;

    // Starts the thread and waits until it is ready.
    platform::HResult Start();
    // Runs `request` on the worker thread and returns its result; E_FAIL when not running.
    platform::HResult Call(const std::function<platform::HResult()>& request);

private:
    void Run();

    struct Pending {
        const std::function<platform::HResult()>* request;
        platform::HResult result = platform::kEFail;
        std::atomic<bool> done{false};
    };

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable work_; // the worker waits for requests
    std::condition_variable done_; // callers wait for their answers
    std::deque<Pending*> queue_;
    bool quit_ = false;
    bool running_ = false;
};

// The one Still Image instance of the process, shared by every back end that holds it.
class StiInstance {
public:
    // Takes a reference to the process-wide instance, creating it (and its worker) first.
    static platform::HResult Acquire(StiInstance*& instance);
    // Drops a reference; the last one releases the service and ends the worker.
    static void Release(StiInstance* instance);

    StiWorker& Worker() { return *worker_; }
    platform::HResult GetDeviceList(std::vector<platform::StiDeviceInformation>& list);

private:
    StiInstance() = default;

    int references_ = 0;
    std::unique_ptr<platform::StillImage> service_;
    std::unique_ptr<StiWorker> worker_;

    friend class StiDevice;
};

// One opened Still Image device with the sense data of its last failed command.
class StiDevice {
public:
    static constexpr size_t kSenseAreaSize = 64;

    // Creates the device by internal name (status and data mode).
    static platform::HResult Create(StiInstance& instance, const std::u16string& internalName,
                                    std::unique_ptr<StiDevice>& device);
    ~StiDevice();

    platform::HResult Lock(uint32_t timeoutMs);
    platform::HResult Unlock();
    // A 32-bit value through escape 2, 3 or 0x8001.
    platform::HResult ReadValue(uint32_t function, uint32_t& value);
    platform::HResult WriteValue(uint32_t function, uint32_t value);

    // Sends one command block. On failure, when `withSense` is set, the device's sense is fetched
    // with REQUEST SENSE into the sense area (cleared first, so a failing REQUEST SENSE leaves
    // zeros) within the same worker request, so no other command can come between them.
    // Every failure returns E_FAIL.
    platform::HResult SendCommand(sti::Direction direction, std::span<const uint8_t> cdb,
                                  std::span<uint8_t> dataIn, std::span<const uint8_t> dataOut,
                                  bool withSense);

    std::span<const uint8_t, kSenseAreaSize> SenseArea() const { return sense_; }
    // The data bytes the unit sent with the last command (not counting its sense request).
    size_t LastReceived() const { return lastReceived_; }

private:
    StiDevice(StiWorker& worker, std::unique_ptr<platform::StillImageDevice> device);
    // Runs on the worker thread.
    platform::HResult SendOnce(sti::Direction direction, std::span<const uint8_t> cdb,
                               std::span<uint8_t> dataIn, std::span<const uint8_t> dataOut);

    StiWorker& worker_;
    std::unique_ptr<platform::StillImageDevice> device_;
    std::array<uint8_t, kSenseAreaSize> sense_{};
    std::vector<uint8_t> response_; // reused out-buffer, touched only on the worker thread
    std::array<uint8_t, sti::kStatusBlockSize> status_{}; // the same, when the data lands apart
    size_t lastReceived_ = 0; // written on the worker thread, read after its call
};
