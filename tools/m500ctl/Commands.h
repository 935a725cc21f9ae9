#pragma once

// The commands of m500ctl. Each group registers its subcommands on the application; a command
// that fails throws tools::Failure with the exit code of its category.

#include <CLI/CLI.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class CCommandObject;
class CScannerCorvane;

namespace tools {

enum ExitCode : int {
    kExitOk = 0,
    kExitSyntax = 1,        // bad command line or input
    kExitNotFound = 2,      // no accepted scanner found
    kExitBusy = 3,          // the scanner is locked by another program
    kExitCommandFailed = 4, // the scanner refused or failed a command (check condition)
    kExitFileError = 5,     // a file could not be read or written
    kExitDeviceFault = 6,   // the scanner is left running its boot firmware: load again
};

class Failure : public std::runtime_error {
public:
    Failure(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ExitCode Code() const { return code_; }

private:
    ExitCode code_;
};

// A number argument (decimal, 0x.., ..h, a leading "-" where signed) within [min, max];
// anything else is a syntax failure naming the argument.
int64_t NumberArgument(const std::string& what, std::string_view text, int64_t min, int64_t max);

// Options every command shares. AddGlobalOptions sets them from the command line, before
// any command's callback runs.
struct Options {
    std::optional<std::string> simulate; // set: run on the simulator ("" = default state file)
    // -v: every command block sent, its data length and the sense of a failure (on stderr);
    // -vv: also the data bytes. Shown for every command by the transport, not per command.
    int verbose = 0;
    bool quiet = false;    // -q: no progress
    bool progress = false; // --progress: progress also when stderr is not a terminal
    bool json = false;     // results as JSON on stdout
    std::string device;    // -d: the one unit to use, by the name `list` shows ("" = first)
    unsigned lockTimeoutMs = 60000;
    std::vector<std::string> acceptedNames;
    std::string resultsDb; // --results-db: the unit history's database
};

// The options every command shares (-v, -q, --progress, --json, -d, --simulate,
// --lock-timeout, --accept, -V).
void AddGlobalOptions(CLI::App& app, Options& options);

// The global options and every command of m500ctl.
void AddAllCommands(CLI::App& app, Options& options);

// Parses the command line and runs the command: the exit code. Every failure is one line on
// stderr, "m500ctl: COMMAND: why"; subcommands' help lists the global options too.
int Run(CLI::App& app, const Options& options, int argc, char** argv);

// Connects to the first accepted scanner (Still Image first, then ASPI). Throws Failure.
std::unique_ptr<CCommandObject> Connect(const Options& options);

// Connects the scanner object and identifies the scanner (its "Scanner" registry settings
// loaded first). Throws Failure.
std::unique_ptr<CScannerCorvane> ConnectScanner(const Options& options);

// Sets up the simulated scanner when --simulate was given.
void PrepareDevices(const Options& options);

// Runs a job on a connected scanner, then drains its events and closes it; a scanner failure
// becomes exit code 4 with its text.
void WithScanner(const Options& options, const std::function<void(CScannerCorvane&)>& job);

// Restarts the scanner out of its boot firmware and waits until it is back in its main
// firmware; its revision text. Throws CCmdError when it does not come back, or comes back in
// the boot firmware.
std::string RestartIntoMainFirmware(CScannerCorvane& scanner);

// Prints `data` with --json, else `text`.
void Print(const Options& options, const nlohmann::json& data, const std::string& text);

void AddDeviceCommands(CLI::App& app, Options& options);
void AddScannerCommands(CLI::App& app, Options& options);
// "adjust ...": one analog adjustment and the registers it set.
void AddAdjustCommand(CLI::App& app, Options& options);
// "sim chart" (registered after AddSimCommands).
void AddChartCommand(CLI::App& app, Options& options);
// "sim ...": the simulated scanner's state file (--simulate, or the default one).
void AddSimCommands(CLI::App& app, Options& options);
// Firmware check and load, memory dump, motors, lamps, memory writes and the simulator's
// power cut; call after AddScannerCommands and AddSimCommands (it extends "memory" and "sim").
void AddFirmwareCommands(CLI::App& app, Options& options);
// "check sensors|analog|devices": the factory checks without a window.
void AddCheckCommands(CLI::App& app, Options& options);
// "scan", and "sim sheet" (registered after AddSimCommands).
void AddScanCommands(CLI::App& app, Options& options);
// "monitor adc|sensors", "eeprom read|save", "serial get|set".
void AddMonitorCommands(CLI::App& app, Options& options);
// "factory run": the production line without its window.
void AddFactoryCommand(CLI::App& app, Options& options);
// "results list|show|export|report" and the global --results-db.
void AddResultsCommands(CLI::App& app, Options& options);
// The global --json (from `global`, when given) applies to the config commands too.
void AddConfigCommand(CLI::App& app, const Options* global = nullptr);
// `role-code ROLE`: the settings-file line of a new code word read from `in`.
void AddRoleCodeCommand(CLI::App& app, std::istream& in, std::ostream& out);

} // namespace tools
