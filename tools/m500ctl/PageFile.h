#pragma once

// One side of a scanned page as an 8-bit grey or 24-bit colour TIFF or BMP file, written row by
// row to an output the user named, so no copy of the page is made for the file.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace platform {
class OutputFile;
}

namespace tools {

enum class PageFormat { Tiff, Bmp };

struct PageGeometry {
    int32_t width = 0;
    int32_t lines = 0;
    bool colour = false;
    int32_t resolution = 0;
};

// Fills `row` with line y of the picture: width grey bytes, or width red, green, blue triples.
using PageRow = std::function<void(int32_t y, std::span<uint8_t> row)>;

// Puts one line of three 8-bit planes together as `width` red, green, blue triples.
void InterleavePlanes(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out,
                      size_t width);

// Writes the file's headers and rows to `file` (TIFF top to bottom, BMP bottom to top, as the
// formats store them) without committing it. False with `error` set when the page is too large
// for the format's 32-bit fields or a write fails.
bool WritePage(platform::OutputFile& file, PageFormat format, const PageGeometry& page,
               const PageRow& row, std::string& error);

// A TIFF page written while it is scanned, to an output that can be written at a position
// (OutputFile::Seekable): the rows go out as they arrive, the header, which holds the line
// count, last.
class StreamedTiff {
public:
    StreamedTiff(platform::OutputFile& file, const PageGeometry& page);
    // Writes the rows from the one after the last written up to `lines` (not included).
    bool Add(int32_t lines, const PageRow& row);
    // Writes what is left and the header (the file is not committed). False with Error() set
    // when a write failed or the page grew too large for the format.
    bool Finish();
    const std::string& Error() const { return error_; }

private:
    bool Fail(std::string why);

    platform::OutputFile& file_;
    PageGeometry page_;
    size_t rowBytes_;
    std::vector<uint8_t> block_;
    size_t used_ = 0;
    int32_t written_ = 0;
    bool failed_ = false;
    std::string error_;
};

} // namespace tools
