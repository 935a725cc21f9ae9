#pragma once

// The check wizard's image-sensor page: an LED response test. Each of the six LEDs (red, green
// and blue of the front and the back) is lit alone, with its counterpart in the opposite
// array; the channel it lights must read inside the white band, the five others inside the
// black band. A channel with more than "NGPixelsRateMax" percent of its pixels outside its band
// fails. The scanner object's settings record is the same afterwards, however the check ends.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/CheckPage.h"

class CAdjustCapture;
class CSumBuf;

// Channels in the order of a two-sided colour line.
inline constexpr std::array<const char*, 6> kCmosChannelNames = {
    "Front Red", "Back Red", "Front Green", "Back Green", "Front Blue", "Back Blue"};

struct CmosBands {
    int blackMin = 0, blackMax = 960;
    int whiteMin = 1280, whiteMax = 3680;
    int ngRateMax = 5; // percent
};

// Pixels of each channel outside its band, when channel `lit` is the lit one. `line` holds six
// runs of equal length in channel order.
std::array<int, 6> CountOutOfBand(const CSumBuf& line, int lit, const CmosBands& bands);
// A channel of `pixels` pixels fails with more than pixels × rate / 100 of them out of band.
bool ChannelFails(int outOfBand, int pixels, int ratePercent);

class CCmosCheckCore : public CCheckPageCore {
public:
    CCmosCheckCore(CResultSet& results, CScanner& scanner);
    ~CCmosCheckCore() override { WaitForCheck(); }
    bool AutoAdvance() const override { return true; }
    bool RecordSuccess() const override { return true; }
    int DoCheck() override;

    // The measuring scan (tests); the scanner's own line-average scan when not set.
    void SetCapture(CAdjustCapture* capture) { capture_ = capture; }

    // How many line-average scans make one measurement.
    static constexpr int kScansPerLed = 6;

private:
    // One LED lit: counts, logs and records the channels; true when one failed.
    bool TestLed(CAdjustCapture& capture, int colour, int side, bool prepare,
                 const CmosBands& bands);

    CAdjustCapture* capture_ = nullptr;
};
