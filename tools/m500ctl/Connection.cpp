/*
 * Connects commands to a scanner and maps each failure to an exit code: busy 3, not found 2,
 * failed command 4. Connect tries the Still Image transport first and then ASPI. ConnectScanner
 * loads the scanner settings, then connects and identifies the scanner object. WithScanner wraps a
 * job with connecting, error mapping, draining events and closing, and Print chooses between JSON
 * and text output.
 */
#include "tools/m500ctl/Commands.h"

#include <iostream>

#include "scsi/CmdError.h"
#include "scanner/Scanner.h"
#include "transport/STIIF.h"
#include "transport/Scsi.h"
#include "tools/m500ctl/Output.h"

#include <iostream>

namespace tools {

namespace {
// The wait for a unit another program holds can be long: say so while it lasts.
void SayWaiting(uint32_t timeoutMs) {
    std::cerr << "m500ctl: the scanner is in use by another program; waiting up to ";
    // For example, 60000 prints "60 s" and 1500 prints "1500 ms".
    if (timeoutMs % 1000 == 0) {
        std::cerr << timeoutMs / 1000 << " s";
    } else {
        std::cerr << timeoutMs << " ms";
    }
    std::cerr << " for it (--lock-timeout)\n";
}
} // namespace

std::unique_ptr<CCommandObject> Connect(const Options& options) {
    auto sti = std::make_unique<WithAcceptedNames<CSTIIF>>(options.acceptedNames);
    sti->SetLockTimeout(options.lockTimeoutMs);
    sti->SetWaitNotice(SayWaiting);
    if (sti->Open()) {
        return sti;
    }
    // The Still Image error is saved before that object is released, so ASPI opens without it
    // still held.
    const std::string stiError = sti->GetOpenError();
    const OpenFailure stiFailure = sti->GetOpenFailure();
    sti.reset();
    auto aspi = std::make_unique<WithAcceptedNames<CScsi>>(options.acceptedNames);
    if (aspi->Open()) {
        return aspi;
    }
    // A scanner held by another program is the more useful thing to report.
    if (stiFailure == OpenFailure::Busy) {
        throw Failure(kExitBusy, stiError);
    }
    throw Failure(kExitNotFound,
                  "No accepted scanner found (" + stiError + " " + aspi->GetOpenError() + ")");
}

std::unique_ptr<CScannerCorvane> ConnectScanner(const Options& options) {
    auto scanner = std::make_unique<CScannerCorvane>();
    // Settings are loaded before the lock timeout and connect are set up.
    scanner->LoadScannerSettings();
    scanner->SetLockTimeout(options.lockTimeoutMs);
    scanner->SetWaitNotice(SayWaiting);
    bool connected = false;
    try {
        connected = scanner->ConnectWithNames(options.acceptedNames);
    } catch (const CCmdError& e) {
        scanner->Close();
        throw Failure(kExitCommandFailed, "The scanner does not identify itself: " + e.GetText());
    }
    if (!connected) {
        const std::string why = scanner->ConnectError();
        if (scanner->ConnectFailure() == OpenFailure::Busy) {
            throw Failure(kExitBusy, why);
        }
        throw Failure(kExitNotFound, "No accepted scanner found (" + why + ")");
    }
    return scanner;
}

void WithScanner(const Options& options, const std::function<void(CScannerCorvane&)>& job) {
    PrepareDevices(options);
    auto scanner = ConnectScanner(options);
    try {
        job(*scanner);
    } catch (const CCmdError& e) {
        // The scanner is closed before the Failure leaves. A successful job instead drains pending
        // events and then closes it.
        scanner->Close();
        throw Failure(kExitCommandFailed, e.GetText());
    }
    scanner->DrainEvents();
    scanner->Close();
}

void Print(const Options& options, const nlohmann::json& data, const std::string& text) {
    if (options.json) {
        std::cout << JsonText(data) << "\n";
    } else {
        std::cout << text;
    }
}

} // namespace tools
