#include "app/ui/ToolMain.h"

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QPixmap>
#include <QPushButton>

#include <iostream>
#include <memory>

#include "app/CorvaneToolApp.h"
#include "config/RegistrySettings.h"
#include "app/ui/AppWindows.h"
#include "app/ui/CorvaneToolDlg.h"
#include "calibration/ui/ScallingControlDialog.h"
#include "ui/Prompt.h"
#include "maintenance/ui/CountersDlg.h"
#include "diagnostics/ui/DCONCheckDlg.h"
#include "diagnostics/ui/MoniSnsDlg.h"
#include "platform/DeviceArrival.h"
#include "platform/VersionInfo.h"
#include "sim/Simulator.h"

namespace {

struct ToolOptions {
    std::optional<std::string> simulate;
    std::string role;
    std::string screenshots;
};

bool SaveGrab(QWidget& window, const QString& file) {
    window.show();
    QApplication::processEvents();
    window.adjustSize();
    QApplication::processEvents();
    return window.grab().save(file);
}

// Connects the simulated scanner, opens the main window, the counter window, the Dcon check
// window, the CMOS monitor and the scaling window, saves a picture of each into `folder` and
// ends. On the simulator the scaling window first previews the sheet in the feeder.
int SaveScreenshots(CCorvaneToolApp& app, const std::string& folder, bool simulated) {
    SetRegistryRoot(kRegistryCompanyKey, kApplicationName);
    app.Scanner().LoadScannerSettings();
    if (!app.Scanner().ConnectWithNames({kAcceptedDeviceName, kAcceptedAspiName})) {
        std::cerr << "M500Tool: no scanner: " << app.Scanner().ConnectError() << "\n";
        return 2;
    }
    // Nobody is there to answer a message: it goes to stderr instead.
    prompt::Script messages;
    messages.OnRequest([](const prompt::Request& request) {
        std::cerr << "M500Tool: message: " << request.text << "\n";
    });
    QDir().mkpath(QString::fromStdString(folder));
    const QString dir = QString::fromStdString(folder) + "/";
    CCorvaneToolDlg main;
    bool saved = SaveGrab(main, dir + "main-window.png");
    CCountersDlg counters(&main);
    saved = SaveGrab(counters, dir + "counter-window.png") && saved;
    counters.hide();
    {
        CDCONCheckDlg dcon(app.Scanner(), &main);
        dcon.show();
        // The worker reads the sensor word every 100 ms; the picture shows its first read.
        QElapsedTimer waited;
        waited.start();
        while (dcon.SensorWord() == 0 && waited.elapsed() < 500) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        dcon.ShowSensors();
        saved = SaveGrab(dcon, dir + "dcon-check.png") && saved;
    }
    {
        // The CMOS monitor in colour with the scanner's own analog values and a live line.
        app.Scanner().Settings().planes = 3;
        app.Scanner().SetResolutionBoth(300);
        CMoniSnsDlg monitor(app.Scanner(), &main);
        monitor.show();
        monitor.Monitor().GetLed();
        monitor.RebindControls();
        monitor.StartMonitoring();
        QElapsedTimer waited;
        waited.start();
        while (!monitor.ShowNextLine() && waited.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        saved = SaveGrab(monitor, dir + "cmos-monitor.png") && saved;
        monitor.StopMonitor();
    }
    {
        CScallingControlDialog scaling(app.Scanner(), GetUserRole() == RoleAdmin, &main);
        scaling.show();
        if (simulated) {
            scaling.findChild<QPushButton*>(CScallingControlDialog::kScanButton)->click();
        }
        saved = SaveGrab(scaling, dir + "scaling-window.png") && saved;
    }
    main.hide();
    app.Scanner().Close();
    std::cout << "M500Tool: pictures saved in " << folder << "\n";
    return saved ? 0 : 5;
}

} // namespace

int RunTool(int argc, char** argv) {
    CLI::App cli{"M500Tool: service and factory tool for the KX-M500 scanner", "M500Tool"};
    cli.set_version_flag("--version", platform::VersionText("M500Tool"));
    ToolOptions options;
    std::string simulate;
    auto* sim = cli.add_option("--simulate", simulate,
                               "Use the simulated scanner, its state kept in STATEFILE "
                               "(default: $XDG_STATE_HOME/kelvo/kxsim.json)")
                    ->expected(0, 1)
                    ->type_name("STATEFILE");
    cli.add_option("--role", options.role,
                   "On the simulator: start as this role without a code word "
                   "(service, checker, sensormonitor, factory, admin)")
        ->needs(sim)
        ->check(CLI::IsMember({"service", "checker", "sensormonitor", "factory", "admin"},
                              CLI::ignore_case))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast); // scripts/run gives one first
    cli.add_option("--screenshot", options.screenshots,
                   "Save pictures of the main and counter windows of the connected scanner "
                   "into FOLDER and end")
        ->type_name("FOLDER");
    // Help and version need no display: answered before Qt starts.
    for (int i = 1; i < argc; ++i) {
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
    // Qt has taken its own options out of argv already.
    const QStringList arguments = QApplication::arguments();
    std::vector<std::string> args;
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
    if (!options.role.empty()) {
        app.PresetRole(RoleFromKey(options.role).value_or(RoleNone));
    }
    int rc = 0;
    if (!options.screenshots.empty()) {
        if (options.role.empty()) {
            app.PresetRole(RoleService);
        }
        rc = SaveScreenshots(app, options.screenshots, simulator != nullptr);
    } else {
        CQtAppWindows windows;
        app.InitInstance(windows);
    }
    if (udev) {
        platform::UnregisterArrivalProvider(udev.get());
    }
    return rc;
}
