#pragma once

// A job of m500ctl on a unit as a run of the unit history. Recording never fails the command:
// a store that cannot be written is named once on stderr.

#include <string>

#include "results/Checksum.h"
#include "results/Recorder.h"
#include "tools/m500ctl/Commands.h"

class CScanner;

namespace tools {

class JobRecord {
public:
    // Reads the unit's serial number, model and firmware now.
    JobRecord(const Options& options, CScanner& scanner, const std::string& job);
    results::Step& AddStep(const std::string& name, bool passed) {
        return recorder_.AddStep(name, passed);
    }
    results::Run& Run() { return recorder_.Current(); }
    void Finish(bool passed) { recorder_.Finish(passed); }

private:
    results::Recorder recorder_;
};

// A recorder for a job of m500ctl (the history `--results-db` names; warnings on stderr).
results::Recorder CtlRecorder(const Options& options);

using results::FileChecksum;

} // namespace tools
