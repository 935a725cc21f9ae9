#include "app/ui/AdjustmentCommands.h"

#include <atomic>
#include <tuple>

#include "app/CorvaneToolApp.h"
#include "app/ui/CorvaneToolDlg.h"
#include "calibration/AdjustmentJob.h"
#include "diagnostics/AnalogRecord.h"
#include "diagnostics/ChartRecord.h"
#include "calibration/Calibration.h"
#include "calibration/ImageCapture.h"
#include "calibration/ScanCapture.h"
#include "calibration/ui/AdjustmentDlg.h"
#include "calibration/ui/RegistDataDlg.h"
#include "calibration/ui/ScallingControlDialog.h"
#include "config/LocText.h"
#include "config/TraceLog.h"
#include "results/ResultStore.h"
#include "scsi/CmdError.h"
#include "diagnostics/ui/TestDlg.h"
#include "scanning/ui/TessopSettingDlg.h"
#include "ui/Prompt.h"

namespace {

constexpr int kAllAdjustment = 1029, kScaleRate = 1314, kRegistration = 1028,
              kLightAdjustment = 1289, kManualAdjust = 1315;

// Non-zero exactly while All Adjustment runs; the registrations it starts are numbered.
std::atomic<int> g_sequenceDepth{0};
int g_registrationCounter = 0;

// Runs a chart adjustment in the adjustment window and keeps it in the unit history with the
// rates the unit held and holds; the window's result.
int RecordedChartAdjustment(CCorvaneToolDlg& main, const AdjustmentRequest& request,
                            const std::string& name) {
    results::Recorder recorder(results::DatabaseSetting(), RoleHistoryName(GetUserRole()),
                               [&main](const std::string& why) {
                                   prompt::Message(&main, why, "", prompt::Buttons::Ok, true);
                               });
    CChartRecord record(GetScanner(), recorder, name);
    record.Begin();
    CAdjustmentDlg dialog(GetScanner(), &main);
    dialog.SetRequest(request);
    const int result = dialog.exec();
    record.Finish(!dialog.Failed(), dialog.FailureText());
    return result;
}

void Registration(CCorvaneToolDlg& main) {
    AdjustmentRequest request;
    request.connectCheck = true;
    request.registration = true;
    request.unitNumber = g_sequenceDepth > 0 ? ++g_registrationCounter : 0;
    if (RecordedChartAdjustment(main, request, "registration") != CDialogBase::kOk) {
        throw CommandAbandoned{};
    }
    main.UpdateStatus();
}

void ScaleRate(CCorvaneToolDlg& main) {
    if (prompt::Message(&main, LocTranslate("Set separation-mode on, before you start adjustment."),
                        LocTranslate("Scale adjustment"),
                        prompt::Buttons::OkCancel) != prompt::kOk) {
        return;
    }
    AdjustmentRequest request;
    request.scaleRate = true;
    RecordedChartAdjustment(main, request, "scale");
    main.UpdateStatus();
}

void AllAdjustment(CCorvaneToolDlg& main) {
    ++g_sequenceDepth;
    struct Leave {
        ~Leave() { --g_sequenceDepth; }
    } leave;
    g_registrationCounter = 0;
    if (!main.RunStep(kRegistration)) {
        return;
    }
    // The light adjustment is a step only where this build has it.
    if (HasMainCommand(kLightAdjustment) && !main.RunStep(kLightAdjustment)) {
        return;
    }
    const UserRole role = GetUserRole();
    if (role == RoleFactory) {
        AdjustmentRequest request;
        request.counterReset = true;
        RunAdjustmentWindow(&main, GetScanner(), request);
    }
    main.UpdateStatus();
    if (role == RoleService) {
        prompt::Message(&main, LocTranslate("Completed"));
    }
}

} // namespace

void RegisterAdjustmentCommands() {
    RegisterMainCommand(kRegistration, Registration);
    RegisterMainCommand(kScaleRate, ScaleRate);
    RegisterMainCommand(kAllAdjustment, AllAdjustment);
    RegisterMainCommand(kManualAdjust, [](CCorvaneToolDlg& main) {
        CScallingControlDialog(GetScanner(), GetUserRole() == RoleAdmin, &main).exec();
    });
    // The test-scan set-up window's adjustments run in the adjustment window.
    // Each is kept in the unit history under the name m500ctl adjust gives it.
    const std::tuple<const char*, const char*, AdjustmentProcedure> setupJobs[] = {
        {"AllAdjust", "sensor", [](CCalibration& c) { c.SensorAdjustment(); }},
        {"LightAdjustment", "led", [](CCalibration& c) { c.LEDAdjustment(); }},
        {"AnaproAdjustment", "anapro", [](CCalibration& c) { c.AnaproAdjust(); }},
        {"ShadingAdjust", "shading", [](CCalibration& c) { c.ShadingAdjustment(); }},
        {"ConnectCheck", "connect", [](CCalibration& c) { c.SensorConnectCheck(); }},
    };
    for (const auto& [button, name, job] : setupJobs) {
        CTessopSettingDlg::RegisterAdjustment(
            button, [name = std::string(name), job = job](CTessopSettingDlg& setup) {
                // Like m500ctl adjust: the analog jobs start from what the unit holds.
                RunAdjustmentWindow(&setup, GetScanner(), [name, job](CCalibration& calibration) {
                    calibration.TakeUnitValues();
                    // A history that cannot be written says so through the window's boxes.
                    results::Recorder recorder(results::DatabaseSetting(),
                                               RoleHistoryName(GetUserRole()),
                                               [&calibration](const std::string& why) {
                                                   if (calibration.GetMessageSink()) {
                                                       calibration.GetMessageSink()(why, "");
                                                   }
                                               });
                    CAnalogRecord record(GetScanner(), calibration, recorder, name);
                    record.Begin();
                    record.ReadBefore();
                    try {
                        job(calibration);
                    } catch (const CCmdError& e) {
                        record.Finish(false, e.GetText());
                        throw;
                    }
                    record.Finish(true);
                });
            });
    }
    // "&Test Scan": the raw capture into the file the set-up window asked for.
    CTessopSettingDlg::RegisterAdjustment("TestScan", [](CTessopSettingDlg& setup) {
        const std::filesystem::path path = setup.TestScanFile();
        RunAdjustmentWindow(&setup, GetScanner(), [path](CCalibration& calibration) {
            CaptureRawAndShadingImages(GetScanner(), path, calibration.GetMessageSink());
        });
    });
    CTestDlg::RegisterTool(CTestDlg::kRegistData,
                           [](CTestDlg& test) { CRegistDataDlg(GetScanner(), &test).exec(); });
    // The test window's "Adjust" measures on the user-interface thread, as a quick bench check;
    // its failure is shown by the test window.
    CTestDlg::RegisterTool(CTestDlg::kScaleAdjust, [](CTestDlg& test) {
        CScannerCapture capture(GetScanner());
        CCalibration calibration(GetScanner(), capture);
        calibration.SetMessageSink([&test](const std::string& text, const std::string& caption) {
            prompt::Message(&test, text, caption, prompt::Buttons::Ok, true);
        });
        calibration.ScaleRateAdjust();
    });
}
