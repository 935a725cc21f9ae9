// m500ctl as a script sees it: the built program run on a simulated scanner, its output and
// its exit code.

#include <chrono>
#include <fstream>
#include <thread>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/Records.h"
#include "sim/Simulator.h"
#include "support/Shell.h"
#include "support/TempDir.h"
#include "transport/STIIF.h"

namespace {

using Result = testsupport::ShellResult;

// The fixture owns a temporary folder and the simulator state file inside it, so each test starts
// from a scanner of its own.
class M500ctlTest : public testing::Test {
protected:
    // Runs m500ctl with the arguments (shell words without quoting needs), stderr to stdout.
    Result Ctl(const std::string& arguments) {
        // testsupport::Shell runs the line through a shell, so the arguments may carry
        // redirections and pipes, as later tests do.
        return testsupport::Shell(testsupport::BuildPath("bin/m500ctl").string() +
                                  " --simulate=" + state_.string() + " " + arguments);
    }

    testsupport::TempDir dir_;
    std::filesystem::path state_ = dir_ / "scanner.json";
};

TEST_F(M500ctlTest, ListShowsTheScannerWithItsAcceptedNames) {
    const Result run = Ctl("list");
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find("Still Image: KELVO KX-M500 USB"), std::string::npos) << run.out;
    // The doubled backslash in the C++ literal is a single backslash in the output. The runs of
    // spaces in the ASPI name are part of the expected text.
    EXPECT_NE(run.out.find("accepted as: STI\\KELVO KX-M500 USB"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("accepted as: ASPI\\KELVO   KX-M500"), std::string::npos) << run.out;
}

TEST_F(M500ctlTest, InquiryAndRaw) {
    Result run = Ctl("--json inquiry");
    ASSERT_EQ(run.code, 0) << run.out;
    const auto j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["vendor"], "KELVO");
    EXPECT_EQ(j["product"], "KX-M500");
    // The revision is only required to be nonempty, not any given value.
    EXPECT_FALSE(j["revision"].get<std::string>().empty());

    run = Ctl("raw 12 00 00 00 24 00 --in 36");
    ASSERT_EQ(run.code, 0) << run.out;
    // raw prints a hex dump of 16 bytes per line, each line prefixed with its six-digit offset.
    EXPECT_EQ(run.out.rfind("000000: 06 00", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("|KX-M500         |"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("000020: "), std::string::npos);
    // 36 bytes fill the lines at 000000 and 000010 and four bytes of the line at 000020, so no
    // line at 000030 may appear.
    EXPECT_EQ(run.out.find("000030: "), std::string::npos); // exactly 36 bytes
}

TEST_F(M500ctlTest, RawShowsOnlyTheBytesTheUnitSent) {
    // INQUIRY answers 36 bytes however many are asked for.
    Result run = Ctl("raw 12 00 00 00 FF 00 --in 255");
    ASSERT_EQ(run.code, 0) << run.out;
    // The line at 0x20 holds bytes 32 to 35, the last four, and nothing follows it.
    EXPECT_NE(run.out.find("000020: 31 2E 30 30  "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("000030: "), std::string::npos) << run.out;
    run = Ctl("--json raw 12 00 00 00 FF 00 --in 255");
    ASSERT_EQ(run.code, 0) << run.out;
    // The JSON length is the count received, 36, not the 255 asked for.
    EXPECT_EQ(nlohmann::json::parse(run.out)["length"], 36);
}

TEST_F(M500ctlTest, JsonReplacesBytesThatAreNotUtf8) {
    {
        // The braces end the Simulator object's life before m500ctl runs on the same state file.
        // The same pattern is used in later tests.
        sim::Simulator simulator(state_);
        simulator.SetSerialNumber("KX\xFF\xFE-01");
    }
    const Result run = Ctl("--json info");
    ASSERT_EQ(run.code, 0) << run.out;
    // Each of the two bytes that are not valid UTF-8 becomes U+FFFD, so the JSON still parses and
    // the valid bytes around them are kept.
    EXPECT_EQ(nlohmann::json::parse(run.out)["serialNumber"], "KX\uFFFD\uFFFD-01");
}

TEST_F(M500ctlTest, ScannerCommandsShowWhatTheUnitHolds) {
    {
        sim::Simulator simulator(state_);
        simulator.SetSerialNumber("KX-TEST-0042");
        simulator.AddErrorLogEntry({2026, 12, 1, 8, 30, 0, "J001"});
    }
    Result run = Ctl("--json info");
    ASSERT_EQ(run.code, 0) << run.out;
    auto j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["model"], "KX-M500");
    EXPECT_EQ(j["serialNumber"], "KX-TEST-0042");
    EXPECT_EQ(j["bootMode"], false);
    // The roller feed count is kept from before the reset, for the comparisons that follow.
    const auto rollerFeed = j["counters"]["rollerFeed"].get<uint32_t>();

    run = Ctl("--json counters --reset roller");
    ASSERT_EQ(run.code, 0) << run.out;
    j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["roller"], 0);
    // After the reset, roller reads 0 and replacement1 reports the feed count from before it.
    EXPECT_EQ(j["replacement1"], rollerFeed);
    {
        // The reset reached the unit's record, not only the output.
        sim::Simulator simulator(state_);
        const auto service = simulator.ReadState().records.service;
        // Bytes 84 to 87 of the service record are joined big-endian, byte 84 being the most
        // significant. This shows that the value reached the stored record.
        const uint32_t replacement3 = uint32_t{service[84]} << 24 | uint32_t{service[85]} << 16 |
                                      uint32_t{service[86]} << 8 | service[87];
        EXPECT_EQ(replacement3, rollerFeed);
    }

    run = Ctl("errorlog");
    ASSERT_EQ(run.code, 0) << run.out;
    // The entry is printed as year/month/day and time, two spaces, then its code.
    EXPECT_EQ(run.out, "2026/12/01 08:30:00  J001\n");

    const auto file = dir_ / "flash.bin";
    // 0x1800 bytes is 6144. The file must hold exactly that many.
    run = Ctl("flash read 0x10060000 0x1800 -o " + file.string());
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(std::filesystem::file_size(file), 0x1800u);
    // "-o -" writes the data to stdout. Any messages are sent to /dev/null, so wc -c counts only
    // the data bytes.
    run = Ctl("flash read 0x10060000 0x1800 -o - 2>/dev/null | wc -c");
    EXPECT_EQ(run.out, "6144\n");
    // A folder given as the output file is a file error, code 5.
    run = Ctl("flash read 0x10060000 0x1800 -o " + dir_.path().string());
    EXPECT_EQ(run.code, 5) << run.out;
    EXPECT_NE(run.out.find("is a folder"), std::string::npos) << run.out;

    run = Ctl("--json setting get 4");
    ASSERT_EQ(run.code, 0) << run.out;
    // Setting 4 reads 5104 on a fresh simulator.
    EXPECT_EQ(nlohmann::json::parse(run.out)["value"], 5104);
    run = Ctl("setting get 48");
    // Setting 48 is refused with the usage code 1.
    EXPECT_EQ(run.code, 1) << run.out;
}

TEST_F(M500ctlTest, ExitCodesByCategory) {
    struct Case {
        const char* name;
        std::string arguments;
        int code;
        const char* text;
    };
    // Codes by category: 4 when the unit rejects a command, 1 for bad input on the command line, 5
    // when a file cannot be read or written.
    const Case cases[] = {
        {"unknown opcode", "raw C0 00 00 00 00 00", 4, "Invalid operation code"},
        {"bad hex", "raw 12 0G 00 00 24 00", 1, "not a hex digit"},
        {"odd length CDB", "raw 12 00 00", 1, "6, 10, 12 or 16 bytes"},
        {"doubled hex prefix", "raw 0x0x12 00 00 00 24 00 --in 36", 1, "not a hex digit: 'x'"},
        {"empty data length", "raw 12 00 00 00 24 00 --in ''", 1, "--in: not a number"},
        {"CDB longer than Still Image carries", "raw 12 00 00 00 24 00 00 00 00 00 00 00 --in 36",
         1, "carries at most 10"},
        {"output that cannot be written", "inquiry >/dev/full", 5, ""},
        {"missing data file", "raw 15 10 00 00 0C 00 --out /nonexistent/x.hex", 5, "Cannot read"},
        {"no subcommand", "", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result run = Ctl(c.arguments);
        EXPECT_EQ(run.code, c.code) << run.out;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
    }
}

TEST_F(M500ctlTest, NoScannerAndBusyScanner) {
    {
        sim::Simulator simulator(state_);
        simulator.SetPresent(false);
    }
    // With the scanner marked absent, no accepted unit is found and the code is 2.
    Result run = Ctl("inquiry");
    EXPECT_EQ(run.code, 2) << run.out;
    EXPECT_NE(run.out.find("No accepted scanner"), std::string::npos) << run.out;

    // Install keeps the simulator in this process so that its state can be read after m500ctl
    // runs.
    auto simulator = sim::Simulator::Install(state_);
    simulator->SetPresent(true);
    // The holder opens the unit from this test process under its Still Image name and keeps it
    // open, so m500ctl finds it in use.
    WithAcceptedNames<CSTIIF> holder({"STI\\KELVO KX-M500 USB"});
    ASSERT_TRUE(holder.Open()) << holder.GetOpenError();
    // After waiting 200 ms the run gives up with code 3.
    run = Ctl("--lock-timeout 200 inquiry");
    EXPECT_EQ(run.code, 3) << run.out;
    // First what it waits for and how long, then only the cause.
    EXPECT_EQ(run.out, "m500ctl: the scanner is in use by another program; waiting up to 200 ms "
                       "for it (--lock-timeout)\n"
                       "m500ctl: inquiry: The scanner is in use by another program.\n");
}

TEST_F(M500ctlTest, SimChangesOfTheUnitsMemoryWaitForTheProgramHoldingIt) {
    auto simulator = sim::Simulator::Install(state_);
    WithAcceptedNames<CSTIIF> holder({"STI\\KELVO KX-M500 USB"});
    ASSERT_TRUE(holder.Open()) << holder.GetOpenError();
    // A counter lives in the record the holder may be reading and writing back.
    Result run = Ctl("--lock-timeout 100 sim set service.totalCount 5");
    EXPECT_EQ(run.code, 3) << run.out;
    EXPECT_NE(run.out.find("waiting up to 100 ms"), std::string::npos) << run.out;
    // The counter still holds the value of a default-built State, so nothing was written.
    EXPECT_EQ(sim::ServiceCounter(simulator->ReadState(), sim::service::kTotalCount),
              sim::ServiceCounter(sim::State{}, sim::service::kTotalCount));
    // The world around the unit changes whoever holds it.
    EXPECT_EQ(Ctl("--lock-timeout 100 sim paper 3").code, 0);
    EXPECT_EQ(simulator->ReadState().feederSheets, 3);
    holder.Close();
    // Once the holder has closed, the same set goes through and the counter reads 5.
    run = Ctl("sim set service.totalCount 5");
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(sim::ServiceCounter(simulator->ReadState(), sim::service::kTotalCount), 5u);
}

TEST_F(M500ctlTest, TheUnitsWorkingMemoryLastsFromOneCallToTheNext) {
    const auto data = dir_ / "data.hex";
    // The four bytes go into a hex text file that raw reads with --out.
    std::ofstream(data) << "CA FE F0 0D";
    // One process writes the four bytes and a second one reads them back. The data can only
    // survive through the simulator's state file.
    Result run = Ctl("raw 3C 00 30 00 02 00 00 00 04 00 --out " + data.string());
    ASSERT_EQ(run.code, 0) << run.out;
    run = Ctl("raw 3B 00 30 00 02 00 00 00 04 00 --in 4");
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.out.rfind("000000: CA FE F0 0D", 0), 0u) << run.out;
}

// ---- factory checks and the simulator controls they are tried with ----

TEST_F(M500ctlTest, CheckDevicesAgainstNoExpectedVersionsIsNG) {
    // The run fails with 4 because no expected versions are set, yet the JSON before the trailing
    // error line still lists four devices.
    const Result run = Ctl("--json check devices --uss");
    EXPECT_EQ(run.code, 4) << run.out;
    const auto j = nlohmann::json::parse(run.out.substr(0, run.out.rfind("m500ctl:")));
    EXPECT_FALSE(j["passed"]);
    ASSERT_EQ(j["devices"].size(), 4u);
    EXPECT_EQ(j["devices"][3]["name"], "DFD SUB");
    EXPECT_EQ(j["devices"][3]["expected"], "????");
    const Result text = Ctl("check devices");
    EXPECT_NE(text.out.find("MAIN = 1.00 ########NG########\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("DFD SUB"), std::string::npos) << text.out;
}

TEST_F(M500ctlTest, CheckDevicesReadsTheVersionsOfTheToolsSettingsFile) {
    // m500ctl installed on its own (no settings of the build beside it): the versions are read
    // from M500Tool.ini beside it, else from the user's copy, never from an m500ctl.ini.
    const auto bin = dir_ / "bin";
    // Copying the program into a folder of its own leaves no build settings beside it.
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(testsupport::BuildPath("bin/m500ctl"), bin / "m500ctl");
    // owner_all gives the copy execute permission, so the shell can start it.
    std::filesystem::permissions(bin / "m500ctl", std::filesystem::perms::owner_all);
    const std::string versions = "[Firmware Version Check]\nMAIN=1.00\nBOOT=B0.1\nFPGA=2.10\n"
                                 "DFD SUB=1.02\n";
    const struct {
        const char* name;
        std::filesystem::path file;
        bool passes;
    } rows[] = {
        {"beside the program", bin / "M500Tool.ini", true},
        {"the user's copy", dir_ / "config/kelvo/M500Tool.ini", true},
        {"a file of m500ctl's own name is not read", bin / "m500ctl.ini", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All three candidate files are removed first, so exactly one of them exists for each row.
        for (const auto& old :
             {bin / "M500Tool.ini", dir_ / "config/kelvo/M500Tool.ini", bin / "m500ctl.ini"}) {
            std::filesystem::remove(old);
        }
        std::filesystem::create_directories(row.file.parent_path());
        std::ofstream(row.file) << versions;
        // XDG_CONFIG_HOME makes dir_/config the user's settings folder. M500_WINDOWS_DIR points at
        // a folder that is never created, so no installed copy can supply the versions.
        const Result run = testsupport::Shell(
            "XDG_CONFIG_HOME=" + (dir_ / "config").string() +
            " M500_WINDOWS_DIR=" + (dir_ / "nothing-installed").string() + " " +
            (bin / "m500ctl").string() + " --simulate=" + state_.string() + " check devices --uss");
        // When the versions are found they match the simulated unit and the run exits 0. When no
        // file is read, every device is NG and the code is 4.
        EXPECT_EQ(run.code, row.passes ? 0 : 4) << run.out;
        EXPECT_EQ(run.out.find("MAIN = 1.00 ............. OK!") != std::string::npos, row.passes)
            << run.out;
        EXPECT_EQ(run.out.find("DFD SUB = 1.02 ............. OK!") != std::string::npos, row.passes)
            << run.out;
    }
}

TEST_F(M500ctlTest, CheckAnalogWithTheDefaultRanges) {
    // --no-log and two trials keep the run short. The default ranges must accept the simulated
    // readings.
    const Result run = Ctl("check analog --no-log --trials 2");
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find("Analog check: OK"), std::string::npos) << run.out;
}

TEST_F(M500ctlTest, SimPressStuckAndAnalogPlayOnTheUnit) {
    // Each control only records into the state file what the simulated unit will play back.
    ASSERT_EQ(Ctl("sim press stop regiMid --ms 500 --bounce").code, 0);
    ASSERT_EQ(Ctl("sim stuck feed off").code, 0);
    ASSERT_EQ(Ctl("sim analog 7 120 130 --period 50").code, 0);
    // An unknown key name makes the command fail with 1, and it must record nothing.
    EXPECT_EQ(Ctl("sim stuck nothing on").code, 1);
    const auto state = sim::Simulator(state_).ReadState();
    ASSERT_EQ(state.live.sensorSteps.size(), 1u);
    EXPECT_EQ(state.live.sensorSteps[0].ms, 500);
    // With --bounce the bounce pattern equals the word of the keys pressed.
    EXPECT_EQ(state.live.sensorSteps[0].word, 0x80000002u);
    EXPECT_EQ(state.live.sensorSteps[0].bounce, 0x80000002u);
    EXPECT_EQ(state.live.stuckOff, 1u << 24);
    ASSERT_EQ(state.live.analog.size(), 1u);
    // The values are stored in the order given, with the 50 ms period beside them.
    EXPECT_EQ(state.live.analog[0].values, (std::vector<uint8_t>{120, 130}));
    EXPECT_EQ(state.live.analogPeriodMs, 50);
}

TEST_F(M500ctlTest, CheckSensorsEndsNGWhenAKeyIsStuck) {
    // The power key is held on for good, so the check can never see every key released.
    ASSERT_EQ(Ctl("sim stuck power on").code, 0);
    const Result run = Ctl("--json check sensors --timeout 1");
    EXPECT_EQ(run.code, 4) << run.out;
    EXPECT_NE(run.out.find("\"passed\": false"), std::string::npos) << run.out;
}

// The keys pressed while "check sensors" holds the unit: each press acts at once, not after
// the check has let go of the unit, and the check sees every key.
TEST_F(M500ctlTest, KeysPressedDuringTheSensorCheckAreSeenByIt) {
    Result check;
    // The check runs on a second thread with a 30 s timeout, long enough for the presses to come.
    // check is read only after join, which orders the thread's write before the read.
    std::jthread checking([&] { check = Ctl("--json check sensors --timeout 30"); });
    // The check first sees every key released.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The timing starts just before the press command, which runs while the check holds the unit.
    const auto start = std::chrono::steady_clock::now();
    // All ten keys are pressed together for 3000 ms.
    const Result press =
        Ctl("sim press stop start power job dfr door regist regiRight regiMid regiLeft --ms 3000");
    EXPECT_EQ(press.code, 0) << press.out;
    // Under 5 s means the press command did not wait for the check to let go of the unit, which it
    // could hold for up to 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    checking.join();
    EXPECT_EQ(check.code, 0) << check.out;
    // The check passes only if it saw every key both released and pressed.
    EXPECT_NE(check.out.find("\"passed\": true"), std::string::npos) << check.out;
}

} // namespace
