// "m500ctl sim ...": shows and changes the simulated scanner's state file (the one given with
// --simulate, or the default one) without talking to the scanner.

#include "tools/m500ctl/Commands.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/FileLock.h"
#include "sim/Device.h"
#include "sim/FlashPower.h"
#include "sim/Models.h"
#include "sim/Records.h"
#include "sim/LiveInputs.h"
#include "sim/Sensors.h"
#include "platform/Clock.h"
#include "sim/Simulator.h"
#include "tools/m500ctl/Hex.h"
#include "tools/m500ctl/Output.h"

namespace tools {

namespace {

// Opens the state file named by --simulate, or an empty path when --simulate is absent. A
// StateError from construction becomes a file-error exit.
std::unique_ptr<sim::Simulator> OpenSimulator(const Options& options) {
    try {
        return std::make_unique<sim::Simulator>(options.simulate.value_or(std::string()));
    } catch (const sim::StateError& e) {
        throw Failure(kExitFileError, e.what());
    }
}

// What a change touches: what the unit keeps in its memory, which a program that holds the
// unit may be reading and writing back (a counter reset reads the record, then writes it), or
// the world around it (cable, paper, keys and sensors, faults, the white plate, pixels gone
// bad), which changes whoever holds the unit, at once. Either way the state file is read,
// changed and written under its own update lock, so the holder's changes are kept.
enum class Touches { UnitMemory, Surroundings };

// Runs `change` on the simulator of the state file; file errors exit with their code. A change
// of the unit's memory waits for the unit as a program would (the device lock), so neither
// loses the other's update.
void WithSimulator(const Options& options, const std::function<void(sim::Simulator&)>& change,
                   Touches touches = Touches::UnitMemory) {
    auto simulator = OpenSimulator(options);
    // `unit` stays in scope while `change` runs, so any lock taken here is held during the change.
    // For Surroundings no lock is taken.
    platform::FileLock unit;
    if (touches == Touches::UnitMemory) {
        const auto lockPath = simulator->device().DeviceLockPath();
        const auto timeout = std::chrono::milliseconds(options.lockTimeoutMs);
        // The first try does not wait. Only if the lock is held elsewhere (EWOULDBLOCK) and
        // --lock-timeout is positive is the user told about the wait.
        if (!unit.Lock(lockPath, std::chrono::milliseconds::zero())) {
            if (unit.LastError() == EWOULDBLOCK && timeout.count() > 0) {
                std::cerr << "m500ctl: the scanner is in use by another program; waiting up to "
                          << options.lockTimeoutMs << " ms for it (--lock-timeout)\n";
            }
            // Any error other than EWOULDBLOCK on the first try ends the command, and so does a
            // failed timed second try. A busy unit exits with kExitBusy; anything else exits with
            // kExitFileError and the system error text. With a zero timeout the second try also
            // waits zero.
            if (unit.LastError() != EWOULDBLOCK || !unit.Lock(lockPath, timeout)) {
                throw Failure(unit.LastError() == EWOULDBLOCK ? kExitBusy : kExitFileError,
                              unit.LastError() == EWOULDBLOCK
                                  ? "The scanner is in use by another program."
                                  : lockPath.string() + ": " + std::strerror(unit.LastError()));
            }
        }
    }
    // A StateError raised during the change maps to the same file-error exit as one raised while
    // opening.
    try {
        change(*simulator);
    } catch (const sim::StateError& e) {
        throw Failure(kExitFileError, e.what());
    }
}

// Accepts any 64-bit signed value, and callers range-check the result themselves: sim set against
// the option's min/max, paper against -1..1000000.
int64_t SignedNumber(const std::string& what, std::string_view text) {
    return NumberArgument(what, text, INT64_MIN, INT64_MAX);
}

// Parses into 0..UINT32_MAX for the diagnosis code and the sensor word.
uint32_t Number32(const std::string& what, std::string_view text) {
    return static_cast<uint32_t>(NumberArgument(what, text, 0, UINT32_MAX));
}

// Upper-case hex, zero-padded to at least `digits` digits: Hex(0xE20, 3) gives 0xE20 and Hex(7, 8)
// gives 0x00000007.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Builds the text for `sim show` from the state and the sim helpers. It ends with the full error
// log and every fault option with its current value.
std::string Text(const sim::State& state) {
    std::ostringstream out;
    const auto& id = state.identity;
    out << "Scanner:      " << id.vendor << " " << id.product << " (\"" << id.friendlyName
        << "\")\n";
    out << "Firmware:     "
        << (state.firmware == sim::FirmwareMode::Boot ? "boot " + id.bootRevision
                                                      : "main " + id.revision)
        << "\n";
    out << "Present:      " << (state.present ? "yes" : "no") << " (generation "
        << state.arrival.generation << ", last " << state.arrival.event
        << (sim::IsAttached(state) || !state.present ? "" : ", restarting") << ")\n";
    out << "Serial:       " << sim::SerialNumber(state) << "\n";
    // The three jam counts are read at kJamCount, kJamCount + 4 and kJamCount + 8.
    out << "Counters:     total " << sim::ServiceCounter(state, sim::service::kTotalCount)
        << ", roller " << sim::ServiceCounter(state, sim::service::kRollerCount) << ", jams "
        << sim::ServiceCounter(state, sim::service::kJamCount) << "/"
        << sim::ServiceCounter(state, sim::service::kJamCount + 4) << "/"
        << sim::ServiceCounter(state, sim::service::kJamCount + 8) << "\n";
    // A negative feederSheets prints as "endless", which is what `sim paper -1` sets.
    out << "Feeder:       "
        << (state.feederSheets < 0 ? std::string("endless") : std::to_string(state.feederSheets))
        << " sheets, cover " << (state.faults.coverOpen ? "open" : "closed") << "\n";
    out << "Sensors:      " << Hex(state.sensors, 8);
    // After the hex word, the name of each kSensorBits entry whose mask is set in the word is
    // listed.
    for (const auto& bit : sim::kSensorBits) {
        if (state.sensors & bit.mask) {
            out << " " << bit.name;
        }
    }
    out << "\nDiagnosis:    " << Hex(state.diagnosisCode, 3) << "\n";
    out << "Events:       " << state.events.size() << " pending\n";
    out << "Devices:     ";
    for (const auto& device : state.devices) {
        out << " " << device.name << " " << device.version << ";";
    }
    out << "\nError log:    " << state.errorLog.size() << " records\n";
    for (const auto& entry : state.errorLog) {
        // A record with year 0 prints "No Time"; any other prints as YYYY/MM/DD HH:MM:SS.
        char time[32] = "No Time";
        if (entry.year != 0) {
            std::snprintf(time, sizeof time, "%04u/%02u/%02u %02u:%02u:%02u", entry.year,
                          entry.month, entry.day, entry.hour, entry.minute, entry.second);
        }
        out << "  " << entry.code << "  " << time << "\n";
    }
    out << "Options:\n";
    for (const auto& option : sim::FaultOptions()) {
        out << "  " << option.name << " = " << option.get(state) << "\n";
    }
    return out.str();
}

// Reads the state once and prints either ToJson's output or Text. It does not take the device
// lock.
void ShowCommand(const Options& options) {
    auto simulator = OpenSimulator(options);
    const sim::State state = simulator->ReadState();
    // A damaged flash health record reads as a healthy chip; said here, where one looks.
    std::string problem;
    // The health record is loaded only for its problem text; the loaded value is discarded.
    sim::LoadFlashHealth(sim::FlashHealthPath(simulator->device().FlashPath()), &problem);
    if (!problem.empty()) {
        std::cerr << "m500ctl: " << problem << " (read as a healthy chip)\n";
    }
    if (options.json) {
        std::cout << sim::ToJson(state);
    } else {
        std::cout << Text(state);
    }
}

// Lists every fault option with its range, default and help. JSON collects them into one array
// printed at the end; text prints one line per option as it goes.
void OptionsCommand(const Options& options) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& option : sim::FaultOptions()) {
        if (options.json) {
            list.push_back({{"name", option.name},
                            {"min", option.min},
                            {"max", option.max},
                            {"default", option.defaultValue},
                            {"help", option.help}});
        } else {
            std::cout << option.name << " (" << option.min << ".." << option.max << ", default "
                      << option.defaultValue << "): " << option.help << "\n";
        }
    }
    if (options.json) {
        std::cout << JsonText(list) << "\n";
    }
}

// The code must be one to four characters. With --no-time the entry keeps the time fields a
// default entry has. With no time words the current local time is used. Otherwise the one or two
// words are joined with a space and parsed, so the words YYYY-MM-DD and HH:MM:SS become
// "YYYY-MM-DD HH:MM:SS".
sim::ErrorLogEntry LogEntry(const std::string& code, const std::vector<std::string>& time,
                            bool noTime) {
    if (code.empty() || code.size() > 4) {
        throw Failure(kExitSyntax, "error code: one to four characters");
    }
    sim::ErrorLogEntry entry;
    entry.code = code;
    if (noTime) {
        return entry;
    }
    if (time.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // struct tm counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0 give
        // year 2000, month 1.
        entry.year = static_cast<uint16_t>(local.tm_year + 1900);
        entry.month = static_cast<uint8_t>(local.tm_mon + 1);
        entry.day = static_cast<uint8_t>(local.tm_mday);
        entry.hour = static_cast<uint8_t>(local.tm_hour);
        entry.minute = static_cast<uint8_t>(local.tm_min);
        entry.second = static_cast<uint8_t>(local.tm_sec);
        return entry;
    }
    std::string text;
    for (const auto& part : time) {
        text += (text.empty() ? "" : " ") + part;
    }
    if (!sim::ParseLogTime(text, entry)) {
        throw Failure(kExitSyntax, "time \"" + text + "\": YYYY-MM-DD HH:MM:SS expected");
    }
    return entry;
}

// One argument record shared by all sim subcommands. `sim` requires exactly one subcommand, so
// only one callback reads it per run. Fields are reused: `noTime` also carries press --bounce, and
// `words` holds event bytes, time words, sensor names, bad-pixel words, analog values or device
// entries.
struct SimArgs {
    std::string name;
    std::string value;
    std::vector<std::string> words;
    bool noTime = false;
};

} // namespace

// Each changing subcommand checks its arguments before calling WithSimulator. A syntax error
// therefore never opens the state file or waits for the lock, and the Touches argument decides
// whether the device lock is taken.
void AddSimCommands(CLI::App& app, Options& options) {
    auto* sim = app.add_subcommand("sim", "Show or change the simulated scanner's state file");
    sim->require_subcommand(1);
    auto args = std::make_shared<SimArgs>();

    sim->add_subcommand("show", "Show the simulated scanner's state (--json: the state file)")
        ->callback([&options] { ShowCommand(options); });
    sim->add_subcommand("options", "List the options that \"sim set\" accepts")
        ->callback([&options] { OptionsCommand(options); });

    auto* set = sim->add_subcommand("set", "Set an option (fault, condition or counter)");
    set->add_option("name", args->name, "Option name (see \"sim options\")")->required();
    set->add_option("value", args->value, "Number (decimal, 0x.. or ..h; -1 where allowed)")
        ->required();
    set->callback([&options, args] {
        // The number is parsed before the option is looked up, so a malformed value is reported
        // even for an unknown name.
        const int64_t value = SignedNumber(args->name, args->value);
        const auto* option = sim::FindFaultOption(args->name);
        if (!option) {
            throw Failure(kExitSyntax, "no option \"" + args->name + "\" (see \"sim options\")");
        }
        // The value is checked against the option's own min and max. After that, names starting
        // with "service." or equal to factoryScale are treated as unit memory and take the device
        // lock; all other names do not.
        if (value < option->min || value > option->max) {
            throw Failure(kExitSyntax, args->name + ": out of range " +
                                           std::to_string(option->min) + ".." +
                                           std::to_string(option->max));
        }
        // Counters live in the unit's records; faults and conditions around it.
        WithSimulator(
            options, [&](sim::Simulator& s) { s.SetFaultOption(args->name, value); },
            args->name.rfind("service.", 0) == 0 || args->name == "factoryScale"
                ? Touches::UnitMemory
                : Touches::Surroundings);
    });

    // Plugging and unplugging change the surroundings, so they run without the device lock even
    // while a program holds the unit.
    sim->add_subcommand("plug", "Plug the scanner in (a power cycle)")->callback([&options] {
        WithSimulator(
            options, [](sim::Simulator& s) { s.SetPresent(true); }, Touches::Surroundings);
    });
    sim->add_subcommand("unplug", "Unplug the scanner")->callback([&options] {
        WithSimulator(
            options, [](sim::Simulator& s) { s.SetPresent(false); }, Touches::Surroundings);
    });

    auto* event = sim->add_subcommand("event", "Queue an event block (8 bytes hex)");
    event->add_option("bytes", args->words, "The eight bytes, e.g. 01 00 00 00 00 00 00 00")
        ->required();
    // The words are joined with spaces before ParseHexBytes reads them, and the result must be
    // exactly kEventLength bytes.
    event->callback([&options, args] {
        std::string text;
        for (const auto& word : args->words) {
            text += word + " ";
        }
        std::vector<uint8_t> bytes;
        try {
            bytes = ParseHexBytes(text);
        } catch (const std::invalid_argument& e) {
            throw Failure(kExitSyntax, std::string("event: ") + e.what());
        }
        if (bytes.size() != sim::kEventLength) {
            throw Failure(kExitSyntax, "event: 8 bytes expected");
        }
        sim::Event block{};
        std::copy(bytes.begin(), bytes.end(), block.begin());
        // Queueing uses the default Touches::UnitMemory, so it waits for the device lock.
        WithSimulator(options, [&](sim::Simulator& s) { s.QueueEvent(block); });
    });

    auto* errorlog = sim->add_subcommand("errorlog", "Change the error log");
    errorlog->require_subcommand(1);
    auto* add = errorlog->add_subcommand("add", "Add a record: CODE [YYYY-MM-DD HH:MM:SS]");
    add->add_option("code", args->name, "Four-character error code")->required();
    // expected(0, 2) allows no time words (meaning now), or the date and the time as one or two
    // words.
    add->add_option("time", args->words, "Time of the error (default: now)")->expected(0, 2);
    add->add_flag("--no-time", args->noTime, "A record without a time");
    add->callback([&options, args] {
        // LogEntry checks the code and the time before the state file is opened.
        const auto entry = LogEntry(args->name, args->words, args->noTime);
        WithSimulator(options, [&](sim::Simulator& s) { s.AddErrorLogEntry(entry); });
    });
    errorlog->add_subcommand("clear", "Empty the error log")->callback([&options] {
        WithSimulator(options, [](sim::Simulator& s) { s.ClearErrorLog(); });
    });

    auto* serial = sim->add_subcommand("serial", "Set the serial number (at most 16 characters)");
    serial->add_option("text", args->value, "Serial number")->required();
    serial->callback([&options, args] {
        // The length is checked against kSerialNumberLength before anything is opened; the message
        // itself says 16.
        if (args->value.size() > sim::service::kSerialNumberLength) {
            throw Failure(kExitSyntax, "serial: at most 16 characters");
        }
        WithSimulator(options, [&](sim::Simulator& s) { s.SetSerialNumber(args->value); });
    });

    auto* diagnosis = sim->add_subcommand("diagnosis", "Set the hardware error code (0: none)");
    diagnosis->add_option("code", args->value, "Code, e.g. 0xE20")->required();
    diagnosis->callback([&options, args] {
        // The code is parsed to 0..UINT32_MAX and stored in unit memory under the device lock.
        const uint32_t code = Number32("diagnosis", args->value);
        WithSimulator(options, [&](sim::Simulator& s) { s.SetDiagnosisCode(code); });
    });

    auto* sensors = sim->add_subcommand("sensors", "Set the 32-bit sensor word");
    sensors->add_option("word", args->value, "Word, e.g. 0xFA000007")->required();
    sensors->callback([&options, args] {
        const uint32_t word = Number32("sensors", args->value);
        WithSimulator(
            options, [&](sim::Simulator& s) { s.SetSensorWord(word); }, Touches::Surroundings);
    });

    auto* sensor = sim->add_subcommand("sensor", "Set one key or sensor bit by name");
    sensor
        ->add_option("name", args->name,
                     "stop, start, power, job, dfr, door, regist, feed, "
                     "regiRight, regiMid or regiLeft")
        ->required();
    sensor->add_option("state", args->value, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    // The name is checked through SensorMask here, but SetSensor receives the name itself, not the
    // mask.
    sensor->callback([&options, args] {
        if (!sim::SensorMask(args->name)) {
            throw Failure(kExitSyntax, "no sensor \"" + args->name + "\"");
        }
        WithSimulator(
            options, [&](sim::Simulator& s) { s.SetSensor(args->name, args->value == "on"); },
            Touches::Surroundings);
    });

    auto* press = sim->add_subcommand(
        "press", "Press keys or cover sensors for a while (a chattering contact with --bounce)");
    press
        ->add_option("names", args->words,
                     "stop, start, power, job, dfr, door, regist, feed, "
                     "regiRight, regiMid or regiLeft")
        ->required();
    press->add_option("--ms", args->value, "How long, in ms (default 800)");
    press->add_flag("--bounce", args->noTime, "The contacts chatter for the first 100 ms");
    // The named bits are OR-ed into one mask. Any unknown name fails before the state is touched.
    press->callback([&options, args] {
        uint32_t mask = 0;
        for (const auto& name : args->words) {
            const auto bit = sim::SensorMask(name);
            if (!bit) {
                throw Failure(kExitSyntax, "no sensor \"" + name + "\"");
            }
            mask |= *bit;
        }
        // The duration defaults to 800 ms; otherwise it must be 1 ms to 3600000 ms (one hour).
        const int ms = args->value.empty()
                           ? 800
                           : static_cast<int>(NumberArgument("ms", args->value, 1, 3'600'000));
        const bool bounce = args->noTime;
        WithSimulator(
            options,
            [&](sim::Simulator& s) {
                // Replaces any pending sensor steps with one step of `ms`, timed from now, whose
                // word is the current sensor word with the pressed bits set. With --bounce the
                // step also carries the mask and 100, matching the help's chatter for the first
                // 100 ms; without it those are 0 and 0.
                s.ChangeState([&](sim::State& state) {
                    state.live.sensorStartMs = platform::NowMs();
                    state.live.sensorSteps = {
                        {ms, state.sensors | mask, bounce ? mask : 0u, bounce ? 100 : 0}};
                });
            },
            Touches::Surroundings);
    });

    auto* stuck = sim->add_subcommand("stuck", "A key or sensor stuck on or off (none: free)");
    stuck->add_option("name", args->name, "Sensor name")->required();
    stuck->add_option("state", args->value, "on, off or none")
        ->required()
        ->check(CLI::IsMember({"on", "off", "none"}));
    // The bit is cleared from both stuck sets first, so a sensor is never stuck both on and off.
    // Then "on" ORs the bit into stuckOn and "off" into stuckOff, while "none" ORs 0 into stuckOff
    // and leaves the sensor free.
    stuck->callback([&options, args] {
        const auto bit = sim::SensorMask(args->name);
        if (!bit) {
            throw Failure(kExitSyntax, "no sensor \"" + args->name + "\"");
        }
        WithSimulator(
            options,
            [&](sim::Simulator& s) {
                s.ChangeState([&](sim::State& state) {
                    state.live.stuckOn &= ~*bit;
                    state.live.stuckOff &= ~*bit;
                    (args->value == "on" ? state.live.stuckOn : state.live.stuckOff) |=
                        args->value == "none" ? 0u : *bit;
                });
            },
            Touches::Surroundings);
    });

    auto* plate = sim->add_subcommand("plate", "Put the white plate in the transport path, or out");
    plate->add_option("state", args->value, "in or out")
        ->required()
        ->check(CLI::IsMember({"in", "out"}));
    plate->callback([&options, args] {
        WithSimulator(
            options,
            [&](sim::Simulator& s) {
                s.ChangeState(
                    [&](sim::State& state) { state.lightPath.whitePlate = args->value == "in"; });
            },
            Touches::Surroundings);
    });

    auto* bad = sim->add_subcommand(
        "bad-pixels", "Make image-sensor pixels go bad: SIDE PLANE FIRST COUNT [dead|hot] "
                      "(side 0 front, 1 back; plane 0 red, 1 green, 2 blue), or none");
    bad->add_option("run", args->words, "SIDE PLANE FIRST COUNT [dead|hot], or none")->required();
    // `none` on its own clears every run. Otherwise four or five words make one run that is
    // appended, so runs add up across calls. Without a fifth word the run is dead.
    bad->callback([&options, args] {
        const auto& w = args->words;
        if (w.size() == 1 && w[0] == "none") {
            WithSimulator(
                options,
                [](sim::Simulator& s) {
                    s.ChangeState([](sim::State& state) { state.lightPath.badPixels.clear(); });
                },
                Touches::Surroundings);
            return;
        }
        if (w.size() != 4 && w.size() != 5) {
            throw Failure(kExitSyntax, "bad-pixels: SIDE PLANE FIRST COUNT [dead|hot], or none");
        }
        sim::BadPixelRun run;
        run.side = static_cast<int>(NumberArgument("side", w[0], 0, 1));
        run.plane = static_cast<int>(NumberArgument("plane", w[1], 0, 2));
        // `first` may be 0 to 1048576 (1 << 20); `count` may be 1 to 1048576.
        run.first = static_cast<int>(NumberArgument("first", w[2], 0, 1 << 20));
        run.count = static_cast<int>(NumberArgument("count", w[3], 1, 1 << 20));
        if (w.size() == 5 && w[4] != "dead" && w[4] != "hot") {
            throw Failure(kExitSyntax, "bad-pixels: the kind is dead or hot");
        }
        run.kind =
            w.size() == 5 && w[4] == "hot" ? sim::BadPixelKind::Hot : sim::BadPixelKind::Dead;
        WithSimulator(
            options,
            [&](sim::Simulator& s) {
                s.ChangeState([&](sim::State& state) { state.lightPath.badPixels.push_back(run); });
            },
            Touches::Surroundings);
    });

    auto* analog = sim->add_subcommand(
        "analog", "Let one byte of the analog block run through values (none: stop all)");
    analog->add_option("byte", args->name, "Byte offset 0..127, or none")->required();
    analog->add_option("values", args->words, "Values 0..255, one per period");
    analog->add_option("--period", args->value, "ms per value (default 100)");
    // `none` stops every sequence. A new sequence replaces any existing one at the same byte
    // offset. The period and start time are single fields, set anew on each call for all
    // sequences.
    analog->callback([&options, args] {
        if (args->name == "none") {
            WithSimulator(
                options,
                [](sim::Simulator& s) {
                    s.ChangeState([](sim::State& state) { state.live.analog.clear(); });
                },
                Touches::Surroundings);
            return;
        }
        sim::AnalogSequence sequence;
        sequence.offset = static_cast<uint8_t>(NumberArgument("byte", args->name, 0, 127));
        for (const auto& word : args->words) {
            sequence.values.push_back(static_cast<uint8_t>(NumberArgument("value", word, 0, 255)));
        }
        // CLI11 treats the values as optional, so the need for at least one is checked here.
        if (sequence.values.empty()) {
            throw Failure(kExitSyntax, "analog: at least one value");
        }
        const int period = args->value.empty()
                               ? 100
                               : static_cast<int>(NumberArgument("period", args->value, 1, 60000));
        WithSimulator(
            options,
            [&](sim::Simulator& s) {
                s.ChangeState([&](sim::State& state) {
                    std::erase_if(state.live.analog, [&](const sim::AnalogSequence& a) {
                        return a.offset == sequence.offset;
                    });
                    state.live.analog.push_back(sequence);
                    state.live.analogPeriodMs = period;
                    state.live.analogStartMs = platform::NowMs();
                });
            },
            Touches::Surroundings);
    });

    auto* paper = sim->add_subcommand("paper", "Set the sheets in the feeder (-1: endless)");
    paper->add_option("count", args->value, "Number of sheets")->required();
    paper->callback([&options, args] {
        // -1 means endless, and the range -1..1000000 is checked before the state file is opened.
        const int64_t count = SignedNumber("paper", args->value);
        if (count < -1 || count > 1'000'000) {
            throw Failure(kExitSyntax, "paper: -1 to 1000000 sheets");
        }
        WithSimulator(
            options, [&](sim::Simulator& s) { s.SetPaper(static_cast<int>(count)); },
            Touches::Surroundings);
    });

    auto* firmware = sim->add_subcommand("firmware", "Switch the running firmware");
    firmware->add_option("mode", args->value, "main or boot")
        ->required()
        ->check(CLI::IsMember({"main", "boot"}));
    firmware->callback([&options, args] {
        // The firmware mode uses the default Touches::UnitMemory, so switching it waits for the
        // device lock.
        const auto mode = args->value == "boot" ? sim::FirmwareMode::Boot : sim::FirmwareMode::Main;
        WithSimulator(options, [&](sim::Simulator& s) { s.SetFirmware(mode); });
    });

    auto* model = sim->add_subcommand(
        "model", "Make the unit a KX-M500 or a KX-M300 as it leaves the factory (counters kept)");
    model->add_option("name", args->name, "KX-M500 or KX-M300")
        ->required()
        ->check(CLI::IsMember({std::string(sim::kModelM500), std::string(sim::kModelM300)}));
    model->add_option("--revision", args->value,
                      "Firmware revision INQUIRY reports, four characters (e.g. 0.00, 0.01)");
    // An empty --revision means none was given. A given revision must be exactly four characters,
    // and it is passed as a view of args->value, which lives through the change.
    model->callback([&options, args] {
        const auto revision =
            args->value.empty() ? std::nullopt : std::optional<std::string_view>(args->value);
        if (revision && revision->size() != 4) {
            throw Failure(kExitSyntax, "revision: four characters, e.g. 0.01");
        }
        WithSimulator(options, [&](sim::Simulator& s) {
            s.ChangeState([&](sim::State& state) { sim::SetModel(state, args->name, revision); });
        });
    });

    auto* devices = sim->add_subcommand("devices", "Set the device list: NAME=VERSION ...");
    devices->add_option("entries", args->words, "Entries, e.g. MAIN=1.00 \"DFD SUB=1.02\"")
        ->required();
    // Each word splits at its first '=', so "DFD SUB=1.02" gives the name "DFD SUB" and the
    // version "1.02", and "A=B=C" keeps "B=C" as the version. A single word without '=' rejects
    // the whole list before any change.
    devices->callback([&options, args] {
        std::vector<sim::DeviceEntry> list;
        for (const auto& word : args->words) {
            const auto equals = word.find('=');
            if (equals == std::string::npos) {
                throw Failure(kExitSyntax, "device \"" + word + "\": NAME=VERSION expected");
            }
            list.push_back({word.substr(0, equals), word.substr(equals + 1)});
        }
        WithSimulator(options, [&](sim::Simulator& s) { s.SetDeviceList(list); });
    });
}

} // namespace tools
