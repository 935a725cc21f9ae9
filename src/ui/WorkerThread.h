#pragma once

// A job on a worker thread whose window polls it. The job never touches a window: whatever it
// throws is caught here and kept as text (a command error's user text, or "Software error" for
// anything else) for the window to show on its own thread.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

class CWorkerThread {
public:
    CWorkerThread() = default;
    // Joins a running job: no window leaves its thread behind.
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Starts the job; false when a job is still running or the thread cannot be created.
    bool Start(std::function<int()> job);
    bool IsRunning() const { return thread_.joinable() && !done_; }
    // True once the job has ended (tested without waiting).
    bool IsDone() const { return done_; }
    // Waits for the job to end.
    void Join();

    // The job's result: −1 until it returns, and when it threw.
    int Result() const { return result_; }
    // The text of what the job threw, if it did.
    const std::optional<std::string>& ErrorText() const { return error_; }

private:
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int> result_{-1};
    std::optional<std::string> error_; // written by the job before done_, read after
};
