// "m500ctl check ...": the factory checks without a window: keys and sensors, the analog
// block, the firmware versions. A check that ends NG exits with 4.

#include "tools/m500ctl/Commands.h"

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/IniFile.h"
#include "diagnostics/AnalogChecks.h"
#include "diagnostics/SensorCheck.h"
#include "diagnostics/WizardChecks.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"
#include "sim/Sensors.h"

namespace tools {

namespace {

using nlohmann::json;

// One CheckArgs is shared by all three check subcommands. A trials value of -1 means "not given":
// AnalogCommand only overrides the settings file's CheckTrial when trials is 0 or more, and
// --trials itself accepts 1 and up.
struct CheckArgs {
    int timeoutS = 60;
    int monitoringMs = 10;
    int chataCount = 3;
    int trials = -1;
    bool noLog = false;
    bool uss = false;
};

// Builds the names of the set bits in the order of sim::kSensorBits. Bits that have no entry in
// that table are dropped, and a mask of 0 gives an empty array.
json Names(uint32_t mask) {
    json names = json::array();
    for (const auto& bit : sim::kSensorBits) {
        if (mask & bit.mask) {
            names.push_back(std::string(bit.name));
        }
    }
    return names;
}

// PrepareDevices runs before ConnectScanner, so with --simulate the connection reaches the
// simulated unit.
std::unique_ptr<CScannerCorvane> Open(const Options& options) {
    PrepareDevices(options);
    return ConnectScanner(options);
}

// The error line names the command already: "m500ctl: check devices: NG".
void Verdict(bool passed) {
    // Every command prints its result before calling this, so an NG result is printed first and
    // then exits with 4.
    if (!passed) {
        throw Failure(kExitCommandFailed, "NG");
    }
}

void SensorsCommand(const Options& options, const CheckArgs& args) {
    auto scanner = Open(options);
    SensorCheckProcess check(*scanner, args.monitoringMs, args.chataCount);
    if (!check.Start()) {
        throw Failure(kExitCommandFailed, "check sensors: no thread");
    }
    std::cerr << "Release every key, remove the paper, close the cover; then press each key "
                 "and cover each sensor once.\n";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(args.timeoutS);
    // Starts as all ones, so the first poll prints the state unless the combined mask happens to
    // be all ones itself.
    uint32_t shown = ~0u;
    while (!check.Passed() && std::chrono::steady_clock::now() < until) {
        // A single value that changes when a bit turns on in only one of the two masks. For
        // example, PhaseOne 0b0110 and PhaseTwo 0b0010 give 0b0100; once bit 2 is also actuated
        // the value becomes 0 and a new line is printed.
        const uint32_t progress = check.PhaseTwoMask() ^ check.PhaseOneMask();
        if (progress != shown) {
            shown = progress;
            std::cerr << "released " << Names(check.PhaseOneMask() & kSensorCheckMask).dump()
                      << ", actuated " << Names(check.PhaseTwoMask() & kSensorCheckMask).dump()
                      << "\n";
        }
        // Polls at 100 ms until the check passes or the --timeout deadline passes. The deadline
        // uses steady_clock, so a change of the wall clock does not shorten or stretch the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    check.Stop();
    // The verdict and the masks below are read only after Stop, once polling has ended by a pass
    // or by the timeout.
    const bool passed = check.Passed();
    // Lists the checked bits that were never seen actuated. For example, a check mask of 0b111 and
    // PhaseTwo 0b101 leave 0b010.
    const uint32_t missing = kSensorCheckMask & ~check.PhaseTwoMask();
    if (options.json) {
        std::cout << json{{"passed", passed},
                          {"actuated", Names(check.PhaseTwoMask() & kSensorCheckMask)},
                          {"missing", passed ? json::array() : Names(missing)},
                          {"failedReads", check.FailedReads()}}
                         .dump(2)
                  << "\n";
    } else {
        std::cout << "Sensor check: " << (passed ? "OK" : "NG")
                  << (passed ? "" : ", not seen: " + Names(missing).dump()) << "\n";
    }
    Verdict(passed);
}

void AnalogCommand(const Options& options, const CheckArgs& args) {
    auto scanner = Open(options);
    std::vector<std::string> failures;
    AnalogCheckOptions checkOptions;
    try {
        // The callback collects the text of each settings message, so it can be printed with the
        // result. A SettingsValueError instead ends the command with exit 5.
        checkOptions = AnalogCheckOptions::Load(
            [&](const std::string& text, const std::string&) { failures.push_back(text); });
    } catch (const SettingsValueError& e) {
        // The scanner is closed here because the exit is through Failure, not through Verdict.
        scanner->Close();
        throw Failure(kExitFileError, e.what());
    }
    if (args.trials >= 0) {
        checkOptions.settings.checkTrial = args.trials;
    }
    // --no-log can only turn logging off. It never turns on logging that the settings disable.
    checkOptions.writeLog = checkOptions.writeLog && !args.noLog;
    // The check passes only when AnalogCheck returns 0.
    const bool passed = AnalogCheck(*scanner, checkOptions) == 0;
    if (options.json) {
        std::cout << json{{"passed", passed}, {"failures", failures}}.dump(2) << "\n";
    } else {
        for (const auto& failure : failures) {
            std::cout << failure << "\n";
        }
        std::cout << "Analog check: " << (passed ? "OK" : "NG") << "\n";
    }
    Verdict(passed);
}

void DevicesCommand(const Options& options, const CheckArgs& args) {
    auto scanner = Open(options);
    FirmwareReport report;
    try {
        report = CheckFirmwareVersions(*scanner, args.uss);
    } catch (const CCmdError& e) {
        throw Failure(kExitCommandFailed, e.GetText());
    }
    if (options.json) {
        json lines = json::array();
        for (const auto& line : report.lines) {
            lines.push_back({{"name", line.name},
                             {"version", line.version},
                             {"expected", line.expected},
                             {"ok", line.ok}});
        }
        std::cout << json{{"passed", !report.failed}, {"devices", lines}}.dump(2) << "\n";
    } else {
        std::string text = report.text;
        // Turns each "\r\n" into "\n" by erasing the '\r'. The search resumes at the '\n' left in
        // its place, which cannot start another pair; for example, "a\r\nb\r\n" becomes "a\nb\n".
        for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
            text.erase(at, 1);
        }
        std::cout << text;
    }
    Verdict(!report.failed);
}

} // namespace

void AddCheckCommands(CLI::App& app, Options& options) {
    auto* check = app.add_subcommand(
        "check", "Factory checks: keys and sensors, analog block, firmware versions (NG exits 4)");
    // Exactly one of sensors, analog or devices must follow, so "check" alone is a usage error.
    check->require_subcommand(1);
    auto args = std::make_shared<CheckArgs>();

    auto* sensors = check->add_subcommand(
        "sensors", "Every key and sensor seen released, then each actuated once");
    sensors->add_option("--timeout", args->timeoutS, "Seconds to wait")->capture_default_str();
    sensors->add_option("--monitoring-time", args->monitoringMs, "ms a bit must hold")
        ->capture_default_str();
    sensors->add_option("--count", args->chataCount, "Readings a bit must hold")
        ->capture_default_str();
    // Callbacks hold options by reference, so the Options object must outlive the app's parse and
    // run. They also hold the shared_ptr, which keeps args alive.
    sensors->callback([&options, args] { SensorsCommand(options, *args); });

    auto* analog = check->add_subcommand(
        "analog", "Registration and ultrasonic values against the [CheckAnalog] ranges of the "
                  "settings file; logs AnalogRegistLog.log and AnalogUSSLog.log here");
    // The range is 1..kMaxCheckTrial, so a value given on the command line always overrides
    // CheckTrial and never collides with the -1 default.
    analog->add_option("--trials", args->trials, "Blocks to check (default: CheckTrial)")
        ->check(CLI::Range(1, kMaxCheckTrial));
    analog->add_flag("--no-log", args->noLog, "Write no log lines");
    analog->callback([&options, args] { AnalogCommand(options, *args); });

    auto* devices = check->add_subcommand(
        "devices", "Firmware component versions against [Firmware Version Check]");
    devices->add_flag("--uss", args->uss, "Include the ultrasonic sensor's \"DFD SUB\"");
    devices->callback([&options, args] { DevicesCommand(options, *args); });
}

} // namespace tools
