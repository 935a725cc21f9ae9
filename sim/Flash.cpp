/*
 * Implements the flash map and keeps its contents in one file, the blocks packed one after another
 * in map order. Each call opens the file again and closes it on return, so no descriptor is held
 * between calls. Reads of a missing file produce the fresh pattern without creating anything. The
 * first Program or Erase builds the whole file from that pattern and then changes it in place.
 */
#include "sim/Flash.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/TestPattern.h"

namespace sim {

namespace {

constexpr uint32_t kBootBlockBase = 0x4000;

// Block 0 spans 0x4000 to 0xC000. Blocks 1 to 20 run without a gap from kFlashChipBase to
// 0x10110000, because each start equals the previous start plus its size. The space between 0xC000
// and the chip base is outside the map.
constexpr std::array<FlashBlock, 21> kBlocks = [] {
    std::array<FlashBlock, 21> blocks{};
    blocks[0] = {kBootBlockBase, 0x8000};
    for (uint32_t i = 1; i <= 15; ++i) {
        blocks[i] = {kFlashChipBase + (i - 1) * 0x10000, 0x10000};
    }
    blocks[16] = {0x100F0000, 0x8000};
    blocks[17] = {0x100F8000, 0x2000};
    blocks[18] = {0x100FA000, 0x2000};
    blocks[19] = {0x100FC000, 0x4000};
    blocks[20] = {0x10100000, 0x10000};
    return blocks;
}();

// Where `address` lies in the contents file, if inside a block.
std::optional<uint64_t> FileOffset(uint32_t address) {
    // The offset is the sum of the sizes of all earlier blocks plus the distance into this one.
    // For example, 0x10000010 lies in block 1, so its offset is 0x8000 + 0x10 = 0x8010.
    uint64_t offset = 0;
    for (const auto& block : kBlocks) {
        if (address >= block.start && address - block.start < block.size) {
            return offset + (address - block.start);
        }
        offset += block.size;
    }
    return std::nullopt;
}

// The fresh contents of a range inside one run of contiguous blocks.
void FillFresh(uint32_t address, std::span<uint8_t> out) {
    // The pattern index counts from the start of the run the address lies in. The range must
    // therefore not span the boot block and the chip run.
    const uint32_t base = address < kFlashChipBase ? kBootBlockBase : kFlashChipBase;
    FillTestPattern(out, address - base);
}

// Runs pread or pwrite until the whole span has moved.
template <typename Span, typename Io> bool Transfer(Span bytes, uint64_t offset, Io io) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            io(bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        // An interrupted call is retried. A result of 0, such as end of file on a short file,
        // counts as failure instead of looping.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadAt(int fd, std::span<uint8_t> out, uint64_t offset) {
    return Transfer(out, offset,
                    [fd](uint8_t* at, size_t n, off_t where) { return ::pread(fd, at, n, where); });
}

bool WriteAt(int fd, std::span<const uint8_t> data, uint64_t offset) {
    return Transfer(data, offset, [fd](const uint8_t* at, size_t n, off_t where) {
        return ::pwrite(fd, at, n, where);
    });
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::span<const FlashBlock> FlashBlocks() {
    return kBlocks;
}

std::optional<size_t> FlashBlockAt(uint32_t address) {
    for (size_t i = 0; i < kBlocks.size(); ++i) {
        if (kBlocks[i].start == address) {
            return i;
        }
    }
    return std::nullopt;
}

bool InFlashMap(uint32_t address, uint32_t length) {
    const auto first = FileOffset(address);
    // A zero length is accepted whenever the address itself is inside a block.
    if (!first || length == 0) {
        return first.has_value();
    }
    const uint64_t last = uint64_t{address} + length - 1;
    // Rejects ranges that wrap past the 32-bit address space, such as address 0xFFFFFFFF with
    // length 2.
    if (last > UINT32_MAX) {
        return false;
    }
    const auto end = FileOffset(static_cast<uint32_t>(last));
    // The map's blocks ascend, so a range is gap-free when its ends are as far apart in the
    // file as in the address space.
    return end && *end - *first == length - 1;
}

FlashMemory::FlashMemory(std::filesystem::path path) : path_(std::move(path)) {}

bool FlashMemory::Read(uint32_t address, std::span<uint8_t> out, const FlashFault& fault) const {
    Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() >= 0) {
        // Dereferencing the offset relies on the caller's InFlashMap check.
        if (!ReadAt(fd.get(), out, *FileOffset(address))) {
            return false;
        }
    } else if (errno == ENOENT) {
        FillFresh(address, out);
    } else {
        return false;
    }
    // A stuck address of -1 never matches, because block addresses are never negative.
    if (fault.stuckAddress >= address && fault.stuckAddress - address < int64_t(out.size())) {
        out[static_cast<size_t>(fault.stuckAddress - address)] &=
            static_cast<uint8_t>(~fault.stuckMask);
    }
    return true;
}

int FlashMemory::OpenForWriting() {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    // Any error other than a missing file is passed back as -1.
    if (fd >= 0 || errno != ENOENT) {
        return fd;
    }
    // First change: the fresh contents go into a temporary file that is then linked into
    // place, so a concurrent first change elsewhere never sees half a file.
    // Named for this process, so that a later start removes it when the process was killed.
    std::string temp = platform::TemporaryTemplate(path_);
    const int created = ::mkstemp(temp.data());
    if (created < 0) {
        return -1;
    }
    bool written = ::fchmod(created, 0644) == 0;
    std::vector<uint8_t> block;
    uint64_t offset = 0;
    for (const auto& each : kBlocks) {
        block.resize(each.size);
        FillFresh(each.start, block);
        written = written && WriteAt(created, block, offset);
        offset += each.size;
    }
    ::close(created);
    // If another process linked its copy first, link fails with EEXIST. In that case that
    // process's file is opened below instead.
    const bool linked = written && ::link(temp.c_str(), path_.c_str()) == 0;
    ::unlink(temp.c_str());
    if (!linked && written && errno != EEXIST) {
        return -1;
    }
    return ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
}

bool FlashMemory::Program(uint32_t address, std::span<const uint8_t> data) {
    Fd fd(OpenForWriting());
    if (fd.get() < 0) {
        return false;
    }
    // This is a read-modify-write of only the touched cells. For example, a cell holding 0xF0
    // programmed with 0x3C becomes 0x30.
    std::vector<uint8_t> cells(data.size());
    const uint64_t offset = *FileOffset(address);
    if (!ReadAt(fd.get(), cells, offset)) {
        return false;
    }
    for (size_t i = 0; i < cells.size(); ++i) {
        cells[i] &= data[i]; // programming only clears bits
    }
    return WriteAt(fd.get(), cells, offset);
}

bool FlashMemory::Erase(size_t block) {
    return ErasePart(block, kBlocks[block].size);
}

bool FlashMemory::ErasePart(size_t block, size_t length) {
    Fd fd(OpenForWriting());
    if (fd.get() < 0) {
        return false;
    }
    // The length is clamped to the block size, and the 0xFF cells are written from the start of
    // the block.
    const std::vector<uint8_t> erased(std::min<size_t>(length, kBlocks[block].size), 0xFF);
    return WriteAt(fd.get(), erased, *FileOffset(kBlocks[block].start));
}

} // namespace sim
