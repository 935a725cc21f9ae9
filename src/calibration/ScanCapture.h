#pragma once

// The line-average scan on the scanner: the adjustments' measuring scan. It sends the scan
// set-up when asked, starts the scan, reads every byte of the page, unpacks the 12-bit samples,
// averages the lines and removes the sensor's dummy pixels. It keeps the time it spent waiting
// for the scanner apart from its own computing, for the benchmarks.

#include <chrono>

#include "calibration/Calibration.h"

class CScanner;

class CScannerCapture final : public CAdjustCapture {
public:
    struct Times {
        std::chrono::nanoseconds scanner{}; // in scanner commands, the data transfer included
        std::chrono::nanoseconds own{};     // unpacking, summing, averaging, dummy pixels
    };

    explicit CScannerCapture(CScanner& scanner) : scanner_(scanner) {}

    CSumBuf ScanAverageLine(bool prepare, int flags) override;
    void SendAnalogValues() override;

    const Times& Spent() const { return times_; }

private:
    CScanner& scanner_;
    Times times_;
};
