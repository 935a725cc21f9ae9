/*
 * Records a counter operation as one run of the unit history. The run has one step listing every
 * counter's value before and after.
 */
#include "diagnostics/CounterRecord.h"

#include "scsi/CmdError.h"
#include "scanner/Scanner.h"

const char* CounterName(Counter counter) {
    static const char* const kNames[kCounterCount] = {
        "total",        "jamP01",       "jamP02",       "jamP03",
        "replacement1", "replacement2", "replacement3", "rollerFeed"};
    // Indexed by the enum's value, so the order of Counter must match this table of kCounterCount
    // names.
    return kNames[static_cast<int>(counter)];
}

// The run's start time is taken when the record is made, not at Finish.
CCounterRecord::CCounterRecord(CScanner& scanner, results::Recorder& recorder, std::string job)
    : scanner_(scanner), recorder_(recorder), job_(std::move(job)), startMs_(results::NowMs()) {}

void CCounterRecord::Finish(bool passed, const std::optional<CounterValues>& before,
                            const std::string& failure) {
    std::string serial;
    std::optional<CounterValues> after;
    try {
        // The counters are read first. If that read throws, the serial is never asked for, and
        // both stay empty.
        after = ReadCounters(scanner_);
        serial = scanner_.GetSerialNumber();
    } catch (const CCmdError&) {
        // What could be read is kept.
    }
    recorder_.Begin(job_, serial, results::ModelName(scanner_.IdentificationText()),
                    scanner_.RevisionText());
    recorder_.Current().startMs = startMs_;
    results::Step& step = recorder_.AddStep("counters", passed);
    const auto text = [](const std::optional<CounterValues>& v, Counter c) {
        // A set of values that could not be read shows as empty text in both columns.
        return v ? std::to_string((*v)[c]) : std::string();
    };
    for (int i = 0; i < kCounterCount; ++i) {
        const auto c = static_cast<Counter>(i);
        step.written.push_back(results::Written{CounterName(c), text(before, c), text(after, c)});
    }
    if (!failure.empty()) {
        step.values.push_back(results::Value{"failure", 0, "", failure, {}});
    }
    recorder_.Finish(passed);
}
