/*
 * Reserves the scanner against other programs through one process-wide named mutex and a
 * push-button bridge call. It also derives the model and mutex names from the opened scanner. The
 * reservation takes effect only on Windows NT 5.0; on every other system ReserveDevice reports
 * success and does nothing. g_lock guards g_mutex, so at most one reservation mutex is held per
 * process.
 */
#include "app/DeviceMutex.h"

#include "scanner/Scanner.h"

#include <memory>
#include <mutex>

#include "platform/NamedMutex.h"
#include "platform/OsVersion.h"
#include "shared/PushButtonBridge.h"

namespace {

std::mutex g_lock;
std::unique_ptr<platform::NamedMutex> g_mutex;

// True only when the version query succeeds and reports the NT platform at version 5.0.
bool IsWindows2000() {
    platform::OsVersionInfo info;
    return platform::GetOsVersion(info) && info.platformId == platform::kPlatformWin32Nt &&
           info.majorVersion == 5 && info.minorVersion == 0;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    // Spaces, tabs, CR and LF are cut from both ends, so "  KX \r\n" becomes "KX" and a string of
    // only whitespace becomes empty.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

bool CreateDeviceMutex(const std::string& name) {
    std::lock_guard lock(g_lock);
    if (g_mutex) {
        return false;
    }
    auto mutex = std::make_unique<platform::NamedMutex>();
    // Any result other than Created drops the new object, so nothing is held afterwards.
    if (mutex->Create(name) != platform::NamedMutex::Result::Created) {
        return false;
    }
    g_mutex = std::move(mutex);
    return true;
}

// Always true; when nothing is held it has no effect.
bool ReleaseDeviceMutex() {
    std::lock_guard lock(g_lock);
    if (g_mutex) {
        g_mutex->Release();
        g_mutex.reset();
    }
    return true;
}

bool HoldsDeviceMutex() {
    std::lock_guard lock(g_lock);
    return g_mutex != nullptr;
}

bool ReserveDevice(const std::string& mutexName, const std::string& modelName, bool release) {
    if (!IsWindows2000()) {
        return true;
    }
    // The bridge is called before the mutex is touched, so a failed call leaves the mutex state
    // unchanged.
    if (!CallPushButtonBridge(modelName, release ? kBridgeFinished : kBridgeRelease)) {
        return false;
    }
    if (release) {
        ReleaseDeviceMutex();
    } else {
        CreateDeviceMutex(mutexName); // an existing mutex does not stop the reservation
    }
    return true;
}

std::string ModelNameFromDevice(const std::string& deviceName) {
    // Takes up to eight characters from index 10 and trims them; a name of ten characters or fewer
    // yields an empty model.
    if (deviceName.size() <= 10) {
        return {};
    }
    return Trim(deviceName.substr(10, 8));
}

std::string ReservationModelName(const CScannerCorvane& scanner) {
    // The model text from the scanner wins, and the opened device name is used only when that text
    // is empty.
    return scanner.ModelText().empty() ? ModelNameFromDevice(scanner.OpenedDeviceName())
                                       : scanner.ModelText();
}

std::string DeviceMutexName(const std::string& modelName) {
    // For model "M" the name is "ZYR_MUTEX_M-Kelvo M".
    return "ZYR_MUTEX_" + modelName + "-Kelvo " + modelName;
}
