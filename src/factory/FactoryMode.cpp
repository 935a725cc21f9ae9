/*
 * Implements the factory line's steps for one unit. Free functions build serial numbers, log lines
 * and the capture application's arguments. A replaceable, process-wide FactoryProcedures holds the
 * adjustment and light-source routines. SensorPoller reads the sensor word on its own thread while
 * holding the flow's lock_. CFactoryFlow takes the same lock_ around each step, so the poller
 * never reads during a step. Open must run first to load the serial number, the log setting and
 * the feeder wait. RunChain then runs the scale stage, the full adjustment stage and the analog
 * check in that order, marking each step in done_, and hands the unit over.
 */
#include "factory/FactoryMode.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "calibration/Calibration.h"
#include "calibration/LightSource.h"
#include "config/IniFile.h"
#include "config/LocText.h"
#include "config/RegistrySettings.h"
#include "config/TraceLog.h"
#include "diagnostics/AnalogChecks.h"
#include "diagnostics/DeviceCheck.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "scsi/CmdError.h"
#include "scsi/MsgBuffer.h"
#include "scanner/Scanner.h"

namespace factory {

namespace {

constexpr std::chrono::milliseconds kPollInterval{100};
constexpr std::chrono::milliseconds kAfterClose{100};
constexpr uint8_t kObjectLoad = 1;

// Output longer than 255 characters is cut by snprintf's bound.
std::string Printf(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// At 600 dots per inch, 600 dots give 25.4 mm and 300 give 12.7 mm.
double Millimetres(int16_t dots) {
    return dots / 600.0 * 25.4;
}

// The sense code of a load with no sheet in the feeder.
constexpr uint8_t kAscNoPaper = 0x3A;
constexpr int kMaxFeederWaitMs = 600000; // ten minutes for the operator to put a sheet in

bool ContainsM500(std::string_view identification) {
    return identification.find("M500") != std::string_view::npos;
}

} // namespace

// ---- texts ----

std::string SerialPrefix(const std::string& model) {
    // The prefix comes from the model's entry in the "Serial Number" section, with kDefaultPrefix
    // as fallback, and is cut to kMaxPrefixLength.
    std::string prefix = ReadIniString("Serial Number", model, kDefaultPrefix);
    if (prefix.size() > kMaxPrefixLength) {
        prefix.resize(kMaxPrefixLength);
    }
    return prefix;
}

std::string SerialNumberField(std::string_view serial, std::string_view prefix) {
    // The prefix is removed by length only, without comparing characters. For example, "AB1234"
    // with prefix "AB" gives "1234", and a prefix as long as the serial or longer gives "".
    if (prefix.size() >= serial.size()) {
        return {};
    }
    return std::string(serial.substr(prefix.size()));
}

size_t SerialNumberRoom(std::string_view prefix) {
    // The min keeps the unsigned subtraction from wrapping when the prefix alone exceeds the
    // maximum.
    return kMaxSerialNumberLength - std::min(prefix.size(), kMaxSerialNumberLength);
}

std::string ComposeSerialNumber(std::string_view prefix, std::string_view number) {
    // Both parts are cut to fit, so the result never exceeds kMaxSerialNumberLength.
    std::string serial(prefix.substr(0, std::min(prefix.size(), kMaxSerialNumberLength)));
    const size_t room = kMaxSerialNumberLength - serial.size();
    serial.append(number.substr(0, std::min(number.size(), room)));
    return serial;
}

std::string StatusLine(std::string_view identification, std::string_view serial) {
    return std::string(identification) + "\t" + std::string(serial);
}

std::string ScaleLogLine(std::string_view serial, uint16_t factoryScale) {
    // Logs the deviation from 32768 as a percentage. For example, 32768 logs 0.000000, 49152 logs
    // 50.000000 and 16384 logs -50.000000.
    return std::string(serial) + Printf("\t%f\n", (factoryScale / 32768.0 - 1.0) * 100.0);
}

std::string RegistLogLine(std::string_view serial, const CScanner::ThreePositionRegistration& r) {
    // Each position is logged as its second value, then its first, in millimetres.
    return std::string(serial) +
           Printf("\tL=(%1.3f,%1.3f) C=(%1.3f,%1.3f) R=(%1.3f,%1.3f) FB=%1.3f\n",
                  Millimetres(r.leftSecond), Millimetres(r.leftFirst), Millimetres(r.centreSecond),
                  Millimetres(r.centreFirst), Millimetres(r.rightSecond), Millimetres(r.rightFirst),
                  Millimetres(r.offset));
}

std::string RegistLogLine(std::string_view serial, const CScanner::FeederRegistration& r) {
    return std::string(serial) + Printf("\tC=(%1.3f,%1.3f) FB=%1.3f\n", Millimetres(r.second),
                                        Millimetres(r.first), Millimetres(r.offset));
}

std::optional<std::string> GetISISDriverName(std::string_view identification) {
    TraceLog("GetISISDriverName Inqury = %s\n", std::string(identification).c_str());
    // At least 24 characters are needed, because characters 8 to 23 are read.
    if (identification.size() < 24) {
        return std::nullopt;
    }
    std::string name;
    // Spaces and dashes are dropped. For example, a field "XY-100" padded with spaces gives
    // "XY100.pxn".
    for (const char c : identification.substr(8, 16)) {
        if (c != ' ' && c != '-') {
            name += c;
        }
    }
    return name + ".pxn";
}

bool IsCaptureApplication(std::string_view path) {
    constexpr std::string_view kName = "Mello3";
    if (path.size() < kName.size()) {
        return false;
    }
    // Compares only the path's last six characters, ignoring case, so a path ending in "\\mello3"
    // matches.
    return std::equal(kName.begin(), kName.end(), path.end() - kName.size(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

std::vector<std::string> ApplicationArguments(std::string_view path,
                                              std::string_view identification) {
    TraceLog("IsMello(%s)\n", std::string(path).c_str());
    if (IsCaptureApplication(path)) {
        if (const auto driver = GetISISDriverName(identification)) {
            TraceLog("GetISISDriverName = %s\n", driver->c_str());
            return {"/ISISDriverName:" + *driver};
        }
    }
    TraceLog("Isn't mello || GetISISDriverName returned false\n");
    return {};
}

// ---- procedures ----

FactoryProcedures MissingProcedures() {
    FactoryProcedures missing;
    // Both routines throw CCmdError, so each caller reports them the same way as a scanner
    // failure.
    missing.adjustment = [](CCalibration&, CScannerCorvane&, const AdjustmentJob&) {
        throw CCmdError(LocTranslate("This adjustment is not part of this program."));
    };
    missing.lightSource = [](CScannerCorvane&, int) {
        throw CCmdError(LocTranslate("This adjustment is not part of this program."));
    };
    return missing;
}

FactoryProcedures DefaultProcedures() {
    FactoryProcedures procedures = MissingProcedures();
    procedures.adjustment = [](CCalibration& calibration, CScannerCorvane& scanner,
                               const AdjustmentJob& job) {
        RunAdjustmentSteps(calibration, scanner, job);
    };
    procedures.lightSource = [](CScannerCorvane& scanner, int variant) {
        LightSourceAdjust(scanner, variant);
    };
    return procedures;
}

FactoryProcedures& InstalledProcedures() {
    // One mutable set for the whole process; replacing a member changes what every later
    // adjustment runs.
    static FactoryProcedures procedures = DefaultProcedures();
    return procedures;
}

// ---- polling ----

SensorPoller::SensorPoller(CScanner& scanner, std::mutex& lock) : scanner_(scanner), lock_(lock) {}

SensorPoller::~SensorPoller() {
    Stop();
}

bool SensorPoller::Start(std::function<bool(uint32_t)> post) {
    // Refuses while a thread is running, so two pollers never share post_.
    if (thread_.joinable()) {
        return false;
    }
    post_ = std::move(post);
    {
        std::lock_guard guard(stopMutex_);
        // The stop flag is cleared under its mutex before the thread starts, so a Stop left over
        // from an earlier run cannot end the new one.
        stop_ = false;
    }
    try {
        // A thread that cannot be created reports false instead of throwing.
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void SensorPoller::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard guard(stopMutex_);
        // The flag is set under the mutex before notifying, so a WaitStopped that is about to wait
        // cannot miss the wake-up.
        stop_ = true;
    }
    stopWake_.notify_all();
    // A read in progress ends within the command time-out; the thread is never left behind.
    thread_.join();
}

bool SensorPoller::WaitStopped() {
    std::unique_lock guard(stopMutex_);
    // Returns true when a stop is asked for within one poll interval, and false when the interval
    // simply elapses.
    return stopWake_.wait_for(guard, kPollInterval, [this] { return stop_; });
}

void SensorPoller::Run() {
    // The first read waits one interval, so a Stop right after Start reads nothing.
    if (WaitStopped()) {
        return;
    }
    // Starts at -1, which no 32-bit word equals, so the first reading is always posted.
    int64_t previous = -1;
    for (;;) {
        {
            // The read holds the flow's lock_, so it never overlaps a step. The stop check inside
            // that lock means no new read starts once Stop has been asked for.
            std::lock_guard step(lock_);
            {
                std::lock_guard guard(stopMutex_);
                if (stop_) {
                    return;
                }
            }
            uint32_t word = 0;
            try {
                CMsgBuffer buffer(4);
                word = scanner_.ReadSensorStatus(buffer);
            } catch (const CCmdError&) {
                // A failed read posts as 0.
                word = 0;
            }
            if (word != previous) {
                // A post that returns false sets previous to -1, so the same word is posted again
                // on the next read.
                previous = post_(word) ? int64_t{word} : -1;
            }
        }
        if (WaitStopped()) {
            return;
        }
    }
}

// ---- the flow ----

CFactoryFlow::CFactoryFlow(CScannerCorvane& scanner, FactoryHost& host)
    : scanner_(scanner), host_(host), poller_(scanner, lock_) {}

CFactoryFlow::~CFactoryFlow() {
    // The poller uses scanner_ and lock_, so it must be joined before those members are destroyed.
    poller_.Stop();
}

void CFactoryFlow::Open() {
    application_ = LoadProfileString(selected_, "FactoryQAMode", "Selected Application", "");
    prefix_ = SerialPrefix(scanner_.ModelText());
    try {
        // A unit without a readable serial number starts with an empty serial and field.
        serial_ = scanner_.GetSerialNumber();
    } catch (const CCmdError&) {
        serial_.clear();
    }
    numberField_ = SerialNumberField(serial_, prefix_);
    status_ = StatusLine(scanner_.IdentificationText(), serial_);
    CZyrArchiveLong noLog;
    // Logs are written unless NoFactoryLog is set to a value other than 0.
    writeLogs_ = LoadProfileLong(noLog, kCaptionFactoryMode, "NoFactoryLog", 0) == 0;
    try {
        // The wait defaults to 2000 ms. An out-of-range value keeps the error text, and
        // StartSignal then refuses to run.
        waitTimeMs_ = ReadIniIntInRange("Feeder", "WaitTime", 2000, 0, kMaxFeederWaitMs);
        waitTimeRefused_.clear();
    } catch (const SettingsValueError& e) {
        waitTimeRefused_ = e.what();
    }
}

bool CFactoryFlow::StartPolling(std::function<bool(uint32_t)> post) {
    return poller_.Start(std::move(post));
}

void CFactoryFlow::StopPolling() {
    poller_.Stop();
}

void CFactoryFlow::MarkDone(int step) {
    // Steps are numbered from 1, and done_ is indexed from 0.
    done_[step - 1] = true;
    host_.StepDone(step);
}

bool CFactoryFlow::SensorCheck() {
    std::lock_guard step(lock_);
    const auto passed = host_.SensorCheck();
    // A check that could not start returns false without a mark, just like a failed check.
    if (!passed) {
        return false;
    }
    if (*passed) {
        MarkDone(1);
    }
    return *passed;
}

bool CFactoryFlow::SetSerialNumber(std::string_view prefix, std::string_view number) {
    std::lock_guard step(lock_);
    // A number cut to fit would give the next unit the same serial number.
    const size_t room = SerialNumberRoom(prefix);
    // The length is checked before composing, so the truncation in ComposeSerialNumber never drops
    // characters here.
    if (number.size() > room) {
        host_.ShowError(Printf(LocTranslate("The number has room for %d characters after the "
                                            "prefix; it has %d.")
                                   .c_str(),
                               static_cast<int>(room), static_cast<int>(number.size())));
        return false;
    }
    const std::string serial = ComposeSerialNumber(prefix, number);
    if (!IsStorableSerialNumber(serial)) {
        host_.ShowError(LocTranslate("The serial number may hold only letters, digits and signs."));
        return false;
    }
    try {
        WriteSerialNumber(scanner_, serial);
    } catch (const CCmdError& e) {
        // The unit keeps the number it had: no mark, and the chain does not start.
        host_.ShowError(e.GetText());
        return false;
    }
    // The cached serial and status line change only after the scanner has accepted the write.
    serial_ = serial;
    status_ = StatusLine(scanner_.IdentificationText(), serial_);
    host_.StatusChanged(status_);
    MarkDone(2);
    return true;
}

bool CFactoryFlow::StartSignal(const char* text) {
    if (!waitTimeRefused_.empty()) {
        host_.ShowError(waitTimeRefused_); // no wait of unknown length for a sheet
        return false;
    }
    // The unit's last answer other than "no paper" (an open cover, a jam) is why no sheet
    // could be loaded: shown when the start signal fails, rather than hidden behind it.
    std::string refusal;
    const bool held = host_.StartSignal(text, waitTimeMs_, [this, &refusal] {
        try {
            // Each tick tries a load. The first success clears any earlier refusal and tells the
            // countdown that the condition holds.
            scanner_.ObjectPosition(kObjectLoad);
            refusal.clear();
            return true;
        } catch (const CCmdError& e) {
            // Only the last failure's text remains, and the no-paper code leaves it empty.
            refusal = e.GetAsc() == kAscNoPaper ? std::string() : e.GetText();
            return false;
        }
    });
    if (!held && !refusal.empty()) {
        host_.ShowError(refusal);
    }
    return held;
}

bool CFactoryFlow::ScaleStage() {
    // The adjustment runs only when a sheet was loaded.
    return StartSignal(kScaleSheetText) && ScaleAdjustment();
}

bool CFactoryFlow::AllAdjustmentStage() {
    return StartSignal(kLightSheetText) && AllAdjustment();
}

bool CFactoryFlow::ScaleAdjustment() {
    std::lock_guard step(lock_);
    unitStep_ = 1;
    AdjustmentJob job;
    job.connectCheck = job.scaleRate = job.objectPosition = true;
    // The unit number is 1 while an AllAdjustment is in progress and 0 otherwise.
    job.unitNumber = allAdjustmentDepth_ != 0 ? 1 : 0;
    // Anything but 1 fails the stage, and no log is written.
    if (host_.Adjustment(job) != 1) {
        return false;
    }
    if (writeLogs_) {
        LogScale();
    }
    MarkDone(3);
    return true;
}

void CFactoryFlow::LogScale() {
    try {
        const std::string serial = scanner_.GetSerialNumber();
        AppendFactoryLog(kScaleLogName, ScaleLogLine(serial, scanner_.ReadFactoryScale()));
    } catch (const CCmdError&) {
        // The line is left out; the adjustment itself is done.
    }
}

void CFactoryFlow::LogRegistration() {
    try {
        const std::string serial = scanner_.GetSerialNumber();
        const std::string line =
            ContainsM500(scanner_.IdentificationText())
                ? RegistLogLine(serial, scanner_.ReadThreePositionRegistration())
                : RegistLogLine(serial, scanner_.ReadRegistration());
        AppendFactoryLog(kRegistLogName, line);
    } catch (const CCmdError&) {
    }
}

bool CFactoryFlow::AllAdjustment() {
    std::lock_guard step(lock_);
    // The depth is raised here and lowered on every return path, including failures.
    struct Depth {
        std::atomic<int>& depth;
        explicit Depth(std::atomic<int>& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(allAdjustmentDepth_);
    unitStep_ = 0;
    AdjustmentJob regist;
    regist.connectCheck = regist.registration = true;
    // The registration runs as No.1, and the light-source wait text shows No.2.
    regist.unitNumber = ++unitStep_;
    if (host_.Adjustment(regist) != 1) {
        return false;
    }
    ++unitStep_;
    const std::string text = Printf("No.%d\n\n", unitStep_) + LocTranslate(kLightWaitText);
    const int light = host_.RunInWait(text, true, [this] {
        InstalledProcedures().lightSource(scanner_, 0);
        return 0;
    });
    // The light-source job itself returns 0, so a nonzero result can only come from the host, such
    // as -1 for a scanner failure.
    if (light != 0) {
        return false;
    }
    if (!host_.WaitForRestart(LocTranslate(kRestartWaitText))) {
        return false;
    }
    if (writeLogs_) {
        LogRegistration();
    }
    AdjustmentJob reset;
    reset.counterReset = true;
    // The counter reset's result is not checked; the step is marked done either way.
    host_.Adjustment(reset);
    MarkDone(4);
    return true;
}

bool CFactoryFlow::AnalogCheck() {
    std::lock_guard step(lock_);
    const int result = host_.RunInWait(LocTranslate(kAnalogWaitText), true, [this] {
        AnalogCheckOptions options;
        try {
            options = AnalogCheckOptions::Load(
                [this](const std::string& text, const std::string&) { host_.ShowError(text); });
        } catch (const SettingsValueError& e) {
            host_.ShowError(e.what()); // a check that cannot count has not passed
            // A nonzero return fails the step, just like a failed check.
            return 1;
        }
        options.writeLog = writeLogs_;
        // ::AnalogCheck returns 0 for a pass.
        return ::AnalogCheck(scanner_, options);
    });
    if (result != 0) {
        return false;
    }
    MarkDone(5);
    return true;
}

std::string CFactoryFlow::ClearUnit() {
    // The first failing command stops the rest and its text is returned; an empty string means all
    // three succeeded.
    try {
        scanner_.ClearServiceCounters();
        scanner_.InitializeFD();
        scanner_.ClearErrorLog();
    } catch (const CCmdError& e) {
        return e.GetText();
    }
    return {};
}

int CFactoryFlow::GoToApplication() {
    if (const std::string failure = ClearUnit(); !failure.empty()) {
        // The unit would leave the line with its counters or error log as they were.
        host_.ShowError(failure);
        // On failure the unit stays connected and polling continues, so the operator can retry.
        return 0;
    }
    // Polling stops before the queued events are drained and the connection closed, so no read
    // reaches a closed scanner.
    poller_.Stop();
    scanner_.DrainEvents();
    scanner_.Close();
    platform::Sleep(kAfterClose);
    // The application starts only when it is enabled and the unit identifies as an M500.
    if (startApplication_ && ContainsM500(scanner_.IdentificationText())) {
        host_.RunInWait(LocTranslate(kApplicationWaitText), false, [this] {
            StartApplication();
            return 0;
        });
    }
    // The hand-over result is returned whether or not the application was started.
    return kResultHandedOver;
}

void CFactoryFlow::StartApplication() {
    TraceLog("iIndex = %d\n", 0);
    const auto arguments = ApplicationArguments(application_, scanner_.IdentificationText());
    const auto program = platform::ResolveProgram(application_);
    platform::ChildProcess process;
    // An unresolved program shows the configured name; a start failure shows the process's own
    // error.
    if (program.empty() || !process.Start(program, arguments)) {
        TraceLog("Cannot start process\n");
        std::string text = LocTranslate("The application could not be started.");
        text += "\n" + (program.empty() ? application_ : process.Error());
        host_.ShowError(text);
        return;
    }
    // Blocks until the application exits; only then is the selection saved, so a failed start
    // never overwrites it.
    process.Wait();
    selected_.value = application_;
    SaveProfileString(selected_);
}

bool CFactoryFlow::Close() {
    std::lock_guard step(lock_);
    if (const std::string failure = ClearUnit(); !failure.empty()) {
        // A failed clear asks the operator, and the answer decides whether closing goes ahead.
        return host_.Ask(failure + "\n\n" +
                         LocTranslate("The counters and the error log were not cleared. Close "
                                      "anyway?"));
    }
    return true;
}

int CFactoryFlow::RunChain() {
    // The sensor check and the serial number are separate steps; the chain stops at the first
    // stage that fails.
    if (!ScaleStage() || !AllAdjustmentStage() || !AnalogCheck()) {
        return 0;
    }
    return GoToApplication();
}

} // namespace factory
