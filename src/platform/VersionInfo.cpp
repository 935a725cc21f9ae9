/*
 * Reads named strings from a version block inside a file on disk, and exposes the same strings
 * compiled into the running build. The block is a marker followed by zero-terminated name and
 * value pairs. FileVersionValue maps the file, searches it for the marker, and hands the place
 * found to ValueInBlock. ValueInBlock walks the pairs without going past the end of the mapping.
 */
#include "platform/VersionInfo.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef M500_FILE_VERSION
#define M500_FILE_VERSION "0.0.0"
#endif
#ifndef M500_LEGAL_COPYRIGHT
#define M500_LEGAL_COPYRIGHT ""
#endif

namespace platform {

namespace {

// The block: marker, then name and value pairs, each ending in a zero byte, then an empty name.
// The search below uses the block's own marker as its needle, so a binary holds it only once.
constexpr size_t kMarkerLength = 20;
// gnu::used keeps the array in the object file whether or not the compiler sees it read. The
// literal's implicit terminating zero is the empty name that ends the pairs.
[[gnu::used]] const char kVersionBlock[] = "\x01M500-VERSION-BLOCK\x02"
                                           "FileVersion\0" M500_FILE_VERSION "\0"
                                           "LegalCopyright\0" M500_LEGAL_COPYRIGHT "\0";
static_assert(sizeof(kVersionBlock) > kMarkerLength);

// Every memchr is bounded by end, so a block cut off by the end of the file stops the walk and
// yields "" instead of reading past the mapping.
std::string ValueInBlock(const char* block, const char* end, std::string_view name) {
    const char* pos = block + kMarkerLength;
    while (pos < end && *pos) {
        const char* nameEnd = static_cast<const char*>(std::memchr(pos, 0, end - pos));
        if (!nameEnd || nameEnd + 1 >= end) {
            break;
        }
        const char* value = nameEnd + 1;
        const char* valueEnd = static_cast<const char*>(std::memchr(value, 0, end - value));
        if (!valueEnd) {
            break;
        }
        if (std::string_view(pos, nameEnd - pos) == name) {
            return std::string(value, valueEnd);
        }
        pos = valueEnd + 1;
    }
    return {};
}

} // namespace

std::string FileVersionValue(const std::filesystem::path& file, std::string_view name) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat info {};
    // A zero-length file is rejected before mmap, since a mapping of zero bytes cannot be made.
    // FIFOs and devices are rejected because they have no size to map.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
        ::close(fd);
        return {};
    }
    const size_t size = static_cast<size_t>(info.st_size);
    // The descriptor is closed right after mmap, and the mapping stays usable without it.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        return {};
    }
    const char* begin = static_cast<const char*>(map);
    const char* end = begin + size;
    std::string result;
    // memmem finds the first copy of the marker in the file.
    if (const void* found = ::memmem(begin, size, kVersionBlock, kMarkerLength)) {
        result = ValueInBlock(static_cast<const char*>(found), end, name);
    }
    ::munmap(map, size);
    return result;
}

std::string_view BuildFileVersion() {
    return M500_FILE_VERSION;
}
std::string_view BuildLegalCopyright() {
    return M500_LEGAL_COPYRIGHT;
}

std::string VersionText(std::string_view program) {
    std::string text(program);
    text += ' ';
    text += BuildFileVersion();
    text += '\n';
    text += BuildLegalCopyright();
    return text;
}

} // namespace platform
