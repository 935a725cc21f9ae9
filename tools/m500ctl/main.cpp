#include <iostream>

#include "platform/VersionInfo.h"
#include "tools/m500ctl/Commands.h"

namespace {

constexpr const char* kFooter = R"(Exit codes:
  0  success
  1  bad command line or input
  2  no accepted scanner found
  3  the scanner is in use by another program
  4  the scanner refused or failed a command
  5  a file could not be read or written

Numbers accept decimal, 0x4000 and 4000h. Progress goes to stderr.)";

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"m500ctl: service commands for the KX-M500 scanner"};
    app.footer(kFooter);
    app.require_subcommand(1);
    app.set_version_flag("--version", platform::VersionText("m500ctl"));
    app.fallthrough();

    tools::Options options;
    options.acceptedNames = {"STI\\KELVO KX-M500 USB", "ASPI\\KELVO   KX-M500"};
    std::string simulate;
    auto* sim = app.add_option("--simulate", simulate,
                               "Use the simulated scanner, its state kept in STATEFILE "
                               "(default: $XDG_STATE_HOME/kelvo/kxsim.json)")
                    ->expected(0, 1)
                    ->type_name("STATEFILE");
    app.add_flag("-v,--verbose", options.verbose, "Show command blocks and sense data");
    app.add_flag("--json", options.json, "Print results as JSON");
    app.add_option("--lock-timeout", options.lockTimeoutMs,
                   "How long to wait for a scanner another program holds, in ms")
        ->capture_default_str();
    app.add_option("--accept", options.acceptedNames,
                   "Accepted device names (STI\\<friendly name> or ASPI\\<INQUIRY vendor+product>)")
        ->capture_default_str();
    app.parse_complete_callback([&] {
        if (sim->count() > 0) {
            options.simulate = simulate;
        }
    });

    tools::AddDeviceCommands(app, options);
    tools::AddScannerCommands(app, options);
    tools::AddAdjustCommand(app, options);
    tools::AddCheckCommands(app, options);
    tools::AddConfigCommand(app);
    tools::AddRoleCodeCommand(app, std::cin, std::cout);
    tools::AddSimCommands(app, options);
    tools::AddFirmwareCommands(app, options);
    tools::AddScanCommands(app, options);
    tools::AddChartCommand(app, options);
    tools::AddMonitorCommands(app, options);
    tools::AddFactoryCommand(app, options);
    tools::AddResultsCommands(app, options);

    int code = tools::kExitOk;
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        // A command's own failure: its message is already on stderr, the code is its category.
        code = e.get_exit_code();
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        code = rc == 0 ? tools::kExitOk : tools::kExitSyntax;
    } catch (const tools::Failure& e) {
        std::cerr << "m500ctl: " << e.what() << "\n";
        code = e.Code();
    } catch (const std::exception& e) {
        std::cerr << "m500ctl: " << e.what() << "\n";
        code = std::cout ? tools::kExitCommandFailed : tools::kExitFileError;
    }
    // The result may sit in the stream's buffer still: a full disk or a closed pipe shows here.
    // It is a failure to write the output, whatever the scanner did.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "m500ctl: the result could not be written to the standard output\n";
        return code == tools::kExitOk ? tools::kExitFileError : code;
    }
    return code;
}
