#include "tools/m500ctl/JobRecord.h"

#include <iostream>

#include "scsi/CmdError.h"
#include "scanner/Scanner.h"

namespace tools {

results::Recorder CtlRecorder(const Options& options) {
    return results::Recorder(
        results::DatabaseSetting(options.resultsDb), "service",
        [](const std::string& why) { std::cerr << "m500ctl: " << why << "\n"; });
}

JobRecord::JobRecord(const Options& options, CScanner& scanner, const std::string& job)
    : recorder_(CtlRecorder(options)) {
    std::string serial;
    try {
        serial = scanner.GetSerialNumber();
    } catch (const CCmdError&) {
        // A unit that does not say its number is still recorded.
    }
    recorder_.Begin(job, serial, results::ModelName(scanner.IdentificationText()),
                    scanner.RevisionText());
}

} // namespace tools
