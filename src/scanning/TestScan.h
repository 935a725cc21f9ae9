#pragma once

// The test scan without its windows: one sheet read with the scanner's shading switched off,
// the raw lines rearranged from the sensor's readout order into pixel order, a simple shading
// correction by the tool and the page written as a BMP file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imaging/SumBuf.h"

class CScanner;
class CMessageQueue;
struct tagSETTING;

// The shading options of the set-up window.
enum TestScanShading : int32_t {
    kShadingNone = 0,
    kShadingScan = 11,     // "scan with shading"
    kShadingDataOnly = 22, // "only get shading data"
    kShadingHsot = 33,     // "HSOT Correction"
    kShadingTencho = 44,   // "Tencho"
};

struct TestScanJob {
    int32_t resolution = 100;
    bool simplex = true;
    bool grey = false;
    int32_t shading = kShadingNone;
    std::filesystem::path output;
};

// The white and black references of a run (12-bit levels, one per output byte of a line).
struct TestScanReferences {
    CSumBuf white, black;
    CSumBuf frontWhite, frontBlack, backWhite, backBlack;
    int32_t resolution = 0; // at which they were captured; 0: none captured in this run
};

// The resolution the line scan captures references at for a page at `resolution`: 300 or 600.
int32_t ReferenceResolution(int32_t resolution);

// A reference of `planes` planes, each both sides of one width (the line scan's: captured at
// `captured` dpi, dummy pixels removed), laid out for lines of `width` pixels a side at
// `resolution` dpi: each pixel takes the reference at its place on the sheet, pixels past the
// reference's end its last. Returned unchanged when it already fits or cannot be split so.
CSumBuf FitReference(const CSumBuf& reference, int planes, int32_t width, int32_t captured,
                     int32_t resolution);

// The window to ask for at `resolution`, at most `maxWidth` pixels: the widest whose lines the
// unit sends whole in its sensor order. The unit sends CSetting::WindowDots(window) pixels a
// line, and the three chips' runs meet without a gap only when that is a multiple of three.
int32_t SensorOrderWindow(int32_t maxWidth, uint16_t resolution);

// Rearranges one raw line of one plane from the sensor's readout order into pixel order.
// One side: groups of three bytes go to the right, left and middle thirds of `width`, each third
// filled from its end downwards; positions at or beyond `out.size()` are not written. Two sides
// (`twoSided`): groups of six bytes, front right, front left, back middle, front middle, back
// right, back left; the front fills out[0, width), the back out[width, 2 width).
void ReorderSensorLine(std::span<const uint8_t> raw, int32_t width, bool twoSided,
                       std::span<uint8_t> out);

// Corrects every line: p = trunc(clamp((p - B / 16) * 3000 / (W - B), 0, 255)) per byte
// position. A position whose white is not above its black is left as it is. False (nothing
// changed) when a reference holds fewer values than `lineBytes`.
bool ApplyShading(std::span<uint8_t> image, size_t stride, size_t lineBytes, const CSumBuf& white,
                  const CSumBuf& black);

// Plane-sequential colour values (red, green, blue thirds) as the byte order of a 24-bit BMP
// line: blue, green, red for every pixel.
CSumBuf InterleaveForBitmap(const CSumBuf& planes);

// A reference text file of "%d" integers; false when it cannot be opened.
bool ReadReferenceFile(const std::filesystem::path& path, CSumBuf& values);

// What a page routine says besides failing: texts for the status box.
using TestScanNotes = std::vector<std::string>;

// Turns the queued raw page into the BMP file of the job by the routine of its sides, colour
// and shading option. `settings` are the scanner object's. Throws CCmdError ("invalid", the
// length text, "no memory", or the file's failure).
TestScanNotes ProcessTestScanPage(const tagSETTING& settings, CMessageQueue& queue,
                                  const TestScanJob& job, const TestScanReferences& references);

// The worker's whole run: the shading option's step (its references are averages of the
// adjustments' line captures with the lamp on and off), the scan set-up, the page read into
// `queue` and its processing. Throws CCmdError. `ask` shows a message box to the operator and
// returns when it is confirmed.
TestScanNotes RunTestScan(CScanner& scanner, CMessageQueue& queue, const TestScanJob& job,
                          TestScanReferences& references,
                          const std::function<void(const std::string&, const std::string&)>& ask);
