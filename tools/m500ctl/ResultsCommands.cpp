// "m500ctl results ...": the unit history, from the local file or the line's server.

#include "tools/m500ctl/Commands.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "results/Export.h"
#include "results/Report.h"
#include "results/ResultStore.h"
#include "tools/m500ctl/Output.h"

namespace tools {

namespace {

// The filters that list and export share; an empty string or false means no filter.
struct ListArgs {
    std::string serial;
    std::string since;
    std::string station;
    bool failed = false;
};

// The setting comes from --results-db through DatabaseSetting. History switched off is a syntax
// failure, and a store that cannot be opened is a file error.
std::unique_ptr<results::ResultStore> OpenResults(const Options& options) {
    const std::string setting = results::DatabaseSetting(options.resultsDb);
    if (setting == results::kNoHistory) {
        throw Failure(kExitSyntax, "no history is kept (the database setting is off)");
    }
    try {
        return results::OpenStore(setting);
    } catch (const results::StoreError& e) {
        throw Failure(kExitFileError, e.what());
    }
}

// Only options that were given are set. --since must parse with ParseTime, or the command fails
// naming the text given. failedOnly is always copied.
results::Filter MakeFilter(const ListArgs& args) {
    results::Filter filter;
    if (!args.serial.empty()) {
        filter.serial = args.serial;
    }
    if (!args.since.empty()) {
        filter.sinceMs = results::ParseTime(args.since);
        if (!filter.sinceMs) {
            throw Failure(kExitSyntax,
                          "--since: not a date (YYYY-MM-DD[ HH:MM:SS]): " + args.since);
        }
    }
    if (!args.station.empty()) {
        filter.station = args.station;
    }
    filter.failedOnly = args.failed;
    return filter;
}

// A StoreError while listing becomes a kExitFileError Failure.
std::vector<results::Run> Read(results::ResultStore& store, const results::Filter& filter) {
    try {
        return store.List(filter);
    } catch (const results::StoreError& e) {
        throw Failure(kExitFileError, e.what());
    }
}

// Columns are padded to fixed widths. snprintf stops at 511 characters plus the terminator, so
// very long fields are cut off.
std::string RunLine(const results::Run& run) {
    char line[512];
    std::snprintf(line, sizeof line, "%-19s  %-16s  %-12s  %-14s  %-8s  %-4s  %s",
                  results::TimeText(run.startMs).c_str(), run.serial.c_str(), run.station.c_str(),
                  run.job.c_str(), run.role.c_str(), run.result.c_str(),
                  results::DurationText(run).c_str());
    return line;
}

// The bound strings live in `args`, which must outlive parsing and the callback; callers keep them
// in shared_ptrs that the callbacks capture.
void AddFilterOptions(CLI::App& command, ListArgs& args) {
    command.add_option("--serial", args.serial, "Only this unit's runs");
    command.add_option("--since", args.since, "Only runs started on or after DATE (UTC)")
        ->type_name("DATE");
    command.add_option("--station", args.station, "Only runs of this station")->type_name("NAME");
    command.add_flag("--failed", args.failed, "Only runs that did not pass");
}

} // namespace

void AddResultsCommands(CLI::App& app, Options& options) {
    app.add_option("--results-db", options.resultsDb,
                   "The unit history: a SQLite file or postgresql://... (default: [Results] "
                   "Database of M500Tool.ini, else $XDG_DATA_HOME/kelvo/results.sqlite)")
        ->type_name("DB");
    auto* group = app.add_subcommand("results", "The unit history: what was run on which unit");
    // Exactly one of list, show, export or report must follow "results".
    group->require_subcommand(1);

    auto listArgs = std::make_shared<ListArgs>();
    auto* list = group->add_subcommand("list", "Runs, newest first");
    AddFilterOptions(*list, *listArgs);
    // `options` is captured by reference, so it must outlive the app and its callbacks.
    list->callback([&options, listArgs] {
        const auto store = OpenResults(options);
        const auto runs = Read(*store, MakeFilter(*listArgs));
        if (options.json) {
            std::cout << JsonText(results::ToJson(runs)) << "\n";
            return;
        }
        for (const auto& run : runs) {
            std::cout << RunLine(run) << "\n";
        }
    });

    auto serial = std::make_shared<std::string>();
    auto* show =
        group->add_subcommand("show", "Every run of one unit with its steps, newest first");
    show->add_option("SERIAL", *serial, "The unit's serial number")->required();
    show->callback([&options, serial] {
        const auto store = OpenResults(options);
        results::Filter filter;
        filter.serial = *serial;
        filter.withSteps = true;
        const auto runs = Read(*store, filter);
        if (options.json) {
            std::cout << JsonText(results::ToJson(runs)) << "\n";
            return;
        }
        // With --json an empty array is printed for an unknown serial; only text output treats no
        // runs as an error.
        if (runs.empty()) {
            throw Failure(kExitSyntax, "no runs of " + *serial + " in " + store->Where());
        }
        for (const auto& run : runs) {
            std::cout << RunLine(run) << "  " << run.model << "  " << run.firmware << "\n";
            for (const auto& step : run.steps) {
                std::cout << "  " << step.name << ": " << step.result << "\n";
                for (const auto& value : step.values) {
                    // Each value prints as "name = number", then the unit, the text in parentheses
                    // and the number of series points, each only when present.
                    std::cout << "    " << value.name << " = " << value.number
                              << (value.unit.empty() ? "" : " " + value.unit)
                              << (value.text.empty() ? "" : " (" + value.text + ")")
                              << (value.series.empty()
                                      ? ""
                                      : " [" + std::to_string(value.series.size()) + " points]")
                              << "\n";
                }
                for (const auto& written : step.written) {
                    std::cout << "    " << written.name << ": " << written.before << " -> "
                              << written.after << "\n";
                }
            }
        }
    });

    auto exportArgs = std::make_shared<ListArgs>();
    auto format = std::make_shared<std::string>();
    auto* exporter = group->add_subcommand("export", "Runs with their steps, values and records");
    AddFilterOptions(*exporter, *exportArgs);
    auto* csv = exporter->add_flag_callback(
        "--csv", [format] { *format = "csv"; }, "One CSV line per value or record");
    auto* jsonFlag = exporter->add_flag_callback(
        "--json", [format] { *format = "json"; }, "A JSON array of runs");
    // Giving both --csv and --json is a parse error.
    csv->excludes(jsonFlag);
    exporter->callback([&options, exportArgs, format] {
        // The export's own flags win; the global --json applies only when neither was given, and
        // with no format at all the command fails.
        if (format->empty() && options.json) {
            *format = "json"; // the global --json, as every other command takes it
        }
        if (format->empty()) {
            throw Failure(kExitSyntax, "--csv or --json");
        }
        const auto store = OpenResults(options);
        auto filter = MakeFilter(*exportArgs);
        filter.withSteps = true;
        const auto runs = Read(*store, filter);
        if (*format == "csv") {
            // The CSV text is printed as ToCsv returns it, with no newline added.
            std::cout << results::ToCsv(runs);
        } else {
            std::cout << JsonText(results::ToJson(runs)) << "\n";
        }
    });

    auto reportSerial = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto* report = group->add_subcommand(
        "report", "One unit's history as a self-contained HTML page with plots");
    report->add_option("SERIAL", *reportSerial, "The unit's serial number")->required();
    report->add_option("-o,--output", *output, "The page to write")->required()->type_name("FILE");
    report->callback([&options, reportSerial, output] {
        const auto store = OpenResults(options);
        results::Filter filter;
        filter.serial = *reportSerial;
        filter.withSteps = true;
        const auto runs = Read(*store, filter);
        if (runs.empty()) {
            throw Failure(kExitSyntax,
                          "no runs of " + *reportSerial + " in " + store->Where());
        }
        const std::string page = results::UnitReport(*reportSerial, runs);
        // The page is written straight to the named file with truncation. The stream state is
        // checked after close, so a failure while flushing the end is also reported.
        std::ofstream out(*output, std::ios::binary | std::ios::trunc);
        out << page;
        out.close();
        if (!out) {
            throw Failure(kExitFileError, *output + ": cannot be written");
        }
        // Reports the serial, the number of runs and the file written, both as fields and as a
        // text line.
        Print(options, {{"serial", *reportSerial}, {"runs", runs.size()}, {"file", *output}},
              "wrote " + *output + " (" + std::to_string(runs.size()) + " runs)\n");
    });
}

} // namespace tools
