/*
 * Turns a finished check wizard, or a serial number write, into one run of the unit history. Each
 * run is opened with the unit's serial, model and revision and closed with pass or fail.
 */
#include "diagnostics/CheckRecord.h"

#include "diagnostics/DeviceCheck.h"
#include "scsi/CmdError.h"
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
    // The run passes only when the wizard was finished, every line says OK, and there was at least
    // one line.
    bool passed = finished;
    for (const std::string& line : resultLines) {
        const auto equals = line.find('=');
        std::string check = line.substr(0, equals);
        // A line without "=" has an empty verdict and counts as not OK. For example, "Motor
        // Check.result=OK" gives step "Motor Check" with verdict "OK".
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

void WriteSerialNumberRecorded(results::Recorder& recorder, CScanner& scanner,
                               std::string_view text) {
    std::string before;
    try {
        before = scanner.GetSerialNumber();
    } catch (const CCmdError&) {
        // The write is still tried, and recorded.
    }
    // The run is opened under the old number, so a failed write is still kept with the unit as it
    // was.
    recorder.Begin("serial number set", before, results::ModelName(scanner.IdentificationText()),
                   scanner.RevisionText());
    try {
        WriteSerialNumber(scanner, text);
    } catch (const CCmdError& e) {
        recorder.AddStep("serial number", false)
            .values.push_back({"failure", 0, "", e.GetText(), {}});
        recorder.Finish(false);
        throw;
    }
    std::string after;
    try {
        after = scanner.GetSerialNumber();
    } catch (const CCmdError&) {
        // The write was answered; the record keeps what could be read.
    }
    // The run belongs to the unit under its new number.
    recorder.Current().serial = after.empty() ? std::string(text) : after;
    // The step keeps the number before the write and the number read back. The read-back value is
    // empty when that read failed.
    recorder.AddStep("serial number", true).written.push_back({"serial number", before, after});
    recorder.Finish(true);
}
