/*
 * Tests the check logic beneath the wizard pages without any window. The sensor debouncer, the
 * ultrasonic judge and the start-signal countdown get synthetic inputs. The page cores write
 * result lines into a shared CResultSet, and the sensor, motor, ultrasonic and firmware cores run
 * against the simulated unit. A page core runs synchronously through RunCheck, or on its own
 * thread through StartCheck and WaitForCheck; LastResult is 0 on a pass, -1 on a failure and -2
 * after a stop. Settings come from the file the fixture writes, which several tests replace to
 * probe limits, and waits are measured on the fixture clock.
 */
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "CheckFixture.h"
#include "diagnostics/ResultSet.h"
#include "config/TraceLog.h"
#include "diagnostics/SensorCheck.h"
#include "diagnostics/SensorDebouncer.h"
#include "diagnostics/UssJudge.h"
#include "diagnostics/WizardChecks.h"
#include "sim/Device.h"

namespace {

using checktest::CheckFixture;
using checktest::kRequired;

// ---- debouncer and judge ----

TEST(SensorDebouncerTest, ConfirmsOnlyBitsHeldLongerThanTimeAndCount) {
    // A bit is confirmed only once it has been held for longer than 500 ms and over more than 5
    // readings.
    SensorDebouncer debouncer(500, 5);
    constexpr int64_t kBase = 1'000'000;
    // Bit 0 held from t=0, read every 100 ms; bit 1 drops once at t=300.
    int firstBit0 = -1, firstBit1 = -1;
    // Eleven readings 100 ms apart; bit 1 is missing only from the reading at 300.
    for (int t = 0; t <= 1000; t += 100) {
        const uint32_t mask = 0x1u | (t == 300 ? 0u : 0x2u);
        const uint32_t confirmed = debouncer.Feed(mask, kBase + t);
        if ((confirmed & 0x1u) && firstBit0 < 0) {
            firstBit0 = t;
        }
        if ((confirmed & 0x2u) && firstBit1 < 0) {
            firstBit1 = t;
        }
    }
    // At 500 bit 0 has six readings but exactly 500 ms, not more, so 600 is the first reading past
    // both limits.
    EXPECT_EQ(firstBit0, 600);  // more than 500 ms and more than 5 readings
    // Bit 1 restarts at 400: 900 gives exactly 500 ms, and 1000 gives 600 ms and seven readings.
    EXPECT_EQ(firstBit1, 1000); // started over at 400
    // Dropping bit 0 does not disturb bit 1, which stays confirmed.
    EXPECT_EQ(debouncer.Feed(0x2u, kBase + 1100), 0x2u); // bit 0 cleared: its count goes
    // Bit 0 is back, but with its time and count restarted it is not confirmed yet.
    EXPECT_EQ(debouncer.Feed(0x3u, kBase + 1200), 0x2u);
}

TEST(UssJudgeTest, PassesAfterGoodTimeAndCountFailsWithoutAnyGoodReading) {
    UssLimits limits; // 2000 ms and 10 readings good; 5000 ms and 50 readings to fail
    // Good readings are sonic 128 and noise 10, one every 100 ms.
    UssJudge good(limits);
    UssJudge::Verdict verdict = UssJudge::Verdict::Reading;
    int t = 0;
    for (; t <= 10'000 && verdict == UssJudge::Verdict::Reading; t += 100) {
        verdict = good.Judge(128, 10, t);
    }
    EXPECT_EQ(verdict, UssJudge::Verdict::Pass);
    // The loop step adds 100 after the passing reading at 2100, before the condition ends the
    // loop.
    EXPECT_EQ(t, 2200); // the reading at 2100 ms is the first beyond 2000 ms

    UssJudge bad(limits);
    verdict = UssJudge::Verdict::Reading;
    int readings = 0;
    for (t = 0; t <= 20'000 && verdict == UssJudge::Verdict::Reading; t += 50, ++readings) {
        // At 50 ms per reading the 50-reading count is reached by 2450 ms, so the time limit
        // decides, and the failing reading comes at 5000 ms or later.
        verdict = bad.Judge(200, 10, t); // sonic above 138
    }
    EXPECT_EQ(verdict, UssJudge::Verdict::Fail);
    EXPECT_GT(t, 5000);

    // Limits() reports 255 even though the local limits still holds 999, so the clamp is applied
    // inside the judge.
    limits.levelMax = 999; // clamped to 255
    EXPECT_EQ(UssJudge(limits).Limits().levelMax, 255);
}

TEST(StartSignalCountdownTest, CountsDownWhileHeldAndStartsOverWhenDropped) {
    StartSignalCountdown countdown;
    countdown.SetRequired(2000);
    // RemainingText shows seconds with one decimal.
    EXPECT_EQ(countdown.RemainingText(), "2.0");
    EXPECT_FALSE(countdown.Tick(true));
    // One held tick takes off 0.1 s.
    EXPECT_EQ(countdown.RemainingText(), "1.9");
    EXPECT_FALSE(countdown.Tick(false));
    // A dropped tick puts the full 2.0 back.
    EXPECT_EQ(countdown.RemainingText(), "2.0");
    int ticks = 0;
    while (!countdown.Tick(true)) {
        ++ticks;
    }
    // After the reset, the 21st held tick is the first to return true.
    EXPECT_EQ(ticks + 1, 21);
}

// ---- verdict lines ----

TEST(CheckPageTest, VerdictLinesReplaceTheirOwnAndFinalPageKeepsAll) {
    CResultSet results;
    CScannerCorvane scanner;
    // Both cores share one CResultSet, and each writes its lines under its own name.
    CCheckPageCore sensor(kSensorCheckName, results, scanner);
    CCheckPageCore motor(kMotorCheckName, results, scanner);
    CCheckPageCore final("", results, scanner);
    sensor.RecordItem("Sensor Off check", "OK");
    // Recording the same item a second time replaces its line rather than adding another.
    sensor.RecordItem("Sensor Off check", "NG");
    motor.RecordOK();
    // The verdict removes the sensor's item line, so the sensor verdict comes after the motor
    // verdict written before it.
    sensor.RecordNG();
    EXPECT_EQ(results.Lines(),
              (std::vector<std::string>{"Motor Check.result=OK", "Sensor Check.result=NG"}));
    EXPECT_TRUE(sensor.HasFailed());
    EXPECT_FALSE(motor.HasFailed());
    // The page named "" judges every verdict, and the sensor NG keeps it from passing.
    EXPECT_FALSE(final.AllPassed());
    final.ClearOwnResult(); // the nameless page must not take the others' verdicts
    EXPECT_EQ(results.Count(), 2u);
    // Clearing the sensor verdict leaves only Motor OK, so the final page now passes.
    sensor.ClearOwnResult();
    EXPECT_TRUE(final.AllPassed());
    EXPECT_EQ(results.ValueOf("Motor Check.result"), "OK");
    sensor.RecordItem("Sensor ON check", "OK");
    // Item lines are keyed as "<page>.<item>.result".
    EXPECT_EQ(results.Lines().back(), "Sensor Check.Sensor ON check.result=OK");
    // ClearAllResults removes every page's lines, not only the motor's.
    motor.ClearAllResults();
    EXPECT_EQ(results.Count(), 0u);
}

// ---- the wizard's checks on the simulated unit ----

class WizardChecksTest : public CheckFixture {
public:
    using CheckFixture::PlaySensors;
    using CheckFixture::SetWaveform;
    using CheckFixture::simulator;
};

// One table row: setup scripts the simulated unit, make builds the page core on the row's result
// set, and result, lines and status are what the run must end with.
struct CheckCase {
    const char* name;
    std::function<void(WizardChecksTest&)> setup;
    std::function<std::unique_ptr<CCheckPageCore>(CResultSet&, CScanner&)> make;
    int result;
    std::vector<std::string> lines;
    const char* status; // part of the last status text
};

// Returns a factory that builds Core on the given results and scanner, in the form the table's
// std::function expects.
template <class Core> auto Make() {
    return [](CResultSet& results, CScanner& scanner) -> std::unique_ptr<CCheckPageCore> {
        return std::make_unique<Core>(results, scanner);
    };
}

TEST_F(WizardChecksTest, EachCheckPassesOnAHealthyUnitAndFailsOnItsFault) {
    const std::vector<CheckCase> cases = {
        {"sensors healthy",
         [](WizardChecksTest& t) { t.PlaySensors(ReleaseThenEach(700, 700)); },
         // The items recorded on the way give way to the page's verdict.
         Make<CSensorCheckCore>(),
         0,
         {"Sensor Check.result=OK"},
         "Completed."},
        {"sensor stuck on",
         [](WizardChecksTest& t) {
             t.PlaySensors(ReleaseThenEach(700, 700));
             // Bit 31 stays on whatever the script plays, so the released phase is never seen and
             // the check times out.
             t.simulator->ChangeState([](sim::State& s) { s.live.stuckOn = 1u << 31; });
         },
         Make<CSensorCheckCore>(),
         -1,
         {"Sensor Check.result=NG"},
         "Sensor Check Time Out!"},
        {"sensor never actuated",
         [](WizardChecksTest& t) {
             t.PlaySensors(ReleaseThenEach(700, 700));
             // Bit 2 never turns on, so phase two never completes.
             t.simulator->ChangeState([](sim::State& s) { s.live.stuckOff = 1u << 2; });
         },
         Make<CSensorCheckCore>(),
         -1,
         {"Sensor Check.result=NG"},
         "Sensor Check Time Out!"},
        {"motor healthy",
         [](WizardChecksTest&) {},
         Make<CMotorCheckCore>(),
         0,
         {"Motor Check.result=OK"},
         "Feed motor check."},
        {"feed sensor never toggles",
         [](WizardChecksTest& t) {
             // Bit 24 never comes on during the motor check, which then times out.
             t.simulator->ChangeState([](sim::State& s) { s.live.stuckOff = 1u << 24; });
         },
         Make<CMotorCheckCore>(),
         -1,
         {"Motor Check.result=NG"},
         "Motor Check Time Out!"},
        {"ultrasonic healthy",
         [](WizardChecksTest&) {},
         Make<CUssCheckCore>(),
         0,
         {"USS Check.result=OK"},
         "Completed."},
        {"ultrasonic out of band",
         [](WizardChecksTest& t) { t.SetWaveform(7, 200); },
         Make<CUssCheckCore>(),
         -1,
         {"USS Check.result=NG"},
         "Checking sensor."},
        {"ultrasonic noisy",
         [](WizardChecksTest& t) {
             t.simulator->ChangeState([](sim::State& s) {
                 // From time 0, byte 8 cycles through 10, 10 and 40, so a noisy reading keeps
                 // breaking the run of good ones and the check fails.
                 s.live.analogStartMs = 0;
                 s.live.analog = {{8, {10, 10, 40}}}; // every third reading too noisy
             });
         },
         Make<CUssCheckCore>(),
         -1,
         {"USS Check.result=NG"},
         "Checking sensor."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulated state, sensor word and fault count are reset so that one row's fault does
        // not carry into the next.
        simulator->ChangeState([](sim::State& s) { s.live = {}; });
        simulator->SetSensorWord(0);
        simulator->SetFaultOption("fail.count", 0);
        c.setup(*this);
        // Each row connects afresh after its setup and closes the scanner at its end.
        Connect();
        CResultSet results;
        auto check = c.make(results, scanner);
        // RunCheck runs on this thread, so the results are final when it returns.
        check->RunCheck();
        EXPECT_EQ(check->LastResult(), c.result);
        EXPECT_EQ(results.Lines(), c.lines);
        const auto status = check->TakeStatus();
        ASSERT_FALSE(status.empty());
        // Only the last status message is matched, and only as a substring.
        EXPECT_NE(status.back().find(c.status), std::string::npos) << status.back();
        scanner.Close();
    }
}

TEST_F(WizardChecksTest, MotorIsStoppedWhenTheCheckFails) {
    // Bit 24 stuck on means the feed sensor never toggles, so the check fails.
    simulator->ChangeState([](sim::State& s) { s.live.stuckOn = 1u << 24; });
    Connect();
    CResultSet results;
    CMotorCheckCore check(results, scanner);
    check.RunCheck();
    EXPECT_EQ(check.LastResult(), -1);
    const auto trace = simulator->device().Trace();
    std::vector<std::vector<uint8_t>> drives;
    for (const auto& command : trace) {
        // Only 10-byte commands with 0xFF first and 0x50 third are taken as motor drives, and
        // their data-out bytes are kept.
        if (command.cdb.size() == 10 && command.cdb[0] == 0xFF && command.cdb[2] == 0x50) {
            drives.push_back(command.dataOut);
        }
    }
    // Exactly one start and one stop: the failing check sends the all-zero drive after the start.
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0], (std::vector<uint8_t>{0x02, 0x58, 0x01})); // 600, forward, colour
    EXPECT_EQ(drives[1], (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(WizardChecksTest, AWaitTimeOrCountOutOfItsRangeFailsTheCheckBeforeItStarts) {
    struct Case {
        const char* section;
        const char* line; // key=value
        bool motor;
    };
    const Case cases[] = {
        {kSensorCheckName, "WaitTime=-1", false},               // a wait
        {kSensorCheckName, "MonitoringTime=4294967296", false}, // a time
        {kMotorCheckName, "ChataCount=1001", true},             // a count
        {kMotorCheckName, "PspMotorLoopLimitTime=ten", true},   // a time limit
        {"USS Check", "NgChataCount=-5", false},                // an NG count
    };
    const auto file = dir.path() / "M500Tool.ini";
    Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The file is truncated to just this section and line, so the fixture's WaitTime=0 lines
        // are gone too.
        std::ofstream(file, std::ios::trunc) << "[" << c.section << "]\n" << c.line << "\n";
        simulator->device().ClearTrace();
        CResultSet results;
        std::unique_ptr<CCheckPageCore> check;
        if (c.motor) {
            check = std::make_unique<CMotorCheckCore>(results, scanner);
        } else if (std::string(c.section) == kSensorCheckName) {
            check = std::make_unique<CSensorCheckCore>(results, scanner);
        } else {
            check = std::make_unique<CUssCheckCore>(results, scanner);
        }
        check->RunCheck();
        EXPECT_EQ(check->LastResult(), -1);
        const auto status = check->TakeStatus();
        ASSERT_FALSE(status.empty());
        // The first status must begin with "[section] key=value in ", and the next check requires
        // it to name the file path.
        EXPECT_EQ(status.front().rfind(std::string("[") + c.section + "] " + c.line + " in ", 0),
                  0u)
            << status.front();
        EXPECT_NE(status.front().find(file.string()), std::string::npos) << status.front();
        // Nothing measured, nothing moved: the unit heard nothing of the check.
        EXPECT_TRUE(simulator->device().Trace().empty());
    }
}

TEST_F(WizardChecksTest, AStopEndsTheCheckWithNG) {
    Connect();
    PlaySensors({{100000, 0x80000000}}); // never released: the check keeps reading
    CResultSet results;
    CSensorCheckCore check(results, scanner);
    // Skip is set before the thread starts, yet the check still runs until it notices the stop.
    check.SetSkip(true);
    ASSERT_TRUE(check.StartCheck());
    // LastStatus stays 0 until the worker posts its first status, so leaving the loop shows the
    // thread is running.
    while (check.LastStatus() == 0) {
        std::this_thread::yield();
    }
    check.WaitForCheck();
    // -2 marks a stop, apart from the -1 of a failed check, but the recorded verdict is still NG.
    EXPECT_EQ(check.LastResult(), -2);
    EXPECT_EQ(results.Lines(), std::vector<std::string>{"Sensor Check.result=NG"});
}

TEST_F(WizardChecksTest, AFailedUltrasonicReadIsHandedToTheWindow) {
    Connect();
    // The next 0xFF command fails once with a hardware error.
    simulator->FailNext(1, sim::Sense::HardwareError(), 0xFF);
    CResultSet results;
    CUssCheckCore check(results, scanner);
    std::vector<std::string> messages;
    CheckNotify notify;
    // Only the message callback is set; the failed read must reach it as one non-empty message.
    notify.message = [&](const std::string& text) { messages.push_back(text); };
    check.SetNotify(notify);
    check.RunCheck();
    EXPECT_EQ(check.LastResult(), -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].empty());
    EXPECT_EQ(results.Lines(), std::vector<std::string>{"USS Check.result=NG"});
}

TEST_F(WizardChecksTest, FirmwareVersionsAgainstTheSettingsFile) {
    Connect();
    // With the fixture's expected MAIN, BOOT, FPGA and DFD SUB versions and true for the
    // ultrasonic check, four lines are compared.
    auto report = CheckFirmwareVersions(scanner, true);
    EXPECT_FALSE(report.failed);
    EXPECT_EQ(report.lines.size(), 4u);
    // A matching line is padded with dots before "OK!" and ends in "\r\n".
    EXPECT_NE(report.text.find("DFD SUB = 1.02 ............. OK!\r\n"), std::string::npos);

    // The unit now reports only MAIN and DFD SUB, and both differ from the expected versions.
    simulator->SetDeviceList({{"MAIN", "1.01"}, {"DFD SUB", "0.99"}});
    report = CheckFirmwareVersions(scanner, false);
    EXPECT_TRUE(report.failed);
    // BOOT and FPGA are not reported, and DFD SUB is dropped without the ultrasonic check, so MAIN
    // is the only line.
    ASSERT_EQ(report.lines.size(), 1u); // DFD SUB only with the ultrasonic check
    // The report opens with a header line, and a mismatch is marked with runs of # around NG.
    EXPECT_EQ(report.text, "Firmware Version Check\r\nMAIN = 1.01 ########NG########\r\n");

    CResultSet results;
    CFirmwareCheckCore page(results, scanner);
    // The page core runs the same comparison and records the page verdict from it.
    page.CheckVersions();
    EXPECT_EQ(results.Lines(), std::vector<std::string>{"Firmware Version Check.result=NG"});
}

TEST_F(WizardChecksTest, WithoutExpectedVersionsEveryLineIsNG) {
    // A settings file with no expected versions at all.
    std::ofstream(dir.path() / "M500Tool.ini", std::ios::trunc) << "\n";
    Connect();
    const auto report = CheckFirmwareVersions(scanner, true);
    EXPECT_TRUE(report.failed);
    for (const auto& line : report.lines) {
        EXPECT_EQ(line.expected, "????");
        EXPECT_FALSE(line.ok);
    }
}

// The ultrasonic and motor pages take their bands and times from their sections of the settings
// file: a band moved onto the unit's level passes a unit the default band fails, and a shorter
// time limit fails a stuck feed sensor sooner.
TEST_F(WizardChecksTest, UltrasonicAndMotorChecksReadTheirKeys) {
    // Every write keeps WaitTime=0 in both sections, so only the keys under test change.
    const auto write = [&](const std::string& text) {
        std::ofstream(dir.path() / "M500Tool.ini", std::ios::trunc)
            << "[USS Check]\nWaitTime=0\n[Motor Check]\nWaitTime=0\n"
            << text;
    };
    // Byte 7 at 200 is a sonic level that the first row shows failing under the default band.
    SetWaveform(7, 200);
    const struct {
        const char* keys;
        int result;
    } uss[] = {{"", -1}, {"[USS Check]\nLevel.Min=190\nLevel.Max=210\n", 0}};
    // Level.Min=190 and Level.Max=210 put 200 inside the band, so the same unit passes.
    for (const auto& c : uss) {
        SCOPED_TRACE(c.keys);
        write(c.keys);
        Connect();
        CResultSet results;
        CUssCheckCore check(results, scanner);
        check.RunCheck();
        EXPECT_EQ(check.LastResult(), c.result);
        scanner.Close();
    }

    // The feed sensor never comes on, so the motor check runs into its time limit.
    simulator->ChangeState([](sim::State& s) { s.live.stuckOff = 1u << 24; });
    const struct {
        const char* keys;
        int seconds;
    } motor[] = {{"", 10}, {"[Motor Check]\nPspMotorLoopLimitTime=2\n", 2}};
    for (const auto& c : motor) {
        SCOPED_TRACE(c.keys);
        write(c.keys);
        Connect();
        CResultSet results;
        CMotorCheckCore check(results, scanner);
        // Skipped totals the waits the fixture clock skipped, so the difference measures the
        // check's waiting without real time passing.
        const auto before = clock.Skipped();
        check.RunCheck();
        EXPECT_EQ(check.LastResult(), -1);
        const auto waited = clock.Skipped() - before;
        // The default limit is 10 s, and PspMotorLoopLimitTime=2 makes it 2 s. The check must wait
        // at least that long and less than one second more.
        EXPECT_GE(waited, std::chrono::seconds(c.seconds));
        EXPECT_LT(waited, std::chrono::seconds(c.seconds + 1));
        scanner.Close();
    }
}

TEST_F(WizardChecksTest, EveryUltrasonicLevelGoesToTheDiagnosticLog) {
    const auto log = dir.path() / "trace.log";
    // Diagnostic log lines go to a file in the temporary directory for the length of the run.
    SetLogFile(log.string());
    // Sonic 131 and noise 9 pass the default band.
    SetWaveform(7, 131);
    SetWaveform(8, 9);
    Connect();
    CResultSet results;
    CUssCheckCore check(results, scanner);
    check.RunCheck();
    // Logging is switched off before the file is read.
    SetLogFile("");
    EXPECT_EQ(check.LastResult(), 0);
    std::ifstream in(log);
    int sonic = 0, noise = 0;
    for (std::string line; std::getline(in, line);) {
        // Each line has a prefix, then " : ", then the message.
        const auto at = line.find(" : ");
        ASSERT_NE(at, std::string::npos) << line;
        const std::string message = line.substr(at + 3);
        if (message.starts_with("sonic:")) {
            // The message keeps a trailing "\r", since getline strips only the "\n".
            EXPECT_EQ(message, "sonic:131\r");
            ++sonic;
        } else if (message.starts_with("noise:")) {
            EXPECT_EQ(message, "noise:9\r");
            ++noise;
        }
    }
    // One pair per reading, and the pass takes more than ten readings.
    EXPECT_GT(sonic, 10);
    // Each reading logs one sonic line and one noise line, so the two counts match.
    EXPECT_EQ(noise, sonic);
}

// ---- the sensor and key check ----

class SensorCheckTest : public CheckFixture {};

TEST_F(SensorCheckTest, BothPhasesPassWithBouncingContacts) {
    Connect();
    // Phase I needs 10 ms and 3 readings released, then the window pauses 500 ms; each key then
    // chatters for 60 ms before it settles, and bits 26 and 24 (door, feed) never matter.
    std::vector<sim::SensorStep> steps{{700, 0x05000000}};
    // Each required bit is held with bit 24 for 200 ms, chattering for its first 60 ms, followed
    // by 50 ms with nothing set.
    for (const uint32_t bit : checktest::RequiredBits()) {
        steps.push_back({200, bit | 0x01000000, bit, 60});
        steps.push_back({50, 0});
    }
    // After the script the word stays at bit 26 alone, which the check ignores.
    PlaySensors(steps, 0x04000000);
    SensorCheckProcess check(scanner, 10, 3);
    check.Run();
    EXPECT_TRUE(check.Passed());
    // Phase two must have seen every required bit; other bits may be set as well.
    EXPECT_EQ(check.PhaseTwoMask() & kRequired, kRequired);
    EXPECT_EQ(check.PhaseOneMask(), 0u); // cleared between the phases
}

TEST_F(SensorCheckTest, AFailedReadFeedsNothing) {
    Connect();
    // A million failures on 0xFF commands make every read fail for the whole test.
    simulator->FailNext(1'000'000, sim::Sense::HardwareError(), 0xFF);
    SensorCheckProcess check(scanner, 10, 3);
    ASSERT_TRUE(check.Start());
    // Fifty failed reads give the check many chances to take a failure as all keys released.
    while (check.FailedReads() < 50) {
        std::this_thread::yield();
    }
    // Stop ends the worker thread that Start began.
    check.Stop();
    EXPECT_EQ(check.PhaseOneMask(), 0u); // a dead link never looks released
    EXPECT_FALSE(check.Passed());
}

TEST_F(SensorCheckTest, AStuckBitHoldsUpPhaseTwoUntilStopped) {
    Connect();
    PlaySensors(ReleaseThenEach(700, 200));
    // Bit 30 never comes on, while the script still plays every other bit.
    simulator->ChangeState([](sim::State& s) { s.live.stuckOff = 1u << 30; });
    SensorCheckProcess check(scanner, 10, 3);
    ASSERT_TRUE(check.Start());
    // Bit 0 is the last step of ReleaseThenEach, so once it is confirmed the script is over and
    // bit 30 will never come.
    while ((check.PhaseTwoMask() & 0x1u) == 0) { // the last key of the script
        std::this_thread::yield();
    }
    check.Stop();
    EXPECT_FALSE(check.Passed());
    // Every required bit except bit 30 was confirmed.
    EXPECT_EQ(check.PhaseTwoMask() & kRequired, kRequired & ~(1u << 30));
}

} // namespace
