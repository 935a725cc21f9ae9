/*
 * Runs a wizard page's check on its own worker thread and keeps the page's verdicts in the result
 * set shared by all pages. StartCheck launches RunCheck. RunCheck first refuses out-of-range
 * bounded settings, then calls the page's DoCheck, turns the result into an OK or NG line keyed by
 * the page name, and reports the end through the notify callbacks. WaitForCheck raises the
 * stopping flag that DoCheck polls, joins the worker and lowers the flag. Status texts pass from
 * the worker to the window through a mutex-guarded list.
 */
#include "diagnostics/CheckPage.h"

#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>

#include "diagnostics/ResultSet.h"
#include "config/IniFile.h"
#include "config/LocText.h"
#include "platform/Clock.h"

CCheckPageCore::CCheckPageCore(std::string name, CResultSet& results, CScanner& scanner)
    : name_(std::move(name)), results_(results), scanner_(scanner) {}

CCheckPageCore::~CCheckPageCore() {
    // Destroying a joinable std::thread terminates the program, and the worker uses this page, so
    // the worker is joined first.
    WaitForCheck();
}

bool CCheckPageCore::StartCheck() {
    if (worker_.joinable()) {
        return true;
    }
    try {
        worker_ = std::thread([this] { RunCheck(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CCheckPageCore::WaitForCheck() {
    if (!worker_.joinable()) {
        return;
    }
    // The flag is set before the join so that DoCheck, polling IsStopping, can end early. It is
    // cleared afterwards so the next check does not start stopped.
    waiting_ = true;
    worker_.join();
    waiting_ = false;
}

void CCheckPageCore::RunCheck() {
    // A check that would wait, poll or count by a value out of its range has not run: it
    // fails with the reason, as a check that measured nothing cannot pass.
    const std::string refused = RefusedSetting();
    if (!refused.empty()) {
        AddStatus(refused);
    }
    int result = refused.empty() ? DoCheck() : -1;
    // A failure while Skip is set becomes −2, so the ended callback can tell a skip from a
    // failure. Both are recorded as NG.
    if (skip_ && result == -1) {
        result = -2;
    }
    // A pass is written only by pages whose RecordSuccess is true. On other pages a pass leaves
    // the result set untouched.
    if (result == 0) {
        if (RecordSuccess()) {
            RecordOK();
        }
    } else {
        RecordNG();
    }
    lastResult_ = result;
    if (notify_.ended) {
        notify_.ended(result);
    }
}

void CCheckPageCore::WaitConfigured() {
    platform::Sleep(std::chrono::milliseconds(Setting("WaitTime", 1000)));
}

namespace {

struct BoundedKey {
    std::string_view key;
    int min, max;
};
// Milliseconds up to a minute, seconds up to an hour, counts up to a thousand.
constexpr BoundedKey kBoundedKeys[] = {
    {"WaitTime", 0, 60'000}, {"MonitoringTime", 0, 60'000}, {"NgMonitoringTime", 0, 60'000},
    {"ChataCount", 0, 1000}, {"NgChataCount", 0, 1000},     {"PspMotorLoopLimitTime", 0, 3600},
};

} // namespace

int CCheckPageCore::Setting(const char* key, int defaultValue) const {
    for (const auto& bounded : kBoundedKeys) {
        if (bounded.key == key) {
            try {
                return ReadIniIntInRange(GetSectionName(), key, defaultValue, bounded.min,
                                         bounded.max);
            } catch (const SettingsValueError&) {
                return defaultValue; // changed during the check; RunCheck refused it before
            }
        }
    }
    return ReadIniInt(GetSectionName(), key, defaultValue);
}

// Each bounded key is read with its minimum as the default, so a missing key passes. The first
// out-of-range key yields the error text; for example, MonitoringTime=70000 is refused before the
// check starts.
std::string CCheckPageCore::RefusedSetting() const {
    for (const auto& bounded : kBoundedKeys) {
        try {
            ReadIniIntInRange(GetSectionName(), bounded.key, bounded.min, bounded.min, bounded.max);
        } catch (const SettingsValueError& e) {
            return e.what();
        }
    }
    return {};
}

void CCheckPageCore::Verdicts() {
    if (notify_.verdicts) {
        notify_.verdicts();
    }
}

void CCheckPageCore::ShowMessage(const std::string& text) {
    if (notify_.message) {
        notify_.message(text);
    }
}

void CCheckPageCore::ClearAllResults() {
    results_.Clear();
    Verdicts();
}

void CCheckPageCore::ClearOwnResult() {
    // The final page has no name: every line would begin with it.
    if (!name_.empty()) {
        results_.Replace(name_, std::nullopt);
    }
    Verdicts();
}

void CCheckPageCore::RecordOK() {
    results_.Replace(name_, name_ + ".result=OK");
    Verdicts();
}

void CCheckPageCore::RecordNG() {
    results_.Replace(name_, name_ + ".result=NG");
    Verdicts();
}

void CCheckPageCore::RecordItem(const std::string& item, const std::string& value) {
    const std::string prefix = name_ + "." + item;
    // Items get their own key beside the page's verdict. For example, item "X" on page "CMOS
    // Check" gives the line "CMOS Check.X.result=NG".
    results_.Replace(prefix, prefix + ".result=" + value);
    Verdicts();
}

bool CCheckPageCore::HasFailed() const {
    return results_.ValueOf(name_ + ".result") == "NG";
}

bool CCheckPageCore::AllPassed() const {
    return !results_.HasValue("NG");
}

void CCheckPageCore::AddStatus(const std::string& text) {
    {
        std::lock_guard lock(statusMutex_);
        status_.push_back(text);
    }
    // The callback runs after the lock is released, so the window can call TakeStatus from it
    // without deadlocking.
    if (notify_.status) {
        notify_.status();
    }
}

std::vector<std::string> CCheckPageCore::TakeStatus() {
    std::lock_guard lock(statusMutex_);
    return std::exchange(status_, {});
}

void CCheckProcStatusManager::AddStatusLines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) {
        // Each pass sends the whole text so far, so the page receives "A\r\n" first and then
        // "A\r\nB\r\n".
        text += LocTranslate(line) + "\r\n";
        AddStatus(text);
    }
}
