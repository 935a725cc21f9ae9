#include "tools/m500ctl/Commands.h"

#include "transport/STIIF.h"
#include "transport/Scsi.h"

namespace tools {

std::unique_ptr<CCommandObject> Connect(const Options& options) {
    auto sti = std::make_unique<WithAcceptedNames<CSTIIF>>(options.acceptedNames);
    sti->SetLockTimeout(options.lockTimeoutMs);
    if (sti->Open()) {
        return sti;
    }
    const std::string stiError = sti->GetOpenError();
    sti.reset();
    auto aspi = std::make_unique<WithAcceptedNames<CScsi>>(options.acceptedNames);
    if (aspi->Open()) {
        return aspi;
    }
    // A scanner held by another program is the more useful thing to report.
    if (stiError.find("in use") != std::string::npos) {
        throw Failure(kExitBusy, stiError);
    }
    throw Failure(kExitNotFound, "No accepted scanner found (" + stiError + " " +
                                     aspi->GetOpenError() + ")");
}

} // namespace tools
