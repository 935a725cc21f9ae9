/*
 * Writes the page trace. PageLog formats a printf-style message, converts it to UTF-16, cuts it to
 * the buffer, hands it to the optional debug sink and appends it as one record to the process's
 * log file. InitPageLog sets g_enabled from the registry switch and ClosePageLog clears it;
 * PageLog checks it before formatting and again before writing. g_sinkLock guards the sink and
 * g_logLock serialises the file writes. The file is opened, rotated if too large and closed again
 * for every record.
 */
#include "controlpanel/PageLog.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

// Both live as long as the library: a record being written while the page goes away finishes
// under the same lock instead of using a deleted one.
std::mutex g_logLock;
std::atomic<bool> g_enabled{false};

std::mutex g_sinkLock;
std::function<void(std::u16string_view)> g_debugSink;

bool SwitchIsOn() {
    platform::RegValue value;
    const platform::Registry registry;
    if (registry.QueryValue(platform::Hive::LocalMachine, kPageLogSwitchKey, kPageLogSwitchValue,
                            value) != platform::kErrorSuccess) {
        return false;
    }
    // A read failure, another value type, a size other than four bytes or a zero value all leave
    // tracing off.
    return value.type == platform::kRegDword && value.data.size() == 4 && value.Number() != 0;
}


// Opens (creating owner-only) a regular file of ours, never through a symbolic link.
int OpenLog(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    // Refuses anything that is not a regular file owned by the effective user, closing the
    // descriptor first.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            // An interrupted write is retried, and a short write continues from where it stopped.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Cuts to the buffer's room without leaving half a surrogate pair behind.
void CutToBuffer(std::u16string& text) {
    constexpr size_t room = kPageLogBuffer - 1;
    if (text.size() <= room) {
        return;
    }
    size_t length = room;
    // With 1,500 units the text is cut to 1,023 units, or to 1,022 when the last kept unit is a
    // high surrogate.
    if (text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) {
        --length;
    }
    text.resize(length);
}

} // namespace

void InitPageLog() {
    if (SwitchIsOn()) {
        g_enabled = true;
    }
}

void ClosePageLog() {
    g_enabled = false;
}

bool PageLogEnabled() {
    return g_enabled;
}

void SetPageLogDebugSink(std::function<void(std::u16string_view)> sink) {
    std::lock_guard lock(g_sinkLock);
    g_debugSink = std::move(sink);
}

void PageLog(const char* format, ...) {
    if (!g_enabled) {
        return;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    // The sizing call consumes args, so the copy feeds the second call, which writes. A negative
    // size from an encoding error leaves an empty message.
    va_copy(again, args);
    const int wanted = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string utf8(wanted > 0 ? static_cast<size_t>(wanted) : 0, '\0');
    if (wanted > 0) {
        std::vsnprintf(utf8.data(), utf8.size() + 1, format, again);
    }
    va_end(again);
    std::u16string message = platform::Utf8ToUtf16(utf8);
    CutToBuffer(message);
    {
        std::lock_guard lock(g_sinkLock);
        if (g_debugSink) {
            g_debugSink(message);
        }
    }
    // Checked again because ClosePageLog may have run while the message was being formatted.
    if (g_enabled) {
        std::lock_guard lock(g_logLock);
        WritePageLogRecord(message, kPageLogBaseName);
    }
}

std::string FormatPageLogPrefix(const PageLogTime& time, uint32_t threadId) {
    char prefix[96];
    // Fields are not zero-padded, and the thread id appears twice: thread 255 ends in "[0xff,
    // 255]".
    std::snprintf(prefix, sizeof prefix, "%d/%d/%d %d:%d:%d;%d [0x%x, %u]", time.year, time.month,
                  time.day, time.hour, time.minute, time.second, time.millisecond, threadId,
                  threadId);
    return prefix;
}

std::filesystem::path PageLogPath(std::string_view baseName) {
    const auto pid = static_cast<unsigned>(::getpid());
    char name[64];
    // Process 1234 gives "4d2.1234." before the base name.
    std::snprintf(name, sizeof name, "%x.%u.", pid, pid);
    return platform::TempFolder() / (std::string(name) + std::string(baseName));
}

void WritePageLogRecord(std::u16string_view message, std::string_view baseName) {
    const std::filesystem::path path = PageLogPath(baseName);
    int fd = OpenLog(path);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    // A file already over the limit is renamed to ".old" after any old one is removed. If the
    // rename fails, the record is dropped.
    if (::fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) > kPageLogLimit) {
        ::close(fd);
        std::filesystem::path old = path;
        old += ".old";
        ::unlink(old.c_str()); // a link there is removed, never followed
        if (::rename(path.c_str(), old.c_str()) != 0) {
            return;
        }
        fd = OpenLog(path);
        if (fd < 0) {
            return;
        }
    }
    const PageLogTime time = platform::LocalNow();
    std::u16string record =
        platform::Utf8ToUtf16(FormatPageLogPrefix(time, static_cast<uint32_t>(::gettid())));
    record.append(message);
    record.append(u"\r\n");
    std::vector<uint8_t> bytes;
    bytes.reserve(record.size() * 2);
    // Each UTF-16 unit goes out low byte first, which gives the UTF-16LE file.
    for (const char16_t c : record) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    // The file is not opened for appending, so the position is moved to the end before each write.
    if (::lseek(fd, 0, SEEK_END) >= 0) {
        WriteAll(fd, bytes.data(), bytes.size());
    }
    ::close(fd);
}
