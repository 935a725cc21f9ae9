#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Writes a file under a temporary name beside it and puts it in place only when every byte
// has been written and the file closed, so a failed write (disk full, short write, failed
// close) never leaves a file that looks complete. An existing file of that name is replaced
// at once, or kept when the write fails.
class AtomicFile {
public:
    struct Options {
        unsigned mode = 0666; // less the umask
        // Sync the file before it takes the name, and the folder after, so the new file
        // survives a power loss (settings, device state).
        bool durable = false;
        // Never replace a file of that name: Commit then fails and the file found stays
        // (a first copy made by two processes at once).
        bool keepExisting = false;
        // Runs when the complete file is about to take the name (tests stop a writer there).
        std::function<void()> beforeRename;
    };

    explicit AtomicFile(std::filesystem::path path) : AtomicFile(std::move(path), Options{}) {}
    AtomicFile(std::filesystem::path path, Options options);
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

    std::filesystem::path path_;
    Options options_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool failed_ = false;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
};

// Removes the temporary files AtomicFile left beside `path` when its writer was killed. Call it
// only while holding the lock that every writer of `path` holds.
void RemoveStaleTemporaries(const std::filesystem::path& path);

// Writes every byte, retrying after interruptions; false on any failure.
bool WriteAll(int fd, std::span<const uint8_t> bytes);
// Makes a rename in the folder durable.
bool SyncFolder(const std::filesystem::path& folder);

// The whole text into a new file that replaces `path` only once it is complete.
bool ReplaceFileContents(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         AtomicFile::Options options = {});

// Writes a file the user named for a command's output (`-o FILE`), never replacing what is not
// a regular file: "-" is the standard output; a symbolic link is followed and its target
// replaced atomically (the link stays); a FIFO, device or socket is written to directly; a new
// or regular file is replaced atomically; a folder is refused. On failure `error` says why.
bool WriteOutputFile(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                     std::string& error);

} // namespace platform
