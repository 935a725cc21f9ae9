/*
 * Tests the factory-mode layer in three parts: the text helpers that build serial numbers, log
 * lines and driver arguments; the child-process launcher; and CFactoryFlow run against a simulated
 * unit through LineFixture. LineTest wires a CConsoleHost that appends every console line to
 * `said` and hands operator requests to the fixture's Operate. Each flow test calls Open first,
 * then drives steps such as SensorCheck, SetSerialNumber and RunChain. Afterwards it checks the
 * simulator state, the log files and the stored settings. The fault cases share one fixture, so
 * each iteration resets the unit, the logs, the application and the procedures before arranging
 * its own fault.
 */
#include "factory/FactoryMode.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "LineFixture.h"
#include "config/RegistrySettings.h"
#include "factory/ConsoleHost.h"
#include "platform/Process.h"
#include "sim/Device.h"

namespace {

using namespace factory;
using linetest::LineFixture;

// ---- texts ----

TEST(FactoryTexts, NumberFieldAndSerialNumberStayWithinTheirBounds) {
    // Each case gives the prefix and number passed to ComposeSerialNumber and the serial expected.
    // The result is cut to fifteen characters, with the prefix kept first: a ten-character prefix
    // leaves five places, so "123456789" becomes "ABCDEFGHIJ12345".
    struct Case {
        const char* name;
        std::string prefix, number, serial;
    };
    const Case cases[] = {
        {"plain", "CRV", "01234", "CRV01234"},
        {"prefix of ten leaves five", "ABCDEFGHIJ", "123456789", "ABCDEFGHIJ12345"},
        {"prefix of twenty is cut to fifteen", std::string(20, 'P'), "1", std::string(15, 'P')},
        {"empty prefix", "", "12345678901234567", "123456789012345"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComposeSerialNumber(c.prefix, c.number), c.serial);
    }
    // SerialNumberField strips the prefix. A serial no longer than the prefix yields an empty
    // field instead of failing.
    EXPECT_EQ(SerialNumberField("CRV01234", "CRV"), "01234");
    EXPECT_EQ(SerialNumberField("CR", "CRV"), "");
    EXPECT_EQ(SerialNumberField("CRV", "CRV"), "");
}

TEST(FactoryTexts, LogLinesAndDriverName) {
    // The line is the serial, a tab and (scale / 32768 − 1) × 100 to six places. For 33096 the
    // difference is 328, and 328 / 32768 × 100 = 1.0009765625, printed as 1.000977.
    EXPECT_EQ(ScaleLogLine("CRV1", 32768), "CRV1\t0.000000\n");
    EXPECT_EQ(ScaleLogLine("CRV1", 33096), "CRV1\t1.000977\n");
    CScanner::FeederRegistration feeder{600, -600, 0};
    EXPECT_EQ(RegistLogLine("CRV1", feeder), "CRV1\tC=(-25.400,25.400) FB=0.000\n");
    // Values print as value × 25.4 / 600 millimetres, so 600 → 25.400, −300 → −12.700 and offset
    // 60 → FB 2.540. Each pair prints its second field first: leftSecond lands as L's first
    // coordinate and rightFirst as R's second.
    CScanner::ThreePositionRegistration three;
    three.leftSecond = 600;
    three.rightFirst = -300;
    three.offset = 60;
    EXPECT_EQ(RegistLogLine("S", three),
              "S\tL=(25.400,0.000) C=(0.000,0.000) R=(0.000,-12.700) FB=2.540\n");

    // The model field "KX-M500" gives "KXM500.pxn" with the hyphen dropped. A 23-character text of
    // one letter yields no name.
    EXPECT_EQ(GetISISDriverName("KELVO   KX-M500         1.00"), "KXM500.pxn");
    EXPECT_EQ(GetISISDriverName(std::string(23, 'K')), std::nullopt);
    // The file name is compared without regard to case (MELLO3 matches), but extra characters make
    // it fail.
    EXPECT_TRUE(IsCaptureApplication("/opt/app/MELLO3"));
    EXPECT_FALSE(IsCaptureApplication("/opt/app/Mello3x"));
    // Only the capture application gets the driver-name argument. When no driver name can be
    // derived, as with the shortened identification text, it gets none.
    EXPECT_EQ(ApplicationArguments("/opt/Mello3", "KELVO   KX-M500         1.00"),
              std::vector<std::string>{"/ISISDriverName:KXM500.pxn"});
    EXPECT_TRUE(ApplicationArguments("/opt/Other", "KELVO   KX-M500         1.00").empty());
    EXPECT_TRUE(ApplicationArguments("/opt/Mello3", "KELVO   KX-M500").empty());
}

// ---- starting the capture application ----

TEST(ChildProcess, ArgumentsReachTheProgramUninterpretedAndFailuresAreTold) {
    testsupport::TempDir dir;
    const auto program = dir.path() / "Mello3.sh";
    const auto out = dir.path() / "out.txt";
    // The script writes each argument it receives on its own line into out.txt, so the test can
    // read back exactly what arrived.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out.string() << "'\n";
    // owner_all includes execute permission, which Start needs to run the script.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    // A path kept without its extension finds the program beside it.
    EXPECT_EQ(platform::ResolveProgram(dir.path() / "Mello3"), program);
    // With no sibling file carrying an extension, ResolveProgram returns an empty path.
    EXPECT_TRUE(platform::ResolveProgram(dir.path() / "Other").empty());

    platform::ChildProcess child;
    // Both arguments contain shell syntax. The test expects them as separate, unchanged argv
    // entries, and the absence of the "pwned" file shows the `;` command was never run.
    ASSERT_TRUE(child.Start(program, {"/ISISDriverName:KX; touch pwned", "$(id)"}));
    EXPECT_EQ(child.Wait(), 0);
    std::ifstream in(out);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "/ISISDriverName:KX; touch pwned");
    EXPECT_EQ(second, "$(id)");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));

    platform::ChildProcess missing;
    // Start on a nonexistent program returns false and leaves an error text that names the path.
    EXPECT_FALSE(missing.Start(dir.path() / "absent", {}));
    EXPECT_NE(missing.Error().find("absent"), std::string::npos);
}

// ---- the line ----

class LineTest : public LineFixture {
public:
    // The sensor-stuck case below shortens the first of these three timeouts.
    LineTest() {
        host.SetOperator([this](const std::string& what) { Operate(what); });
        host.SetTimeouts(3000, 2000, 5000);
    }
    std::vector<std::string> said;
    // Declared after `said`, so the vector exists before the host is built with a callback that
    // appends to it.
    CConsoleHost host{scanner, [this](const std::string& line) { said.push_back(line); }};
};

TEST_F(LineTest, HealthyUnitGoesThroughEveryStepToTheApplicationAndTheNextUnitStartsAtStepOne) {
    const std::string app = InstallApplication();
    Connect();
    {
        // The flow lives in this block so it is destroyed before the unit's state is read; the
        // scanner is reconnected afterwards to read the registration.
        CFactoryFlow flow(scanner, host);
        flow.Open();
        EXPECT_EQ(flow.Prefix(), "CRV");
        EXPECT_EQ(flow.Serial(), "KX000001");
        EXPECT_EQ(flow.NumberField(), "00001");
        EXPECT_EQ(flow.StatusText(), scanner.IdentificationText() + "\tKX000001");
        EXPECT_EQ(flow.ApplicationPath(), app);
        // The counters are non-zero before the chain and zero after it, which shows that handing
        // over clears the unit.
        ASSERT_GT(TotalCount(), 0u);

        EXPECT_TRUE(flow.SensorCheck());
        ASSERT_TRUE(flow.SetSerialNumber("CRV", "01234"));
        EXPECT_EQ(flow.StatusText(), scanner.IdentificationText() + "\tCRV01234");
        // A chain where every step passes returns kResultHandedOver and sets Done for steps 1 to
        // 5.
        EXPECT_EQ(flow.RunChain(), CFactoryFlow::kResultHandedOver);
        for (int step = 1; step <= 5; ++step) {
            EXPECT_TRUE(flow.Done(step)) << step;
        }
        EXPECT_TRUE(host.Errors().empty()) << host.Errors().front();
    }
    const sim::State state = simulator->ReadState();
    EXPECT_EQ(sim::SerialNumber(state), "CRV01234");
    EXPECT_EQ(TotalCount(), 0u);
    EXPECT_TRUE(state.errorLog.empty());
    // The adjustments found the unit's hidden feed and registration, and the logs hold them.
    EXPECT_NE(state.factoryScale, 32768);
    EXPECT_EQ(ReadText(kScaleLogName), ScaleLogLine("CRV01234", state.factoryScale));
    Connect();
    const auto registration = scanner.ReadThreePositionRegistration();
    EXPECT_NE(registration.centreFirst, 0);
    EXPECT_EQ(ReadText(kRegistLogName), RegistLogLine("CRV01234", registration));
    scanner.Close();
    EXPECT_EQ(ReadText("args.txt"), "/ISISDriverName:KXM500.pxn\n");
    // The application that was handed over to is stored as the selected one.
    EXPECT_EQ(GetProfileString("FactoryQAMode", "Selected Application", ""), app);

    // The next unit: its own serial number, nothing done yet.
    sim::PlugNextUnit(*simulator, 2);
    Connect();
    CFactoryFlow next(scanner, host);
    next.Open();
    EXPECT_EQ(next.Serial(), "KX000002");
    EXPECT_FALSE(next.Done(1));
    EXPECT_TRUE(next.SensorCheck());
    EXPECT_TRUE(next.Done(1));
}

TEST_F(LineTest, NoFactoryLogRunsTheAdjustmentsWithoutResultLogs) {
    // NoFactoryLog=1 still runs the adjustments but suppresses both log files. Here Operate loads
    // each sheet by hand because no chain is running to request it.
    WriteProfileLong(kCaptionFactoryMode, "NoFactoryLog", 1);
    Connect();
    CFactoryFlow flow(scanner, host);
    flow.Open();
    Operate("scale sheet");
    EXPECT_TRUE(flow.ScaleAdjustment());
    Operate("light sheet");
    EXPECT_TRUE(flow.AllAdjustment());
    EXPECT_NE(simulator->ReadState().factoryScale, 32768);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kScaleLogName));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kRegistLogName));
}

// Each injected fault leaves the unit where it stopped, shown, with nothing written that
// belongs to a later step.
TEST_F(LineTest, InjectedFaultsStopTheLineWhereTheyHappen) {
    // `done` lists the steps whose Done flag ends set, and chainResult −1 marks a chain that never
    // ran because the serial write failed. The sensor-stuck case shows that a failed sensor check
    // does not stop the chain.
    struct Case {
        const char* name;
        std::function<void(LineTest&)> arrange;
        bool sensorPassed;
        bool serialWritten;
        int chainResult;
        std::vector<int> done;
        bool scaleLogged, registLogged, cleared, errorShown;
    };
    const Case cases[] = {
        {"sensor stuck",
         [](LineTest& t) {
             // Holds sensor bit 29 off for the whole run, so the sensor check cannot pass.
             t.simulator->ChangeState([](sim::State& s) { s.live.stuckOff = 1u << 29; });
             // A shorter first timeout lets the failing check give up sooner.
             t.host.SetTimeouts(300, 2000, 5000);
         },
         false,
         true,
         4,
         {2, 3, 4, 5},
         true,
         true,
         true,
         false},
        {"scale measurement rejected",
         [](LineTest& t) {
             // The feed is 5 % long: more than the adjustment accepts.
             t.simulator->ChangeState([](sim::State& s) { s.paperPath.feedFactor = 1.05; });
         },
         true,
         true,
         0,
         {1, 2},
         false,
         false,
         false,
         true},
        {"light adjustment failing",
         [](LineTest&) {
             // Takes the working procedures but puts the missing light-source procedure in place.
             // The scale step still logs, while the registration log is never written.
             auto p = linetest::WithLightSourceStandIn();
             p.lightSource = MissingProcedures().lightSource;
             InstalledProcedures() = p;
         },
         true,
         true,
         0,
         {1, 2, 3},
         true,
         false,
         false,
         true},
        {"service record write fails",
         [](LineTest& t) {
             t.simulator->ChangeState([](sim::State& s) {
                 // The injected failure hits the serial-number write, so the unit keeps KX000007
                 // and RunChain is not called.
                 s.faults.fail = {1, 0, 0x2A, sim::Sense::HardwareError()};
             });
         },
         true,
         false,
         -1,
         {1},
         false,
         false,
         false,
         true},
        {"application missing",
         [](LineTest&) {
             // Points the stored setting at a path that does not exist. Every step passes and the
             // unit is cleared, yet starting the application reports an error.
             WriteProfileString("FactoryQAMode", "Selected Application", "/nonexistent/Mello3");
         },
         true,
         true,
         4,
         {1, 2, 3, 4, 5},
         true,
         true,
         true,
         true},
        {"analog check NG",
         [](LineTest& t) { t.Settings("[CheckAnalog]\nRegiMidAnalogMin=250\n"); },
         true,
         true,
         0,
         {1, 2, 3, 4},
         true,
         true,
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh unit numbered 7, removed logs, a reinstalled application, fresh procedures and
        // reset timeouts keep one case's changes from leaking into the next.
        simulator->ChangeState([](sim::State& s) { sim::ArriveAsNextUnit(s, 7); });
        std::filesystem::remove(dir.path() / kScaleLogName);
        std::filesystem::remove(dir.path() / kRegistLogName);
        InstallApplication();
        InstalledProcedures() = linetest::WithLightSourceStandIn();
        host.SetTimeouts(3000, 2000, 5000);
        c.arrange(*this);
        Connect();
        CConsoleHost& h = host;
        // Errors accumulate across iterations, so only growth during this case counts as "shown".
        const size_t errorsBefore = h.Errors().size();
        CFactoryFlow flow(scanner, h);
        flow.Open();
        EXPECT_EQ(flow.SensorCheck(), c.sensorPassed);
        const bool written = flow.SetSerialNumber("CRV", "777");
        EXPECT_EQ(written, c.serialWritten);
        const int result = written ? flow.RunChain() : -1;
        EXPECT_EQ(result, c.chainResult);
        for (int step = 1; step <= 5; ++step) {
            const bool expected = std::find(c.done.begin(), c.done.end(), step) != c.done.end();
            EXPECT_EQ(flow.Done(step), expected) << "step " << step;
        }
        const sim::State state = simulator->ReadState();
        EXPECT_EQ(sim::SerialNumber(state), c.serialWritten ? "CRV777" : "KX000007");
        EXPECT_EQ(std::filesystem::exists(dir.path() / kScaleLogName), c.scaleLogged);
        EXPECT_EQ(std::filesystem::exists(dir.path() / kRegistLogName), c.registLogged);
        // "Cleared" needs both the counters at zero and an empty error log.
        EXPECT_EQ(TotalCount() == 0 && state.errorLog.empty(), c.cleared);
        EXPECT_EQ(h.Errors().size() > errorsBefore, c.errorShown);
        // Undoes the case's procedures, faults and live sensor state before the next case.
        InstalledProcedures() = linetest::WithLightSourceStandIn();
        simulator->ClearFaults();
        simulator->ChangeState([](sim::State& s) { s.live = {}; });
        scanner.Close();
    }
}

TEST_F(LineTest, ClearingFailuresKeepTheOperatorInTheWindow) {
    Connect();
    CFactoryFlow flow(scanner, host);
    flow.Open();
    // One injected failure makes the clearing inside GoToApplication fail. It returns 0, shows one
    // error and leaves the counters untouched.
    simulator->FailNext(1, sim::Sense::HardwareError());
    EXPECT_EQ(flow.GoToApplication(), 0);
    EXPECT_EQ(host.Errors().size(), 1u);
    EXPECT_GT(TotalCount(), 0u);

    // "Close" after a failure asks; a "no" keeps the unit on the line.
    simulator->FailNext(1, sim::Sense::HardwareError());
    // The ask answers "no", so Close returns false. The second Close has no failure left to hit,
    // so it clears the unit and returns true.
    host.SetAsk([](const std::string&) { return false; });
    EXPECT_FALSE(flow.Close());
    EXPECT_TRUE(flow.Close());
    EXPECT_EQ(TotalCount(), 0u);
    EXPECT_TRUE(simulator->ReadState().errorLog.empty());
}

TEST_F(LineTest, AFeederWaitTimeOutOfItsRangeLoadsNoSheet) {
    // The values cover a negative number, just past 600000, past the 32-bit range and a
    // non-number.
    for (const char* value : {"-1", "600001", "4294967296", "long"}) {
        SCOPED_TRACE(value);
        std::ofstream(dir.path() / "M500Tool.ini", std::ios::trunc)
            << "[Feeder]\nWaitTime=" << value << "\n";
        Connect();
        CFactoryFlow flow(scanner, host);
        flow.Open();
        const size_t errorsBefore = host.Errors().size();
        simulator->device().ClearTrace();
        EXPECT_FALSE(flow.ScaleStage());
        ASSERT_EQ(host.Errors().size(), errorsBefore + 1);
        // rfind at position 0 checks that the error text starts with the setting and value.
        EXPECT_EQ(host.Errors().back().rfind(std::string("[Feeder] WaitTime=") + value + " in ", 0),
                  0u)
            << host.Errors().back();
        // An empty device trace shows that the range check fails before any command reaches the
        // unit.
        EXPECT_TRUE(simulator->device().Trace().empty()) << "no sheet asked for or loaded";
        scanner.Close();
    }
}

TEST_F(LineTest, PollerPostsChangesAndStopsAtOnce) {
    Connect();
    CFactoryFlow flow(scanner, host);
    flow.Open();
    std::mutex seenMutex;
    std::vector<uint32_t> seen;
    simulator->SetSensorWord(0x80000001);
    // The callback runs on the poller's thread, hence the mutex around `seen`.
    ASSERT_TRUE(flow.StartPolling([&](uint32_t word) {
        std::lock_guard guard(seenMutex);
        seen.push_back(word);
        return true;
    }));
    // Waits up to five seconds for the first post, taking the lock only to check and sleeping
    // outside it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            std::lock_guard guard(seenMutex);
            if (!seen.empty() || std::chrono::steady_clock::now() > until) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    flow.StopPolling();
    EXPECT_FALSE(flow.Polling());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0x80000001u);
    // An unchanged word is posted once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x80000001u), 1);
}

} // namespace
