#include "tools/m500ctl/PageFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/AtomicFile.h"
#include "imaging/BmpFile.h"
#include "imaging/TiffFile.h"

namespace tools {

namespace {

// Rows are handed to the output in blocks of about this size.
constexpr size_t kBlockBytes = 1 << 20;

class BlockWriter {
public:
    BlockWriter(platform::OutputFile& file, size_t rowBytes)
        : file_(file), block_(std::max(kBlockBytes / rowBytes, size_t{1}) * rowBytes) {}
    // Room for the next row of `bytes` bytes; the block goes out when it is full.
    std::span<uint8_t> Next(size_t bytes) {
        if (used_ + bytes > block_.size() && !Flush()) {
            return {};
        }
        const std::span<uint8_t> room(block_.data() + used_, bytes);
        used_ += bytes;
        return room;
    }
    bool Flush() {
        const bool ok = used_ == 0 || file_.Write({block_.data(), used_});
        used_ = 0;
        return ok;
    }

private:
    platform::OutputFile& file_;
    std::vector<uint8_t> block_;
    size_t used_ = 0;
};

} // namespace

bool WritePage(platform::OutputFile& file, PageFormat format, const PageGeometry& page,
               const PageRow& row, std::string& error) {
    const uint64_t samples = uint64_t(std::max(page.width, 0)) * (page.colour ? 3 : 1);
    const uint64_t lines = uint64_t(std::max(page.lines, 0));
    const int32_t bits = page.colour ? 24 : 8;
    const auto failed = [&] {
        error = file.Error();
        return false;
    };
    if (format == PageFormat::Tiff) {
        const uint64_t strip = samples * lines;
        if (strip > UINT32_MAX) {
            error = "the page is too large for a TIFF file";
            return false;
        }
        const auto header = MakeTiffHeader(uint32_t(page.width), uint32_t(lines), uint32_t(strip),
                                           page.resolution, bits);
        if (!file.Write(header)) {
            return failed();
        }
        if (samples == 0) {
            return true;
        }
        BlockWriter out(file, samples);
        for (uint64_t y = 0; y < lines; ++y) {
            const auto room = out.Next(samples);
            if (room.empty()) {
                return failed();
            }
            row(static_cast<int32_t>(y), room);
        }
        return out.Flush() || failed();
    }

    // BMP: grey with a 256-entry palette, colour as blue, green, red; rows padded to 4 bytes.
    const uint64_t padded = (samples + 3) / 4 * 4;
    const uint64_t palette = page.colour ? 0 : 256 * 4;
    const uint64_t offset = kBmpHeadersSize + palette;
    if (offset + padded * lines > UINT32_MAX) {
        error = "the page is too large for a BMP file";
        return false;
    }
    BmpHeaderFields fields;
    fields.fileSize = uint32_t(offset + padded * lines);
    fields.dataOffset = uint32_t(offset);
    fields.width = page.width;
    fields.height = page.lines;
    fields.bitsPerPixel = uint16_t(bits);
    fields.pixelsPerMetre = page.resolution * 10000 / 254;
    fields.coloursUsed = page.colour ? 0 : 256;
    if (!file.Write(MakeBmpHeaders(fields))) {
        return failed();
    }
    if (!page.colour) {
        std::vector<uint8_t> grey(palette);
        for (size_t i = 0; i < 256; ++i) {
            std::memset(grey.data() + 4 * i, int(i), 3);
        }
        if (!file.Write(grey)) {
            return failed();
        }
    }
    if (samples == 0) {
        return true;
    }
    BlockWriter out(file, padded);
    for (uint64_t n = 0; n < lines; ++n) {
        const auto room = out.Next(padded);
        if (room.empty()) {
            return failed();
        }
        std::fill(room.begin() + std::ptrdiff_t(samples), room.end(), 0);
        const auto pixels = room.first(samples);
        row(static_cast<int32_t>(lines - 1 - n), pixels);
        if (page.colour) {
            for (size_t x = 0; x < samples; x += 3) {
                std::swap(pixels[x], pixels[x + 2]); // red, green, blue to blue, green, red
            }
        }
    }
    return out.Flush() || failed();
}

} // namespace tools
