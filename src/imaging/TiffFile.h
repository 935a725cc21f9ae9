#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

// Writes 16-bit little-endian samples as a single-strip, uncompressed, little-endian TIFF file
// with its image data at offset 256. At 8 (grey) and 24 (RGB) bits per pixel each sample is
// shifted right by 4 (12-bit data to 8 bits); at 16 and 48 bits the samples are copied. Lines
// run top to bottom. Returns 0 on success, -1 on failure: an unsupported depth, samples too
// few for the geometry, a strip too large for its 32-bit fields, or any failure to create or
// write the file; no file is left then.
int WriteTiffFile(const std::filesystem::path& path, std::span<const uint8_t> samples,
                  int32_t width, int32_t lines, size_t stride, int32_t resolution,
                  int32_t bitsPerPixel);

inline constexpr size_t kTiffHeaderSize = 256;

// The header template with the fields of one image filled in.
std::array<uint8_t, kTiffHeaderSize> MakeTiffHeader(uint32_t width, uint32_t lines,
                                                    uint32_t stripBytes, int32_t resolution,
                                                    int32_t bitsPerPixel);
