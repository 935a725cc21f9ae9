#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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
        // When set, receives a descriptor of the file once it has its name (-1 otherwise); the
        // caller closes it. Holding it keeps the file's inode from being reused, so the caller
        // can tell later whether the name still holds this very file.
        int* keptDescriptor = nullptr;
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
    // Writes at a position of the file, unbuffered; the position Write continues from stays.
    // Several threads may call it at once for parts that do not overlap.
    bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
    // Writes out what Write buffered (before a WriteAt over it, say).
    bool Flush();
    // Sets aside disk space for a file of `size` bytes, so a full disk shows before any byte is
    // written and later writes need not find blocks. False (and later writes fail) when the
    // space is not there; true without reserving where the file system cannot reserve.
    bool Reserve(uint64_t size);
    // Writes what is buffered, closes the file and renames it to its final name.
    bool Commit();
    // Closes and removes the temporary file.
    void Discard();

private:
    std::filesystem::path path_;
    Options options_;
    std::filesystem::path temp_;
    int fd_ = -1;
    std::atomic<bool> failed_{false};
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
};

// Removes the temporary files AtomicFile left beside `path` when its writer was killed. Call it
// only while holding the lock that every writer of `path` holds.
void RemoveStaleTemporaries(const std::filesystem::path& path);
// Removes the temporary files beside `path` ("<name>.tmp<pid>_...") whose writing process is
// gone; safe without any lock, as a living writer's files stay.
void RemoveDeadTemporaries(const std::filesystem::path& path);
// The name of a temporary file beside `path` for this process, as RemoveDeadTemporaries
// knows it, ending in "XXXXXX" for mkstemp.
std::string TemporaryTemplate(const std::filesystem::path& path);

// Writes every byte, retrying after interruptions; false on any failure.
bool WriteAll(int fd, std::span<const uint8_t> bytes);
// Makes a rename in the folder durable.
bool SyncFolder(const std::filesystem::path& folder);

// The whole text into a new file that replaces `path` only once it is complete.
bool ReplaceFileContents(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         AtomicFile::Options options = {});

// A file the user named for a command's output (`-o FILE`), written piece by piece and never
// replacing what is not a regular file: "-" is the standard output; a symbolic link is followed
// and its target replaced atomically (the link stays); a FIFO, device or socket is written to
// directly; a new or regular file is replaced atomically, when Commit succeeds (until then, and
// for ever if it is not called, the file keeps what it held); a folder is refused.
class OutputFile {
public:
    explicit OutputFile(const std::filesystem::path& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False when the output could not be opened; Error() says why.
    bool IsOpen() const { return atomic_ != nullptr || fd_ >= 0; }
    // False once any write has failed; later writes then do nothing.
    bool Write(std::span<const uint8_t> bytes);
    // A regular file can also be written at a position (a header that is known last).
    bool Seekable() const { return atomic_ != nullptr; }
    // Writes at a position of a regular file, after what Write wrote before; Write goes on
    // from where it was. False for an output that is not Seekable.
    bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
    // Completes the output: a regular file takes its name, a FIFO or device is closed.
    bool Commit();
    // Why the last step failed: the name and the system's reason.
    const std::string& Error() const { return error_; }

private:
    bool Fail(int code);

    std::filesystem::path path_;   // as the user named it
    std::filesystem::path target_; // the file a link chain leads to
    std::string name_;             // what an error names
    std::unique_ptr<AtomicFile> atomic_;
    int fd_ = -1; // written directly: the standard output, a FIFO or a device
    bool ownsFd_ = false;
    bool failed_ = false;
    std::string error_;
};

// The whole of `bytes` through an OutputFile. On failure `error` says why.
bool WriteOutputFile(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                     std::string& error);

} // namespace platform
