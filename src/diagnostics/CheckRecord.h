#pragma once

// A run of the check wizard as a run of the unit history: one step per check with its verdict
// (the wizard's result lines "<check>.result=OK|NG"), passed when the wizard was finished with
// every check OK.

#include <cstdint>
#include <string>
#include <vector>

#include "results/Recorder.h"

class CScanner;

// `job`: "board check", "checker"; `startMs`: when the wizard opened; `finished`: it ended
// with Finish, not Cancel.
void RecordCheckRun(results::Recorder& recorder, CScanner& scanner, const std::string& job,
                    int64_t startMs, const std::vector<std::string>& resultLines, bool finished);
