/*
 * Holds the helpers behind memory dumps: parsing hex address text, formatting bytes as a hex
 * listing, naming dump files, and saving a device range to a file. SaveDump splits [start, end)
 * into reads sized by DumpReadSize, which consults the fixed MemoryAreas table through
 * MemoryAreaAt so a read never crosses an area's end or the top of the address space. Each read's
 * bytes beyond what remains are discarded before writing, and the output is committed only after
 * every read and write succeeded.
 */
#include "firmware/MemoryDump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/LocText.h"
#include "config/TraceLog.h"
#include "platform/AtomicFile.h"
#include "scsi/CmdError.h"
#include "scsi/MsgBuffer.h"
#include "scanner/Scanner.h"

namespace {

// kSaveChunk is the size of a full read; kSaveGranule is the multiple a shorter final read is
// rounded up to.
constexpr uint32_t kSaveChunk = 256;
constexpr uint32_t kSaveGranule = 32;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

std::optional<uint32_t> ParseHexDigits(std::string_view text) {
    uint32_t value = 0;
    for (const char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        // Shifting left drops the high digits, so a ninth digit pushes out the first. An empty
        // text leaves 0.
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

std::optional<uint32_t> ParseHexAddress(std::string_view text) {
    // Strips an optional "0x" prefix, then an optional "h" suffix. A text that was only the prefix
    // or suffix is refused, because at least one digit is required.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return ParseHexDigits(text);
}

std::string FormatDumpListing(std::span<const uint8_t> bytes) {
    std::string listing;
    listing.reserve(bytes.size() * 3 + bytes.size() / 8);
    char text[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // text[4] holds the two digits, the blank and the terminator. After every 8th byte the
        // blank becomes '-'; after every 16th it becomes "\r\n".
        std::snprintf(text, sizeof text, "%02X ", bytes[i]);
        listing += text;
        const size_t count = i + 1;
        if (count % 16 == 0) {
            listing.pop_back();
            listing += "\r\n";
        } else if (count % 8 == 0) {
            listing.pop_back();
            listing += '-';
        }
    }
    return listing;
}

uint32_t BoundedDumpSize(int32_t setting) {
    // Values below 1, including negative ones, become 1, and values above kDumpSizeMax become
    // kDumpSizeMax.
    return static_cast<uint32_t>(std::clamp(setting, 1, kDumpSizeMax));
}

std::string DumpFileName(uint32_t start, uint32_t end) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X.dat", start, end);
    return name;
}

std::span<const MemoryArea> MemoryAreas() {
    static constexpr MemoryArea kAreas[] = {
        {0x00004000, 0x8000},   // boot block
        {0x10000000, 0x200000}, // flash chip
        {0x30000000, 0x40000},  // working RAM
        {0xFFF0B000, 0x100},    // register block
    };
    return kAreas;
}

std::optional<MemoryArea> MemoryAreaAt(uint32_t address) {
    for (const MemoryArea& area : MemoryAreas()) {
        // The end is computed in 64 bits so that start + size cannot wrap.
        if (address >= area.start && uint64_t{address} < uint64_t{area.start} + area.size) {
            return area;
        }
    }
    return std::nullopt;
}

uint32_t DumpReadSize(uint32_t address, uint32_t remaining) {
    // With 300 bytes remaining the read is 256. With 40 remaining it is rounded up to 64.
    uint32_t size = remaining >= kSaveChunk
                        ? kSaveChunk
                        : (remaining + kSaveGranule - 1) / kSaveGranule * kSaveGranule;
    // The unit refuses a read that runs past the end of its area: the rounding stops there.
    if (const auto area = MemoryAreaAt(address)) {
        const uint64_t left = uint64_t{area->start} + area->size - address;
        if (size > left) {
            // With 40 remaining and 50 left in the area, the read becomes 50 instead of 64. It
            // never drops below what remains.
            size = static_cast<uint32_t>(std::max<uint64_t>(left, remaining));
        }
    }
    // Rounding up must not carry a read past 0xFFFFFFFF and wrap to address 0.
    const uint64_t room = (uint64_t{1} << 32) - address;
    // At 0xFFFFFFF0 with 10 remaining, a rounded read of 32 exceeds the 16 bytes of room, so it
    // falls back to exactly 10.
    if (size > room) {
        size = remaining;
    }
    return size;
}

DumpSaveResult SaveDump(CScanner& scanner, uint32_t start, uint32_t end,
                        const std::filesystem::path& path) {
    DumpSaveResult result;
    // Equal bounds count as saved without creating a file; an inverted range fails with an empty
    // problem.
    if (end <= start) {
        result.saved = end == start;
        return result;
    }
    const auto fail = [&result](const std::string& problem, bool fileProblem) {
        result.problem = problem;
        result.fileProblem = fileProblem;
        TraceLog("Dump save: %s\n", problem.c_str());
        return result;
    };
    // The output is opened before the first read, so a path that cannot be written costs the
    // scanner nothing.
    platform::OutputFile file(path);
    if (!file.IsOpen()) {
        return fail(file.Error(), true);
    }
    uint32_t address = start;
    uint32_t remaining = end - start;
    CMsgBuffer buffer;
    while (remaining > 0) {
        const uint32_t size = DumpReadSize(address, remaining);
        char where[16];
        std::snprintf(where, sizeof where, " (%08X)", address);
        try {
            scanner.ReadBuffer(address, buffer, size);
        } catch (const CCmdError& error) {
            return fail(error.GetText() + where, false);
        }
        // A rounded-up final read returns more than is needed; only the remaining bytes are
        // written.
        const uint32_t keep = std::min(size, remaining);
        if (buffer.GetSize() < keep) {
            return fail("the scanner sent " + std::to_string(buffer.GetSize()) + " of " +
                            std::to_string(keep) + " bytes" + where,
                        false);
        }
        if (!file.Write(buffer.Bytes().first(keep))) {
            return fail(file.Error(), true);
        }
        remaining -= keep;
        address += keep; // keep == size except for the last read
    }
    if (!file.Commit()) {
        return fail(file.Error(), true);
    }
    result.saved = true;
    return result;
}
