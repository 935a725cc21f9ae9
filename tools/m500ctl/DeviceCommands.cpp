/*
 * Commands that work on the transport level. list enumerates both transports without opening a
 * unit. inquiry reads the standard 36-byte INQUIRY data and prints its vendor, product and
 * revision fields. raw sends one user-given command block, either with no data, reading up to --in
 * bytes, or writing the bytes of an --out hex file. raw checks its arguments and reads its file
 * before connecting, so a syntax or file error never touches the unit.
 */
#include "tools/m500ctl/Commands.h"

#include <fstream>
#include <optional>
#include <iostream>
#include <nlohmann/json.hpp>

#include "tools/m500ctl/Output.h"
#include <sstream>

#include "scsi/CmdError.h"
#include "tools/m500ctl/Hex.h"
#include "transport/DeviceChoice.h"
#include "transport/STIIF.h"
#include "transport/Scsi.h"

namespace tools {

namespace {

// The length of standard INQUIRY data, placed in the allocation length byte (4) of the command
// block.
constexpr size_t kInquiryLength = 36;
// The upper bound for --in: 16 MiB.
constexpr size_t kMaxDataLength = 16 * 1024 * 1024;

// Bytes outside printable ASCII become spaces and trailing spaces are trimmed. A field of only
// spaces or control bytes gives "".
std::string Field(std::span<const uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            c = ' ';
        }
    }
    const auto end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// The command block and its sense are shown by -v for every command (AddGlobalOptions).
[[noreturn]] void CommandFailed(const Options&, const CCmdError& error) {
    throw Failure(kExitCommandFailed, error.GetText());
}

void ListCommand(const Options& options) {
    std::vector<FoundDevice> found;
    {
        // Each transport lives only inside its block, so the Still Image one is released before
        // ASPI enumerates.
        WithAcceptedNames<CSTIIF> sti(options.acceptedNames);
        found = sti.ListDevices();
    }
    {
        WithAcceptedNames<CScsi> aspi(options.acceptedNames);
        const auto more = aspi.ListDevices();
        found.insert(found.end(), more.begin(), more.end());
    }
    if (options.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& d : found) {
            list.push_back({{"device", d.description},
                            {"acceptedName", d.acceptedName},
                            {"name", transport::DeviceChoiceName(d.description)}});
        }
        std::cout << JsonText(list) << "\n";
        return;
    }
    if (found.empty()) {
        std::cout << "No scanners found.\n";
        return;
    }
    for (const auto& d : found) {
        std::cout << d.description << "\n    accepted as: "
                  << (d.acceptedName.empty() ? "(not accepted)" : d.acceptedName)
                  << "\n    name (-d): " << transport::DeviceChoiceName(d.description) << "\n";
    }
}

void InquiryCommand(const Options& options) {
    auto device = Connect(options);
    CCDB inquiry(cdb::kInquiry);
    inquiry.SetByte(4, kInquiryLength);
    std::vector<uint8_t> data(kInquiryLength);
    try {
        device->Read(inquiry, data);
    } catch (const CCmdError& e) {
        CommandFailed(options, e);
    }
    // The standard INQUIRY layout: vendor in bytes 8..15, product in 16..31, revision in 32..35.
    const std::string vendor = Field(std::span(data).subspan(8, 8));
    const std::string product = Field(std::span(data).subspan(16, 16));
    const std::string revision = Field(std::span(data).subspan(32, 4));
    if (options.json) {
        std::cout << JsonText({{"device", device->GetDeviceName()},
                               {"vendor", vendor},
                               {"product", product},
                               {"revision", revision}})
                  << "\n";
    } else {
        std::cout << "Device:   " << device->GetDeviceName() << "\nVendor:   " << vendor
                  << "\nProduct:  " << product << "\nRevision: " << revision << "\n";
    }
}

struct RawArgs {
    std::vector<std::string> cdb;
    std::optional<std::string> inLength;
    std::string outFile;
};

void RawCommand(const Options& options, const RawArgs& args) {
    std::string joined;
    for (const auto& part : args.cdb) {
        // Arguments are joined with spaces, so separate words and a quoted group parse as one hex
        // text.
        joined += part + " ";
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = ParseHexBytes(joined);
    } catch (const std::invalid_argument& e) {
        throw Failure(kExitSyntax, std::string("CDB: ") + e.what());
    }
    // The command block lengths of the SCSI command groups. Any other length is refused before
    // connecting.
    if (bytes.size() != 6 && bytes.size() != 10 && bytes.size() != 12 && bytes.size() != 16) {
        throw Failure(kExitSyntax,
                      "CDB: 6, 10, 12 or 16 bytes expected, got " + std::to_string(bytes.size()));
    }
    // Without --in nothing is read. "--in 0" also gives 0, so it runs the no-data path and prints
    // "Command completed.".
    const size_t inLength =
        args.inLength
            ? static_cast<size_t>(NumberArgument("--in", *args.inLength, 0, kMaxDataLength))
            : 0;
    std::vector<uint8_t> outData;
    if (!args.outFile.empty()) {
        std::ifstream in(args.outFile);
        if (!in) {
            throw Failure(kExitFileError, "Cannot read " + args.outFile);
        }
        std::stringstream text;
        text << in.rdbuf();
        try {
            outData = ParseHexBytes(text.str());
        } catch (const std::invalid_argument& e) {
            throw Failure(kExitSyntax, args.outFile + ": " + e.what());
        }
    }

    auto device = Connect(options);
    // Checked after connecting because the limit depends on the transport that opened.
    if (bytes.size() > device->MaxCdbLength()) {
        throw Failure(kExitSyntax, "CDB: " + std::to_string(bytes.size()) +
                                       " bytes, but the connection to " + device->GetDeviceName() +
                                       " carries at most " +
                                       std::to_string(device->MaxCdbLength()));
    }
    const CCDB cdb(bytes);
    std::vector<uint8_t> data(inLength);
    try {
        // --out and --in exclude each other, so exactly one of write, read or no-data runs.
        if (!args.outFile.empty()) {
            device->Write(cdb, outData);
        } else if (inLength) {
            // Only what the unit sent: the rest of the buffer is not its answer.
            data.resize(device->ReadCounted(cdb, data));
        } else {
            device->Execute(cdb);
        }
    } catch (const CCmdError& e) {
        CommandFailed(options, e);
    }
    if (options.json) {
        std::cout << JsonText(
                         {{"status", "good"}, {"length", data.size()}, {"data", HexBytes(data)}})
                  << "\n";
    } else if (!data.empty()) {
        std::cout << HexDump(data);
    } else {
        // With --in given but no bytes returned, the text says so.
        std::cout << (inLength ? "Command completed; no data.\n" : "Command completed.\n");
    }
}

} // namespace

void AddDeviceCommands(CLI::App& app, Options& options) {
    app.add_subcommand("list", "List the scanners found through Still Image and ASPI")
        ->callback([&options] {
            // PrepareDevices runs first, so --simulate applies to list and inquiry as well.
            PrepareDevices(options);
            ListCommand(options);
        });

    app.add_subcommand("inquiry", "Show the identification of the scanner")->callback([&options] {
        PrepareDevices(options);
        InquiryCommand(options);
    });

    auto raw = std::make_shared<RawArgs>();
    auto* cmd = app.add_subcommand("raw", "Send one command block (hex) and show the result");
    cmd->add_option("cdb", raw->cdb, "Command block in hex, e.g. 12 00 00 00 24 00")
        ->required()
        ->type_name("CDB...");
    auto inText = std::make_shared<std::string>();
    auto* in = cmd->add_option("--in", *inText,
                               "Read up to N bytes of data from the scanner; only the bytes it "
                               "sends are shown");
    cmd->add_option("--out", raw->outFile, "Send the bytes of a hex text file to the scanner")
        ->excludes(in);
    cmd->callback([&options, raw, in, inText] {
        // inLength is set only when --in was given on the command line, so the option's default
        // never reaches NumberArgument.
        if (in->count() > 0) {
            raw->inLength = *inText; // an empty --in "" is refused as not a number
        }
        PrepareDevices(options);
        RawCommand(options, *raw);
    });
}

} // namespace tools
