#pragma once

// Runs of the check wizard and serial number changes as runs of the unit history.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "results/Recorder.h"

class CScanner;

// The check wizard: one step per check with its verdict (the wizard's result lines
// "<check>.result=OK|NG"), passed when the wizard was finished with every check OK.
// `job`: "board check", "checker"; `startMs`: when the wizard opened; `finished`: it ended
// with Finish, not Cancel.
void RecordCheckRun(results::Recorder& recorder, CScanner& scanner, const std::string& job,
                    int64_t startMs, const std::vector<std::string>& resultLines, bool finished);

// Writes the serial number (WriteSerialNumber) and keeps the change in the unit history: the
// number before and the one the unit holds afterwards, read back. A failed write is recorded
// and its CCmdError thrown on.
void WriteSerialNumberRecorded(results::Recorder& recorder, CScanner& scanner,
                               std::string_view text);
