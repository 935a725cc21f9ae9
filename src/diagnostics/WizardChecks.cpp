/*
 * Runs the wizard's sensor, ultrasonic, feed-motor and firmware checks against the scanner. The
 * sensor and motor checks poll the sensor word through PollSensors, which hands each read to a
 * phase lambda that filters it through a SensorDebouncer and ends the phase once the confirmed
 * bits pass its test. Each DoCheck returns 0 on success and -1 when stopped or failed, and reports
 * command errors as a status line or, for the ultrasonic check, a message. The firmware check
 * compares the scanner's reported versions with those in the ini file.
 */
#include "diagnostics/WizardChecks.h"

#include <chrono>

#include "diagnostics/ResultSet.h"
#include "config/IniFile.h"
#include "config/LocText.h"
#include "config/TraceLog.h"
#include "diagnostics/SensorDebouncer.h"
#include "diagnostics/UssJudge.h"
#include "platform/Clock.h"
#include "scsi/CmdError.h"
#include "scsi/MsgBuffer.h"
#include "scanner/Scanner.h"

namespace {

// Reading stops after this many device entries even if the scanner still reports more.
constexpr int kMaxDevices = 100;
constexpr size_t kWaveformLength = 128;
// Positions of the sonic and noise levels in the waveform block.
constexpr size_t kSonicByte = 7;
constexpr size_t kNoiseByte = 8;

void PollPause() {
    platform::Sleep(std::chrono::milliseconds(kSensorPollMs));
}

// Why a phase loop ended early.
enum class Phase { Done, Stopped };

// Reads the sensor word until `done` holds for what the debouncer confirms; a phase that lasts
// longer than `limitS` seconds throws `timeOut`. A failed read throws on.
template <class Feed, class Done>
Phase PollSensors(CCheckPageCore& page, int limitS, const char* timeOut, Feed feed, Done done) {
    const int64_t start = platform::NowMs();
    CMsgBuffer buffer(4);
    for (;;) {
        // Stopping is checked before each read, so a stopped page ends the phase without another
        // scanner command.
        if (page.IsStopping()) {
            return Phase::Stopped;
        }
        const uint32_t status = page.Scanner().ReadSensorStatus(buffer);
        const int64_t now = platform::NowMs();
        // The end test comes before the time limit, so a read that completes the phase at the
        // limit still counts.
        if (done(feed(status, now))) {
            return Phase::Done;
        }
        // limitS is widened before multiplying; a limit of 10 allows 10000 ms from the phase
        // start.
        if (now - start > int64_t{limitS} * 1000) {
            throw CCmdError(LocTranslate(timeOut));
        }
        PollPause();
    }
}

} // namespace

// ---- sensors and keys ----

CSensorCheckCore::CSensorCheckCore(CResultSet& results, CScanner& scanner)
    : CCheckPageCore(kSensorCheckName, results, scanner) {}

int CSensorCheckCore::DoCheck() {
    CKeyDetectedStatusMessanger status(*this);
    try {
        WaitConfigured();
        status.AddStatusLines({"Sensor Check I", "Do not touch keys. Remove paper. Close cover."});
        SensorDebouncer debouncer(Setting("MonitoringTime", 500), Setting("ChataCount", 5));
        const int limit = Setting("PspMotorLoopLimitTime", 10);
        constexpr const char* kTimeOut = "Sensor Check Time Out!";
        // Phase I: every required key and sensor released.
        auto released = [&](uint32_t word, int64_t now) {
            status_ = word;
            // The word is inverted so that a released key or sensor is what the debouncer confirms
            // as set.
            confirmed_ = debouncer.Feed(~word, now);
            return confirmed_.load();
        };
        const auto all = [](uint32_t mask) {
            return (mask & kSensorCheckMask) == kSensorCheckMask;
        };
        if (PollSensors(*this, limit, kTimeOut, released, all) == Phase::Stopped) {
            return -1;
        }
        status.AddStatusLines({"Sensor Check I", "Completed."});
        RecordItem("Sensor Off check", "OK");
        WaitConfigured();

        // Phase II: each of them actuated at least once.
        status.AddStatusLines({"Sensor Check II", "Checking keys and sensors."});
        // seen keeps every bit ever confirmed, so the keys need not be held together; each has to
        // register only once.
        uint32_t seen = 0;
        // Cleared so the phase II value starts empty and does not show phase I's all-released
        // mask.
        confirmed_ = 0;
        auto actuated = [&](uint32_t word, int64_t now) {
            status_ = word;
            seen |= debouncer.Feed(word, now);
            confirmed_ = seen;
            return seen;
        };
        if (PollSensors(*this, limit, kTimeOut, actuated, all) == Phase::Stopped) {
            return -1;
        }
        status.AddStatusLines({"Sensor Check II", "Completed."});
        RecordItem("Sensor ON check", "OK");
        WaitConfigured();
        return 0;
    } catch (const CCmdError& e) {
        status.AddStatus(e.GetText());
        return -1;
    }
}

// ---- ultrasonic sensor ----

CUssCheckCore::CUssCheckCore(CResultSet& results, CScanner& scanner)
    : CCheckPageCore(kUssCheckName, results, scanner) {}

int CUssCheckCore::DoCheck() {
    CUssStatusMessanger status(*this);
    try {
        WaitConfigured();
        status.AddStatusLines({"Ultra-sonic Sensor Check", "Checking sensor."});
        UssLimits limits;
        // Each limit comes from the page's settings with the shown default; the judge clamps the
        // four levels to 0..255.
        limits.goodMs = Setting("MonitoringTime", 2000);
        limits.goodCount = Setting("ChataCount", 10);
        limits.badMs = Setting("NgMonitoringTime", 5000);
        limits.badCount = Setting("NgChataCount", 50);
        limits.levelMin = Setting("Level.Min", 118);
        limits.levelMax = Setting("Level.Max", 138);
        limits.noiseMin = Setting("Noise.Min", 0);
        limits.noiseMax = Setting("Noise.Max", 20);
        UssJudge judge(limits);
        CMsgBuffer block(kWaveformLength);
        while (!IsStopping()) {
            Scanner().ReadAnalogWaveform(block);
            // A short block is not judged; the loop waits and reads again.
            if (block.GetSize() < kWaveformLength) {
                PollPause();
                continue;
            }
            sonic_ = block.GetByte(kSonicByte);
            noise_ = block.GetByte(kNoiseByte);
            // Every level the judge weighs, for whoever traces a failing sensor.
            TraceLog("sonic:%d\n", sonic_.load());
            TraceLog("noise:%d\n", noise_.load());
            switch (judge.Judge(sonic_, noise_, platform::NowMs())) {
            case UssJudge::Verdict::Pass:
                status.AddStatusLines({"Ultra-sonic Sensor Check", "Completed."});
                WaitConfigured();
                return 0;
            case UssJudge::Verdict::Fail:
                // A failed judgement ends the check with no status line.
                return -1;
            case UssJudge::Verdict::Reading:
                break;
            }
            PollPause();
        }
        return -1;
    } catch (const CCmdError& e) {
        // Only the window opens message boxes.
        ShowMessage(e.GetText());
        return -1;
    }
}

// ---- feed motor ----

CMotorCheckCore::CMotorCheckCore(CResultSet& results, CScanner& scanner)
    : CCheckPageCore(kMotorCheckName, results, scanner) {}

int CMotorCheckCore::DoCheck() {
    CMotorCheckStatusMessanger status(*this);
    // started tells the catch block whether the motor may be running and must be stopped.
    bool started = false;
    raw_ = false;
    seen_ = false;
    try {
        status.AddStatusLines({"Feed motor check."});
        const int monitoring = Setting("MonitoringTime", 100);
        const int count = Setting("ChataCount", 2);
        const int limit = Setting("PspMotorLoopLimitTime", 10);
        RecordItem("Sensor Off check", "OK");
        WaitConfigured();

        started = true;
        Scanner().MainMotor(kSpeed, false, true);
        constexpr const char* kTimeOut = "Motor Check Time Out!";
        SensorDebouncer debouncer(monitoring, count);
        const auto feedOn = [](uint32_t mask) { return (mask & kFeedSensorBit) != 0; };
        // In each of three passes the feed sensor must be confirmed on and then confirmed off,
        // with one debouncer shared by all six phases.
        for (int pass = 0; pass < 3; ++pass) {
            auto on = [&](uint32_t word, int64_t now) {
                // raw_ mirrors the unfiltered sensor bit; seen_ latches once an on state is
                // confirmed.
                raw_ = (word & kFeedSensorBit) != 0;
                const uint32_t confirmed = debouncer.Feed(word, now);
                if (confirmed & kFeedSensorBit) {
                    seen_ = true;
                }
                return confirmed;
            };
            auto off = [&](uint32_t word, int64_t now) {
                raw_ = (word & kFeedSensorBit) != 0;
                // Inverted so that the released sensor is what confirms, with feedOn reused as the
                // end test.
                return debouncer.Feed(~word, now);
            };
            if (PollSensors(*this, limit, kTimeOut, on, feedOn) == Phase::Stopped ||
                PollSensors(*this, limit, kTimeOut, off, feedOn) == Phase::Stopped) {
                Scanner().MainMotorStop();
                return -1;
            }
        }
        // Cleared before the stop so that, should this stop throw, the catch does not try a second
        // one.
        started = false;
        Scanner().MainMotorStop();
        RecordItem("Sensor ON check", "OK");
        WaitConfigured();
        RecordOK();
        return 0;
    } catch (const CCmdError& e) {
        status.AddStatus(e.GetText());
        if (started) {
            // A failing stop is swallowed so that the status keeps the first error.
            try {
                Scanner().MainMotorStop();
            } catch (const CCmdError&) {
                // The check has failed already; the unit stops its motor when reset.
            }
        }
        return -1;
    }
}

// ---- firmware versions ----

FirmwareReport CheckFirmwareVersions(CScanner& scanner, bool withUss) {
    FirmwareReport report;
    report.text = LocTranslate(kFirmwareCheckName) + "\r\n";
    for (int index = 0; index < kMaxDevices; ++index) {
        std::string name, version;
        if (!scanner.ReadDeviceEntry(index, name, version)) {
            break;
        }
        TraceLog("DeviceName = %s\n", name.c_str());
        TraceLog("Version = %s\n", version.c_str());
        // Skipped here, the entry neither appears in the report nor can fail it.
        if (name == "DFD SUB" && !withUss) {
            continue;
        }
        FirmwareLine line{name, version, ReadIniString(kFirmwareCheckName, name, "????"), false};
        line.ok = line.version == line.expected;
        // One mismatch marks the whole report failed, and later matches do not clear it.
        report.failed = report.failed || !line.ok;
        report.text += name + " = " + version +
                       (line.ok ? " ............. OK!" : " ########NG########") + "\r\n";
        report.lines.push_back(std::move(line));
    }
    return report;
}

CFirmwareCheckCore::CFirmwareCheckCore(CResultSet& results, CScanner& scanner)
    : CCheckPageCore(kFirmwareCheckName, results, scanner) {}

void CFirmwareCheckCore::CheckVersions() {
    const FirmwareReport report = CheckFirmwareVersions(Scanner(), UssFlag());
    if (report.failed) {
        RecordNG();
    } else {
        RecordOK();
    }
    AddStatus(report.text);
}

std::string FinalVerdictText(CScanner& scanner, bool allPassed) {
    // Two lines: the revision after "Ver. ", then the part name followed by " OK!" or " NG!".
    return "Ver. " + scanner.RevisionText() + "\n" + scanner.FirmwarePartName("") +
           (allPassed ? " OK!" : " NG!");
}
