/*
 * Formats the unit prefix and runs the steps a request asks for, in a fixed order, on the given
 * calibration and scanner objects.
 */
#include "calibration/AdjustmentJob.h"

#include <cstdio>

#include "calibration/Calibration.h"
#include "scanner/Scanner.h"

std::string UnitPrefix(int32_t unitNumber) {
    if (unitNumber == 0) {
        return {};
    }
    char text[32];
    // Example: unit 3 gives "No.3\n\n".
    std::snprintf(text, sizeof text, "No.%d\n\n", unitNumber);
    return text;
}

void RunAdjustmentSteps(CCalibration& calibration, CScanner& scanner,
                        const AdjustmentRequest& request) {
    // Code 0 is sent on every run; code 4 follows it only when asked.
    scanner.ObjectPosition(0);
    if (request.objectPosition) {
        scanner.ObjectPosition(4);
    }
    if (request.connectCheck) {
        scanner.PostStatus("Check Sensor Connected...");
        calibration.SensorConnectCheck();
    }
    if (request.registration) {
        calibration.RegistAdjustForAll();
    }
    if (request.counterReset) {
        scanner.PostStatus("Clear Service Counters...");
        scanner.ClearServiceCounters();
    }
    if (request.scaleRate) {
        calibration.ScaleRateAdjust();
    }
}
