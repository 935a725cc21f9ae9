/*
 * Runs the tool from start-up to exit. It fixes the role from a preset, a key file, the profile or
 * the password dialog, then loops over scanner units: it connects, reserves the device, runs the
 * window for the role and closes the unit. Factory and checker roles loop and wait for each
 * following unit, while every other role handles one unit and ends. All screen work is delegated
 * to CAppWindows, and the one scanner object lives through every pass.
 */
#include "app/CorvaneToolApp.h"

#include <cassert>

#include "app/DeviceMutex.h"
#include "app/KeyFile.h"
#include "config/LocText.h"
#include "config/ModulePath.h"
#include "config/RegistrySettings.h"
#include "app/RoleCodes.h"
#include "config/TraceLog.h"
#include "platform/UserUiLanguage.h"

namespace {

// WaitForDevice results that end the loop; any other value goes on to connect.
constexpr int kWaitEnded = 2;
constexpr int kWaitAborted = 3;
constexpr int kWaitFailed = -1;
// A factory mode or wizard result that keeps the unit open for the next pass.
constexpr int kKeepUnitOpen = 4;

// Only these two roles handle unit after unit; every other role ends the loop after its first
// unit.
bool LoopsPerUnit(UserRole role) {
    return role == RoleFactory || role == RoleChecker;
}

} // namespace

CCorvaneToolApp::CCorvaneToolApp() {
    SetUiLanguageId(platform::UserUiLanguage());
    InstallToolContext(this);
}

CCorvaneToolApp::~CCorvaneToolApp() {
    InstallToolContext(nullptr);
}

bool CCorvaneToolApp::PresetRole(UserRole role) {
    // Refused when a role is already set or when RoleNone is given, so a preset can never be
    // undone or replaced.
    if (role_ != RoleNone || role == RoleNone) {
        return false;
    }
    role_ = role;
    preset_ = true;
    return true;
}

bool CCorvaneToolApp::InitInstance(CAppWindows& windows) {
    // The registry root has to be set before the profile reads below, WRITELOG among them.
    SetRegistryRoot(kRegistryCompanyKey, kApplicationName);
    profileSection_ = "General";
    StartLog();
    LoadProfileLong(writeLog_, profileSection_, "WRITELOG", 0);
    if (preset_) {
        LogRole();
    } else if (DetermineUserRole(windows) == RoleNone) {
        return false;
    }
    scanner_.SetDebugDump(writeLog_.value != 0);
    RunUnitLoop(windows);
    return false;
}

void CCorvaneToolApp::LogRole() {
    TraceLog("User = %s\n", std::string(RoleLogName(role_)).c_str());
}

UserRole CCorvaneToolApp::DetermineUserRole(CAppWindows& windows) {
    if (role_ != RoleNone) {
        return role_;
    }
    const CRoleCodes codes = CRoleCodes::FromSettingsFile();
    const auto decide = [&](const std::string& candidate) {
        // Every attempt overwrites role_, so a failed match leaves it at RoleNone.
        role_ = codes.Match(candidate);
        return role_ != RoleNone;
    };
    bool found = false;
    if (const auto key = ReadKeyFile(KeyFilePath(GetModulePath()))) {
        found = decide(*key);
    }
    if (!found) {
        found = decide(GetProfileString("General", "Key", ""));
    }
    while (!found) {
        const auto entered = windows.AskPassword();
        if (!entered) {
            // On cancel, role_ is set back to RoleNone, which makes InitInstance quit.
            role_ = RoleNone;
            return role_;
        }
        found = decide(*entered);
        if (!found) {
            windows.ShowWrongCode();
        }
    }
    LogRole();
    return role_;
}

void CCorvaneToolApp::RunUnitLoop(CAppWindows& windows) {
    bool firstPass = true;
    std::string mutexName;
    std::string modelName;
    for (;;) {
        scanner_.LoadScannerSettings();
        const std::vector<std::string> candidates{kAcceptedDeviceName, kAcceptedAspiName};
        // The first pass connects at once. Later passes first wait for the next unit, and only the
        // looping roles ever reach a later pass.
        if (!firstPass && LoopsPerUnit(role_)) {
            const int waited = windows.WaitForDevice(scanner_, candidates, {kScannerUsbProductId});
            if (waited == kWaitEnded || waited == kWaitAborted || waited == kWaitFailed) {
                break;
            }
        }
        if (!windows.ConnectWithRescan(scanner_, candidates)) {
            break;
        }
        firstPass = false;
        ++unitsConnected_;
        modelName = ReservationModelName(scanner_);
        mutexName = DeviceMutexName(modelName);
        // If the reservation fails, the unit is closed and the loop ends. The release after the
        // loop still runs, with the names of this unit.
        if (!ReserveDevice(mutexName, modelName, false)) {
            windows.ShowMessage(LocTranslate("Close Vellquist and tray again."),
                                LocTranslate("Caution"));
            scanner_.Close();
            break;
        }
        int result = 0;
        if (role_ == RoleChecker) {
            result = RunCheckerWizard(windows);
        } else if (role_ == RoleFactory) {
            result = windows.RunFactoryMode();
        } else {
            windows.RunMainWindow();
        }
        // A looping role that returns kKeepUnitOpen skips the drain, save and close, so the next
        // pass finds the unit still open.
        if (!(LoopsPerUnit(role_) && result == kKeepUnitOpen)) {
            scanner_.DrainEvents();
            scanner_.SaveScannerSettings();
            scanner_.Close();
        }
        if (!LoopsPerUnit(role_)) {
            break;
        }
    }
    // Releases with the names of the last unit connected, which stay empty when no unit ever
    // connected.
    ReserveDevice(mutexName, modelName, true);
}

int CCorvaneToolApp::RunCheckerWizard(CAppWindows& windows) {
    try {
        // A failure to read the vendor page is only shown, and the checks go on.
        CMsgBuffer page(48);
        scanner_.ReadVendorPage(page, 48);
    } catch (const CCmdError& e) {
        windows.ShowMessage(e.GetText(), "");
    }
    try {
        scanner_.CheckHardwareError();
    } catch (const CCmdError& e) {
        windows.ShowMessage(e.GetText(), "");
        // The wizard is skipped, and since 2 is not kKeepUnitOpen, the loop then closes the unit.
        return 2;
    }
    const int result = windows.RunCheckerWizard();
    scanner_.DrainEvents();
    return result;
}
