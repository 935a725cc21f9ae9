#pragma once

#include <chrono>
#include <filesystem>

namespace platform {

// An exclusive advisory lock (flock) on a file, created if needed with mode 0600. The kernel
// drops it when the process dies, so a crashed holder never blocks the next one for good.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Tries for at most `timeout` (zero: once). False when another holder keeps it or the
    // file cannot be opened; errno-style reason in LastError().
    bool Lock(const std::filesystem::path& path, std::chrono::milliseconds timeout);
    void Unlock();
    bool IsLocked() const { return fd_ >= 0; }
    int LastError() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

} // namespace platform
