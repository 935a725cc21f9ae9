#pragma once

// What a page of the check wizard does, without its window: it runs its check on a worker
// thread, keeps the status texts for the window, and records its verdicts in the result set
// that all pages of one wizard run share. The window learns of news through three callbacks,
// called on the worker thread (the window posts them on to its own thread): the check ended,
// status texts are pending, the verdicts changed; and a fourth for a failure that needs a
// message box, which only the window may open.

#include <atomic>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CResultSet;
class CScanner;

// Page names (GetName) and what their verdict lines begin with.
inline constexpr const char* kSensorCheckName = "Sensor Check";
inline constexpr const char* kUssCheckName = "USS Check";
inline constexpr const char* kMotorCheckName = "Motor Check";
inline constexpr const char* kCmosCheckName = "CMOS Check";
inline constexpr const char* kFirmwareCheckName = "Firmware Version Check";

struct CheckNotify {
    std::function<void(int result)> ended;
    std::function<void()> status;
    std::function<void()> verdicts;
    std::function<void(const std::string& text)> message;
};

class CCheckPageCore {
public:
    CCheckPageCore(std::string name, CResultSet& results, CScanner& scanner);
    // Waits for a running check: no page leaves its worker behind.
    virtual ~CCheckPageCore();
    CCheckPageCore(const CCheckPageCore&) = delete;
    CCheckPageCore& operator=(const CCheckPageCore&) = delete;

    void SetNotify(CheckNotify notify) { notify_ = std::move(notify); }

    // Starts the worker that runs RunCheck, unless one runs. False when no thread could be
    // made.
    bool StartCheck();
    // Makes IsStopping true, waits for the worker to end, and clears the flag again.
    void WaitForCheck();
    bool IsChecking() const { return worker_.joinable(); }

    virtual std::string GetSectionName() const { return name_; }
    virtual bool AutoAdvance() const { return false; }
    virtual bool RecordSuccess() const { return false; }
    // The worker's body: DoCheck, the verdict, then the "ended" notice with the result.
    void RunCheck();
    // 0 pass, −1 fail or stop (−2: stopped by Skip).
    virtual int DoCheck() { return 0; }
    bool IsStopping() const { return waiting_.load(); }
    // Sleeps "WaitTime" ms of the page's section (default 1000).
    void WaitConfigured();

    void ClearAllResults();
    void ClearOwnResult();
    void RecordOK();
    void RecordNG();
    void RecordItem(const std::string& item, const std::string& value);
    bool HasFailed() const;
    bool AllPassed() const;
    const std::string& GetName() const { return name_; }

    void SetSkip(bool skip) { skip_ = skip; }
    bool Skip() const { return skip_.load(); }
    void SetUssFlag(bool uss) { uss_ = uss; }
    bool UssFlag() const { return uss_; }

    // Status texts for the window, oldest first.
    void AddStatus(const std::string& text);
    std::vector<std::string> TakeStatus();
    // The result of the last check (−1 until one ended).
    int LastResult() const { return lastResult_.load(); }

    // An integer of the page's section in the settings file. The waits, times and counts
    // (WaitTime, MonitoringTime, NgMonitoringTime, ChataCount, NgChataCount,
    // PspMotorLoopLimitTime) are bounded: RunCheck refuses a check whose value lies outside its
    // range before it starts, and a value changed to one outside it during the check counts
    // as the default.
    int Setting(const char* key, int defaultValue) const;
    // The first bounded value of the page's section outside its range, as SettingsValueError's
    // text naming key and file; empty when all are good.
    std::string RefusedSetting() const;

    CResultSet& Results() { return results_; }
    CScanner& Scanner() { return scanner_; }

protected:
    void Verdicts();
    // A failure for a message box: the window shows it on its own thread.
    void ShowMessage(const std::string& text);

private:
    std::string name_;
    CResultSet& results_;
    CScanner& scanner_;
    CheckNotify notify_;
    std::thread worker_;
    std::atomic<bool> waiting_{false};
    std::atomic<bool> skip_{false};
    std::atomic<int> lastResult_{-1};
    bool uss_ = false;
    std::mutex statusMutex_;
    std::vector<std::string> status_;
};

// Hands status texts to a page: one text, or lines that are translated, joined with "\r\n"
// and shown growing line by line.
class CCheckProcStatusManager {
public:
    explicit CCheckProcStatusManager(CCheckPageCore& page) : page_(page) {}
    virtual ~CCheckProcStatusManager() = default;
    virtual void AddStatus(const std::string& text) { page_.AddStatus(text); }
    virtual void AddStatusLines(std::initializer_list<const char*> lines);

private:
    CCheckPageCore& page_;
};

class CCmosCheckStatusMessanger : public CCheckProcStatusManager {
    using CCheckProcStatusManager::CCheckProcStatusManager;
};
class CKeyDetectedStatusMessanger : public CCheckProcStatusManager {
    using CCheckProcStatusManager::CCheckProcStatusManager;
};
class CMotorCheckStatusMessanger : public CCheckProcStatusManager {
    using CCheckProcStatusManager::CCheckProcStatusManager;
};
class CUssStatusMessanger : public CCheckProcStatusManager {
    using CCheckProcStatusManager::CCheckProcStatusManager;
};
