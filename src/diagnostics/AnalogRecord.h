#pragma once

// An analog adjustment as a run of the unit history: before and after the adjustment, the
// analog registers the unit holds (read back from it) and the line profiles of a fresh line
// scan with them, per side and plane, the lamp off (dark) and on (white). Reading the unit for
// the record never fails the adjustment: what cannot be read is left out.

#include <cstdint>
#include <string>
#include <vector>

#include "calibration/UnitLevels.h"
#include "results/Recorder.h"

class CCalibration;
class CScanner;
struct tagSETTING;

// The analog registers the unit holds, read from it, as compact JSON:
// {"front":{"gain":[r,g,b],"offset":[r,g,b],"led":{"red":..,"green":..,"blue":..}},"back":...}.
// Throws CCmdError.
std::string UnitAnalogText(CScanner& scanner);

// The values a step keeps of the profiles: "<when>.<side>.<plane>.dark" (darkest pixel) and
// "....white" (brightest), each with its whole line as the series.
void AddProfiles(results::Step& step, const std::string& when,
                 const std::vector<LineProfile>& profiles);

class CAnalogRecord {
public:
    // `adjustment`: the step's name ("gain", "sensor", ...).
    CAnalogRecord(CScanner& scanner, CCalibration& calibration, results::Recorder& recorder,
                  std::string adjustment);

    // Before the adjustment: the unit's identity and the analog registers it holds.
    void Begin();
    // The line profiles before and after; Finish reads those not given (with the values the
    // settings record holds then). Reading returns what it got: nothing when the unit failed.
    const std::vector<LineProfile>& ReadBefore();
    void SetBefore(std::vector<LineProfile> profiles) { before_ = std::move(profiles); }
    void SetAfter(std::vector<LineProfile> profiles);
    // Reads the registers again, and stores the run with its one step.
    void Finish(bool passed, const std::string& failure = {});

private:
    CScanner& scanner_;
    CCalibration& calibration_;
    results::Recorder& recorder_;
    std::string adjustment_;
    std::string registersBefore_;
    std::vector<LineProfile> before_;
    std::vector<LineProfile> after_;
    bool haveAfter_ = false;
};
