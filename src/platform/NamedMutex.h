#pragma once

// A named mutex shared by the processes of one user: an flock on
// $XDG_RUNTIME_DIR/<name>.lock (or /tmp/<name>.lock). "/" in a name becomes "_". The kernel
// releases it when the holder dies. Like the system's named mutex, creating one that another
// process already holds is not an error: it says the mutex already existed, and the caller then
// does not own it.

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/FileLock.h"

namespace platform {

class NamedMutex {
public:
    enum class Result { Created, AlreadyExists, Failed };

    NamedMutex() = default;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Created: this object now owns the mutex. AlreadyExists: another holder has it.
    Result Create(const std::string& name);
    void Release();
    bool IsOwned() const { return lock_.IsLocked(); }

    // Waits at most `timeout` (zero: looks once) until nobody holds the mutex, without keeping
    // it. False when another holder still has it (or its file cannot be opened).
    static bool WaitUntilFree(const std::string& name, std::chrono::milliseconds timeout);

    static std::filesystem::path LockFile(const std::string& name);

private:
    FileLock lock_;
};

} // namespace platform
