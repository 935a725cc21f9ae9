#pragma once

// A test scan from the set-up window as a run of the unit history: the job's resolution, sides
// and colour, and the file it saved with its checksum (or why it failed).

#include <cstdint>
#include <string>

#include "results/Recorder.h"
#include "scanning/TestScan.h"

class CScanner;

// Stores the run begun at `startMs`; `failure` empty when the page was saved. Reading the unit's
// serial number for the record never fails the scan.
void RecordTestScan(results::Recorder& recorder, CScanner& scanner, const TestScanJob& job,
                    int64_t startMs, const std::string& failure);
