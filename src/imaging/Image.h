#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

// The description record of an image. The pixel pointer and memory size always describe the
// image's own pixel memory.
struct tagZYRIMAGEINFO2 {
    int32_t recordSize = 68;
    uint8_t* pixels = nullptr;
    int32_t reserved2 = 0;
    int32_t reserved3 = 0;
    int32_t width = 0;
    int32_t lines = 0;
    // Bytes of one line of one plane.
    int32_t bytesPerLine = 0;
    int32_t memorySize = 0;
    int32_t bitsPerSample = 0;
    int32_t samplesPerPixel = 0;
    // 0: the samples of a pixel lie together; 1: one run of bytesPerLine bytes per sample.
    int32_t planeLayout = 1;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    int32_t reserved13[4] = {};
};

// The in-memory image of the whole system: a description record, the pixel memory it
// describes and a min-is-white flag for one-bit images. Every operation that takes a line,
// column, offset or position stays inside the pixel memory: what falls outside is clipped or
// refused.
class CImage : protected tagZYRIMAGEINFO2 {
public:
    static constexpr int32_t kPlanesTogether = 0;
    static constexpr int32_t kPlanesSeparate = 1;

    CImage() = default;
    virtual ~CImage() = default;
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    // Frees everything and allocates lines x line stride bytes of zeroed pixel memory. 0 when
    // the geometry is negative or unknown, its byte count does not fit 32 bits, or the memory
    // can't be had; the image is then empty.
    int Init(int32_t width, int32_t bytesPerLine, int32_t lines, int32_t bitsPerSample,
             int32_t samplesPerPixel, int32_t planeLayout);
    // A bitmap-shaped image: lines padded to 32 bits; 24 bits per pixel means three 8-bit planes.
    int InitForBitmap(int32_t width, int32_t lines, int32_t bitsPerPixel);
    // The other image's geometry, min-is-white flag and resolutions, with fresh memory.
    int InitLike(const CImage& other);
    // InitLike plus the other image's pixels.
    int CopyFrom(const CImage& other);
    void Free();
    // A y of -1 takes x.
    int SetResolution(int32_t x, int32_t y = -1);

    // Bytes from one line to the next (-1 for an unknown plane layout).
    int32_t LineStride() const;
    // The byte at the offset of a line; null when the line or offset lies outside the image.
    uint8_t* LinePointer(int32_t line, int32_t offset = 0);
    const uint8_t* LinePointer(int32_t line, int32_t offset = 0) const;
    // One whole line (line stride bytes), empty when the line lies outside the image.
    std::span<uint8_t> Line(int32_t line);
    std::span<const uint8_t> Line(int32_t line) const;
    // Copies one whole line; 0 when the line lies outside the image.
    int GetLine(int32_t line, std::vector<uint8_t>& destination) const;
    // For an 8-bit one-sample image: the byte at x of every line. 0 for a column outside the
    // width or any other kind of image.
    int GetColumn(int32_t x, std::vector<uint8_t>& destination) const;
    // Copies the source with its top-left corner at (x, y), clipped at all four edges. Both
    // images have 1, 8 or 24 bits per pixel, the same depth and the same plane layout;
    // otherwise nothing is copied.
    void Paste(int32_t x, int32_t y, const CImage& source);
    // Same geometry (apart from line padding) and the same pixels; the bits after the width in
    // a last partial byte are not compared.
    static bool Equal(const CImage& a, const CImage& b);
    // Writes the image as an uncompressed BMP file: 1 on success, 0 on failure (no file then).
    int SaveBmp(const std::filesystem::path& path) const;

    const tagZYRIMAGEINFO2& GetInfo() const { return *this; }
    int32_t GetWidth() const { return width; }
    int32_t GetLines() const { return lines; }
    int32_t GetBytesPerLine() const { return bytesPerLine; }
    int32_t GetMemorySize() const { return memorySize; }
    int32_t GetBitsPerSample() const { return bitsPerSample; }
    int32_t GetSamplesPerPixel() const { return samplesPerPixel; }
    int32_t GetPlaneLayout() const { return planeLayout; }
    int32_t GetXResolution() const { return xResolution; }
    int32_t GetYResolution() const { return yResolution; }
    bool GetMinIsWhite() const { return minIsWhite_; }
    void SetMinIsWhite(bool minIsWhite) { minIsWhite_ = minIsWhite; }
    uint8_t* GetPixels() { return pixels; }
    const uint8_t* GetPixels() const { return pixels; }
    std::span<uint8_t> Pixels() { return {memory_.get(), memorySize_}; }
    std::span<const uint8_t> Pixels() const { return {memory_.get(), memorySize_}; }

    // Keeps the first `lines` lines and gives the rest of the memory back; 0 when the image has
    // fewer lines.
    int TruncateLines(int32_t keptLines);
    // Takes another geometry (resolutions and min-is-white reset) into the memory held, as
    // many whole lines as it holds, without clearing it: the pixels are whatever was there.
    // 0, and nothing changed, for a geometry Init would refuse or when not one line fits.
    int Reshape(int32_t width, int32_t bytesPerLine, int32_t bitsPerSample,
                int32_t samplesPerPixel, int32_t planeLayout);

private:
    struct FreeMemory {
        void operator()(uint8_t* memory) const;
    };

    // The bits of one plane's line that hold pixels, cut to what the line holds.
    int64_t UsedBitsPerPlane() const;
    // Fills in the geometry over the memory held.
    void Describe(int32_t width, int32_t bytesPerLine, int32_t lines, int32_t bitsPerSample,
                  int32_t samplesPerPixel, int32_t planeLayout, int64_t size);

    // Zeroed when allocated, without touching pages the system hands out zeroed: a large image
    // costs resident memory only as it is written.
    std::unique_ptr<uint8_t[], FreeMemory> memory_;
    size_t memorySize_ = 0;
    bool minIsWhite_ = false;
};
