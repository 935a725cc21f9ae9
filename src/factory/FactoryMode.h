#pragma once

// The production line's pass of one unit, without its window: sensor check, serial number,
// scale adjustment, all adjustment (registration, light source), analog check, and the
// hand-over to the capture application, with the result logs of the line. What needs a window
// or an operator (the check and start-signal windows, the adjustment and wait windows, the
// questions) goes through FactoryHost, which the window implements with its windows and
// m500ctl with the terminal; the adjustments themselves are FactoryProcedures, installed by
// the program from the calibration and diagnostics subsystems.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "calibration/AdjustmentJob.h"
#include "config/Archive.h"
#include "scanner/Scanner.h"

class CCalibration;
class CScannerCorvane;

namespace factory {

inline constexpr const char* kScaleLogName = "ScaleAdjustLog.log";
inline constexpr const char* kRegistLogName = "RegistAdjustLog.log";
inline constexpr const char* kCaptionFactoryMode = "Factory Mode";
inline constexpr const char* kDefaultPrefix = "CRV";
inline constexpr size_t kMaxPrefixLength = 63;
inline constexpr const char* kScaleSheetText = "縮率調整用原稿をセットしてください。";
inline constexpr const char* kLightSheetText = "光量調整用原稿をセットしてください。";
inline constexpr const char* kLightWaitText = "Wait!\nA minute to complete for Light Adjustment.";
inline constexpr const char* kRestartWaitText = "Wait!\nA little more.";
inline constexpr const char* kAnalogWaitText = "Wait!\nA minute to complete for Analog Check.";
inline constexpr const char* kApplicationWaitText = "Runnning the Application";

// The serial number prefix of the model from the settings file ("Serial Number", key = model
// name, default "CRV"), at most 63 characters.
std::string SerialPrefix(const std::string& model);
// What the number field shows of a stored serial number: its last (length − prefix length)
// characters; empty when the prefix is as long or longer.
std::string SerialNumberField(std::string_view serial, std::string_view prefix);
// Prefix and number as the serial number written: the prefix takes at most 15 characters and
// the number the rest, 15 in all.
std::string ComposeSerialNumber(std::string_view prefix, std::string_view number);
// Characters of number that fit beside the prefix.
size_t SerialNumberRoom(std::string_view prefix);
// Identification text, a tab, the serial number.
std::string StatusLine(std::string_view identification, std::string_view serial);

// Result log lines (the serial number first).
std::string ScaleLogLine(std::string_view serial, uint16_t factoryScale);
std::string RegistLogLine(std::string_view serial,
                          const CScanner::ThreePositionRegistration& registration);
std::string RegistLogLine(std::string_view serial,
                          const CScanner::FeederRegistration& registration);

// The ISIS driver name of a unit from its identification text: the product field (16
// characters from index 8) without blanks and "-", followed by ".pxn". None when the text is
// shorter than 24 characters.
std::optional<std::string> GetISISDriverName(std::string_view identification);
// Whether a path (kept without extension) names the maker's capture application.
bool IsCaptureApplication(std::string_view path);
// The capture application's arguments: the driver name when the path names the capture
// application and the unit has one, else none.
std::vector<std::string> ApplicationArguments(std::string_view path,
                                              std::string_view identification);

// One adjustment window's job: the steps selected by its flags, with the unit number that
// prefixes its status texts (0: none).
using AdjustmentJob = AdjustmentRequest;

// The adjustments the line runs, from the subsystems that own them; each throws CCmdError when
// it fails. One that this build lacks fails with a message that says so: a unit never passes a
// step that did not run.
struct FactoryProcedures {
    // The adjustment window's step sequence (by default the calibration's).
    std::function<void(CCalibration&, CScannerCorvane&, const AdjustmentJob&)> adjustment;
    // The light-source adjustment (variant 0: the sheet); the unit restarts afterwards.
    std::function<void(CScannerCorvane&, int variant)> lightSource;
};
FactoryProcedures& InstalledProcedures();
// The procedures of this build: the calibration's step sequence and light-source adjustment.
FactoryProcedures DefaultProcedures();
// The procedures that fail because this build lacks them.
FactoryProcedures MissingProcedures();

// What the line shows the operator and asks of them.
class FactoryHost {
public:
    virtual ~FactoryHost() = default;
    // The sensor and key check: none when it was cancelled, else whether every sensor passed.
    virtual std::optional<bool> SensorCheck() = 0;
    // The start-signal window: true once `condition` held for `waitMs`.
    virtual bool StartSignal(const std::string& text, int waitMs,
                             std::function<bool()> condition) = 0;
    // The adjustment window: 1 done, 2 failed (its failure already shown).
    virtual int Adjustment(const AdjustmentJob& job) = 0;
    // The wait window: the job's result, or −1 when it threw (the failure already shown).
    virtual int RunInWait(const std::string& text, bool blink, std::function<int()> job) = 0;
    // Waits until the restarted unit is connected again: false when it did not come back.
    virtual bool WaitForRestart(const std::string& text) = 0;
    virtual void ShowError(const std::string& text) = 0;
    // A yes/no question: true for yes.
    virtual bool Ask(const std::string& text) = 0;
    // A step has ended with its done mark (1 to 5).
    virtual void StepDone(int /*step*/) {}
    // The status line changed.
    virtual void StatusChanged(const std::string& /*line*/) {}
};

// Reads the sensor word every 100 ms while the line's lock is free, and hands each change to
// `post` (false: the post was lost, so the word is posted again). Stopped and joined, never
// abandoned: a read is bounded by the command time-out.
class SensorPoller {
public:
    SensorPoller(CScanner& scanner, std::mutex& lock);
    ~SensorPoller();
    SensorPoller(const SensorPoller&) = delete;
    SensorPoller& operator=(const SensorPoller&) = delete;

    bool Start(std::function<bool(uint32_t)> post);
    void Stop();
    bool Running() const { return thread_.joinable(); }

private:
    void Run();
    // Waits up to 100 ms; true when stopped meanwhile.
    bool WaitStopped();

    CScanner& scanner_;
    std::mutex& lock_;
    std::function<bool(uint32_t)> post_;
    std::thread thread_;
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stop_ = false;
};

// The line's pass of one unit: the window's state and its steps.
class CFactoryFlow {
public:
    static constexpr int kResultClosed = 2;
    static constexpr int kResultHandedOver = 4;

    CFactoryFlow(CScannerCorvane& scanner, FactoryHost& host);
    ~CFactoryFlow();
    CFactoryFlow(const CFactoryFlow&) = delete;
    CFactoryFlow& operator=(const CFactoryFlow&) = delete;

    // The selected application, the prefix and the stored serial number, the status line.
    void Open();
    bool StartPolling(std::function<bool(uint32_t)> post);
    void StopPolling();
    bool Polling() const { return poller_.Running(); }
    // Held by every step (but step 6): the sensor polling pauses meanwhile.
    std::mutex& Lock() { return lock_; }

    const std::string& Prefix() const { return prefix_; }
    const std::string& NumberField() const { return numberField_; }
    const std::string& Serial() const { return serial_; }
    const std::string& StatusText() const { return status_; }
    bool Done(int step) const { return step >= 1 && step <= 5 && done_[step - 1]; }
    const std::string& ApplicationPath() const { return application_; }
    // The path in use (step 7 sets it before it hands over).
    void SetApplicationPath(std::string path) { application_ = std::move(path); }
    // Whether step 6 starts the capture application (a line run from a script may hand over
    // without it).
    void SetStartApplication(bool start) { startApplication_ = start; }
    bool WriteLogs() const { return writeLogs_; }
    int WaitTimeMs() const { return waitTimeMs_; }

    bool SensorCheck();
    // Writes prefix + number: true when written; a number with no room beside the prefix, or
    // another failure, is shown.
    bool SetSerialNumber(std::string_view prefix, std::string_view number);
    // Start signal with the scale sheet, then the scale adjustment.
    bool ScaleStage();
    // Start signal with the light sheet, then all adjustment.
    bool AllAdjustmentStage();
    bool ScaleAdjustment();
    bool AllAdjustment();
    bool AnalogCheck();
    // Clears the unit and hands it to the capture application: 4, or 0 when clearing the unit
    // failed (shown) and the operator stays.
    int GoToApplication();
    // Clears the unit for "Close": true when the window may close.
    bool Close();
    // The chain after the serial number: start signal, scale, start signal, all adjustments,
    // analog check, hand-over. The result of the hand-over, or 0 when a step stopped it.
    int RunChain();

private:
    // The counters, the feeder and the error log: empty when done, else the failure's text.
    std::string ClearUnit();
    void MarkDone(int step);
    bool StartSignal(const char* text);
    void LogScale();
    void LogRegistration();
    void StartApplication();

    CScannerCorvane& scanner_;
    FactoryHost& host_;
    std::mutex lock_;
    SensorPoller poller_;
    CZyrArchiveString selected_;
    std::string application_;
    std::string prefix_;
    std::string numberField_;
    std::string serial_;
    std::string status_;
    bool done_[5] = {};
    bool writeLogs_ = true;
    bool startApplication_ = true;
    int waitTimeMs_ = 2000;
    std::string waitTimeRefused_; // [Feeder] WaitTime out of its range: no sheet is waited for
    std::atomic<int> allAdjustmentDepth_{0};
    int unitStep_ = 0;
};

} // namespace factory
