/*
 * Builds synthetic result runs in which every field varies with the index i. A loop over i
 * therefore yields passes and failures, zero to three steps, values with and without units, notes
 * in another script, a 300-sample series, and written registers with and without a read-back. Each
 * run is plain data returned by value, and nothing is shared between calls.
 */
#pragma once

// Runs with something of everything: steps without values, profiles, texts in other scripts,
// empty fields, large and negative numbers.

#include <string>
#include <vector>

#include "results/Run.h"

namespace testsupport {

inline results::Run MakeRun(int i, const std::string& serial, const std::string& station) {
    results::Run run;
    run.id = "run-" + std::to_string(i) + "-" + station;
    run.serial = serial;
    run.model = i % 3 == 0 ? "KX-M300" : "KX-M500";
    run.firmware = "V1." + std::to_string(i % 7) + " boot B0.3";
    run.station = station;
    run.role = i % 2 ? "factory" : "service";
    run.job = i % 4 == 0 ? "firmware load" : "factory line";
    run.startMs = 1'780'000'000'000 + i * 60'000;
    run.endMs = run.startMs + 1234 + i;
    run.result = i % 5 == 4 ? results::kFail : results::kPass;
    // There are i % 4 steps, so i = 7 gives three; only step 2 fails. Its third value (v = 2)
    // alone gets a series, so series appear only when i % 4 == 3. For i = 7 the series starts at 7
    // / 3.0 and rises by 0.1.
    for (int s = 0; s < i % 4; ++s) {
        results::Step step{"step " + std::to_string(s), s == 2 ? "fail" : "pass", {}, {}};
        for (int v = 0; v < s + 1; ++v) {
            results::Value value{"front.red.level" + std::to_string(v),
                                 -1.5e-3 * (v + i) + 200.25,
                                 v ? "" : "digits",
                                 v == 1 ? "NG 光量" : "",
                                 {}};
            if (v == 2) {
                for (int x = 0; x < 300; ++x) {
                    value.series.push_back(x * 0.1 + i / 3.0);
                }
            }
            step.values.push_back(value);
        }
        step.written.push_back(
            results::Written{"analog front", "00 1f 80 ff", s ? "00 20 7e 01" : ""});
        run.steps.push_back(step);
    }
    return run;
}

} // namespace testsupport
