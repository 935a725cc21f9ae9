/*
 * Answers the version query with fixed values plus the uname text, unless a test answer is set
 * under g_mutex.
 */
#include "platform/OsVersion.h"

#include <mutex>
#include <sys/utsname.h>

namespace platform {

namespace {
std::mutex g_mutex;
// Kept apart from g_answer so that an empty answer can mean the query fails.
bool g_overridden = false;
std::optional<OsVersionInfo> g_answer;
} // namespace

bool GetOsVersion(OsVersionInfo& info) {
    {
        std::lock_guard lock(g_mutex);
        if (g_overridden) {
            if (!g_answer) {
                return false;
            }
            info = *g_answer;
            return true;
        }
    }
    // Only the override check holds the lock; uname runs without it.
    info = OsVersionInfo{10, 0, 0, kPlatformWin32Nt, {}};
    utsname name{};
    if (::uname(&name) == 0) {
        info.csdVersion = std::string(name.sysname) + " " + name.release;
    }
    return true;
}

void SetOsVersionAnswer(std::optional<OsVersionInfo> answer) {
    std::lock_guard lock(g_mutex);
    g_overridden = true;
    g_answer = std::move(answer);
}

void ResetOsVersionAnswer() {
    std::lock_guard lock(g_mutex);
    g_overridden = false;
    g_answer.reset();
}

} // namespace platform
