#include "platform/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t kBufferSize = 1 << 20;
constexpr size_t kDirectSize = kBufferSize / 4;

} // namespace

AtomicFile::AtomicFile(std::filesystem::path path, Options options)
    : path_(std::move(path)), options_(options) {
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
        if (written == 0) {
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool ReplaceFileContents(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         AtomicFile::Options options) {
    AtomicFile file(path, options);
    return file.Write(bytes) && file.Commit();
}

bool AtomicFile::Flush() {
    if (used_ != 0) {
        failed_ = failed_ || !WriteAll(fd_, std::span(buffer_.data(), used_));
        used_ = 0;
    }
    return !failed_;
}

bool AtomicFile::Write(std::span<const uint8_t> bytes) {
    if (fd_ < 0 || failed_) {
        return false;
    }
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
    if (buffer_.empty()) {
        buffer_.resize(kBufferSize);
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
}

bool AtomicFile::WriteZeros(size_t count) {
    static constexpr uint8_t kZeros[256] = {};
    while (count != 0) {
        const size_t step = std::min(count, sizeof kZeros);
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
    const bool flushed = Flush() && (!options_.durable || ::fsync(fd_) == 0);
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (flushed && closed && options_.beforeRename) {
        options_.beforeRename();
    }
    // link() takes the name only while it is free; the temporary name goes either way.
    const bool placed = flushed && closed &&
                        (options_.keepExisting ? ::link(temp_.c_str(), path_.c_str()) == 0
                                               : ::rename(temp_.c_str(), path_.c_str()) == 0);
    if (!placed || options_.keepExisting) {
        ::unlink(temp_.c_str());
    }
    temp_.clear();
    if (!placed) {
        return false;
    }
    if (options_.durable) {
        SyncFolder(path_.parent_path());
    }
    return true;
}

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

} // namespace platform
