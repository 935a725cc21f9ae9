#pragma once

// The line-average scan as the simulated scanner answers it, taken straight from its analog
// model: the scanner's gains, offsets and LEDs count from the prepared scan that sent them,
// dark scans keep the LEDs off, the lines are averaged and only valid pixels remain, in the
// order of the scanner's lines ([front][back] per plane).

#include <algorithm>
#include <functional>
#include <string>

#include "calibration/AdjustLine.h"
#include "calibration/Calibration.h"
#include "scanner/Scanner.h"
#include "sim/AnalogModel.h"

namespace caltest {

// What a prepared scan sends as analog values.
inline sim::FrontEndValues SentValues(const tagSETTING& s) {
    sim::FrontEndValues values;
    for (int side : {kFront, kBack}) {
        for (int i = 0; i < 3; ++i) {
            values.gain[side][i] = s.gain[kGroupLive][3 + 3 * side + i];
            values.offset[side][i] = s.offset[kGroupLive][3 + 3 * side + i];
            values.led[side][i] = s.led[kLedLive][side][i];
        }
    }
    return values;
}

// The untranslated text of the command error a job throws, or "(no error)".
inline std::string FailureOf(const std::function<void()>& job) {
    try {
        job();
    } catch (const CCmdError& e) {
        return e.GetMessage();
    }
    return "(no error)";
}

inline bool IsDarkScan(const tagSETTING& s, int flags) {
    return !(flags & CAdjustCapture::kLineScanFlag) && s.scanMode == 255;
}

class ModelCapture : public CAdjustCapture {
public:
    ModelCapture(CScanner& scanner, const sim::AnalogParameters& parameters)
        : scanner_(scanner), parameters_(parameters) {}

    CSumBuf ScanAverageLine(bool prepare, int flags) override {
        const tagSETTING& s = scanner_.Settings();
        if (prepare) {
            scanner_.GetSensorLayoutType();
            sent_ = SentValues(s);
        }
        ++scans_;
        const auto table = DummyPixelTable(scanner_.SensorLayoutType(), s.xResolution);
        const int width = table ? ValidPixels(*table) : s.width;
        const int planes = s.planes == 3 ? 3 : 1;
        const int sides = s.twoSided ? 2 : 1;
        const sim::AnalogModel model(
            parameters_, sent_, IsDarkScan(s, flags) ? sim::Lighting::Dark : sim::Lighting::Lamp,
            planes, width);
        const int lines = std::max(s.length, 1);
        CSumBuf line(static_cast<size_t>(planes * sides * width));
        size_t at = 0;
        for (int p = 0; p < planes; ++p) {
            for (int side = 0; side < sides; ++side) {
                for (int x = 0; x < width; ++x, ++at) {
                    uint32_t sum = 0;
                    for (int l = 0; l < lines; ++l) {
                        sum += model.Sample(side, p, x, static_cast<uint32_t>(l), scans_);
                    }
                    line[at] = sum;
                }
            }
        }
        line.SetLineCount(lines);
        AverageLine(line);
        if (!table) {
            throw CCmdError("Software error");
        }
        return line;
    }

    void SendAnalogValues() override { sent_ = SentValues(scanner_.Settings()); }

    const sim::FrontEndValues& Sent() const { return sent_; }
    uint32_t Scans() const { return scans_; }

private:
    CScanner& scanner_;
    sim::AnalogParameters parameters_;
    sim::FrontEndValues sent_;
    uint32_t scans_ = 0;
};

} // namespace caltest
