/*
 * Carries out the factory line's host duties on a terminal. Every report goes through the say_
 * text sink, and the hooks ask_ and operator_ may answer or act in place of the operator. The
 * sensor check, the start signal and the restart wait all block the calling thread, either polling
 * or sleeping. Errors are both printed and kept in errors_ for the caller to inspect.
 */
#include "factory/ConsoleHost.h"

#include <chrono>
#include <thread>

#include "calibration/Calibration.h"
#include "calibration/ScanCapture.h"
#include "config/LocText.h"
#include "config/TraceLog.h"
#include "diagnostics/SensorCheck.h"
#include "platform/Clock.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"

namespace factory {

namespace {

constexpr std::chrono::milliseconds kTick{100};
constexpr std::chrono::milliseconds kRetry{500};

// For example, "A\r\nB" becomes "A  B" with two spaces, so every report stays on one terminal
// line.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

} // namespace

CConsoleHost::CConsoleHost(CScannerCorvane& scanner, std::function<void(const std::string&)> say)
    : scanner_(scanner), say_(std::move(say)) {}

void CConsoleHost::SetTimeouts(int sensorMs, int sheetMs, int restartMs) {
    sensorMs_ = sensorMs;
    sheetMs_ = sheetMs;
    restartMs_ = restartMs;
}

std::optional<bool> CConsoleHost::SensorCheck() {
    say_("sensor check: release every key, then press each key and cover each sensor once");
    if (operator_) {
        operator_("sensors");
    }
    // Uses 10 and 3, the same values the sensor window falls back to when no profile entries
    // exist.
    SensorCheckProcess check(scanner_, 10, 3);
    if (!check.Start()) {
        // A check that cannot start gives no answer at all, which differs from a failed check.
        return std::nullopt;
    }
    // The operator's time is the wall clock's, whatever clock the check's readings use.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(sensorMs_);
    // Checks every 10 ms, so a pass ends the wait within about 10 ms.
    while (!check.Passed() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stopped before Passed is read, so the result cannot change after it is returned.
    check.Stop();
    return check.Passed();
}

bool CConsoleHost::StartSignal(const std::string& text, int waitMs,
                               std::function<bool()> condition) {
    say_(OneLine(text));
    if (operator_) {
        operator_(text == kScaleSheetText ? "scale sheet" : "light sheet");
    }
    StartSignalCountdown countdown;
    countdown.SetRequired(waitMs);
    // Each pass counts kTickMs toward sheetMs_ and sleeps kTick, so the limit is a count of ticks
    // plus the time spent in condition.
    for (int waited = 0; waited <= sheetMs_; waited += StartSignalCountdown::kTickMs) {
        if (countdown.Tick(condition())) {
            return true;
        }
        platform::Sleep(kTick);
    }
    ShowError(LocTranslate("No sheet was placed in time."));
    return false;
}

int CConsoleHost::Adjustment(const AdjustmentJob& job) {
    try {
        CScannerCapture capture(scanner_);
        CCalibration calibration(scanner_, capture);
        // The calibration's notices (a sheet to remove) go to the terminal.
        calibration.SetMessageSink(
            [this](const std::string& text, const std::string&) { say_(OneLine(text)); });
        InstalledProcedures().adjustment(calibration, scanner_, job);
        return 1;
    } catch (const CCmdError& e) {
        ShowError(e.GetText());
        // Returns 1 on success and 2 on a scanner failure; only CCmdError is turned into 2.
        return 2;
    }
}

int CConsoleHost::RunInWait(const std::string& text, bool, std::function<int()> job) {
    say_(OneLine(text));
    try {
        // The job's own result is returned, and a scanner failure returns -1.
        return job();
    } catch (const CCmdError& e) {
        ShowError(e.GetText());
        return -1;
    }
}

bool CConsoleHost::WaitForRestart(const std::string& text) {
    say_(OneLine(text));
    try {
        scanner_.ResetScanner();
    } catch (const CCmdError& e) {
        // The connection is closed on both paths, so the loop below always starts from a closed
        // scanner.
        scanner_.Close();
        ShowError(e.GetText());
        return false;
    }
    scanner_.Close();
    // With the default restartMs_ of 60000, waited runs 0, 500 … 60000, which makes 121 attempts
    // 500 ms apart.
    for (int waited = 0; waited <= restartMs_; waited += static_cast<int>(kRetry.count())) {
        platform::Sleep(kRetry);
        try {
            if (scanner_.Connect(0)) {
                return true;
            }
        } catch (const CCmdError& e) {
            TraceLog("connect failed: %s\n", e.GetText().c_str());
        }
        // Every failed or throwing attempt closes before the next try.
        scanner_.Close();
    }
    ShowError(LocTranslate("The scanner did not come back after its restart."));
    return false;
}

void CConsoleHost::ShowError(const std::string& text) {
    errors_.push_back(text);
    say_("error: " + OneLine(text));
}

bool CConsoleHost::Ask(const std::string& text) {
    if (acceptAll_) {
        say_(OneLine(text) + " yes");
        return true;
    }
    // With no ask_ set, every question is answered no.
    return ask_ && ask_(text);
}

void CConsoleHost::StepDone(int step) {
    say_("step " + std::to_string(step) + " done");
}

} // namespace factory
