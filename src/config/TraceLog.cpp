/*
 * Writes diagnostic records to one file whose path sits in a global under a mutex; an empty path
 * makes every write return at once. Each record opens the file for appending, checks that it is a
 * regular file owned by the effective user, takes an exclusive flock, writes the header and text,
 * then closes it. TraceLog formats and widens line ends first, while LogWriteRaw writes its text
 * unchanged.
 */
#include "config/TraceLog.h"

#include "config/RegistrySettings.h"
#include "platform/AtomicFile.h"
#include "platform/Diagnostics.h"
#include "platform/Folders.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_logMutex;
std::string g_logPath;



// Caller holds g_logMutex.
void WriteRecordLocked(std::string_view text) {
    if (g_logPath.empty()) {
        return;
    }
    const LogTime time = platform::LocalNow();
    // O_NOFOLLOW makes the open fail on a symbolic link, O_APPEND puts each write at the current
    // end even with other writers, and mode 0600 applies only when the file is created.
    const int fd =
        ::open(g_logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    // fstat checks the file actually opened, not the name, so a swap after the open cannot
    // redirect the record.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    // Other processes of ours writing the same log wait for the record to be complete.
    ::flock(fd, LOCK_EX);
    std::string record = FormatLogHeader(time, static_cast<uint32_t>(::gettid()));
    record.append(text);
    platform::WriteAll(fd, std::span(reinterpret_cast<const uint8_t*>(record.data()), record.size()));
    ::close(fd);
}

} // namespace

std::string FormatLogHeader(const LogTime& time, uint32_t threadId) {
    char header[96];
    // Space-padded fields: month 3 prints as " 3", while minute 5 prints as "05"; thread id 0x1A2B
    // prints as "    1A2B".
    std::snprintf(header, sizeof header, "%4d/%2d/%2d %2d:%02d:%02d.%03d   ID(%8X) : ", time.year,
                  time.month, time.day, time.hour, time.minute, time.second, time.millisecond,
                  threadId);
    return header;
}

std::string WidenLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // "a\nb\r\nc" becomes "a\r\nb\r\nc"; a line feed at position 0 also gets a carriage
        // return.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

void SetLogFile(const std::string& path) {
    std::lock_guard lock(g_logMutex);
    g_logPath = path;
    if (!path.empty()) {
        // unlink removes a symbolic link itself, never what it points to.
        ::unlink(path.c_str());
    }
}

std::string LogFile() {
    std::lock_guard lock(g_logMutex);
    return g_logPath;
}

void StartLog() {
    // With WRITELOG 0 the path is left as it was, not cleared; the sink is installed either way
    // and writes nothing while the path is empty.
    if (GetProfileLong("General", "WRITELOG", 0) != 0) {
        SetLogFile((platform::TempFolder() / kLogFileName).string());
    }
    platform::SetProblemSink([](std::string_view text) {
        std::string line(text);
        line += '\n';
        LogWriteRaw(WidenLineEnds(line));
    });
}

int TraceLog(const char* format, ...) {
    std::lock_guard lock(g_logMutex);
    char buffer[kLogFormatBuffer];
    va_list args;
    va_start(args, format);
    const int wanted = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (wanted < 0) {
        return wanted;
    }
    // vsnprintf never writes past the buffer: a longer message is cut at 1,023 characters.
    const size_t length = std::min(static_cast<size_t>(wanted), sizeof buffer - 1);
    WriteRecordLocked(WidenLineEnds(std::string_view(buffer, length)));
    // The length returned is that of the cut text before line ends are widened, so it can be
    // smaller than the bytes written.
    return static_cast<int>(length);
}

void LogWriteRaw(std::string_view text) {
    std::lock_guard lock(g_logMutex);
    WriteRecordLocked(text);
}
