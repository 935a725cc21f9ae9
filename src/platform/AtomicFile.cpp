/*
 * AtomicFile writes into a temporary file created beside the target and buffers small writes. On
 * Commit it flushes, optionally fsyncs and closes, and only then moves the temporary onto the
 * target by rename, or by link when an existing file must be kept. The target therefore holds
 * either its old contents or the complete new ones. Failures are sticky: after one, every later
 * Write, WriteAt or Reserve returns false. Discard, run by the destructor, removes any temporary
 * left over. OutputFile chooses between standard output, a direct descriptor for non-regular
 * files, and an AtomicFile at the end of any chain of links.
 */
#include "platform/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr size_t kBufferSize = 1 << 20;
// Writes of 256 KiB or more skip the 1 MiB buffer.
constexpr size_t kDirectSize = kBufferSize / 4;

} // namespace

AtomicFile::AtomicFile(std::filesystem::path path, Options options)
    : path_(std::move(path)), options_(options) {
    // Shared by every instance, so two files in one process never pick the same name: "a.bin" gets
    // "a.bin.tmp1234_0", then "a.bin.tmp1234_1". Only EEXIST moves on to the next of the 100
    // names; any other open error ends the search, and temp_ is cleared so Discard unlinks
    // nothing.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = path_;
        temp_ += ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        // Never an existing file.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                     static_cast<mode_t>(options_.mode));
        if (fd_ < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        temp_.clear();
    }
}

AtomicFile::~AtomicFile() {
    Discard();
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    const uint8_t* data = bytes.data();
    size_t length = bytes.size();
    while (length != 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write that stores nothing ends with failure rather than looping forever.
        if (written == 0) {
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool SyncFolder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Removes every entry whose name starts with the file name plus ".tmp", whatever process made it.
// Errors, including an unreadable folder, are swallowed through ec.
void RemoveStaleTemporaries(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + ".tmp";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
}

void RemoveDeadTemporaries(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + ".tmp";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) {
            continue;
        }
        // Example: for prefix "a.bin.tmp" and name "a.bin.tmp4321_7", the first non-digit is the
        // '_', so the pid is 4321. At least one digit and at most 9 are required, so stol cannot
        // overflow.
        const size_t digits = name.find_first_not_of("0123456789", prefix.size());
        if (digits == prefix.size() || digits == std::string::npos || name[digits] != '_' ||
            digits - prefix.size() > 9) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(name.substr(prefix.size())));
        // Another user's process answers EPERM: alive, its file stays.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
}

std::string TemporaryTemplate(const std::filesystem::path& path) {
    // Same pid-then-underscore shape as the constructor's names, so RemoveDeadTemporaries
    // recognises these files too.
    return path.string() + ".tmp" + std::to_string(getpid()) + "_XXXXXX";
}

bool ReplaceFileContents(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         AtomicFile::Options options) {
    AtomicFile file(path, options);
    // If Write fails, Commit is skipped and the destructor discards the temporary.
    return file.Write(bytes) && file.Commit();
}

bool AtomicFile::Flush() {
    if (used_ != 0) {
        // used_ is reset even when the write fails; the failure stays recorded in failed_.
        if (!WriteAll(fd_, std::span(buffer_.data(), used_))) {
            failed_ = true;
        }
        used_ = 0;
    }
    return !failed_;
}

bool AtomicFile::Write(std::span<const uint8_t> bytes) {
    if (fd_ < 0 || failed_) {
        return false;
    }
    // Example: with 900 KiB buffered, a 200 KiB write would overflow 1 MiB, so the buffer is
    // flushed first and the 200 KiB is then buffered. A 300 KiB write is flushed past and written
    // directly.
    if (used_ + bytes.size() > kBufferSize || bytes.size() >= kDirectSize) {
        if (!Flush()) {
            return false;
        }
        // Large blocks go straight to the file rather than through the buffer.
        if (bytes.size() >= kDirectSize) {
            failed_ = !WriteAll(fd_, bytes);
            return !failed_;
        }
    }
    // The buffer is allocated only on the first buffered write.
    if (buffer_.empty()) {
        buffer_.resize(kBufferSize);
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
}

// pwrite leaves the file offset alone, and bytes still in the buffer are not written here.
// OutputFile::WriteAt flushes first, so a later flush cannot land over the patched range.
bool AtomicFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    if (fd_ < 0 || failed_) {
        return false;
    }
    while (!bytes.empty()) {
        const ssize_t written =
            ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            failed_ = true;
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(written));
        offset += static_cast<uint64_t>(written);
    }
    return true;
}

bool AtomicFile::Reserve(uint64_t size) {
    if (fd_ < 0 || failed_) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    // fallocate itself, not posix_fallocate: where the file system cannot reserve, the latter
    // writes zeros over the whole length.
    int result;
    do {
        result = ::fallocate(fd_, 0, 0, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    // A file system without reservation support counts as success, with nothing reserved.
    if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS) {
        return true;
    }
    failed_ = true;
    return false;
}

bool AtomicFile::WriteZeros(size_t count) {
    static constexpr uint8_t kZeros[256] = {};
    while (count != 0) {
        const size_t step = std::min(count, sizeof kZeros);
        // Zeros go through Write in 256-byte steps, so they are buffered like other data.
        if (!Write(std::span(kZeros, step))) {
            return false;
        }
        count -= step;
    }
    return true;
}

bool AtomicFile::Commit() {
    if (fd_ < 0) {
        return false;
    }
    // Data must be flushed and, for durable files, synced before the descriptor is closed.
    const bool flushed = Flush() && (!options_.durable || ::fsync(fd_) == 0);
    // The duplicate refers to the same open file, so the caller can go on using it after the
    // rename. The caller's slot is set to -1 first, so every failure path leaves it at -1.
    const int kept = options_.keptDescriptor ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
    if (options_.keptDescriptor) {
        *options_.keptDescriptor = -1;
    }
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    // The hook runs only once the data are safely closed, just before the name changes.
    if (flushed && closed && options_.beforeRename) {
        options_.beforeRename();
    }
    // link() takes the name only while it is free; the temporary name goes either way.
    const bool placed = flushed && closed &&
                        (options_.keepExisting ? ::link(temp_.c_str(), path_.c_str()) == 0
                                               : ::rename(temp_.c_str(), path_.c_str()) == 0);
    // With keepExisting, link fails when the target already exists, and Commit returns false. In
    // every case the temporary name is removed, and on success the file stays under the target
    // name.
    if (!placed || options_.keepExisting) {
        ::unlink(temp_.c_str());
    }
    temp_.clear();
    if (!placed) {
        if (kept >= 0) {
            ::close(kept);
        }
        return false;
    }
    if (options_.durable) {
        // Syncing the folder makes the rename itself durable; its result does not change the
        // outcome.
        SyncFolder(path_.parent_path());
    }
    if (options_.keptDescriptor) {
        *options_.keptDescriptor = kept;
    } else if (kept >= 0) {
        ::close(kept);
    }
    return true;
}

// Safe to call repeatedly and after Commit, which already cleared fd_ and temp_; unflushed bytes
// are dropped.
void AtomicFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    used_ = 0;
}

OutputFile::OutputFile(const std::filesystem::path& path)
    : path_(path), target_(path), name_(path.string()) {
    // "-" writes to standard output. The descriptor is not owned, and name_ becomes the text Fail
    // puts before the error.
    if (path == "-") {
        name_ = "cannot write to the standard output";
        // Whatever the program printed before goes out ahead of the data.
        std::fflush(stdout);
        fd_ = STDOUT_FILENO;
        return;
    }
    // Follow a chain of links to the file they name; a dangling link names a new file.
    struct stat info {};
    int hops = 0;
    for (;;) {
        if (::lstat(target_.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                error_ = target_.string() + ": " + std::strerror(errno);
                return;
            }
            // A missing end of the chain is treated as a regular file, so the AtomicFile below
            // creates it; the links stay and the file they name is written.
            info.st_mode = S_IFREG; // absent: written as a new regular file
            break;
        }
        if (!S_ISLNK(info.st_mode)) {
            break;
        }
        // More than 40 hops reports ELOOP, as the kernel would.
        if (++hops > 40) {
            error_ = path_.string() + ": " + std::strerror(ELOOP);
            return;
        }
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(target_, ec);
        if (ec) {
            error_ = target_.string() + ": " + ec.message();
            return;
        }
        // A relative link is resolved from the link's own folder: "/d/l" pointing to "x/f"
        // continues at "/d/x/f".
        target_ = next.is_absolute() ? next : target_.parent_path() / next;
    }
    if (S_ISDIR(info.st_mode)) {
        error_ = path_.string() + " is a folder";
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        // A FIFO, a device or a socket: it takes the bytes as they come.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        ownsFd_ = fd_ >= 0;
        if (fd_ < 0) {
            Fail(errno);
        }
        return;
    }
    name_ = target_.string();
    // The temporary is created beside the file the links lead to, not beside the link, so the
    // rename replaces that file and keeps the links.
    atomic_ = std::make_unique<AtomicFile>(target_);
    if (!atomic_->IsOpen()) {
        // Kept before reset, so the message carries the failed open's error.
        const int code = errno;
        atomic_.reset();
        Fail(code);
    }
}

OutputFile::~OutputFile() {
    if (ownsFd_) {
        ::close(fd_);
    }
}

// Always returns false, so "ok || Fail(errno)" yields the outcome while recording the error once.
bool OutputFile::Fail(int code) {
    failed_ = true;
    error_ = name_ + ": " + std::strerror(code);
    return false;
}

bool OutputFile::Write(std::span<const uint8_t> bytes) {
    if (failed_ || !IsOpen()) {
        return false;
    }
    const bool written = atomic_ ? atomic_->Write(bytes) : WriteAll(fd_, bytes);
    return written || Fail(errno);
}

bool OutputFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    // Positioned writes need a regular file; standard output and direct descriptors return false
    // with no error text set.
    if (failed_ || !atomic_) {
        return false;
    }
    return (atomic_->Flush() && atomic_->WriteAt(offset, bytes)) || Fail(errno);
}

bool OutputFile::Commit() {
    if (failed_ || !IsOpen()) {
        return false;
    }
    if (atomic_) {
        return atomic_->Commit() || Fail(errno);
    }
    if (ownsFd_) {
        // ownsFd_ is cleared first so the destructor cannot close the descriptor a second time.
        // Standard output is never closed here.
        ownsFd_ = false;
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 || Fail(errno);
    }
    return true;
}

bool WriteOutputFile(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                     std::string& error) {
    // When Write or Commit fails, the file's destructor removes any temporary, and error receives
    // the recorded text.
    OutputFile file(path);
    if (file.Write(bytes) && file.Commit()) {
        return true;
    }
    error = file.Error();
    return false;
}

} // namespace platform
