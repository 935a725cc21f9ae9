// "m500ctl adjust ...": one analog adjustment on the scanner, its status texts on stderr as
// they come and the registers it left on stdout (text or JSON).

#include "tools/m500ctl/Commands.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "calibration/Calibration.h"
#include "calibration/ScanCapture.h"
#include "scanner/CmdError.h"
#include "scanner/Scanner.h"
#include "scanning/MessageQueue.h"
#include "scanning/MessageString.h"

namespace tools {

namespace {

using nlohmann::json;

struct AdjustOptions {
    std::string adjustment;
    int dpi = 0; // 0: the scanner's default
    bool colour = false;
    bool grey = false;
};

// What each verb runs.
const std::map<std::string, std::function<void(CCalibration&)>>& Jobs() {
    static const std::map<std::string, std::function<void(CCalibration&)>> jobs{
        {"offset", [](CCalibration& c) { c.SensorOffsetAdjustment(); }},
        {"gain", [](CCalibration& c) { c.SensorGainAdjustment(); }},
        {"led", [](CCalibration& c) { c.LEDAdjustment(); }},
        {"anapro", [](CCalibration& c) { c.AnaproAdjust(); }},
        {"lamp", [](CCalibration& c) { c.AdjustLampAnapro(); }},
        {"shading", [](CCalibration& c) { c.ShadingAdjustment(); }},
        {"connect", [](CCalibration& c) { c.SensorConnectCheck(); }},
        {"all", [](CCalibration& c) { c.SensorAdjustment(); }},
    };
    return jobs;
}

json Bytes(const uint8_t (&group)[9]) {
    return json(std::vector<int>(group, group + 9));
}

json Leds(const uint16_t (&set)[2][kLedValueCount]) {
    return {{"front", std::vector<int>(set[kFront], set[kFront] + kLedYG)},
            {"back", std::vector<int>(set[kBack], set[kBack] + kLedYG)}};
}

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

std::string Row(const json& values) {
    std::string text;
    for (const auto& value : values) {
        text += (text.empty() ? "" : " ") + value.dump();
    }
    return text;
}

std::string Text(const json& r) {
    std::ostringstream out;
    out << "Gain (live):       " << Row(r["gain"]["live"]) << "\n"
        << "Gain (adjusted):   " << Row(r["gain"]["adjusted"]) << "\n"
        << "Offset (live):     " << Row(r["offset"]["live"]) << "\n"
        << "Offset (adjusted): " << Row(r["offset"]["adjusted"]) << "\n"
        << "LED (live):        front " << Row(r["led"]["live"]["front"]) << ", back "
        << Row(r["led"]["live"]["back"]) << "\n"
        << "LED (saved):       front " << Row(r["led"]["saved"]["front"]) << ", back "
        << Row(r["led"]["saved"]["back"]) << "\n"
        << "Measured levels:   " << Row(r["measuredLevels"]) << "\n";
    if (r.contains("shadingFactors")) {
        out << "Shading factors:   " << r["shadingFactors"]["count"].get<size_t>() << " from "
            << r["shadingFactors"]["min"].get<uint32_t>() << " to "
            << r["shadingFactors"]["max"].get<uint32_t>() << "\n";
    }
    return out.str();
}

// Prints every status text now queued.
void ShowStatus(CScanner& scanner) {
    while (auto message = scanner.StatusQueue().Get(false)) {
        if (const auto* text = dynamic_cast<const CMessageString*>(message.get())) {
            std::cerr << text->GetText() << std::endl;
        }
    }
}

void Adjust(const Options& options, const AdjustOptions& adjust) {
    const auto& job = Jobs().at(adjust.adjustment);
    PrepareDevices(options);
    auto scanner = ConnectScanner(options);
    tagSETTING& s = scanner->Settings();
    if (adjust.colour || adjust.grey) {
        s.planes = adjust.colour ? 3 : 1;
        s.colourCode = adjust.colour ? 5 : 2;
    }
    if (adjust.dpi != 0) {
        scanner->SetResolutionBoth(static_cast<uint16_t>(adjust.dpi));
    }
    CScannerCapture capture(*scanner);
    CCalibration calibration(*scanner, capture);
    calibration.SetMessageSink([](const std::string& text, const std::string& caption) {
        std::cerr << caption << ": " << text << std::endl;
    });

    // The adjustment runs on a worker, as in the adjustment window; this thread shows its
    // status texts as they come.
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            job(calibration);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    while (!done) {
        ShowStatus(*scanner);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    worker.join();
    ShowStatus(*scanner);

    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const CCmdError& e) {
        scanner->Close();
        throw Failure(kExitCommandFailed, e.GetText());
    }
    const json registers = Registers(*scanner, calibration);
    if (options.json) {
        std::cout << json{{"adjustment", adjust.adjustment}, {"registers", registers}}.dump(2)
                  << "\n";
    } else {
        std::cout << Text(registers);
    }
    scanner->Close();
}

} // namespace

void AddAdjustCommand(CLI::App& app, Options& options) {
    auto adjust = std::make_shared<AdjustOptions>();
    auto* command = app.add_subcommand(
        "adjust", "Run one analog adjustment and print the registers it set: offset, gain, led, "
                  "anapro (offset, gain, offset), lamp (the lamp-and-analog adjustment), "
                  "shading, connect (the sensor connect check) or all (LEDs, analog, shading)");
    std::vector<std::string> names;
    for (const auto& [name, job] : Jobs()) {
        names.push_back(name);
    }
    command->add_option("adjustment", adjust->adjustment, "Which adjustment")
        ->required()
        ->check(CLI::IsMember(names));
    command->add_option("--dpi", adjust->dpi, "Resolution of the adjustment scans")
        ->check(CLI::IsMember({300, 600}));
    auto* colour = command->add_flag("--colour", adjust->colour, "Adjust for colour scans");
    command->add_flag("--grey", adjust->grey, "Adjust for grey scans")->excludes(colour);
    command->callback([&options, adjust] { Adjust(options, *adjust); });
}

} // namespace tools
