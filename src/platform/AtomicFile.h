#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace platform {

// Writes a file under a temporary name beside it and puts it in place only when every byte
// has been written and the file closed, so a failed write (disk full, short write, failed
// close) never leaves a file that looks complete. An existing file of that name is replaced
// at once, or kept when the write fails.
class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path path);
    // Removes the temporary file unless Commit succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False when the temporary file could not be created.
    bool IsOpen() const { return fd_ >= 0; }
    // False once any write has failed; later writes then do nothing.
    bool Write(std::span<const uint8_t> bytes);
    bool WriteZeros(size_t count);
    // Writes what is buffered, closes the file and renames it to its final name.
    bool Commit();
    // Closes and removes the temporary file.
    void Discard();

private:
    bool Flush();
    bool WriteAll(const uint8_t* data, size_t length);

    std::filesystem::path path_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool failed_ = false;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
};

} // namespace platform
