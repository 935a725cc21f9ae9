#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

// Writes lines of 1-, 8- or 24-bit pixels as an uncompressed BMP file that records the
// resolution. 1 bit: a set source bit is black; 8 bits: grey bytes; 24 bits: blue, green, red
// triples. The file's first line is the source's last. Returns 0 on success, -1 on failure:
// an unsupported depth, pixels too few for the geometry, a file too large for its 32-bit
// size fields, or any failure to create or write the file; no file is left then.
int WriteBmpFile(const std::filesystem::path& path, std::span<const uint8_t> pixels, int32_t width,
                 int32_t lines, int32_t resolution, int32_t bitsPerPixel, size_t stride);

// The fields of the 14-byte file header and 40-byte information header that vary.
struct BmpHeaderFields {
    uint32_t fileSize = 0;
    uint32_t dataOffset = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitsPerPixel = 0;
    uint32_t imageSize = 0;
    int32_t pixelsPerMetre = 0;
    uint32_t coloursUsed = 0;
    uint32_t importantColours = 0;
};

inline constexpr size_t kBmpHeadersSize = 54;

std::array<uint8_t, kBmpHeadersSize> MakeBmpHeaders(const BmpHeaderFields& fields);
