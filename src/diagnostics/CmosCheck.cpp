/*
 * Lights each scanner LED alone, averages several line scans and counts, channel by channel, the
 * pixels outside the expected band. Each failing channel is recorded as an item of the CMOS page.
 * DoCheck reads the bands from the page's settings and switches the scanner settings to a 12-bit
 * two-sided colour scan of a few lines, restoring them when its scope ends. For each of the six
 * LEDs it rewrites the LED values and calls TestLed. TestLed judges the channels with
 * CountOutOfBand and ChannelFails, and may dump the averaged line to a log file.
 */
#include "diagnostics/CmosCheck.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "calibration/Calibration.h"
#include "calibration/ScanCapture.h"
#include "config/TraceLog.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"
#include "imaging/SumBuf.h"

namespace {

constexpr int32_t kModeLed = 253;
constexpr int32_t kMeasureLines = 8;

// Writes the averaged line as a table, one column per channel and one row per pixel. A missing
// folder or an unopenable file only skips the dump; the check does not fail.
void DumpRuns(const std::string& ledName, const CSumBuf& line) {
    const auto folder = platform::PrivateFolder();
    if (!folder) {
        return;
    }
    // The line holds six runs of equal length, one channel after another, so pixel i of channel c
    // sits at c × runs + i.
    const size_t runs = line.GetSize() / 6;
    std::string text;
    char row[128];
    std::snprintf(row, sizeof row, "%s\t%s\t%s\t%s\t%s\t%s\r\n", kCmosChannelNames[0],
                  kCmosChannelNames[1], kCmosChannelNames[2], kCmosChannelNames[3],
                  kCmosChannelNames[4], kCmosChannelNames[5]);
    text += row;
    for (size_t i = 0; i < runs; ++i) {
        std::snprintf(row, sizeof row, "%d\t%d\t%d\t%d\t%d\t%d\r\n", static_cast<int>(line[i]),
                      static_cast<int>(line[runs + i]), static_cast<int>(line[2 * runs + i]),
                      static_cast<int>(line[3 * runs + i]), static_cast<int>(line[4 * runs + i]),
                      static_cast<int>(line[5 * runs + i]));
        text += row;
    }
    const auto path = *folder / (ledName + " LED Response Data.log");
    const int fd = platform::CreatePrivateFile(path);
    if (fd < 0) {
        TraceLog("%s not written\n", path.c_str());
        return;
    }
    platform::WriteAll(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ::close(fd);
}

} // namespace

std::array<int, 6> CountOutOfBand(const CSumBuf& line, int lit, const CmosBands& bands) {
    std::array<int, 6> counts{};
    const size_t runs = line.GetSize() / 6;
    for (int channel = 0; channel < 6; ++channel) {
        const bool white = channel == lit;
        const auto low = static_cast<uint32_t>(white ? bands.whiteMin : bands.blackMin);
        const auto high = static_cast<uint32_t>(white ? bands.whiteMax : bands.blackMax);
        for (size_t i = 0; i < runs; ++i) {
            const uint32_t v = line[static_cast<size_t>(channel) * runs + i];
            // Both ends of a band are inclusive. With the default black band 0..960, a value of
            // 960 passes and 961 is counted.
            if (v < low || v > high) {
                TraceLog("NG! pData:%d Min:%d Max:%d\n", static_cast<int>(v), static_cast<int>(low),
                         static_cast<int>(high));
                ++counts[static_cast<size_t>(channel)];
            }
        }
    }
    return counts;
}

bool ChannelFails(int outOfBand, int pixels, int ratePercent) {
    // The product is widened to 64 bits so pixels × rate cannot overflow. The division truncates:
    // 99 pixels at 5 % allow 4, so a fifth out-of-band pixel fails; 5000 pixels allow 250.
    return int64_t{outOfBand} > int64_t{pixels} * ratePercent / 100;
}

CCmosCheckCore::CCmosCheckCore(CResultSet& results, CScanner& scanner)
    : CCheckPageCore(kCmosCheckName, results, scanner) {}

bool CCmosCheckCore::TestLed(CAdjustCapture& capture, int colour, int side, bool prepare,
                             const CmosBands& bands) {
    // Converts colour and side to a channel index. For example, colour 2 and side 1 give 5, "Back
    // Blue" in kCmosChannelNames.
    const int lit = 2 * colour + side;
    const std::string ledName = kCmosChannelNames[static_cast<size_t>(lit)];
    CSumBuf sum;
    for (int scan = 0; scan < kScansPerLed; ++scan) {
        // Only the first scan of a measurement may prepare the scanner. The kScansPerLed lines are
        // summed and then averaged.
        sum.Add(capture.ScanAverageLine(prepare && scan == 0, 0));
    }
    sum.ToAverage();

    const tagSETTING& s = Scanner().Settings();
    const auto counts = CountOutOfBand(sum, lit, bands);
    const auto& led = s.led[kLedLive];
    TraceLog("LED Value are Front(R, G, B) = (%d, %d, %d),   Back(R, G, B) = (%d, %d, %d)\n",
             led[kFront][0], led[kFront][1], led[kFront][2], led[kBack][0], led[kBack][1],
             led[kBack][2]);
    TraceLog("Gain (%d, %d)   Offset (%d, %d)\n", s.gain[kGroupLive][0], s.gain[kGroupLive][1],
             s.offset[kGroupLive][0], s.offset[kGroupLive][1]);
    const int pixels = static_cast<int>(sum.GetSize() / 6);
    bool failed = false;
    for (size_t channel = 0; channel < 6; ++channel) {
        TraceLog("%s LED Response test - %s data : %d / %d\n", ledName.c_str(),
                 kCmosChannelNames[channel], counts[channel], pixels);
        // Each failing channel is recorded as its own NG item; passing channels record nothing.
        if (ChannelFails(counts[channel], pixels, bands.ngRateMax)) {
            char item[96];
            std::snprintf(item, sizeof item, "%s LED Response test - %s data", ledName.c_str(),
                          kCmosChannelNames[channel]);
            RecordItem(item, "NG");
            failed = true;
        }
    }
    if (Scanner().DebugDump()) {
        DumpRuns(ledName, sum);
    }
    return failed;
}

int CCmosCheckCore::DoCheck() {
    CCmosCheckStatusMessanger status(*this);
    CScanner& scanner = Scanner();
    try {
        status.AddStatusLines({"CMOS Check", "Checking the sensor."});
        WaitConfigured();
        const CmosBands bands{Setting("BlackLevel.Min", 0), Setting("BlackLevel.Max", 960),
                              Setting("WhiteLevel.Min", 1280), Setting("WhiteLevel.Max", 3680),
                              Setting("NGPixelsRateMax", 5)};

        bool failed = false;
        {
            // The settings record is restored when this block ends, including on a stop and on a
            // thrown CCmdError, so the scanner object leaves the check as it came.
            const CSettingRestore keep(scanner.Settings());
            tagSETTING& s = scanner.Settings();
            // The levels are judged on the 12-bit scale of the bands, like every measuring scan.
            s.twoSided = 1;
            s.bitsPerSample = 12;
            s.planes = 3;
            s.colourCode = 5;
            std::fill(s.dropOut, s.dropOut + 4, 0);
            s.unitCode = kUnitFeeder;
            scanner.SetResolutionBoth(300);
            scanner.SetWidth(scanner.MaxWidth());
            scanner.SetLength(kMeasureLines);
            s.windowOption = 0;
            s.scanMode = kModeLed;

            // Holds the LED values from before the check. Each step zeroes all LEDs and puts back
            // entries colour and colour+3 of the current side only.
            std::array<std::array<uint16_t, 6>, 2> remembered{};
            for (int side : {kFront, kBack}) {
                std::copy_n(s.led[kLedLive][side], 6, remembered[side].begin());
            }
            TraceLog("LED Value are Front(R, G, B) = (%d, %d, %d),   Back(R, G, B) = (%d, %d, "
                     "%d)\n",
                     remembered[0][0], remembered[0][1], remembered[0][2], remembered[1][0],
                     remembered[1][1], remembered[1][2]);
            const auto& g = s.gain[kGroupLive];
            const auto& o = s.offset[kGroupLive];
            TraceLog("Gain f(%d, %d, %d, %d), b(%d, %d, %d, %d)\n", g[0], g[3], g[4], g[5], g[1],
                     g[6], g[7], g[8]);
            TraceLog("Offset f(%d, %d, %d, %d), b(%d, %d, %d, %d)\n", o[0], o[3], o[4], o[5], o[1],
                     o[6], o[7], o[8]);

            CScannerCapture own(scanner);
            // A capture given through SetCapture replaces the scanner's own, and it must outlive
            // the check.
            CAdjustCapture& capture = capture_ ? *capture_ : own;
            bool first = true;
            for (int colour = 0; colour < 3; ++colour) {
                for (int side : {kFront, kBack}) {
                    // Polled before each LED, so a stop ends the check between measurements, never
                    // during one.
                    if (IsStopping()) {
                        return -1;
                    }
                    for (int sd : {kFront, kBack}) {
                        std::fill_n(s.led[kLedLive][sd], 6, 0);
                    }
                    s.led[kLedLive][side][colour] = remembered[side][colour];
                    s.led[kLedLive][side][colour + 3] = remembered[side][colour + 3];
                    // The first scan sends the whole set-up; later LEDs only their values,
                    // which a scan without set-up would not send.
                    if (!first) {
                        scanner.WriteAnalogValues();
                    }
                    // TestLed stands before the ||, so every LED is still measured after an
                    // earlier one failed.
                    failed = TestLed(capture, colour, side, first, bands) || failed;
                    first = false;
                }
            }
        }
        status.AddStatusLines({"CMOS Check", "Completed."});
        WaitConfigured();
        return failed ? -1 : 0;
    } catch (const CCmdError& e) {
        // A command error ends the check as a failure and shows its text as status. The settings
        // were already restored when the block above was left.
        status.AddStatus(e.GetText());
        return -1;
    }
}
