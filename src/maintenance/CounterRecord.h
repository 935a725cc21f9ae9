#pragma once

// A change of the usage counters as a run of the unit history: every counter before the change
// and as the unit holds it afterwards. Reading the unit for the record never fails the change.

#include <optional>
#include <string>

#include "maintenance/Counters.h"
#include "results/Recorder.h"

class CCounterRecord {
public:
    // `job`: what the history calls the change ("counters set", "roller count reset").
    CCounterRecord(CScanner& scanner, results::Recorder& recorder, std::string job);

    // Reads the unit's identity and counters before the change.
    void Begin();
    // Stores the run: `after` is the record the unit holds now (read again when not given).
    void Finish(bool passed, std::optional<CounterValues> after, const std::string& failure = {});

private:
    CScanner& scanner_;
    results::Recorder& recorder_;
    std::string job_;
    std::optional<CounterValues> before_;
};

// The name the history and m500ctl give a counter ("total", "jamP01", ..., "rollerFeed").
const char* CounterName(Counter counter);
