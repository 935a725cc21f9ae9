#pragma once

// The sensor and key check of the production line, without its window: phase I waits until
// every required key and sensor has been seen released long enough, phase II until each has
// been seen actuated long enough at least once. Runs on its own thread; the window reads the
// last status and the two masks at any time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class CScanner;

class SensorCheckProcess {
public:
    // `requiredMs` and `requiredCount` configure the debouncer of every channel.
    SensorCheckProcess(CScanner& scanner, int requiredMs, int requiredCount);
    // Stops and joins the worker.
    ~SensorCheckProcess();
    SensorCheckProcess(const SensorCheckProcess&) = delete;
    SensorCheckProcess& operator=(const SensorCheckProcess&) = delete;

    bool Start();
    void Stop();
    bool Running() const { return thread_.joinable(); }

    uint32_t LastStatus() const { return lastStatus_; }
    uint32_t PhaseOneMask() const { return phaseOne_; }
    uint32_t PhaseTwoMask() const { return phaseTwo_; }
    // 1 once phase II completed.
    bool Passed() const { return result_; }
    // Status reads that failed (they feed nothing to the debouncer).
    int FailedReads() const { return failedReads_; }

    // The worker's body, on the calling thread.
    void Run();

private:
    CScanner& scanner_;
    int requiredMs_;
    int requiredCount_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> lastStatus_{0};
    std::atomic<uint32_t> phaseOne_{0};
    std::atomic<uint32_t> phaseTwo_{0};
    std::atomic<bool> result_{false};
    std::atomic<int> failedReads_{0};
};

// The countdown of the start-signal window: the condition has to hold on every tick until the
// required time has passed.
class StartSignalCountdown {
public:
    static constexpr int kTickMs = 100;
    void SetRequired(int ms) {
        required_ = ms;
        elapsed_ = 0;
        remaining_ = ms;
    }
    // One tick with the condition's answer; true when the wait is over.
    bool Tick(bool holds);
    int Remaining() const { return remaining_; }
    // "%d.%d": seconds and tenths.
    std::string RemainingText() const;

private:
    int required_ = 0;
    int elapsed_ = 0;
    int remaining_ = 0;
};
