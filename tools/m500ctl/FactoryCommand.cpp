// "m500ctl factory run": the production line without its window. Each unit goes through the
// sensor check, its serial number, the scale adjustment, all adjustment and the analog check,
// is cleared and handed over; then the next unit is awaited. A line per step, a result table
// at the end; the run stops at the first unit that does not pass.

#include "tools/m500ctl/Commands.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "config/RegistrySettings.h"
#include "factory/ConsoleHost.h"
#include "factory/FactoryRecord.h"
#include "factory/FactoryMode.h"
#include "platform/Clock.h"
#include "results/Recorder.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"
#include "sim/FactoryLine.h"
#include "sim/Simulator.h"

namespace tools {

namespace {

using nlohmann::json;

// Options of "factory run" as the command line fills them. units is limited to 1 to 10000 and
// timeoutS to 1 to 3600 seconds. timeoutS serves both the operator's actions, in milliseconds, and
// the wait for the next unit to answer.
struct FactoryArgs {
    int units = 1;
    bool yes = false;
    std::string firstNumber;
    bool noApplication = false;
    int timeoutS = 60;
};

// One row of the result table. done[i] holds flow.Done(i + 1) for steps 1 to 5. result is what
// RunChain returned and stays 0 when the unit stopped at step 1 or 2. stoppedAt names the step
// that failed and is left empty otherwise.
struct UnitRow {
    int unit = 0;
    std::string serial;
    bool done[5] = {};
    int result = 0;
    std::string stoppedAt;
};

// Indexed by step - 1, and finish maps a stopped step's name back to its number by comparing
// against these texts, so the order must match the step numbers 1 to 5.
const char* const kStepNames[] = {"sensor check", "serial number", "scale adjustment",
                                  "all adjustment", "analog check"};

// The next number: the digits at the end of `number` counted up by one, keeping their width;
// none when it has no digits at its end or they are all nines.
std::optional<std::string> NextNumber(const std::string& number) {
    // Walks back from the last character, turning nines into zeros until a digit can be raised.
    // "A0199" becomes "A0200", while "A99" runs into 'A' after both nines and gives none. An empty
    // text or one ending in a letter gives none at once.
    std::string next = number;
    for (size_t i = next.size(); i-- > 0;) {
        if (next[i] < '0' || next[i] > '9') {
            break;
        }
        if (next[i] != '9') {
            ++next[i];
            return next;
        }
        next[i] = '0';
    }
    return std::nullopt;
}

// The prompt goes to the standard error so the standard output keeps only step lines and the
// table. Only an answer starting with y or Y accepts; an empty line or the end of input means no.
bool AskOnTerminal(const std::string& text) {
    std::cerr << text << " [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Blocks until a line is read; what was typed is thrown away.
void WaitForEnter(const std::string& text) {
    std::cerr << text << " (Enter) " << std::flush;
    std::string line;
    std::getline(std::cin, line);
}

// Waits for the next unit to answer: up to `timeoutS`.
std::unique_ptr<CScannerCorvane> WaitForUnit(const Options& options, int timeoutS) {
    // Each failed try sleeps 500 ms, so timeoutS 60 allows about 120 retries before the last
    // not-found failure is rethrown. Any other failure is rethrown at once.
    for (int waited = 0;; ++waited) {
        try {
            return ConnectScanner(options);
        } catch (const Failure& e) {
            if (e.Code() != kExitNotFound || waited >= timeoutS * 2) {
                throw;
            }
        }
        platform::Sleep(std::chrono::milliseconds(500));
    }
}

// The serial numbers this run gave, with their unit.
using GivenSerials = std::map<std::string, int>;

// The console host that also notes each step's end in the unit's run.
class RecordingHost : public factory::CConsoleHost {
public:
    RecordingHost(CScannerCorvane& scanner, std::function<void(const std::string&)> say,
                  factory::CFactoryRecord& record)
        : CConsoleHost(scanner, std::move(say)), record_(record) {}
    // The base class handles the step first; only then is the step noted as passed in the unit's
    // record.
    void StepDone(int step) override {
        CConsoleHost::StepDone(step);
        record_.StepEnded(step, true);
    }

private:
    factory::CFactoryRecord& record_;
};

UnitRow RunUnit(const FactoryArgs& args, CScannerCorvane& scanner, int unit, std::string& number,
                GivenSerials& given, sim::Simulator* simulator, results::Recorder& recorder) {
    // Each return below goes through finish, so the record is finished for every outcome except
    // the --number length refusal, which throws.
    UnitRow row;
    row.unit = unit;
    // Each line carries the unit's number and is flushed, so steps appear as they end even when
    // the output is piped.
    const auto say = [unit](const std::string& line) {
        std::cout << "unit " << unit << ": " << line << "\n" << std::flush;
    };
    factory::CFactoryRecord record(scanner, recorder);
    record.Begin();
    RecordingHost host(scanner, say, record);
    host.SetAcceptAll(args.yes);
    host.SetAsk(AskOnTerminal);
    // All three timeouts get the same value in milliseconds; --timeout 60 gives 60000 each.
    host.SetTimeouts(args.timeoutS * 1000, args.timeoutS * 1000, args.timeoutS * 1000);
    // With the simulator and --yes, the simulated state is changed at once. Without --yes, the
    // operator confirms with Enter. With --yes on a real unit, nothing is waited for.
    host.SetOperator([&](const std::string& what) {
        if (simulator && args.yes) {
            // The simulated operator does what is asked at once.
            simulator->ChangeState([&](sim::State& state) {
                // The request name chooses the change: "sensors" walks the sensors, "scale sheet"
                // places the scale chart, and anything else places the registration charts.
                if (what == "sensors") {
                    // Slow enough for the check's readings on a busy machine.
                    sim::WalkSensors(state, platform::NowMs(), 1500, 300);
                } else if (what == "scale sheet") {
                    sim::PlaceScaleChart(state);
                } else {
                    sim::PlaceRegistrationCharts(state);
                }
            });
        } else if (!args.yes) {
            WaitForEnter(what == "sensors" ? "Work every key and sensor once, then"
                                           : "Place the " + what + " in the feeder, then");
        }
    });
    factory::CFactoryFlow flow(scanner, host);
    flow.Open();
    flow.SetStartApplication(!args.noApplication);
    // The number of characters left for the number beside this unit's prefix.
    const size_t room = factory::SerialNumberRoom(flow.Prefix());
    if (!args.firstNumber.empty() && number.size() > room) {
        // Refused before the unit is touched: cut to fit, every unit would get the same one.
        throw Failure(kExitSyntax, "--number: \"" + number + "\" has " +
                                       std::to_string(number.size()) +
                                       " characters; beside the prefix \"" + flow.Prefix() +
                                       "\" there is room for " + std::to_string(room));
    }
    say(flow.StatusText());
    // Steps are 1-based; this marks the row as stopped and prints the NG line.
    const auto stop = [&](int step) {
        row.stoppedAt = kStepNames[step - 1];
        say(std::string(kStepNames[step - 1]) + ": NG");
    };
    // Fills the row from the flow, then ends the record. A stopped step is noted as failed, found
    // by its name, for example "scale adjustment" maps to 3. A handed-over unit notes step 6 as
    // passed.
    const auto finish = [&] {
        for (int step = 1; step <= 5; ++step) {
            row.done[step - 1] = flow.Done(step);
        }
        row.serial = flow.Serial();
        if (!row.stoppedAt.empty()) {
            record.StepEnded(row.stoppedAt == kStepNames[0]   ? 1
                             : row.stoppedAt == kStepNames[1] ? 2
                             : row.stoppedAt == kStepNames[2] ? 3
                             : row.stoppedAt == kStepNames[3] ? 4
                                                              : 5,
                             false);
        } else if (row.result == factory::CFactoryFlow::kResultHandedOver) {
            record.StepEnded(6, true);
        }
        record.Finish(row.result == factory::CFactoryFlow::kResultHandedOver);
        return row;
    };
    if (!flow.SensorCheck()) {
        stop(1);
        return finish();
    }
    // The number is empty when --number was not given, because RunLine clears it after each unit.
    // The unit's own number is the default; the operator may type another, and with --yes the
    // unit's own number is kept.
    if (number.empty()) {
        number = flow.NumberField();
        if (!args.yes) {
            std::cerr << "Serial number after \"" << flow.Prefix() << "\" [" << number
                      << "]: " << std::flush;
            std::string typed;
            std::getline(std::cin, typed);
            if (!typed.empty()) {
                number = typed;
            }
        }
    }
    // The duplicate check only covers numbers that fit beside the prefix. A longer one is left to
    // SetSerialNumber, which refuses it.
    const std::string serial = factory::ComposeSerialNumber(flow.Prefix(), number);
    if (const auto earlier = given.find(serial); earlier != given.end() && number.size() <= room) {
        say("serial number " + serial + " was given to unit " + std::to_string(earlier->second) +
            " already");
        stop(2);
        return finish();
    }
    // A number too long for the prefix is refused by SetSerialNumber below; it claims nothing.
    if (const std::string refused = number.size() <= room ? record.ClaimSerial(serial) : "";
        !refused.empty()) {
        say("error: " + refused);
        stop(2);
        return finish();
    }
    if (!flow.SetSerialNumber(flow.Prefix(), number)) {
        stop(2);
        return finish();
    }
    // Keyed by the serial the flow now reports, so a later unit given the same serial stops at
    // step 2.
    given.emplace(flow.Serial(), unit);
    say("serial number " + flow.Serial());
    row.result = flow.RunChain();
    if (row.result != factory::CFactoryFlow::kResultHandedOver) {
        // The first of steps 3 to 5 not done is taken as the step where the unit stopped.
        for (int step = 3; step <= 5; ++step) {
            if (!flow.Done(step)) {
                stop(step);
                break;
            }
        }
    } else {
        say("handed over");
    }
    return finish();
}

// In JSON, done lists the step numbers finished; for example, [1, 2, 3] is a unit that stopped at
// all adjustment. In text, serials are padded to 16 columns and each step shows "ok" or "-".
void PrintTable(const Options& options, const std::vector<UnitRow>& rows) {
    if (options.json) {
        json units = json::array();
        for (const auto& row : rows) {
            json done = json::array();
            for (int step = 1; step <= 5; ++step) {
                if (row.done[step - 1]) {
                    done.push_back(step);
                }
            }
            units.push_back({{"unit", row.unit},
                             {"serial", row.serial},
                             {"done", done},
                             {"handedOver", row.result == 4},
                             {"stoppedAt", row.stoppedAt}});
        }
        std::cout << json{{"units", units}}.dump(2) << "\n";
        return;
    }
    std::printf("\n%-5s %-16s %-3s %-3s %-3s %-3s %-3s %s\n", "Unit", "Serial", "1", "2", "3", "4",
                "5", "Result");
    for (const auto& row : rows) {
        std::printf("%-5d %-16s", row.unit, row.serial.c_str());
        for (const bool done : row.done) {
            std::printf(" %-3s", done ? "ok" : "-");
        }
        std::printf(" %s\n",
                    row.result == 4 ? "handed over" : ("stopped: " + row.stoppedAt).c_str());
    }
    std::fflush(stdout);
}

void RunLine(const Options& options, const FactoryArgs& args) {
    // The registry root is set before the devices are prepared.
    SetRegistryRoot(kRegistryCompanyKey, kApplicationName);
    PrepareDevices(options);
    std::unique_ptr<sim::Simulator> simulator;
    if (options.simulate) {
        simulator = std::make_unique<sim::Simulator>(*options.simulate);
    }
    std::string number = args.firstNumber;
    GivenSerials given;
    std::vector<UnitRow> rows;
    // The recorder's problems are reported on the standard error with the m500ctl prefix.
    results::Recorder recorder(results::DatabaseSetting(options.resultsDb), "factory",
                               [](const std::string& why) { std::cerr << "m500ctl: " << why << "\n"; });
    bool failed = false;
    // The line number of the simulated unit last plugged in: the line's serial numbers are
    // rewritten by step 2, so each next unit is counted from here, not from the serial.
    int simulatedIndex = 0;
    for (int unit = 1; unit <= args.units && !failed; ++unit) {
        if (unit > 1) {
            if (simulator) {
                // The first index is read from the simulator's state and then counted up by one
                // per unit; if NextUnitIndex gives 7, units 2, 3 and 4 get 7, 8 and 9.
                simulatedIndex = simulatedIndex > 0 ? simulatedIndex + 1
                                                    : sim::NextUnitIndex(simulator->ReadState());
                sim::PlugNextUnit(*simulator, simulatedIndex);
            } else if (!args.yes) {
                WaitForEnter("Connect the next unit, then");
            }
        }
        // The first unit must answer at once; later units are given up to --timeout to appear.
        auto scanner = unit > 1 ? WaitForUnit(options, args.timeoutS) : ConnectScanner(options);
        try {
            rows.push_back(
                RunUnit(args, *scanner, unit, number, given, simulator.get(), recorder));
        } catch (const CCmdError& e) {
            scanner->Close();
            throw Failure(kExitCommandFailed, e.GetText());
        }
        scanner->Close();
        // The loop condition stops the run after the first unit that was not handed over.
        failed = rows.back().result != factory::CFactoryFlow::kResultHandedOver;
        // With --number, the number is counted up for the next unit, for example "0009" to "0010".
        // When no number follows, the table so far is printed and the run fails before the next
        // unit is touched.
        if (!failed && !args.firstNumber.empty() && unit < args.units) {
            const auto next = NextNumber(number);
            if (!next) {
                PrintTable(options, rows);
                throw Failure(kExitCommandFailed, "--number: no number follows \"" + number +
                                                      "\" in its digits; unit " +
                                                      std::to_string(unit + 1) +
                                                      " would repeat a serial number");
            }
            number = *next;
        } else if (args.firstNumber.empty()) {
            number.clear();
        }
    }
    PrintTable(options, rows);
    // The failed unit is always the last row, since the loop ends after it.
    if (failed) {
        throw Failure(kExitCommandFailed, "unit " + std::to_string(rows.back().unit) +
                                              " stopped at " + rows.back().stoppedAt);
    }
}

} // namespace

// args lives in a shared pointer the callback holds. options is captured by reference and must
// outlive the parse.
void AddFactoryCommand(CLI::App& app, Options& options) {
    auto args = std::make_shared<FactoryArgs>();
    auto* factory = app.add_subcommand("factory", "The production line without its window");
    factory->require_subcommand(1);
    auto* run = factory->add_subcommand(
        "run", "Take units through the line: sensor check, serial number, scale adjustment, all "
               "adjustment, analog check, hand-over");
    run->add_option("--units", args->units, "Units to take through the line")
        ->check(CLI::Range(1, 10000))
        ->capture_default_str();
    run->add_flag("--yes", args->yes,
                  "Accept every prompt (on the simulator the simulated operator acts)");
    run->add_option("--number", args->firstNumber,
                    "The first unit's serial number after the prefix; counted up per unit "
                    "(default: asked, or the unit's own with --yes)");
    run->add_flag("--no-application", args->noApplication,
                  "Hand over without starting the capture application");
    run->add_option("--timeout", args->timeoutS,
                    "Seconds for the operator's actions and the unit's return")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    run->callback([&options, args] { RunLine(options, *args); });

    // The sim subcommand must already exist on app. An INDEX of 0, the default, means the unit
    // after the one in the simulator's state; a given index must be 1 to 999999.
    auto index = std::make_shared<int>(0);
    auto* next = app.get_subcommand("sim")->add_subcommand(
        "next-unit", "Replace the simulated unit by the next one from the line (new serial "
                     "number, counters and error log, no adjustments, an empty feeder)");
    next->add_option("INDEX", *index, "Its line number (default: the one after the unit's)")
        ->check(CLI::Range(1, 999999));
    next->callback([&options, index] {
        try {
            // Without --simulate, an empty path is passed to the simulator.
            sim::Simulator simulator(options.simulate.value_or(std::string()));
            const int unit = *index > 0 ? *index : sim::NextUnitIndex(simulator.ReadState());
            sim::PlugNextUnit(simulator, unit);
            std::cout << "unit " << unit << " plugged in\n";
        } catch (const sim::StateError& e) {
            // Problems with the simulator's state end the command as a file error.
            throw Failure(kExitFileError, e.what());
        }
    });
}

} // namespace tools
