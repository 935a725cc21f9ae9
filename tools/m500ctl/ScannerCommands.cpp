/*
 * Registers the scanner-facing subcommands (info, counters, errorlog, events, sensors, flash read,
 * memory read, setting get/set) on a CLI11 app and runs each against an opened scanner.
 * AddScannerCommands keeps each subcommand's parsed arguments in shared_ptr-held storage that the
 * callbacks capture by value, and converts them to numbers only when a callback runs. Each helper
 * does its device work inside WithScanner and builds a JSON value and a text rendering from the
 * same readings, then hands both to Print. Bad arguments and failures are thrown as Failure
 * carrying an exit code.
 */
#include "tools/m500ctl/Commands.h"
#include "tools/m500ctl/Progress.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "tools/m500ctl/Output.h"

#include "maintenance/Counters.h"
#include "platform/AtomicFile.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"
#include "imaging/AddressData.h"
#include "imaging/MessageQueue.h"
#include "tools/m500ctl/Hex.h"

namespace tools {

namespace {

using nlohmann::json;

constexpr uint32_t kMaxMemoryRead = 0xFFFFFF; // the 24-bit length field
// Flash is read in pieces of at most 0x10000 bytes, so a 0x25000-byte read becomes pieces of
// 0x10000, 0x10000 and 0x5000.
constexpr uint32_t kFlashChunk = 0x10000;

// Parses with a floor of 0 and the given ceiling, UINT32_MAX by default, so the cast to uint32_t
// keeps the value as parsed; `what` is passed on as the argument's name.
uint32_t Number(const std::string& text, const char* what, int64_t max = UINT32_MAX) {
    return static_cast<uint32_t>(NumberArgument(what, text, 0, max));
}

// JSON form of the counters. `roller` comes from RollerCount() rather than from an indexed
// counter, and it sits beside the raw rollerFeed value.
json CountersJson(const CounterValues& v) {
    return {{"total", v[Counter::Total]},
            {"jamP01", v[Counter::JamP01]},
            {"jamP02", v[Counter::JamP02]},
            {"jamP03", v[Counter::JamP03]},
            {"rollerFeed", v[Counter::RollerFeed]},
            {"roller", v.RollerCount()},
            {"replacement1", v[Counter::Replacement1]},
            {"replacement2", v[Counter::Replacement2]},
            {"replacement3", v[Counter::Replacement3]}};
}

// Holds the same values as CountersJson, one per line. The labels are padded so that the numbers
// line up in one column.
std::string CountersText(const CounterValues& v) {
    std::string t;
    const auto line = [&t](const char* name, uint32_t value) {
        t += name;
        t += std::to_string(value) + "\n";
    };
    line("Total count:        ", v[Counter::Total]);
    line("P01 jam count:      ", v[Counter::JamP01]);
    line("P02 jam count:      ", v[Counter::JamP02]);
    line("P03 jam count:      ", v[Counter::JamP03]);
    line("Roller count:       ", v.RollerCount());
    line("Roller feed count:  ", v[Counter::RollerFeed]);
    line("Replacement1 count: ", v[Counter::Replacement1]);
    line("Replacement2 count: ", v[Counter::Replacement2]);
    line("Replacement3 count: ", v[Counter::Replacement3]);
    return t;
}

// Identity fields are gathered once into both the JSON object and the text block, so the two
// renderings always show the same values.
void Info(const Options& options) {
    WithScanner(options, [&](CScannerCorvane& s) {
        json j{{"device", s.OpenedDeviceName()},
               {"identification", s.IdentificationText()},
               {"model", s.ModelText()},
               {"firmware", s.RevisionText()},
               {"bootMode", s.IsBootMode()}};
        std::string text = "Device:     " + s.OpenedDeviceName() +
                           "\nModel:      " + s.ModelText() + "\nFirmware:   " + s.RevisionText() +
                           (s.IsBootMode() ? " (boot mode)" : "") + "\n";
        // In boot mode the serial number and counters are not queried at all, and both renderings
        // leave them out.
        if (!s.IsBootMode()) {
            const std::string serial = s.GetSerialNumber();
            const CounterValues counters = ReadCounters(s);
            j["serialNumber"] = serial;
            j["counters"] = CountersJson(counters);
            text += "Serial:     " + serial + "\n" + CountersText(counters);
        }
        Print(options, j, text);
    });
}

// `reset` is either empty, for a plain read, or "roller". Any other value is a syntax error raised
// before the scanner is opened.
void Counters(const Options& options, const std::string& reset) {
    if (!reset.empty() && reset != "roller") {
        throw Failure(kExitSyntax, "--reset: only \"roller\" can be reset");
    }
    WithScanner(options, [&](CScannerCorvane& s) {
        // ResetRollerCount returns the counters after the reset, and they are printed the same way
        // as a plain read.
        const CounterValues v = reset.empty() ? ReadCounters(s) : ResetRollerCount(s);
        Print(options, CountersJson(v), CountersText(v));
    });
}

// With --clear the log is emptied and nothing is read. Otherwise up to `count` records (1 to 5461
// by the option check) are listed as time and code.
void ErrorLog(const Options& options, bool clear, int count) {
    WithScanner(options, [&](CScannerCorvane& s) {
        if (clear) {
            s.ClearErrorLog();
            Print(options, json{{"cleared", true}}, "Error log cleared.\n");
            return;
        }
        const auto records = s.ReadErrorLog(count);
        json list = json::array();
        std::string text;
        for (const auto& r : records) {
            list.push_back({{"time", r.time}, {"code", r.code}});
            text += r.time + "  " + r.code + "\n";
        }
        // An empty log prints an empty JSON array in JSON, but a readable sentence in text.
        Print(options, list, records.empty() ? "The error log is empty.\n" : text);
    });
}

// Reads 8-byte event blocks one at a time. It stops at the first block whose Sum() is zero, or
// after 100 blocks, whichever comes first.
void Events(const Options& options) {
    WithScanner(options, [&](CScannerCorvane& s) {
        json list = json::array();
        std::string text;
        CMsgBuffer block(8);
        for (int i = 0; i < 100; ++i) {
            s.ReadEventBlock(block);
            // A zero-sum block marks the end of the pending events and is not listed.
            if (block.Sum() == 0) {
                break;
            }
            list.push_back(HexBytes(block.Bytes()));
            text += HexBytes(block.Bytes()) + "\n";
        }
        Print(options, list, list.empty() ? "No events pending.\n" : text);
    });
}

// ReadSensorStatus fills a 4-byte buffer and returns the word. The word is shown as a number and
// as eight upper-case hex digits, e.g. 0xFA000007.
void Sensors(const Options& options) {
    WithScanner(options, [&](CScannerCorvane& s) {
        CMsgBuffer buffer(4);
        const uint32_t word = s.ReadSensorStatus(buffer);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", word);
        Print(options, json{{"sensors", word}, {"hex", hex}},
              std::string("Sensor word: ") + hex + "\n");
    });
}

// Zero length is rejected before the scanner is opened. The range is read in kFlashChunk pieces,
// appended in order to one buffer, with a progress line after each piece. The file is written only
// once the whole range has been read, so a failed read writes nothing.
void FlashRead(const Options& options, uint32_t address, uint32_t length, const std::string& path) {
    if (length == 0) {
        throw Failure(kExitSyntax, "LEN: at least 1 byte");
    }
    WithScanner(options, [&](CScannerCorvane& s) {
        CMsgBuffer all;
        ProgressLine progress(options);
        for (uint32_t done = 0; done < length;) {
            // Each step is the remainder capped at the chunk size; e.g. length 0x18000 gives steps
            // of 0x10000 and then 0x8000.
            const uint32_t step = std::min(length - done, kFlashChunk);
            CAddressData piece(address + done, static_cast<size_t>(step));
            s.ReadFlash(piece);
            s.StatusQueue().DeleteAll(); // progress goes to stderr here
            all.Append(piece.Data());
            done += step;
            progress.Show("read " + std::to_string(done) + "/" + std::to_string(length) +
                          " bytes");
        }
        progress.End();
        // WriteOutputFile fills `why` when it fails, and that text becomes a file-error exit.
        if (std::string why; !platform::WriteOutputFile(path, all.Bytes(), why)) {
            throw Failure(kExitFileError, "Cannot write " + why);
        }
        if (path == "-") {
            return; // the standard output holds the data alone
        }
        Print(options, json{{"address", address}, {"length", length}, {"file", path}},
              "Wrote " + std::to_string(length) + " bytes to " + path + "\n");
    });
}

// LEN arrives already capped at kMaxMemoryRead by its callback. The bytes are shown as a hex
// string in JSON and as a hex dump in text.
void MemoryRead(const Options& options, uint32_t address, uint32_t length) {
    WithScanner(options, [&](CScannerCorvane& s) {
        CMsgBuffer data;
        s.ReadBuffer(address, data, length);
        Print(options, json{{"address", address}, {"data", HexBytes(data.Bytes())}},
              HexDump(data.Bytes()));
    });
}

// Serves both get and set. An empty ValueOf marks an id that is not a settings parameter, and this
// is checked before any change. A VALUE is parsed over INT32_MIN..UINT32_MAX and then cast to
// int32_t, so 4294967295 becomes -1.
void Setting(const Options& options, int id, const std::optional<std::string>& value) {
    WithScanner(options, [&](CScannerCorvane& s) {
        if (!s.ValueOf(id)) {
            throw Failure(kExitSyntax, "ID: " + std::to_string(id) +
                                           " is not a settings parameter (1 to 47, 53)");
        }
        if (value) {
            // Negative values mean "the largest" or "centred" for the geometry ids.
            s.Apply(id,
                    static_cast<int32_t>(NumberArgument("VALUE", *value, INT32_MIN, UINT32_MAX)));
        }
        // The value is read back after Apply, so the output shows what the settings record now
        // holds rather than the raw argument.
        const int32_t now = *s.ValueOf(id);
        Print(options, json{{"id", id}, {"value", now}},
              "Parameter " + std::to_string(id) + " = " + std::to_string(now) + "\n");
    });
}

} // namespace

// CLI11 writes parsed values into the shared_ptr-held storage, and the callbacks read it when a
// subcommand runs. `options` is captured by reference, so it must outlive the app.
void AddScannerCommands(CLI::App& app, Options& options) {
    app.add_subcommand("info", "Model, firmware, serial number, counters and boot mode")
        ->callback([&options] { Info(options); });

    auto reset = std::make_shared<std::string>();
    auto* counters = app.add_subcommand("counters", "Show the usage counters");
    counters->add_option("--reset", *reset, "Reset a counter: roller");
    counters->callback([&options, reset] { Counters(options, *reset); });

    auto clear = std::make_shared<bool>(false);
    // Defaults to 64 records; capture_default_str shows that default in the help.
    auto count = std::make_shared<int>(64);
    auto* log = app.add_subcommand("errorlog", "Show (or clear) the scanner's error log");
    log->add_flag("--clear", *clear, "Empty the error log");
    log->add_option("--count", *count, "Records to read")
        ->check(CLI::Range(1, 5461))
        ->capture_default_str();
    log->callback([&options, clear, count] { ErrorLog(options, *clear, *count); });

    app.add_subcommand("events", "Show the pending scanner events")->callback([&options] {
        Events(options);
    });
    app.add_subcommand("sensors", "Show the sensor word")->callback([&options] {
        Sensors(options);
    });

    // Address and length are taken as strings and converted in the callback by Number, so the
    // tool's own number parsing and range checks apply.
    struct FlashArgs {
        std::string address, length, output;
    };
    auto flashArgs = std::make_shared<FlashArgs>();
    auto* flash = app.add_subcommand("flash", "Flash memory");
    // require_subcommand(1) demands exactly one subcommand, so a bare `flash` without `read` is a
    // usage error.
    flash->require_subcommand(1);
    auto* flashRead = flash->add_subcommand("read", "Read flash memory into a file");
    flashRead->add_option("ADDR", flashArgs->address, "Flash address of the first byte")->required();
    flashRead->add_option("LEN", flashArgs->length, "Number of bytes")->required();
    flashRead
        ->add_option("-o,--output", flashArgs->output,
                     "File to write (\"-\": the standard output; a link writes its target, a "
                     "FIFO or device is written to directly)")
        ->required();
    // ADDR and LEN are converted only when this subcommand runs. A bad number therefore fails this
    // command alone.
    flashRead->callback([&options, flashArgs] {
        FlashRead(options, Number(flashArgs->address, "ADDR"), Number(flashArgs->length, "LEN"),
                  flashArgs->output);
    });

    // The memory command reuses the FlashArgs shape but has its own instance, so the flash and
    // memory subcommands never share parsed values.
    auto memArgs = std::make_shared<FlashArgs>();
    auto* memory = app.add_subcommand("memory", "Device memory");
    memory->require_subcommand(1);
    auto* memRead = memory->add_subcommand("read", "Show device memory");
    memRead->add_option("ADDR", memArgs->address, "Device memory address")->required();
    memRead->add_option("LEN", memArgs->length, "Number of bytes")->required();
    memRead->callback([&options, memArgs] {
        // LEN is capped at kMaxMemoryRead here. Flash read's LEN only has to fit in 32 bits.
        MemoryRead(options, Number(memArgs->address, "ADDR"),
                   Number(memArgs->length, "LEN", kMaxMemoryRead));
    });

    struct SettingArgs {
        int id = 0;
        std::string value;
    };
    // `setting` requires exactly one of get or set, so the two can share one SettingArgs.
    auto settingArgs = std::make_shared<SettingArgs>();
    auto* setting = app.add_subcommand("setting", "Scan settings parameters (ids 1 to 47, 53)");
    setting->require_subcommand(1);
    auto* get = setting->add_subcommand("get", "Show a parameter after identification");
    get->add_option("ID", settingArgs->id, "Parameter id (1 to 47, 53)")->required();
    // get passes no value, so Setting only reads the parameter.
    get->callback([&options, settingArgs] { Setting(options, settingArgs->id, std::nullopt); });
    auto* set = setting->add_subcommand(
        "set", "Apply a parameter to the settings record and show the result (the record goes "
               "to the scanner with the next scan)");
    set->add_option("ID", settingArgs->id, "Parameter id (1 to 47, 53)")->required();
    set->add_option("VALUE", settingArgs->value, "The parameter's new value")->required();
    set->callback(
        [&options, settingArgs] { Setting(options, settingArgs->id, settingArgs->value); });
}

} // namespace tools
