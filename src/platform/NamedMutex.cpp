/*
 * Builds a per-user lock-file path from a mutex name and holds a FileLock on it: Create tries once
 * without waiting and keeps the lock, while WaitUntilFree locks and lets go at once.
 */
#include "platform/NamedMutex.h"

#include <cerrno>
#include <cstdlib>

namespace platform {

std::filesystem::path NamedMutex::LockFile(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string file = name;
    for (char& c : file) {
        if (c == '/') {
            c = '_';
        }
    }
    return std::filesystem::path(runtime && *runtime ? runtime : "/tmp") / (file + ".lock");
}

NamedMutex::Result NamedMutex::Create(const std::string& name) {
    Release();
    if (lock_.Lock(LockFile(name), std::chrono::milliseconds(0))) {
        return Result::Created;
    }
    // EWOULDBLOCK means another holder has the lock; any other error is a failure.
    return lock_.LastError() == EWOULDBLOCK ? Result::AlreadyExists : Result::Failed;
}

bool NamedMutex::WaitUntilFree(const std::string& name, std::chrono::milliseconds timeout) {
    FileLock probe;
    return probe.Lock(LockFile(name), timeout); // released again as `probe` ends
}

void NamedMutex::Release() {
    lock_.Unlock();
}

} // namespace platform
