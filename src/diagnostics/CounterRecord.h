#pragma once

// A change of the usage counters as a run of the unit history: every counter as the change read
// it from the unit and as the unit holds it afterwards (read back). The record sends the unit
// nothing before the change, and reading it afterwards never fails the change.

#include <optional>
#include <string>

#include "maintenance/Counters.h"
#include "results/Recorder.h"

class CCounterRecord {
public:
    // `job`: what the history calls the change ("counters set", "roller count reset"); the
    // run starts now.
    CCounterRecord(CScanner& scanner, results::Recorder& recorder, std::string job);

    // Stores the run: `before` is the record the change read (none when it could not).
    void Finish(bool passed, const std::optional<CounterValues>& before,
                const std::string& failure = {});

private:
    CScanner& scanner_;
    results::Recorder& recorder_;
    std::string job_;
    int64_t startMs_;
};

// The name the history and m500ctl give a counter ("total", "jamP01", ..., "rollerFeed").
const char* CounterName(Counter counter);
