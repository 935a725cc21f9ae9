#pragma once

// Memory dumps: the address text of the dump windows, the hex listing of the dump window and
// the dump file (raw device bytes from a start address up to, not including, an end address).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class CScanner;

// Hex digits in either case, accumulated in 32 bits (more than eight keep the last eight); an
// empty text is 0. Anything else is invalid.
std::optional<uint32_t> ParseHexDigits(std::string_view text);

// Hex digits as above, optionally after "0x"/"0X" and before "h"/"H"; at least one digit.
std::optional<uint32_t> ParseHexAddress(std::string_view text);

// Two groups of eight "%02X" bytes joined by "-" per line, lines ending in "\r\n"; a last,
// incomplete line keeps its trailing blank.
std::string FormatDumpListing(std::span<const uint8_t> bytes);

// "Dump Memory Size" as read from the registry, bounded before it sizes a buffer.
inline constexpr int32_t kDumpSizeDefault = 256;
inline constexpr int32_t kDumpSizeMax = 65536;
uint32_t BoundedDumpSize(int32_t setting);

// "%08X_%08X.dat" of start and end.
std::string DumpFileName(uint32_t start, uint32_t end);

// The unit's memory that READ BUFFER reaches, area by area (a read must lie inside one).
struct MemoryArea {
    uint32_t start = 0;
    uint32_t size = 0;
};
std::span<const MemoryArea> MemoryAreas();
std::optional<MemoryArea> MemoryAreaAt(uint32_t address);

// The read sizes of a save: 256 while 256 or more bytes remain, else the rest rounded up to a
// multiple of 32, but never past the end of the address's memory area nor past the top of the
// address space.
uint32_t DumpReadSize(uint32_t address, uint32_t remaining);

struct DumpSaveResult {
    bool saved = false;       // the whole range is in the file
    std::string problem;      // else why not (empty for an empty range: no file is made)
    bool fileProblem = false; // the file could not be written (else the scanner failed)
};

// Reads [start, end) from the scanner into `path`, an output file as platform::OutputFile
// writes it: a regular file (or a link's target) is replaced only when every read and write
// succeeded, so a failed save never leaves a file that looks complete; "-", a FIFO or a
// device take the bytes as they are read. `start` must not lie above `end`.
DumpSaveResult SaveDump(CScanner& scanner, uint32_t start, uint32_t end,
                        const std::filesystem::path& path);
