#pragma once

// A chart adjustment (registration, scale rate, or both) as a run of the unit history: the
// registration and scale rates the unit held before and holds afterwards, read from it.

#include <string>

#include <nlohmann/json.hpp>

#include "results/Recorder.h"

class CScanner;

// The registration (dots at 600 dpi: one position, left, centre, right, front to back) and the
// factory and user scale rates the unit holds. Throws CCmdError.
nlohmann::json ChartRegisters(CScanner& scanner);

class CChartRecord {
public:
    // `adjustment`: the step's name ("registration", "scale", "all").
    CChartRecord(CScanner& scanner, results::Recorder& recorder, std::string adjustment);

    // Reads the unit's identity and its rates before the adjustment.
    void Begin();
    // Reads the rates again and stores the run.
    void Finish(bool passed, const std::string& failure = {});

private:
    CScanner& scanner_;
    results::Recorder& recorder_;
    std::string adjustment_;
    nlohmann::json before_;
};
