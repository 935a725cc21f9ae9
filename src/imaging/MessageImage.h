#pragma once

#include <cstdint>
#include <memory>

#include "imaging/Image.h"
#include "scsi/Message.h"

// An image (one strip of a scanned page, or a whole page) that can be queued.
class CMessageImage : public CImage, public CMessage {
public:
    CMessageImage() = default;
    // Allocates the pixel memory; check GetMemorySize() or use Create when it may fail.
    CMessageImage(int32_t width, int32_t bytesPerLine, int32_t lines, int32_t bitsPerSample,
                  int32_t samplesPerPixel, int32_t planeLayout) {
        Init(width, bytesPerLine, lines, bitsPerSample, samplesPerPixel, planeLayout);
    }

    // Null when the geometry is refused or the memory can't be had.
    static std::unique_ptr<CMessageImage> Create(int32_t width, int32_t bytesPerLine, int32_t lines,
                                                 int32_t bitsPerSample, int32_t samplesPerPixel,
                                                 int32_t planeLayout) {
        auto image = std::make_unique<CMessageImage>();
        if (!image->Init(width, bytesPerLine, lines, bitsPerSample, samplesPerPixel, planeLayout)) {
            return nullptr;
        }
        return image;
    }

    int32_t GetType() const override { return kMessageImage; }
};
