// "monitor": live values of the A/D channels, the sensor word and the image sensors' lines, one
// line per sample;
// "eeprom": the serial configuration EEPROM; "serial": the serial number.

#include "tools/m500ctl/Commands.h"
#include "tools/m500ctl/Progress.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "diagnostics/AdConverter.h"
#include "diagnostics/CheckRecord.h"
#include "diagnostics/CommandTest.h"
#include "diagnostics/DeviceCheck.h"
#include "diagnostics/SensorMonitor.h"
#include "diagnostics/SerialEeprom.h"
#include "platform/Clock.h"
#include "scanner/Scanner.h"
#include "sim/Sensors.h"
#include "tools/m500ctl/Hex.h"
#include "tools/m500ctl/JobRecord.h"

namespace tools {

namespace {

using nlohmann::json;

// Option values stay text until NumberArgument turns each into a number within that option's
// range; adc and sensors share one instance, and only one of them runs.
struct MonitorArgs {
    std::string count = "0";
    std::string interval = "100";
    std::string average = "1";
};

struct Sampling {
    int64_t count;    // 0: until interrupted
    int64_t interval; // ms between samples
};

// --count runs from 0 to INT32_MAX and --interval from 0 to 60000 ms.
Sampling SamplingOf(const MonitorArgs& args) {
    return {NumberArgument("--count", args.count, 0, INT32_MAX),
            NumberArgument("--interval", args.interval, 0, 60000)};
}

// Takes samples one after the other; each line is flushed so a pipe sees it at once.
template <class Take> void Sample(const Sampling& sampling, Take sample) {
    // A count of 0 never ends the loop, and there is no pause before the first sample, so count 3
    // at 100 ms takes samples at about 0, 100 and 200 ms plus the time each one takes.
    for (int64_t i = 0; sampling.count == 0 || i < sampling.count; ++i) {
        if (i > 0) {
            platform::Sleep(std::chrono::milliseconds(sampling.interval));
        }
        sample(i);
        std::cout.flush();
    }
}

void MonitorAdc(const Options& options, const MonitorArgs& args) {
    const Sampling sampling = SamplingOf(args);
    // Made once, outside the loop, so it gathers readings across samples; its size is the
    // --average value, kept within kMinAverageCount and kMaxAverageCount.
    CAdAverager averager(static_cast<int>(
        NumberArgument("--average", args.average, kMinAverageCount, kMaxAverageCount)));
    WithScanner(options, [&](CScannerCorvane& s) {
        Sample(sampling, [&](int64_t i) {
            averager.Add(ReadAdReading(s));
            const auto means = *averager.Means();
            if (options.json) {
                // One JSON object per line, holding the sample number and the channel means.
                std::cout << json{{"sample", i}, {"channels", means}}.dump() << "\n";
                return;
            }
            std::string line;
            for (const uint8_t mean : means) {
                line += (line.empty() ? "" : " ") + AdMeanText(mean);
            }
            std::cout << line << "\n";
        });
    });
}

void MonitorSensors(const Options& options, const MonitorArgs& args) {
    const Sampling sampling = SamplingOf(args);
    WithScanner(options, [&](CScannerCorvane& s) {
        Sample(sampling, [&](int64_t i) {
            CMsgBuffer buffer;
            // The sensor word is read for each sample into a fresh buffer.
            const uint32_t word = s.ReadSensorStatus(buffer);
            std::vector<std::string> on;
            // Each bit of sim::kSensorBits that is set in the word adds its name, in the table's
            // order.
            for (const auto& bit : sim::kSensorBits) {
                if (word & bit.mask) {
                    on.emplace_back(bit.name);
                }
            }
            if (options.json) {
                std::cout << json{{"sample", i}, {"sensors", word}, {"on", on}}.dump() << "\n";
                return;
            }
            char hex[16];
            // Ten characters plus the terminator fit the 16-byte buffer, as in "0x00000005".
            std::snprintf(hex, sizeof hex, "0x%08X", word);
            std::string line = hex;
            for (const auto& name : on) {
                line += " " + name;
            }
            std::cout << line << "\n";
        });
    });
}

struct LineArgs {
    std::string count = "0";
    std::string resolution = "300";
    bool gray = false;
};

// The CMOS monitor's lines: its worker scans them one after the other with the scanner's own
// analog values; each line's maximum, minimum and average per side (and colour).
void MonitorLines(const Options& options, const LineArgs& args) {
    const int64_t count = NumberArgument("--count", args.count, 0, INT32_MAX);
    // The range check comes first, so a number outside 100 to 600 fails before the narrowing cast;
    // TakesLinesAt then keeps only the resolutions that the line scan takes.
    const int64_t resolution = NumberArgument("--resolution", args.resolution, 100, 600);
    if (!CSensorMonitor::TakesLinesAt(static_cast<uint16_t>(resolution))) {
        throw Failure(kExitSyntax, "--resolution: 300 or 600 (the line scan's resolutions)");
    }
    WithScanner(options, [&](CScannerCorvane& s) {
        // The monitor is opened, its LED read, and its resolution and planes set before Start; it
        // is stopped once the wanted lines have come.
        CSensorMonitor monitor(s);
        monitor.Open();
        monitor.GetLed();
        monitor.SetWantedResolution(static_cast<uint16_t>(resolution));
        monitor.SetWantedPlanes(args.gray ? 1 : 3);
        monitor.Start();
        for (int64_t i = 0; count == 0 || i < count;) {
            // A line scan is bounded by the command time-outs; the wait only paces the loop.
            const auto line = monitor.WaitLine(std::chrono::seconds(1));
            if (!line) {
                continue;
            }
            // Statistics per plane and side; the JSON below holds one object per side.
            const LineStats stats = MeasureLine(line->values, line->planes);
            if (options.json) {
                static constexpr const char* kPlanes[] = {"red", "green", "blue"};
                json sides = json::object();
                for (int side = 0; side < 2; ++side) {
                    json planes = json::object();
                    for (int p = 0; p < stats.planes; ++p) {
                        const LevelStats& l = stats.part[p][side];
                        // A single plane is named gray, and three planes are red, green and blue.
                        planes[stats.planes == 1 ? "gray" : kPlanes[p]] = {
                            {"max", l.max}, {"min", l.min}, {"avg", l.average}};
                    }
                    sides[side == 0 ? "front" : "back"] = planes;
                }
                std::cout << json{{"line", i}, {"values", line->values.GetSize()}, {"sides", sides}}
                                 .dump()
                          << "\n";
            } else {
                // One line per sample: the front's statistics, then the back's.
                const auto texts = StatisticsTexts(stats);
                std::string text;
                for (int side = 0; side < 2; ++side) {
                    // Colour lines label their sides "front" and "back"; gray lines have only " |
                    // " between the two sides.
                    text += side == 0 ? (stats.planes == 3 ? "front " : "") : " | ";
                    text += stats.planes == 3 && side == 1 ? "back " : "";
                    // Line breaks in a side's statistics text become "; ", so each sample stays on
                    // one output line.
                    for (const char c : texts[side]) {
                        text += c == '\n' ? std::string("; ") : std::string(1, c);
                    }
                }
                std::cout << text << "\n";
            }
            std::cout.flush();
            // Only a received line advances i.
            ++i;
        }
        monitor.Stop();
    });
}

// --settle is shared by read and save, and file is the target of save.
struct EepromArgs {
    std::string start = "0";
    std::string count = "256";
    std::string settle = "10";
    std::string file;
};

std::vector<uint8_t> ReadEeprom(const Options& options, CScannerCorvane& s, const EepromArgs& args,
                                size_t start, size_t count) {
    // --settle, from 0 to 1000 ms, goes to the EEPROM reader, which reports each step to the
    // progress line.
    const auto settle = std::chrono::milliseconds(NumberArgument("--settle", args.settle, 0, 1000));
    ProgressLine progress(options);
    return CSerialEeprom(s, settle).ReadBytes(start, count, [&progress](size_t done, size_t total) {
        progress.Show("Reading EEPROM: " + ProgressLine::Bar(done, total));
    });
}

void EepromRead(const Options& options, const EepromArgs& args) {
    // --start runs from 0 to kSize - 1 and --count from 1 to what is left after it, so start plus
    // count never passes the end: with start at kSize - 6, count can be 1 to 6.
    const auto start = NumberArgument("--start", args.start, 0, CSerialEeprom::kSize - 1);
    const auto count = NumberArgument("--count", args.count, 1, CSerialEeprom::kSize - start);
    WithScanner(options, [&](CScannerCorvane& s) {
        const auto bytes =
            ReadEeprom(options, s, args, static_cast<size_t>(start), static_cast<size_t>(count));
        // With --json the output holds the start and the bytes as hex; the text form is a hex
        // dump.
        Print(options, json{{"start", start}, {"bytes", HexBytes(bytes)}}, HexDump(bytes));
    });
}

void EepromSave(const Options& options, const EepromArgs& args) {
    WithScanner(options, [&](CScannerCorvane& s) {
        // The file is made only from a complete read: a failure leaves no file behind.
        const auto bytes = ReadEeprom(options, s, args, 0, CSerialEeprom::kSize);
        // A failed write is a file error and exits with kExitFileError.
        if (!WriteWholeFile(args.file, bytes)) {
            throw Failure(kExitFileError, "cannot write " + args.file);
        }
    });
}

void SerialGet(const Options& options) {
    WithScanner(options, [&](CScannerCorvane& s) {
        const std::string serial = s.GetSerialNumber();
        Print(options, json{{"serialNumber", serial}}, serial + "\n");
    });
}

// All checks run before the scanner is opened, so a bad value fails without touching the unit.
void SerialSet(const Options& options, const std::string& value) {
    // An empty text would erase the unit's serial number, which no one means by a typo.
    if (value.empty()) {
        throw Failure(kExitSyntax, "serial: an empty serial number would erase the unit's");
    }
    if (!IsStorableSerialNumber(value)) {
        throw Failure(kExitSyntax, "serial: printable ASCII characters only");
    }
    if (value.size() > kMaxSerialNumberLength) {
        throw Failure(kExitSyntax, "serial: at most 15 characters");
    }
    WithScanner(options, [&](CScannerCorvane& s) {
        // The serial number is written through a recorder from CtlRecorder rather than straight to
        // the scanner.
        results::Recorder recorder = CtlRecorder(options);
        WriteSerialNumberRecorded(recorder, s, value);
    });
}

} // namespace

void AddMonitorCommands(CLI::App& app, Options& options) {
    // Argument holders are shared pointers because the callbacks use them after this function
    // returns; options is captured by reference and must outlive the app.
    auto monitorArgs = std::make_shared<MonitorArgs>();
    auto* monitor = app.add_subcommand(
        "monitor", "Live values, one line per sample (--json: one JSON object per line)");
    // Exactly one of adc, sensors and lines must follow monitor.
    monitor->require_subcommand(1);
    // Adds --count and --interval to a command, both writing into the single MonitorArgs.
    const auto sampling = [&monitorArgs](CLI::App* command) {
        command->add_option("--count", monitorArgs->count, "Samples to take (0: until interrupted)")
            ->capture_default_str();
        command->add_option("--interval", monitorArgs->interval, "Milliseconds between samples")
            ->capture_default_str();
    };
    auto* adc = monitor->add_subcommand("adc", "The sixteen A/D channels (hexadecimal)");
    sampling(adc);
    adc->add_option("--average", monitorArgs->average,
                    "Readings each value is the rounded mean of (1 to 30)")
        ->capture_default_str();
    adc->callback([&options, monitorArgs] { MonitorAdc(options, *monitorArgs); });
    auto* sensors =
        monitor->add_subcommand("sensors", "The sensor word and the keys and sensors on");
    sampling(sensors);
    sensors->callback([&options, monitorArgs] { MonitorSensors(options, *monitorArgs); });
    auto lineArgs = std::make_shared<LineArgs>();
    auto* lines = monitor->add_subcommand(
        "lines", "The image sensors' averaged lines: maximum, minimum and average per side");
    lines->add_option("--count", lineArgs->count, "Lines to take (0: until interrupted)")
        ->capture_default_str();
    lines->add_option("--resolution", lineArgs->resolution, "X resolution: 300 or 600")
        ->capture_default_str();
    lines->add_flag("--gray", lineArgs->gray, "Gray lines instead of colour");
    lines->callback([&options, lineArgs] { MonitorLines(options, *lineArgs); });

    auto eepromArgs = std::make_shared<EepromArgs>();
    auto* eeprom = app.add_subcommand(
        "eeprom", "The serial configuration EEPROM (256 bytes, about 90 s to read on a unit)");
    eeprom->require_subcommand(1);
    // Registered on eeprom, so the setting applies to both read and save.
    eeprom->add_option("--settle", eepromArgs->settle, "Milliseconds after each clock edge")
        ->capture_default_str();
    auto* read = eeprom->add_subcommand("read", "Show EEPROM bytes in hex");
    read->add_option("--start", eepromArgs->start, "First byte")->capture_default_str();
    read->add_option("--count", eepromArgs->count, "Number of bytes")->capture_default_str();
    read->callback([&options, eepromArgs] { EepromRead(options, *eepromArgs); });
    auto* save = eeprom->add_subcommand("save", "Save the whole EEPROM to a file");
    // FILE is a required positional argument, and parsing fails without it.
    save->add_option("FILE", eepromArgs->file, "File for the 256 bytes")->required();
    save->callback([&options, eepromArgs] { EepromSave(options, *eepromArgs); });

    auto serialValue = std::make_shared<std::string>();
    auto* serial = app.add_subcommand("serial", "The scanner's serial number");
    serial->require_subcommand(1);
    serial->add_subcommand("get", "Show the serial number")->callback([&options] {
        SerialGet(options);
    });
    auto* set =
        serial->add_subcommand("set", "Store a serial number (printable ASCII, at most 15)");
    // VALUE is required, and an empty text given explicitly is still rejected by SerialSet.
    set->add_option("VALUE", *serialValue, "The serial number")->required();
    set->callback([&options, serialValue] { SerialSet(options, *serialValue); });
}

} // namespace tools
