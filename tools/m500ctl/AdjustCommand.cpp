// "m500ctl adjust ...": one adjustment on the scanner, its status texts on stderr as they come.
// The analog adjustments print the registers they left in the settings record; the chart
// adjustments (registration, scale, all) print the registration and scale rates the scanner
// holds afterwards (text or JSON). "sim chart" loads the charts into the simulated feeder.
// The light-source adjustment stores its correction in the scanner and restarts it.

#include "tools/m500ctl/Commands.h"
#include "tools/m500ctl/JobRecord.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "calibration/AdjustSettings.h"
#include "calibration/AdjustmentJob.h"
#include "calibration/Calibration.h"
#include "calibration/LightSource.h"
#include "calibration/ScaleAdjust.h"
#include "calibration/ScanCapture.h"
#include "calibration/UnitLevels.h"
#include "platform/Folders.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"
#include "imaging/MessageQueue.h"
#include "imaging/MessageString.h"
#include "sim/PaperPath.h"
#include "sim/Simulator.h"

namespace tools {

namespace {

using nlohmann::json;

// Filled by CLI11 from the adjust subcommand's arguments and read by Adjust once the callback
// runs. --colour and --grey exclude each other, plate is accepted only with light-source (Adjust
// throws otherwise), and clearCounters is read only by the "all" chart job.
struct AdjustOptions {
    std::string adjustment;
    int dpi = 0; // 0: the scanner's default
    bool colour = false;
    bool grey = false;
    bool plate = false;
    bool clearCounters = false;
};

// The adjustments that feed a chart and write the scanner: what they run.
using ChartJob = std::function<void(CCalibration&, CScanner&, const AdjustOptions&)>;
// Built on the first call as a function-local static and returned by reference, so Adjust can keep
// references to its jobs for as long as it runs; AddAdjustCommand also adds its keys to the
// accepted names. Only "all" uses the scanner and the options: it asks RunAdjustmentSteps for the
// connect check, the registration and the scale rate, plus a counter reset when --clear-counters
// was given.
const std::map<std::string, ChartJob>& ChartJobs() {
    static const std::map<std::string, ChartJob> jobs{
        {"registration",
         [](CCalibration& c, CScanner&, const AdjustOptions&) { c.RegistAdjustForAll(); }},
        {"scale", [](CCalibration& c, CScanner&, const AdjustOptions&) { c.ScaleRateAdjust(); }},
        {"all",
         [](CCalibration& c, CScanner& scanner, const AdjustOptions& o) {
             AdjustmentRequest request;
             request.connectCheck = true;
             request.registration = true;
             request.counterReset = o.clearCounters;
             request.scaleRate = true;
             RunAdjustmentSteps(c, scanner, request);
         }},
    };
    return jobs;
}

// The registration (dots at 600 dpi) and scale rates the scanner holds.
json ChartResult(CScanner& scanner) {
    const auto three = scanner.ReadThreePositionRegistration();
    const auto single = scanner.ReadRegistration();
    // The second value of each pair has its sign flipped to give "on": first 4 and second -7 give
    // {"on": 7, "off": 4}.
    const auto pair = [](int16_t off, int16_t negatedOn) {
        return json{{"on", -negatedOn}, {"off", off}};
    };
    const uint16_t factory = scanner.ReadFactoryScale();
    const uint16_t user = scanner.GetUserScale();
    // The one-position registration carries its FB offset inside its own object, while the
    // three-position one keeps one FB offset next to its left, centre and right pairs.
    json single_ = pair(single.first, single.second);
    single_["fb"] = single.offset;
    return json{{"registration",
                 {{"single", single_},
                  {"left", pair(three.leftFirst, three.leftSecond)},
                  {"centre", pair(three.centreFirst, three.centreSecond)},
                  {"right", pair(three.rightFirst, three.rightSecond)},
                  {"fb", three.offset}}},
                {"scale", {{"factory", factory}, {"user", user}}}};
}

// Lays out ChartResult's JSON as aligned lines and reads only the keys ChartResult writes, so the
// two must change together.
std::string ChartText(const json& r) {
    std::ostringstream out;
    const auto& g = r["registration"];
    const auto line = [&](const char* name, const json& p) {
        out << name << "on " << p["on"].get<int>() << ", off " << p["off"].get<int>();
    };
    line("Registration (one position): ", g["single"]);
    out << ", FB " << g["single"]["fb"].get<int>() << " (dots at 600 dpi)\n";
    line("Registration (left):         ", g["left"]);
    out << "\n";
    line("Registration (centre):       ", g["centre"]);
    out << "\n";
    line("Registration (right):        ", g["right"]);
    // Only the one-position line and the right line end with an FB value; the right line carries
    // the FB offset shared by all three positions.
    out << ", FB " << g["fb"].get<int>() << "\n";
    for (const auto& [name, key] : {std::pair{"Factory scale rate:          ", "factory"},
                                    {"User scale rate:             ", "user"}}) {
        // Each scale rate is shown raw and then as ScalePercentText renders it.
        const int value = r["scale"][key].get<int>();
        out << name << value << " (" << ScalePercentText(value) << ")\n";
    }
    return out.str();
}

// Belongs to neither job map: Adjust sends it down its own path, which stores the correction and
// restarts the scanner, yet AddAdjustCommand puts it first in the accepted names.
constexpr const char* kLightSource = "light-source";

// What each verb runs.
const std::map<std::string, std::function<void(CCalibration&)>>& Jobs() {
    // The analog adjustments need only the calibration. Adjust looks names up here with at() after
    // ChartJobs misses; the CLI check allows only these keys, ChartJobs' keys and kLightSource,
    // and kLightSource returns before the lookup.
    static const std::map<std::string, std::function<void(CCalibration&)>> jobs{
        {"offset", [](CCalibration& c) { c.SensorOffsetAdjustment(); }},
        {"gain", [](CCalibration& c) { c.SensorGainAdjustment(); }},
        {"led", [](CCalibration& c) { c.LEDAdjustment(); }},
        {"anapro", [](CCalibration& c) { c.AnaproAdjust(); }},
        {"lamp", [](CCalibration& c) { c.AdjustLampAnapro(); }},
        {"shading", [](CCalibration& c) { c.ShadingAdjustment(); }},
        {"connect", [](CCalibration& c) { c.SensorConnectCheck(); }},
        {"sensor", [](CCalibration& c) { c.SensorAdjustment(); }},
    };
    return jobs;
}

// A settings group of nine register bytes as a JSON array of nine ints; as Text's heading gives
// it, bytes 0-2 are the channels, 3-5 the front and 6-8 the back.
json Bytes(const uint8_t (&group)[9]) {
    return json(std::vector<int>(group, group + 9));
}

// Keeps the first kLedYG values of each side; LedText later reads indices 0 to 5 of each list.
json Leds(const uint16_t (&set)[2][kLedValueCount]) {
    return {{"front", std::vector<int>(set[kFront], set[kFront] + kLedYG)},
            {"back", std::vector<int>(set[kBack], set[kBack] + kLedYG)}};
}

// Collects the live and adjusted gain and offset groups, the live and saved LEDs and the
// calibration's measured levels. Shading factors are added only when the white-reference sum
// buffer holds data, as its size and its smallest and largest value.
json Registers(const CScanner& scanner, const CCalibration& calibration) {
    const tagSETTING& s = scanner.Settings();
    json result{
        {"gain",
         {{"live", Bytes(s.gain[kGroupLive])}, {"adjusted", Bytes(s.gain[kGroupAdjusted])}}},
        {"offset",
         {{"live", Bytes(s.offset[kGroupLive])}, {"adjusted", Bytes(s.offset[kGroupAdjusted])}}},
        {"led", {{"live", Leds(s.led[kLedLive])}, {"saved", Leds(s.led[kLedSaved])}}},
        {"measuredLevels", calibration.MeasuredLevels()}};
    const CSumBuf& factors = scanner.SumBuffer(CScanner::kWhiteReference);
    if (!factors.IsEmpty()) {
        result["shadingFactors"] = {
            {"count", factors.GetSize()}, {"min", factors.Min()}, {"max", factors.Max()}};
    }
    return result;
}

// Joins the dumped values with single spaces: [1, 22, 3] becomes "1 22 3", and an empty array
// gives an empty string.
std::string Row(const json& values) {
    std::string text;
    for (const auto& value : values) {
        text += (text.empty() ? "" : " ") + value.dump();
    }
    return text;
}

// A side's six LED values: the three the scanner is sent, then the opposite ones.
std::string LedText(const json& six) {
    std::ostringstream out;
    out << "red " << six[0].get<int>() << " green " << six[1].get<int>() << " blue "
        << six[2].get<int>() << " (opposite " << six[3].get<int>() << " " << six[4].get<int>()
        << " " << six[5].get<int>() << ")";
    return out.str();
}

std::string Text(const json& r) {
    std::ostringstream out;
    out << "Settings record (bytes 0-2 channels, 3-5 front, 6-8 back):\n"
        << "Gain (live):       " << Row(r["gain"]["live"]) << "\n"
        << "Gain (adjusted):   " << Row(r["gain"]["adjusted"]) << "\n"
        << "Offset (live):     " << Row(r["offset"]["live"]) << "\n"
        << "Offset (adjusted): " << Row(r["offset"]["adjusted"]) << "\n"
        << "LED (live):        front " << LedText(r["led"]["live"]["front"]) << "; back "
        << LedText(r["led"]["live"]["back"]) << "\n"
        << "LED (saved):       front " << LedText(r["led"]["saved"]["front"]) << "; back "
        << LedText(r["led"]["saved"]["back"]) << "\n"
        << "Measured levels:   " << Row(r["measuredLevels"]) << "\n";
    // Present only when Registers found shading factors in the white-reference buffer.
    if (r.contains("shadingFactors")) {
        out << "Shading factors:   " << r["shadingFactors"]["count"].get<size_t>() << " from "
            << r["shadingFactors"]["min"].get<uint32_t>() << " to "
            << r["shadingFactors"]["max"].get<uint32_t>() << "\n";
    }
    return out.str();
}

// ---- what the unit reads before and after an analog adjustment ----

constexpr const char* kSideNames[] = {"front", "back"};
// Used by plane index only when a side has three planes; with any other plane count LevelsOf names
// each entry "gray".
constexpr const char* kPlaneNames[] = {"red", "green", "blue"};

// Per side and plane the darkest pixel of a dark line and the brightest of a lamp line, both
// read with the live values of the settings record (what the scanner has or is sent).
json LevelsOf(CCalibration& calibration, const tagSETTING& s) {
    // Measures with the plane count the settings record holds at that moment, so Adjust's --colour
    // or --grey choice applies to both the before and the after readings.
    const UnitLevels levels = MeasureUnitLevels(calibration, s.planes);
    json sides = json::array();
    for (int side : {kFront, kBack}) {
        json list = json::array();
        for (int p = 0; p < levels.planes; ++p) {
            const PlaneLevels& l = levels.level[static_cast<size_t>(side)][static_cast<size_t>(p)];
            list.push_back({{"plane", levels.planes == 3 ? kPlaneNames[p] : "gray"},
                            {"dark", l.dark},
                            {"white", l.white}});
        }
        // The outer array holds front first and back second, the order in which Report indexes it
        // by side.
        sides.push_back(list);
    }
    return sides;
}

// What WRITE ANALOG VALUES carries for a side: the registers the scanner uses.
json SentRegisters(const tagSETTING& s, int side) {
    // Bytes 0-2 of a group are the channels and each side owns the next three: front (side 0)
    // takes bytes 3-5, back (side 1) takes 6-8.
    const int first = 3 + 3 * side;
    const auto three = [first](const uint8_t(&group)[9]) {
        return std::vector<int>{group[first], group[first + 1], group[first + 2]};
    };
    // Of the live LED values, only the red, green and blue entries are reported for the side.
    const auto& led = s.led[kLedLive][side];
    return {{"gain", three(s.gain[kGroupLive])},
            {"offset", three(s.offset[kGroupLive])},
            {"led", {{"red", led[kLedRed]}, {"green", led[kLedGreen]}, {"blue", led[kLedBlue]}}}};
}

// The levels an adjustment aims at, as the settings give them.
json Targets(const std::string& adjustment) {
    json targets{{"dark",
                  {{"min", ReadAdjustSetting(adjust::kOffsetMinData)},
                   {"max", ReadAdjustSetting(adjust::kOffsetMaxData)}}}};
    // gain, anapro and sensor aim at the feeder gain target within a percentage, lamp aims at a
    // white level above the dark one, and offset, led, shading and connect get only the dark
    // range.
    if (adjustment == "gain" || adjustment == "anapro" || adjustment == "sensor") {
        targets["white"] = {{"level", CCalibration::kFeederGainTarget},
                            {"withinPercent", CCalibration::kGainTolerance}};
    } else if (adjustment == "lamp") {
        targets["whiteAboveDark"] = ReadAdjustSetting(adjust::kGainTarget);
    }
    return targets;
}

// Pairs the readings taken before and after, side by side and plane by plane. It walks after's
// plane count and indexes before with it, so both must come from LevelsOf with the same plane
// count.
json Report(const std::string& adjustment, const json& before, const json& after,
            const tagSETTING& s) {
    json sides = json::array();
    for (int side : {kFront, kBack}) {
        json planes = json::array();
        for (size_t p = 0; p < after[side].size(); ++p) {
            const json& b = before[side][p];
            const json& a = after[side][p];
            planes.push_back({{"plane", a["plane"]},
                              {"dark", {{"before", b["dark"]}, {"after", a["dark"]}}},
                              {"white", {{"before", b["white"]}, {"after", a["white"]}}}});
        }
        sides.push_back(
            {{"side", kSideNames[side]}, {"planes", planes}, {"sent", SentRegisters(s, side)}});
    }
    return {{"targets", Targets(adjustment)}, {"sides", sides}};
}

std::string ReportText(const json& r) {
    std::ostringstream out;
    const json& t = r["targets"];
    out << "Target: dark level " << t["dark"]["min"].get<int>() << " to "
        << t["dark"]["max"].get<int>();
    if (t.contains("white")) {
        out << ", white level " << t["white"]["level"].get<int>() << " (within "
            << t["white"]["withinPercent"].get<int>() << " %)";
    }
    if (t.contains("whiteAboveDark")) {
        out << ", white level " << t["whiteAboveDark"].get<int>() << " above the dark level";
    }
    out << "\n";
    for (const json& side : r["sides"]) {
        std::string name = side["side"].get<std::string>();
        // Capitalises only the first letter for the line prefix, so "front" becomes "Front".
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        for (const json& plane : side["planes"]) {
            out << name << " " << plane["plane"].get<std::string>() << ": dark level "
                << plane["dark"]["before"].get<uint32_t>() << " -> "
                << plane["dark"]["after"].get<uint32_t>() << ", white level "
                << plane["white"]["before"].get<uint32_t>() << " -> "
                << plane["white"]["after"].get<uint32_t>() << "\n";
        }
        const json& sent = side["sent"];
        out << name << " sent: gain " << Row(sent["gain"]) << ", offset " << Row(sent["offset"])
            << ", LED red " << sent["led"]["red"].get<int>() << " green "
            << sent["led"]["green"].get<int>() << " blue " << sent["led"]["blue"].get<int>()
            << "\n";
    }
    return out.str();
}

// Prints every status text now queued.
void ShowStatus(CScanner& scanner) {
    // Loops until Get(false) returns an empty pointer; queued messages that are not CMessageString
    // are taken off the queue and not shown.
    while (auto message = scanner.StatusQueue().Get(false)) {
        if (const auto* text = dynamic_cast<const CMessageString*>(message.get())) {
            std::cerr << text->GetText() << std::endl;
        }
    }
}

// Runs `job` on a worker, as the adjustment window does, while this thread shows the status
// texts as they come; a command error becomes exit code 4 (the scanner closed).
void RunShowingStatus(CScanner& scanner, const std::function<void()>& job) {
    // The worker sets failure before it sets done, and this thread reads failure only after
    // join().
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    // Polls the status queue every 20 ms while the job runs; the ShowStatus call after join()
    // prints the texts queued between the last poll and the job's end.
    while (!done) {
        ShowStatus(scanner);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    worker.join();
    ShowStatus(scanner);
    // Only a CCmdError becomes a Failure, after the scanner is closed; any other exception, a
    // Failure included, reaches the caller unchanged.
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const CCmdError& e) {
        scanner.Close();
        throw Failure(kExitCommandFailed, e.GetText());
    }
}

// The light-source adjustment: the correction files, the store in flash and the restart.
void AdjustLightSource(const Options& options, bool plate) {
    PrepareDevices(options);
    auto scanner = ConnectScanner(options);
    LightSourceHooks hooks;
    // Prints the text with "[Enter]" on stderr and waits for one line on stdin; the second
    // argument is not used.
    hooks.prompt = [](const std::string& text, const std::string&) {
        std::cerr << text << " [Enter]" << std::endl;
        std::string line;
        std::getline(std::cin, line);
    };
    RunShowingStatus(
        *scanner, [&] { LightSourceAdjust(*scanner, plate ? kLightPlate : kLightSheet, hooks); });
    // The restart runs outside RunShowingStatus, so its command error is turned into
    // kExitCommandFailed here, after closing the scanner.
    std::string revision;
    try {
        std::cerr << "Restarting the scanner..." << std::endl;
        revision = RestartIntoMainFirmware(*scanner);
    } catch (const CCmdError& e) {
        scanner->Close();
        throw Failure(kExitCommandFailed, e.GetText());
    }
    // Without a private folder the path is empty and the file names stand alone; a file whose size
    // cannot be read is reported as 0 bytes.
    const auto folder = platform::PrivateFolder().value_or(std::filesystem::path());
    const auto file = folder / kLightFileName;
    std::error_code error;
    const auto bytes = std::filesystem::file_size(file, error);
    const json result{
        {"adjustment", kLightSource}, {"variant", plate ? "plate" : "sheet"},
        {"file", file.string()},      {"rawFile", (folder / kLightRawFileName).string()},
        {"bytes", error ? 0 : bytes}, {"stored", true},
        {"revision", revision}};
    std::ostringstream text;
    text << "Correction:  " << file.string() << " (" << result["bytes"].get<uint64_t>()
         << " bytes), stored in the scanner\n"
         << "Unsmoothed:  " << result["rawFile"].get<std::string>() << "\n"
         << "Restarted:   firmware " << revision << "\n";
    Print(options, result, text.str());
    scanner->Close();
}

void Adjust(const Options& options, const AdjustOptions& adjust) {
    // light-source takes its own path, which receives neither --dpi, --colour nor --grey.
    if (adjust.adjustment == kLightSource) {
        AdjustLightSource(options, adjust.plate);
        return;
    }
    if (adjust.plate) {
        throw Failure(kExitSyntax, "--plate belongs to the light-source adjustment");
    }
    // The job is chosen before any device is opened. Its lambdas hold references into a static map
    // and to adjust, both of which outlive job.
    const auto chart = ChartJobs().find(adjust.adjustment);
    const bool charted = chart != ChartJobs().end();
    std::function<void(CCalibration&, CScanner&)> job;
    if (charted) {
        job = [&run = chart->second, &adjust](CCalibration& c, CScanner& s) { run(c, s, adjust); };
    } else {
        job = [&run = Jobs().at(adjust.adjustment)](CCalibration& c, CScanner&) { run(c); };
    }
    PrepareDevices(options);
    auto scanner = ConnectScanner(options);
    tagSETTING& s = scanner->Settings();
    // --colour sets 3 planes with colour code 5 and --grey 1 plane with code 2; with neither flag
    // the record keeps what the scanner had after connecting.
    if (adjust.colour || adjust.grey) {
        s.planes = adjust.colour ? 3 : 1;
        s.colourCode = adjust.colour ? 5 : 2;
    }
    // The CLI check allows only 300 or 600; 0 leaves the resolution as it was after connecting.
    if (adjust.dpi != 0) {
        scanner->SetResolutionBoth(static_cast<uint16_t>(adjust.dpi));
    }
    CScannerCapture capture(*scanner);
    CCalibration calibration(*scanner, capture);
    calibration.SetMessageSink([](const std::string& text, const std::string& caption) {
        std::cerr << caption << ": " << text << std::endl;
    });

    // Chart adjustments take no before readings; before stays null and is read only on the analog
    // path.
    json before;
    if (!charted) {
        // The adjustment starts from what the unit holds, and shows what it read with it.
        try {
            calibration.TakeUnitValues();
            before = LevelsOf(calibration, s);
        } catch (const CCmdError& e) {
            scanner->Close();
            throw Failure(kExitCommandFailed, e.GetText());
        }
    }
    // Made after the before readings, so a command error while taking them ends the run with no
    // job record.
    JobRecord record(options, *scanner, "adjust " + adjust.adjustment);
    // Stores the result's JSON as the step's written registers and finishes the record; a failed
    // job is recorded with an empty object.
    const auto note = [&](bool passed, const json& after) {
        record.AddStep(adjust.adjustment, passed).written = {{"registers", "", after.dump()}};
        record.Finish(passed);
    };
    try {
        RunShowingStatus(*scanner, [&] { job(calibration, *scanner); });
    } catch (const Failure&) {
        note(false, json::object());
        throw;
    }
    if (charted) {
        json result;
        try {
            result = ChartResult(*scanner);
        } catch (const CCmdError& e) {
            scanner->Close();
            throw Failure(kExitCommandFailed, e.GetText());
        }
        // The record is written before "adjustment" is added, so only the printed JSON carries the
        // adjustment name.
        note(true, result);
        if (options.json) {
            result["adjustment"] = adjust.adjustment;
            std::cout << result.dump(2) << "\n";
        } else {
            std::cout << ChartText(result);
        }
        scanner->Close();
        return;
    }
    json report;
    try {
        // The after readings are taken with the settings as the adjustment left them and paired
        // with before in Report.
        report = Report(adjust.adjustment, before, LevelsOf(calibration, s), s);
    } catch (const CCmdError& e) {
        scanner->Close();
        throw Failure(kExitCommandFailed, e.GetText());
    }
    // Read after the report, so they show the registers as the adjustment left them.
    const json registers = Registers(*scanner, calibration);
    note(true, registers);
    if (options.json) {
        report["adjustment"] = adjust.adjustment;
        report["registers"] = registers;
        std::cout << report.dump(2) << "\n";
    } else {
        std::cout << ReportText(report) << Text(registers);
    }
    scanner->Close();
}

} // namespace

// adjust lives in a shared_ptr captured by the callback, so the parsed values outlive this
// function; options is captured by reference and must outlive the parse.
void AddAdjustCommand(CLI::App& app, Options& options) {
    auto adjust = std::make_shared<AdjustOptions>();
    auto* command = app.add_subcommand(
        "adjust",
        "Run one adjustment. Analog ones print the registers they set: offset, gain, led, anapro "
        "(offset, gain, offset), lamp (the lamp-and-analog adjustment), shading, connect (the "
        "sensor connect check) or sensor (LEDs, analog, shading). Chart ones write the scanner "
        "and print its registration and scale rates: registration (a registration chart per "
        "position), scale (a scale chart) or all (connect check, registration, scale rate); "
        "light-source stores the light-source correction in the scanner, which then restarts");
    // The accepted names are kLightSource plus the keys of both job maps, the same names Adjust
    // knows how to run.
    std::vector<std::string> names{kLightSource};
    for (const auto& [name, job] : Jobs()) {
        names.push_back(name);
    }
    for (const auto& [name, job] : ChartJobs()) {
        names.push_back(name);
    }
    command->add_option("adjustment", adjust->adjustment, "Which adjustment")
        ->required()
        ->check(CLI::IsMember(names));
    command->add_option("--dpi", adjust->dpi, "Resolution of the adjustment scans")
        ->check(CLI::IsMember({300, 600}));
    auto* colour = command->add_flag("--colour", adjust->colour, "Adjust for colour scans");
    // --grey excludes --colour, so Adjust never sees both set.
    command->add_flag("--grey", adjust->grey, "Adjust for grey scans")->excludes(colour);
    command->add_flag("--plate", adjust->plate,
                      "light-source: measure with the white plate instead of a sheet (asks on "
                      "stderr to insert it, then to clear the path; Enter goes on)");
    command->add_flag("--clear-counters", adjust->clearCounters,
                      "all: also zero the service counters after the registration");
    command->callback([&options, adjust] { Adjust(options, *adjust); });
}

// Needs the "sim" subcommand to exist already; AddAllCommands calls AddSimCommands before this.
void AddChartCommand(CLI::App& app, Options& options) {
    auto* sim = app.get_subcommand("sim");
    auto chart = std::make_shared<std::string>();
    auto count = std::make_shared<int>(0);
    auto* command = sim->add_subcommand(
        "chart", "Put adjustment charts into the feeder, after those already there: registration "
                 "(three, one per position) or scale (one)");
    command->add_option("CHART", *chart, "registration or scale")
        ->required()
        ->check(CLI::IsMember({"registration", "scale"}));
    command->add_option("--count", *count, "How many charts (default: one per pass)")
        ->check(CLI::Range(1, 100));
    command->callback([&options, chart, count] {
        const bool registration = *chart == "registration";
        // An unset --count (0) takes the default: 3 registration charts, one per position, or 1
        // scale chart; --count 5 gives 5 of either.
        const int n = *count > 0 ? *count : registration ? 3 : 1;
        try {
            sim::Simulator simulator(options.simulate.value_or(std::string()));
            // After the charts already there, so "all" finds both kinds in its order.
            simulator.ChangeState([&](sim::State& state) {
                // Only the pictures of sheets still in the feeder: those of sheets taken
                // away ("sim paper 0") are gone with them.
                const size_t before =
                    state.feederSheets < 0
                        ? 0
                        : std::min(state.sheets.size(), static_cast<size_t>(state.feederSheets));
                // A negative feederSheets keeps no pictures, otherwise at most that many stay: 4
                // pictures with feederSheets 2 keep 2. The n charts then follow, and feederSheets
                // counts them all.
                state.sheets.resize(before);
                state.sheets.insert(state.sheets.end(), static_cast<size_t>(n),
                                    registration ? sim::RegistrationChart() : sim::ScaleChart());
                state.feederSheets = static_cast<int>(state.sheets.size());
            });
        } catch (const sim::StateError& e) {
            // A simulator state error becomes kExitFileError with its own message.
            throw Failure(kExitFileError, e.what());
        }
    });
}

} // namespace tools
