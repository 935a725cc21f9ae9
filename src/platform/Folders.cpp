/*
 * Resolves the program's folders from environment variables, falling back to fixed paths under the
 * build's install prefix or the user's home. Files are opened without following a symbolic link at
 * the final name.
 */
#include "platform/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef M500_INSTALL_PREFIX
#define M500_INSTALL_PREFIX "/usr/local"
#endif

namespace platform {

namespace {

std::filesystem::path FromEnvironment(const char* name, const std::filesystem::path& fallback) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give the fallback.
    return value && *value ? std::filesystem::path(value) : fallback;
}

} // namespace

std::filesystem::path TempFolder() {
    return FromEnvironment("TMPDIR", "/tmp");
}

std::filesystem::path WindowsFolder() {
    return FromEnvironment("M500_WINDOWS_DIR",
                           std::filesystem::path(M500_INSTALL_PREFIX) / "share" / "kelvo");
}

std::optional<std::filesystem::path> PrivateFolder() {
    const uid_t user = ::geteuid();
    const std::filesystem::path folder = TempFolder() / ("kelvo-" + std::to_string(user));
    // An existing entry is accepted here and checked below; the 0700 mode can only lose bits to
    // the umask.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    struct stat info {};
    // lstat does not follow links, so a link to a folder fails S_ISDIR. Any group or other
    // permission bit rejects the folder, as does another owner.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != user ||
        (info.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return folder;
}

int CreatePrivateFile(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool ReadRest(int fd, std::string& content) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; a read of zero bytes marks the end of the file.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
}

std::optional<std::string> ReadPrivateFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string content;
    const bool read = ReadRest(fd, content);
    ::close(fd);
    if (!read) {
        return std::nullopt;
    }
    return content;
}

std::filesystem::path UserConfigFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        return std::filesystem::path(config) / "kelvo";
    }
    const char* home = std::getenv("HOME");
    // With HOME unset or empty, the folder becomes /tmp/.config/kelvo.
    return std::filesystem::path(home && *home ? home : "/tmp") / ".config" / "kelvo";
}

std::optional<std::filesystem::path> SpecialFolder(int csidl) {
    const std::filesystem::path lib = std::filesystem::path(M500_INSTALL_PREFIX) / "lib";
    switch (csidl) {
    case kCsidlProgramFiles:
        // Both known ids default to <prefix>/lib, each with its own override variable; any other
        // id gives nothing.
        return FromEnvironment("M500_PROGRAM_FILES_DIR", lib);
    case kCsidlProgramFilesCommon:
        return FromEnvironment("M500_COMMON_FILES_DIR", lib);
    default:
        return std::nullopt;
    }
}

} // namespace platform
