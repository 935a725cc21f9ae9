/*
 * Implements CAdjustCapture's line-average scan on the scanner. It optionally sends the set-up,
 * scans, gathers all the data, and sums each sample column over every whole line. AverageLine and
 * RemoveDummyPixels then finish the line. The settings give each line's layout: planes one after
 * another, each holding width samples per side. Time up to the end of the transfer counts as
 * scanner time and the rest as own time, both added up across calls in times_.
 */
#include "calibration/ScanCapture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "calibration/AdjustLine.h"
#include "config/TraceLog.h"
#include "scsi/CmdError.h"
#include "scanner/ImageBuilder.h"
#include "scanner/Scanner.h"
#include "imaging/MessageQueue.h"

namespace {

constexpr int32_t kLineScanMode = 509;

using Clock = std::chrono::steady_clock;

} // namespace

CSumBuf CScannerCapture::ScanAverageLine(bool prepare, int flags) {
    tagSETTING& s = scanner_.Settings();
    const auto started = Clock::now();
    // The set-up is sent only when asked, with auto length switched off for it.
    if (prepare) {
        scanner_.GetSensorLayoutType();
        s.autoLength = 0;
        scanner_.DefineScanMode();
        scanner_.DefineFilterMode();
        scanner_.DefineAddMode(false);
        scanner_.SetWindow(0);
        scanner_.SetWindow(1);
        scanner_.WriteAnalogValues();
    }
    scanner_.Scan(s.twoSided != 0, (flags & kLineScanFlag) ? kLineScanMode : s.scanMode);
    CMessageQueue queue;
    scanner_.ReadImage(queue);
    CMsgBuffer data;
    queue.Gather(data);
    const auto read = Clock::now();

    const int64_t bytesPerLine = s.bytesPerLine;
    // A partial last line is dropped: 10000 bytes at 4800 per line are 2 lines.
    const int64_t lines =
        bytesPerLine > 0 ? static_cast<int64_t>(data.GetSize()) / bytesPerLine : 0;
    if (lines < 1) {
        // Nothing to average: a line made of no lines would divide by zero.
        TraceLog("ScanAverageLine: %zu bytes hold no line of %d bytes\n", data.GetSize(),
                 s.bytesPerLine);
        throw CCmdError("Adjustment failed.");
    }
    // Any plane count other than 3 is treated as one plane.
    const int planes = s.planes == 3 ? 3 : 1;
    const int sides = s.twoSided ? 2 : 1;
    const size_t perPlane = static_cast<size_t>(sides) * static_cast<size_t>(std::max(s.width, 0));
    // A line is split evenly between planes: 7200 bytes in 3 planes give 2400 each, e.g. 1200
    // eight-bit samples for each of two sides.
    const size_t planeBytes = static_cast<size_t>(bytesPerLine) / planes;
    // Two-sided feeder data at 12 bits is unpacked by its own routine, which can report failure.
    const bool twoSidedOrder = s.unitCode == kUnitFeeder && sides == 2;

    CSumBuf line(perPlane * planes);
    std::vector<uint16_t> samples(perPlane);
    const auto bytes = data.Bytes();
    for (int64_t l = 0; l < lines; ++l) {
        const uint8_t* raw = bytes.data() + l * bytesPerLine;
        for (int p = 0; p < planes; ++p) {
            const uint8_t* in = raw + p * planeBytes;
            if (s.bitsPerSample == 12) {
                if (twoSidedOrder) {
                    if (!Expand12To16BitTwoSided(samples.data(), in, perPlane)) {
                        throw CCmdError(std::string(kSoftwareErrorText));
                    }
                } else {
                    Expand12To16Bit(samples.data(), in, perPlane);
                }
            } else if (s.bitsPerSample == 16) {
                // 16-bit samples are big-endian, and reading stops at the plane's end even if it
                // holds fewer than perPlane samples.
                for (size_t i = 0; i < perPlane && 2 * i + 1 < planeBytes; ++i) {
                    samples[i] = static_cast<uint16_t>(in[2 * i] << 8 | in[2 * i + 1]);
                }
            } else {
                for (size_t i = 0; i < perPlane && i < planeBytes; ++i) {
                    samples[i] = in[i];
                }
            }
            // The sums are 32-bit per sample and plane; SetLineCount tells AverageLine how many
            // lines they hold.
            uint32_t* sum = line.Values().data() + p * perPlane;
            for (size_t i = 0; i < perPlane; ++i) {
                sum[i] += samples[i];
            }
        }
    }
    line.SetLineCount(static_cast<int32_t>(lines));
    AverageLine(line);
    RemoveDummyPixels(line, scanner_.SensorLayoutType(), s.xResolution, sides * planes);
    // The set-up, scan and transfer count as scanner time; everything from the unpacking on counts
    // as own time.
    times_.scanner += read - started;
    times_.own += Clock::now() - read;
    return line;
}

void CScannerCapture::SendAnalogValues() {
    scanner_.WriteAnalogValues();
}
