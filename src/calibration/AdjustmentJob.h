#pragma once

// The adjustment sequence: what the adjustment window runs when it is given step flags instead
// of a job procedure. Each step posts its progress to the scanner object's status queue.

#include <cstdint>
#include <functional>
#include <string>

class CCalibration;
class CScanner;

struct AdjustmentRequest {
    bool connectCheck = false;   // the sensor connect check
    bool registration = false;   // RegistAdjustForAll
    bool counterReset = false;   // ClearServiceCounters
    bool scaleRate = false;      // ScaleRateAdjust
    bool objectPosition = false; // paper-out (code 4) before the steps
    int32_t unitNumber = 0;      // non-zero: every status text is prefixed with "No.%d\n\n"
};

// A job the adjustment window runs on its worker instead of the steps.
using AdjustmentProcedure = std::function<void(CCalibration&)>;

// "No.%d\n\n" filled with the unit number; empty for 0.
std::string UnitPrefix(int32_t unitNumber);

// Unloads any sheet (and sends the paper-out code when asked), then runs the connect check, the
// registration, the counter reset and the scale rate, each when asked, in that order. The first
// step that fails ends the sequence; its failure is thrown on.
void RunAdjustmentSteps(CCalibration& calibration, CScanner& scanner,
                        const AdjustmentRequest& request);
