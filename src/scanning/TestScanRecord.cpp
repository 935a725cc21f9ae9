/*
 * Records one test scan as a run of the unit history with a single step, "page 1". The step holds
 * the job's resolution, planes, sides and shading option, then either the saved file's absolute
 * path with its checksum or the failure text. Begin opens the run before the step is added, and
 * Finish closes it with the pass result.
 */
#include "scanning/TestScanRecord.h"

#include <filesystem>

#include "results/Checksum.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"

void RecordTestScan(results::Recorder& recorder, CScanner& scanner, const TestScanJob& job,
                    int64_t startMs, const std::string& failure) {
    std::string serial;
    try {
        serial = scanner.GetSerialNumber();
    } catch (const CCmdError&) {
        // A unit that does not say its number is still recorded.
    }
    recorder.Begin("test scan", serial, results::ModelName(scanner.IdentificationText()),
                   scanner.RevisionText());
    recorder.Current().startMs = startMs;
    // An empty failure text alone decides that the run passed.
    const bool passed = failure.empty();
    results::Step& step = recorder.AddStep("page 1", passed);
    step.values = {{"resolution", double(job.resolution), "dpi", "", {}},
                   {"planes", job.grey ? 1.0 : 3.0, "", job.grey ? "grey" : "colour", {}},
                   {"sides", job.simplex ? 1.0 : 2.0, "", "", {}},
                   {"shading option", double(job.shading), "", "", {}}};
    if (passed) {
        std::error_code error;
        // The error-code overload does not throw; on error the path is empty.
        const auto path = std::filesystem::absolute(job.output, error);
        step.written.push_back({path.string(), "", results::FileChecksum(path.string())});
    } else {
        step.values.push_back({"failure", 0, "", failure, {}});
    }
    recorder.Finish(passed);
}
