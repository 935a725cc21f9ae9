/*
 * Keeps one flag under a mutex with a condition variable; waiters block until the flag is true,
 * and Set wakes all of them.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// A manual-reset event: once set it stays set until Reset, and every waiter returns.
class Event {
public:
    void Set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        // Notified after the lock is released, so woken waiters do not block on it straight away.
        cv_.notify_all();
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return set_; });
    }
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // True if the flag was set when the wait ended, even at the timeout.
        return cv_.wait_for(lock, timeout, [this] { return set_; });
    }
    bool IsSet() const {
        std::lock_guard lock(mutex_);
        return set_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

} // namespace platform
