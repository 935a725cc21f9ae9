#include "app/ui/ScreenshotRun.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWizard>

#include <functional>
#include <iostream>

#include "app/CorvaneToolApp.h"
#include "app/MainCommands.h"
#include "app/ui/CorvaneToolDlg.h"
#include "calibration/ui/ScallingControlDialog.h"
#include "config/RegistrySettings.h"
#include "diagnostics/ui/CheckWizard.h"
#include "diagnostics/ui/DCONCheckDlg.h"
#include "diagnostics/ui/MoniSnsDlg.h"
#include "factory/ui/FactoryQAMode.h"
#include "maintenance/ui/CountersDlg.h"
#include "scsi/CmdError.h"
#include "scsi/MsgBuffer.h"
#include "scanner/Scanner.h"
#include "ui/Prompt.h"

namespace {

// How long the whole run may take before windows that wait for an answer are closed.
constexpr int kRunLimitMs = 40000;
// How long one wizard page may check before its picture is taken anyway.
constexpr int kPageWaitMs = 3000;

// Closes every modal window once the run has overrun its time: a window that waits for an
// operator would otherwise keep the run open for ever.
class ModalGuard {
public:
    ModalGuard() {
        started_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
        timer_.start(250);
    }
    bool Overran() const { return overran_; }

private:
    void Check() {
        if (started_.elapsed() < kRunLimitMs) {
            return;
        }
        overran_ = true;
        if (QWidget* modal = QApplication::activeModalWidget()) {
            std::cerr << "M500Tool: closed \"" << modal->windowTitle().toStdString()
                      << "\", which waited for an answer\n";
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else {
                modal->close();
            }
        }
    }
    QElapsedTimer started_;
    QTimer timer_;
    bool overran_ = false;
};

void WaitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < limitMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

class Pictures {
public:
    explicit Pictures(const std::string& folder) : dir_(QString::fromStdString(folder) + "/") {
        QDir().mkpath(dir_);
    }
    void Save(QWidget& window, const char* name) {
        window.show();
        QApplication::processEvents();
        window.adjustSize();
        QApplication::processEvents();
        if (!window.grab().save(dir_ + name)) {
            std::cerr << "M500Tool: " << (dir_ + name).toStdString()
                      << ": the picture could not be saved\n";
            failed_ = true;
        }
    }
    bool Failed() const { return failed_; }

private:
    QString dir_;
    bool failed_ = false;
};

void MonitorPicture(CScannerCorvane& scanner, QWidget* parent, Pictures& pictures) {
    // In colour, with the scanner's own analog values and a live line.
    scanner.Settings().planes = 3;
    scanner.SetResolutionBoth(300);
    CMoniSnsDlg monitor(scanner, parent);
    monitor.show();
    monitor.Monitor().GetLed();
    monitor.RebindControls();
    monitor.StartMonitoring();
    QElapsedTimer waited;
    waited.start();
    while (!monitor.ShowNextLine() && waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    pictures.Save(monitor, "cmos-monitor.png");
    monitor.StopMonitor();
}

void ServicePictures(CScannerCorvane& scanner, UserRole role, bool simulated,
                     Pictures& pictures) {
    CCorvaneToolDlg main;
    pictures.Save(main, "main-window.png");
    {
        CCountersDlg counters(&main);
        pictures.Save(counters, "counter-window.png");
    }
    {
        CDCONCheckDlg dcon(scanner, &main);
        dcon.show();
        // The worker reads the sensor word every 100 ms; the picture shows its first read.
        WaitUntil([&] { return dcon.SensorWord() != 0; }, 500);
        dcon.ShowSensors();
        pictures.Save(dcon, "dcon-check.png");
    }
    {
        CScallingControlDialog scaling(scanner, role == RoleAdmin, &main);
        scaling.show();
        if (simulated) {
            scaling.findChild<QPushButton*>(CScallingControlDialog::kScanButton)->click();
        }
        pictures.Save(scaling, "scaling-window.png");
    }
    MonitorPicture(scanner, &main, pictures);
    main.hide();
}

void SensorMonitorPictures(CScannerCorvane& scanner, Pictures& pictures) {
    // What the role's start does, without the main window that would open the monitor modally.
    try {
        ApplySensorMonitorLeds(scanner);
    } catch (const CCmdError& e) {
        std::cerr << "M500Tool: the monitor's LED values: " << e.GetText() << "\n";
    }
    MonitorPicture(scanner, nullptr, pictures);
}

void FactoryPictures(CScannerCorvane& scanner, Pictures& pictures) {
    CFactoryQAMode window(scanner);
    window.show();
    WaitUntil([&] { return window.SensorWord() != 0; }, 1000);
    pictures.Save(window, "factory-window.png");
    window.done(CFactoryQAMode::kResultClosed);
}

void CheckerPictures(CScannerCorvane& scanner, Pictures& pictures) {
    try {
        CMsgBuffer page(48);
        scanner.ReadVendorPage(page, 48);
    } catch (const CCmdError& e) {
        std::cerr << "M500Tool: " << e.GetText() << "\n";
    }
    CCheckWizard wizard(scanner, false, scanner.FirmwarePartName("") + " checker");
    wizard.show();
    const auto stop = [](CCheckTemplatePropertyPage* page) {
        // As the operator's Skip: a check waiting for keys sees the stop and records NG.
        page->Core().SetSkip(true);
        page->Core().WaitForCheck();
        page->Core().SetSkip(false);
    };
    int n = 0;
    for (const int id : wizard.pageIds()) {
        // Each page from its start, its check running; the picture shows its state a moment
        // later (or at its end).
        wizard.setStartId(id);
        wizard.restart();
        auto* page = static_cast<CCheckTemplatePropertyPage*>(wizard.page(id));
        WaitUntil([&] { return wizard.currentId() != id || !page->Core().IsChecking(); },
                  kPageWaitMs);
        if (wizard.currentId() != id) {
            // The page went on by itself when its check ended: back to it, as it ended.
            auto* next = static_cast<CCheckTemplatePropertyPage*>(wizard.currentPage());
            next->Core().SetSkip(true);
            wizard.back();
            next->Core().SetSkip(false);
        }
        QApplication::processEvents();
        const std::string name = "check-wizard-" + std::to_string(++n) + ".png";
        pictures.Save(wizard, name.c_str());
        stop(page);
        QApplication::processEvents();
    }
    // The checks still running see the stop and end with the window.
    for (const int id : wizard.pageIds()) {
        static_cast<CCheckTemplatePropertyPage*>(wizard.page(id))->Core().SetSkip(true);
    }
    wizard.hide();
}

} // namespace

int SaveScreenshots(CScannerCorvane& scanner, UserRole role, const std::string& folder,
                    bool simulated) {
    SetRegistryRoot(kRegistryCompanyKey, kApplicationName);
    scanner.LoadScannerSettings();
    if (!scanner.ConnectWithNames({kAcceptedDeviceName, kAcceptedAspiName})) {
        std::cerr << "M500Tool: no scanner: " << scanner.ConnectError() << "\n";
        return 2;
    }
    // Nobody is there to answer a message: it goes to stderr instead.
    prompt::Script messages;
    messages.OnRequest([](const prompt::Request& request) {
        std::cerr << "M500Tool: message: " << request.text << "\n";
    });
    ModalGuard guard;
    Pictures pictures(folder);
    switch (role) {
    case RoleFactory:
        FactoryPictures(scanner, pictures);
        break;
    case RoleChecker:
        CheckerPictures(scanner, pictures);
        break;
    case RoleSensorMonitor:
        SensorMonitorPictures(scanner, pictures);
        break;
    default:
        ServicePictures(scanner, role, simulated, pictures);
        break;
    }
    scanner.DrainEvents();
    scanner.Close();
    if (guard.Overran()) {
        return 5;
    }
    std::cout << "M500Tool: pictures saved in " << folder << "\n";
    return pictures.Failed() ? 5 : 0;
}
