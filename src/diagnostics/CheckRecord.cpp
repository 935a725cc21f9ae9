#include "diagnostics/CheckRecord.h"

#include "scanner/CmdError.h"
#include "scanner/Scanner.h"

void RecordCheckRun(results::Recorder& recorder, CScanner& scanner, const std::string& job,
                    int64_t startMs, const std::vector<std::string>& resultLines, bool finished) {
    std::string serial;
    try {
        serial = scanner.GetSerialNumber();
    } catch (const CCmdError&) {
        // A unit that does not say its number is still recorded.
    }
    recorder.Begin(job, serial, results::ModelName(scanner.IdentificationText()),
                   scanner.RevisionText());
    recorder.Current().startMs = startMs;
    bool passed = finished;
    for (const std::string& line : resultLines) {
        const auto equals = line.find('=');
        std::string check = line.substr(0, equals);
        const std::string verdict = equals == std::string::npos ? "" : line.substr(equals + 1);
        constexpr std::string_view kSuffix = ".result";
        if (check.ends_with(kSuffix)) {
            check.resize(check.size() - kSuffix.size());
        }
        const bool ok = verdict == "OK";
        passed = passed && ok;
        recorder.AddStep(check, ok).values.push_back({"verdict", 0, "", verdict, {}});
    }
    if (resultLines.empty()) {
        passed = false;
    }
    recorder.Finish(passed);
}
