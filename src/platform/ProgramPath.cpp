/*
 * Gives the program's path from /proc/self/exe unless a test path is set under g_mutex, and builds
 * sibling paths with another extension.
 */
#include "platform/ProgramPath.h"

#include <mutex>
#include <string>

namespace platform {

namespace {
std::mutex g_mutex;
std::filesystem::path g_override;
} // namespace

std::filesystem::path ProgramPath() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_override.empty()) {
            return g_override;
        }
    }
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A failed read gives an empty path rather than an error.
    return ec ? std::filesystem::path() : path;
}

void SetProgramPathForTesting(const std::filesystem::path& path) {
    std::lock_guard lock(g_mutex);
    g_override = path;
}

std::filesystem::path WithExtension(const std::filesystem::path& path, std::string_view extension) {
    std::filesystem::path result = path;
    result.replace_extension(std::string(extension));
    return result;
}

} // namespace platform
