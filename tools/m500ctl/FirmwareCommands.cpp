// "m500ctl firmware check|load", "dump", "motor", "lamps", "memory write" and "sim power-cut":
// the firmware loader, the memory dump and the mechanism drivers from the command line.

#include "tools/m500ctl/Commands.h"
#include "tools/m500ctl/JobRecord.h"
#include "tools/m500ctl/Progress.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>

#include "config/LocText.h"
#include "diagnostics/Mechanism.h"
#include "diagnostics/RegisterAccess.h"
#include "firmware/FirmLoader.h"
#include "firmware/FlashImage.h"
#include "firmware/MemoryDump.h"
#include "firmware/SRecord.h"
#include "platform/Clock.h"
#include "scanner/FlashMap.h"
#include "scanner/Scanner.h"
#include "sim/Device.h"
#include "sim/FlashPower.h"
#include "sim/Simulator.h"

namespace tools {

namespace {

// A problem of an S-record file, naming the file once (the reader's reasons never name it).
std::string FileProblem(const std::string& path, const CSRecordError& e) {
    // The reader's reason follows the path, for example "fw.mot: " followed by the reason.
    return path + ": " + e.what();
}

using nlohmann::json;

// The firmware loader is polled every 100 ms. A restarted scanner gets 60 s to answer again.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr auto kComeBackLimit = std::chrono::seconds(60);

// Gives "0x" and at least eight upper-case hex digits, so 0x1234 becomes "0x00001234". The buffer
// fits exactly those ten characters and the terminator.
std::string Hex32(uint64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

// Texts made of lines, as one line of an error report.
std::string OneLine(std::string text) {
    // Each newline is replaced by a space, so "a\nb" becomes "a b". The search restarts at the
    // replaced position, which now holds a space.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) {
        text.replace(at, 1, " ");
    }
    return text;
}

// Parses the text as a number from 0 to UINT32_MAX, with what naming the argument in errors.
uint32_t Address(const std::string& what, const std::string& text) {
    return static_cast<uint32_t>(NumberArgument(what, text, 0, UINT32_MAX));
}

// ---- firmware check ----

// The file read and laid onto the flash map; a file that cannot be loaded is a file error.
struct CheckedFile {
    // The file's contiguous runs, the total byte count the reader returned, the image laid onto
    // the flash map, and the areas that image touches.
    CAddressDataList records;
    size_t total = 0;
    FlashImage image;
    FlashAreas areas;
};

// Only the reader's errors are turned into file errors naming the path; building the image and
// finding its areas are not caught here.
CheckedFile ReadFirmwareFile(const std::string& path) {
    CheckedFile file;
    try {
        file.total = ReadSRecordFile(file.records, path);
    } catch (const CSRecordError& e) {
        throw Failure(kExitFileError, FileProblem(path, e));
    }
    const CCorvaneFlash map;
    file.image = BuildFlashImage(file.records, map);
    file.areas = TouchedAreas(file.image, map);
    return file;
}

// Always holds count and bytes; first and last ranges are added only when there are ranges.
json RangesJson(const std::vector<AddressRange>& ranges, uint64_t bytes) {
    json summary{{"count", ranges.size()}, {"bytes", bytes}};
    if (!ranges.empty()) {
        summary["first"] = {{"start", ranges.front().start}, {"end", ranges.front().end}};
        summary["last"] = {{"start", ranges.back().start}, {"end", ranges.back().end}};
    }
    return summary;
}

// The full report is printed first, then a file with no data for the flash blocks ends as a file
// error, so the report is still shown.
void FirmwareCheck(const Options& options, const std::string& path) {
    const CheckedFile file = ReadFirmwareFile(path);
    const FlashImage& image = file.image;
    json blocks = json::array();
    std::string text = path + ": " + std::to_string(file.total) + " bytes in " +
                       std::to_string(file.records.size()) +
                       " contiguous run(s), checksums good, end record present\n";
    text += "Flash blocks to erase and write: " + std::to_string(image.blocks.size()) + " (" +
            std::to_string(image.totalToWrite) + " bytes)\n";
    for (const auto& block : image.blocks) {
        blocks.push_back({{"address", block->GetAddress()}, {"size", block->GetDataLength()}});
        text += "  " + Hex32(block->GetAddress()) + "  " + std::to_string(block->GetDataLength()) +
                " bytes\n";
    }
    text += "Areas touched: " + DescribeAreas(file.areas) + "\n";
    // A file that writes the protected areas is reported here; firmware load refuses it without
    // --overwrite-adjustment.
    if (file.areas.Protected()) {
        text += "Loading it overwrites " + DescribeProtectedAreas(file.areas) +
                " (the unit's calibration): firmware load needs --overwrite-adjustment\n";
    }
    if (image.outsideBytes != 0) {
        text += "Data outside the flash blocks, not written: " +
                SummarizeRanges(image.outside, image.outsideBytes) + "\n";
    }
    if (image.blocks.empty()) {
        text += "The file has no data for the flash blocks.\n";
    }
    Print(options,
          json{{"file", path},
               {"runs", file.records.size()},
               {"bytes", file.total},
               {"blocks", blocks},
               {"totalToWrite", image.totalToWrite},
               {"areas",
                {{"firmware", file.areas.firmware},
                 {"data", file.areas.data},
                 {"adjustment", file.areas.adjustment}}},
               {"outside", RangesJson(image.outside, image.outsideBytes)},
               {"outsideBytes", image.outsideBytes}},
          text);
    if (image.blocks.empty()) {
        throw Failure(kExitFileError, path + ": no data for the flash blocks");
    }
}

// ---- firmware load ----

bool Confirm(const std::string& path) {
    // Without a terminal on the standard input, the load is never confirmed, so a piped run needs
    // --yes. Only "y", "Y" or "yes" exactly accept.
    if (!::isatty(STDIN_FILENO)) {
        return false;
    }
    std::cerr << "Load " << path
              << " into the scanner's flash? Do not switch the scanner off or unplug it until "
                 "the load has ended. [y/N] "
              << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

// One bar rising once across writing (erase and write) and comparing.
void ShowProgress(ProgressLine& progress, const FirmLoadView& view) {
    // The range is at least 1, so an empty range cannot divide by zero. Written and compared are
    // each capped at the range and counted out of twice the range. With a range of 1000, all
    // written and 250 compared, the bar shows 1250 of 2000.
    const uint64_t range = std::max<uint64_t>(view.range, 1);
    const uint64_t done = std::min(view.written, range) + std::min(view.compared, range);
    progress.Show(ProgressLine::Bar(done, 2 * range) + "  " +
                  (view.compared ? view.compareStatus : view.loadingStatus));
}

// The order is fixed: check the file, confirm, and only then open the scanner.
void FirmwareLoad(const Options& options, const std::string& path, bool yes, bool restart,
                  bool overwriteAdjustment) {
    {
        // A damaged file, or one that would wipe the unit's calibration unasked, is refused
        // before the scanner is even opened.
        const CheckedFile file = ReadFirmwareFile(path);
        if (file.areas.Protected() && !overwriteAdjustment) {
            throw Failure(kExitSyntax, path + ": the file overwrites " +
                                           DescribeProtectedAreas(file.areas) +
                                           " (the unit's calibration); give "
                                           "--overwrite-adjustment to load it");
        }
    }
    if (!yes && !Confirm(path)) {
        throw Failure(kExitSyntax, "Not confirmed: give --yes to load without asking");
    }
    WithScanner(options, [&](CScannerCorvane& scanner) {
        JobRecord record(options, scanner, "firmware load");
        // The revision before the load is kept for the job record's before-and-after entry.
        const std::string before = scanner.RevisionText();
        // Adds the load step with the firmware revisions before and after, and the file with its
        // checksum, then closes the record with the pass flag.
        const auto noteLoad = [&](bool passed, const std::string& after) {
            record.AddStep("firmware load", passed)
                .written = {{"firmware", before, after},
                            {"firmware file", "", path + " " + FileChecksum(path)}};
            record.Finish(passed);
        };
        const auto started = std::chrono::steady_clock::now();
        CFirmLoader loader(scanner, path);
        loader.AllowProtectedAreas(overwriteAdjustment);
        FirmLoadView view;
        ProgressLine progress(options);
        loader.Start();
        // The loop ends only when the loader has finished and the view no longer reports it
        // running. After Join, one more Poll picks up the final counts for the last bar.
        while (!loader.IsFinished() || view.running) {
            if (loader.Poll(view)) {
                ShowProgress(progress, view);
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        loader.Join();
        loader.Poll(view);
        ShowProgress(progress, view);
        progress.End();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Text about data outside the flash blocks goes to the standard error.
        if (!loader.OutsideText().empty()) {
            std::cerr << loader.OutsideText() << "\n";
        }
        // A failed load is recorded before the switch below throws for it.
        if (loader.GetFailure() != CFirmLoader::Failure::None) {
            noteLoad(false, "");
        }
        switch (loader.GetFailure()) {
        case CFirmLoader::Failure::File:
            throw Failure(kExitFileError, "Failure Loading: " + loader.FileProblem());
        case CFirmLoader::Failure::Command:
            // A command failure while the boot firmware runs becomes a device fault with its text
            // on one line; otherwise the loader's own command error is rethrown.
            if (loader.RunsBootFirmware()) {
                throw Failure(kExitDeviceFault, OneLine(loader.FailureText()));
            }
            throw CCmdError(*loader.Error());
        case CFirmLoader::Failure::Aborted:
            throw Failure(kExitCommandFailed, "Load stopped");
        case CFirmLoader::Failure::None:
            break;
        }
        std::string revision;
        // Only a command error from the restart is recorded as a failed load before it is
        // rethrown.
        if (restart) {
            try {
                revision = RestartIntoMainFirmware(scanner);
            } catch (const CCmdError&) {
                noteLoad(false, "");
                throw;
            }
        }
        // Without a restart, the record shows "(not restarted)" and the printed revision stays
        // empty.
        noteLoad(true, restart ? revision : "(not restarted)");
        Print(options,
              json{{"file", path},
                   {"written", view.written},
                   {"compared", view.compared},
                   {"seconds", seconds},
                   {"revision", revision}},
              "Loaded and verified " + std::to_string(view.compared) + " bytes in " +
                  std::to_string(seconds) + " s" +
                  (restart ? "; the scanner runs firmware " + revision : std::string()) + "\n");
    });
}

// ---- dump, motors, lamps, memory ----

void Dump(const Options& options, uint32_t start, uint32_t end, std::string output) {
    // END is exclusive: START 0x1000 and END 0x1100 save 256 bytes. Both checks run before the
    // scanner is opened.
    if (end < start) {
        throw Failure(kExitSyntax, "END lies below START");
    }
    if (end == start) {
        // The window's save makes no file for an empty range; neither does this, and says so.
        throw Failure(kExitSyntax,
                      "empty range: END equals START, nothing to save (no file written)");
    }
    if (output.empty()) {
        output = DumpFileName(start, end);
    }
    WithScanner(options, [&](CScannerCorvane& scanner) {
        const DumpSaveResult result = SaveDump(scanner, start, end, output);
        // A file problem ends as a file error, and anything else as a failed command.
        if (!result.saved) {
            throw Failure(result.fileProblem ? kExitFileError : kExitCommandFailed,
                          "Dump not saved: " + result.problem);
        }
        if (output == "-") {
            return; // the standard output holds the data alone
        }
        Print(options, json{{"start", start}, {"end", end}, {"file", output}},
              "Wrote " + std::to_string(end - start) + " bytes to " + output + "\n");
    });
}

// Speed stays text so an empty value can mean "not given".
struct MotorArgs {
    std::string motor, action, speed;
    bool reverse = false;
    bool colour = false;
};

void Motor(const Options& options, const MotorArgs& args) {
    // Without --speed, the main motor runs at 200 and the pick motor at 0. A given speed must lie
    // between CMotor::kSpeedMin and kSpeedMax, and the flatbed motor ignores it.
    const int64_t speed = args.speed.empty() ? (args.motor == "main" ? 200 : 0)
                                             : NumberArgument("--speed", args.speed,
                                                              CMotor::kSpeedMin, CMotor::kSpeedMax);
    WithScanner(options, [&](CScannerCorvane& scanner) {
        const bool start = args.action == "start";
        // The command goes straight to the scanner: a driver object would stop the motor again
        // when it is destroyed at the end of this call.
        const auto reverse = args.reverse;
        const auto colour = args.colour;
        const auto value = static_cast<uint16_t>(speed);
        if (args.motor == "main") {
            start ? scanner.MainMotor(value, reverse, colour) : scanner.MainMotorStop();
        } else if (args.motor == "pick") {
            start ? scanner.PickMotor(value, reverse, colour) : scanner.PickMotorStop();
        } else {
            // The flatbed motor takes only the colour and direction flags.
            start ? scanner.FlatbedMotor(colour, reverse) : scanner.FlatbedMotorStop();
        }
        Print(options, json{{"motor", args.motor}, {"action", args.action}, {"speed", speed}},
              args.motor + " motor " + (start ? "started" : "stopped") + "\n");
    });
}

void Lamps(const Options& options, const std::string& text) {
    const auto lamps = static_cast<uint8_t>(NumberArgument("BYTE", text, 0, 0xFF));
    WithScanner(options, [&](CScannerCorvane& scanner) {
        scanner.SetLamps(lamps);
        // Hex32 of a byte is "0x000000NN", so substr(8) leaves its two digits, for example "41".
        Print(options, json{{"lamps", lamps}}, "Lamps set to " + Hex32(lamps).substr(8) + "\n");
    });
}

void MemoryWrite(const Options& options, uint32_t address, const std::string& text, int width) {
    // 8 gives Byte, 16 gives Word, and any other width gives DWord; the command line allows only
    // 8, 16 or 32.
    const RegisterWidth w = width == 8    ? RegisterWidth::Byte
                            : width == 16 ? RegisterWidth::Word
                                          : RegisterWidth::DWord;
    // Widths 8 and 16 allow 255 and 65535. Width 32 is set to UINT32_MAX directly instead of
    // shifting by 32.
    const uint64_t max = width == 32 ? UINT32_MAX : (uint64_t{1} << width) - 1;
    const auto value =
        static_cast<uint32_t>(NumberArgument("VALUE", text, 0, static_cast<int64_t>(max)));
    WithScanner(options, [&](CScannerCorvane& scanner) {
        WriteRegister(scanner, w, address, value);
        Print(options, json{{"address", address}, {"value", value}, {"width", width}},
              "Wrote " + FormatHexValue(value, w) + "h at " + Hex32(address) + "\n");
    });
}

// STEP 0 disarms. When the flash record cannot be written, the command ends as a file error naming
// the state path.
void PowerCut(const Options& options, int step, int percent) {
    try {
        sim::Simulator simulator(options.simulate.value_or(std::string()));
        if (!sim::ArmPowerCut(simulator.device().FlashPath(), step, percent)) {
            throw Failure(kExitFileError,
                          "Cannot write the flash record beside " + simulator.StatePath().string());
        }
    } catch (const sim::StateError& e) {
        throw Failure(kExitFileError, e.what());
    }
    std::cout << (step == 0 ? std::string("Power cut disarmed\n")
                            : "The power goes at erase or write step " + std::to_string(step) +
                                  " from now, " + std::to_string(percent) + " % into it\n");
}

// A health file that cannot be read is reported on the standard error and counted as a healthy
// chip.
void FlashHealth(const Options& options) {
    sim::FlashHealth health;
    try {
        sim::Simulator simulator(options.simulate.value_or(std::string()));
        std::string problem;
        health =
            sim::LoadFlashHealth(sim::FlashHealthPath(simulator.device().FlashPath()), &problem);
        if (!problem.empty()) {
            std::cerr << "m500ctl: " << problem << " (read as a healthy chip)\n";
        }
    } catch (const sim::StateError& e) {
        throw Failure(kExitFileError, e.what());
    }
    json open = json::array();
    std::string blocks;
    // Each open block is listed with how much of it was programmed, in JSON and as block numbers
    // in the text.
    for (const auto& [block, programmed] : health.open) {
        open.push_back({{"block", block}, {"programmed", programmed}});
        blocks += " " + std::to_string(block);
    }
    const bool whole = sim::MainFirmwareIntact(health);
    Print(options,
          json{{"mainFirmwareWhole", whole},
               {"open", open},
               {"cutAt", health.cutAt},
               {"cutPercent", health.cutPercent},
               {"cuts", health.cuts}},
          std::string("Main firmware area: ") + (whole ? "whole" : "incomplete (boot firmware)") +
              "\nBlocks erased and not written to their end:" +
              (blocks.empty() ? " none" : blocks) + "\nPower cut: " +
              (health.cutAt ? "at step " + std::to_string(health.cutAt) + ", " +
                                  std::to_string(health.cutPercent) + " % into it"
                            : std::string("not armed")) +
              "; " + std::to_string(health.cuts) + " so far\n");
}

} // namespace

// Resets the scanner, then retries every second to reconnect. A command error on a try counts as
// no answer, and each failed try closes the scanner. The time limit is checked after a try, so the
// last try may fall just past 60 s. Coming back in the boot firmware is a device fault; otherwise
// the new revision is returned.
std::string RestartIntoMainFirmware(CScannerCorvane& scanner) {
    scanner.ResetScanner();
    scanner.Close();
    const auto limit = std::chrono::steady_clock::now() + kComeBackLimit;
    for (;;) {
        platform::Sleep(std::chrono::milliseconds(1000));
        try {
            if (scanner.Connect(0)) {
                break;
            }
        } catch (const CCmdError&) {
        }
        scanner.Close();
        if (std::chrono::steady_clock::now() > limit) {
            throw CCmdError("The scanner did not come back after its restart.");
        }
    }
    if (scanner.IsBootMode()) {
        throw Failure(kExitDeviceFault,
                      OneLine(BootFirmwareText(LocTranslate("The scanner came back in its boot "
                                                            "firmware after its restart.") +
                                               " (" + scanner.RevisionText() + ")")));
    }
    return scanner.RevisionText();
}

// Each option holder is a shared pointer the callbacks keep. check and load share one path holder.
void AddFirmwareCommands(CLI::App& app, Options& options) {
    auto path = std::make_shared<std::string>();
    auto yes = std::make_shared<bool>(false);
    auto noRestart = std::make_shared<bool>(false);
    auto overwrite = std::make_shared<bool>(false);
    auto* firmware = app.add_subcommand("firmware", "Firmware files and loading");
    firmware->require_subcommand(1);
    auto* check = firmware->add_subcommand(
        "check", "Read and verify an S-record file; list the flash blocks it touches and any "
                 "data outside them (no scanner needed)");
    check->add_option("FILE", *path, "The S-record file (.mot)")->required();
    check->callback([&options, path] { FirmwareCheck(options, *path); });
    auto* load = firmware->add_subcommand(
        "load",
        "Load an S-record file into the scanner's flash, verify it and restart the scanner");
    load->add_option("FILE", *path, "The S-record file (.mot)")->required();
    load->add_flag("--yes", *yes, "Do not ask before loading");
    load->add_flag("--no-restart", *noRestart, "Leave the scanner in its boot firmware");
    load->add_flag("--overwrite-adjustment", *overwrite,
                   "Load a file that writes the data area (block 7) or the adjustment area "
                   "(blocks 9 to 19), wiping the unit's calibration");
    load->callback([&options, path, yes, noRestart, overwrite] {
        FirmwareLoad(options, *path, *yes, !*noRestart, *overwrite);
    });

    struct DumpArgs {
        std::string start, end, output;
    };
    auto dumpArgs = std::make_shared<DumpArgs>();
    auto* dump = app.add_subcommand("dump", "Save device memory from START up to END into a file");
    dump->add_option("START", dumpArgs->start, "The first address saved")->required();
    dump->add_option("END", dumpArgs->end, "The first address not saved")->required();
    dump->add_option("-o,--output", dumpArgs->output,
                     "File to write (default START_END.dat; \"-\": the standard output; a link "
                     "writes its target, a FIFO or device is written to directly)");
    dump->callback([&options, dumpArgs] {
        // Addresses are parsed only when the command runs, so a bad START or END fails with its
        // own argument name.
        Dump(options, Address("START", dumpArgs->start), Address("END", dumpArgs->end),
             dumpArgs->output);
    });

    auto motorArgs = std::make_shared<MotorArgs>();
    auto* motor = app.add_subcommand("motor", "Start or stop a motor");
    motor->add_option("MOTOR", motorArgs->motor, "main, pick or flatbed")
        ->required()
        ->check(CLI::IsMember({"main", "pick", "flatbed"}));
    motor->add_option("ACTION", motorArgs->action, "start or stop")
        ->required()
        ->check(CLI::IsMember({"start", "stop"}));
    // Kept as text and parsed in Motor, where the limits are checked.
    motor->add_option("--speed", motorArgs->speed, "0 to 65535 (main motor: 200 by default)");
    motor->add_flag("--reverse", motorArgs->reverse, "Run backwards");
    motor->add_flag("--colour", motorArgs->colour, "Colour drive (else grey)");
    motor->callback([&options, motorArgs] { Motor(options, *motorArgs); });

    auto lamps = std::make_shared<std::string>();
    auto* lampsCommand = app.add_subcommand(
        "lamps",
        "Switch the sensor LEDs: 0x40/0x20/0x10 red/green/blue front, 0x04/0x02/0x01 back");
    lampsCommand->add_option("BYTE", *lamps, "The LEDs to light, one bit each (0 all off)")
        ->required();
    lampsCommand->callback([&options, lamps] { Lamps(options, *lamps); });

    struct MemoryArgs {
        std::string address, value;
        int width = 8;
    };
    auto memoryArgs = std::make_shared<MemoryArgs>();
    // The memory and sim subcommands must already be added to app before this runs.
    auto* write = app.get_subcommand("memory")->add_subcommand(
        "write", "Write a byte, 16-bit or 32-bit word (big-endian) to device memory");
    write->add_option("ADDR", memoryArgs->address, "Device memory address")->required();
    write->add_option("VALUE", memoryArgs->value, "The value to write, --width bits")->required();
    write->add_option("--width", memoryArgs->width)
        ->check(CLI::IsMember({8, 16, 32}))
        ->capture_default_str();
    write->callback([&options, memoryArgs] {
        MemoryWrite(options, Address("ADDR", memoryArgs->address), memoryArgs->value,
                    memoryArgs->width);
    });

    struct CutArgs {
        int step = 0;
        int percent = 50;
    };
    auto cutArgs = std::make_shared<CutArgs>();
    auto* cut = app.get_subcommand("sim")->add_subcommand(
        "power-cut", "Cut the power at the STEP-th flash erase or write from now (0: disarm)");
    // STEP may be 0, to disarm, up to 2^30.
    cut->add_option("STEP", cutArgs->step, "Which erase or write from now (1: the next)")
        ->required()->check(CLI::Range(0, 1 << 30));
    cut->add_option("--percent", cutArgs->percent, "How far into the step the power goes")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    cut->callback([&options, cutArgs] { PowerCut(options, cutArgs->step, cutArgs->percent); });
    // A read-only report of the simulator's flash health and the armed power cut.
    app.get_subcommand("sim")
        ->add_subcommand("flash", "Show which flash blocks are incomplete and the armed power cut")
        ->callback([&options] { FlashHealth(options); });
}

} // namespace tools
