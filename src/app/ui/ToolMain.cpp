/*
 * Parses the command line, starts Qt, picks the simulated or the real scanner source, and then
 * runs either the screenshot run or the normal application. Help and version are answered before
 * Qt starts; everything else is parsed from Qt's cleaned argument list. The real device source is
 * registered for the run's length and unregistered before returning. The simulator is released
 * when RunTool returns.
 */
#include "app/ui/ToolMain.h"

#include <CLI/CLI.hpp>
#include <QApplication>

#include <iostream>
#include <memory>

#include "app/CorvaneToolApp.h"
#include "app/ui/AppWindows.h"
#include "app/ui/ScreenshotRun.h"
#include "platform/DeviceArrival.h"
#include "platform/VersionInfo.h"
#include "platform/UserUiLanguage.h"
#include "sim/Simulator.h"
#include "ui/LocalizeWindow.h"
#include "ui/QtTranslations.h"

namespace {

struct ToolOptions {
    std::optional<std::string> simulate;
    std::string role;
    std::string screenshots;
};

} // namespace

int RunTool(int argc, char** argv) {
    CLI::App cli{"M500Tool: service and factory tool for the KX-M500 scanner", "M500Tool"};
    cli.set_version_flag("--version", platform::VersionText("M500Tool"));
    ToolOptions options;
    std::string simulate;
    // expected(0, 1) lets --simulate stand alone or carry a state file. sim->count() below tells
    // whether it was given at all, since simulate stays empty both when it is bare and when it is
    // absent.
    auto* sim = cli.add_option("--simulate", simulate,
                               "Use the simulated scanner, its state kept in STATEFILE "
                               "(default: $XDG_STATE_HOME/kelvo/kxsim.json)")
                    ->expected(0, 1)
                    ->type_name("STATEFILE");
    // needs(sim) makes --role without --simulate a parse error.
    cli.add_option("--role", options.role,
                   "On the simulator: start as this role without a code word "
                   "(service, checker, sensormonitor, factory, admin)")
        ->needs(sim)
        ->check(CLI::IsMember({"service", "checker", "sensormonitor", "factory", "admin"},
                              CLI::ignore_case))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast); // scripts/run gives one first
    cli.add_option("--screenshot", options.screenshots,
                   "Save pictures of the role's windows on the connected scanner into FOLDER "
                   "and end (service, admin: main, counter, Dcon check, scaling windows and "
                   "CMOS monitor; factory: the factory window; checker: each page of the check "
                   "wizard; sensormonitor: the CMOS monitor)")
        ->type_name("FOLDER");
    // Help and version need no display: answered before Qt starts.
    for (int i = 1; i < argc; ++i) {
        // Only these flags take the early path; any other argument waits until Qt has removed its
        // own options.
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            try {
                cli.parse(argc, argv);
            } catch (const CLI::ParseError& e) {
                return cli.exit(e);
            }
            return 0;
        }
    }
    QApplication qt(argc, argv);
    // Qt's own texts (the wizard's buttons, message boxes) in the user's language.
    const auto qtTexts = ui::InstallQtTranslations(platform::UserUiLanguage());
    // Qt has taken its own options out of argv already.
    const QStringList arguments = QApplication::arguments();
    std::vector<std::string> args;
    // CLI11's vector form of parse() takes the arguments in reverse order. Hence the loop runs
    // from the last argument down to index 1, leaving out the program name.
    for (qsizetype i = arguments.size() - 1; i > 0; --i) {
        args.push_back(arguments[i].toStdString());
    }
    try {
        cli.parse(args);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "M500Tool: " << e.what() << "\n"
                  << "Usage: M500Tool [--simulate[=STATEFILE] [--role=ROLE] "
                     "[--screenshot=FOLDER]]\n"
                     "Run \"M500Tool --help\" for more information.\n";
        // Exit code 1 is for a bad command line; 5 below is for a state file the simulator cannot
        // use.
        return 1;
    }

    std::unique_ptr<sim::Simulator> simulator;
    std::shared_ptr<platform::ArrivalProvider> udev;
    if (sim->count() > 0) {
        try {
            simulator = sim::Simulator::Install(simulate);
        } catch (const sim::StateError& e) {
            std::cerr << "M500Tool: " << e.what() << "\n";
            return 5;
        }
    } else {
        udev = platform::MakeUdevArrivalProvider();
        platform::RegisterArrivalProvider(udev);
    }

    RegisterToolCommands();
    CCorvaneToolApp app;
    ApplyLocApplicationFont();
    if (!options.role.empty()) {
        app.PresetRole(RoleFromKey(options.role).value_or(RoleNone));
    }
    int rc = 0;
    if (!options.screenshots.empty()) {
        // A screenshot run without --role takes pictures as the service role.
        if (options.role.empty()) {
            app.PresetRole(RoleService);
        }
        rc = SaveScreenshots(app.Scanner(), app.Role(), options.screenshots,
                             simulator != nullptr);
    } else {
        // rc stays 0 on this path, whatever InitInstance does.
        CQtAppWindows windows;
        app.InitInstance(windows);
    }
    // udev is set only on the real-device path, so the simulator run has nothing to unregister.
    if (udev) {
        platform::UnregisterArrivalProvider(udev.get());
    }
    return rc;
}
