// m500ctl's factory checks and the simulator controls they are tried with, as a script sees
// them: the built program run on a simulated scanner.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/Simulator.h"
#include "support/TempDir.h"

namespace {

// Outcome of one m500ctl run: code stays -1 when the pipe could not be opened or the program did
// not exit normally, and out holds stdout and stderr together in the order they were written.
struct Result {
    int code = -1;
    std::string out;
};

class M500ctlTest : public testing::Test {
protected:
    // Runs m500ctl with the arguments (shell words without quoting needs), stderr to stdout.
    Result Ctl(const std::string& arguments) {
        // The shell runs this line through popen, so arguments are split into words by the shell,
        // and "2>&1" sends stderr into the same pipe. --simulate points at a state file in this
        // test's own temporary folder, so tests never share a simulated scanner.
        const std::string command = testsupport::BuildPath("bin/m500ctl").string() +
                                    " --simulate=" + state_.string() + " " + arguments + " 2>&1";
        Result run;
        FILE* pipe = popen(command.c_str(), "r");
        // If popen fails, the Result goes back with code -1 and empty output.
        if (!pipe) {
            return run;
        }
        std::array<char, 4096> buffer{};
        size_t n = 0;
        // fread returns 0 only at end of output or on error; appending exactly n bytes keeps
        // binary output intact.
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
            run.out.append(buffer.data(), n);
        }
        const int status = pclose(pipe);
        // pclose gives a wait status, not an exit code. A program ended by a signal is reported as
        // -1, so it cannot pass as a real exit code.
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    testsupport::TempDir dir_;
    // Declared after dir_ so that dir_ is already built when this path is made from it.
    std::filesystem::path state_ = dir_ / "scanner.json";
};

TEST_F(M500ctlTest, CheckDevicesAgainstNoExpectedVersionsIsNG) {
    const Result run = Ctl("--json check devices --uss");
    EXPECT_EQ(run.code, 4) << run.out;
    // With stderr merged, the JSON is followed by an error line beginning "m500ctl:". Everything
    // from its last occurrence onwards is cut away before parsing. If there is no such line, rfind
    // gives npos and substr keeps the whole output.
    const auto j = nlohmann::json::parse(run.out.substr(0, run.out.rfind("m500ctl:")));
    EXPECT_FALSE(j["passed"]);
    ASSERT_EQ(j["devices"].size(), 4u);
    EXPECT_EQ(j["devices"][3]["name"], "DFD SUB");
    EXPECT_EQ(j["devices"][3]["expected"], "????");
    // The plain text run, without --json or --uss, reports MAIN as NG and does not list DFD SUB at
    // all.
    const Result text = Ctl("check devices");
    EXPECT_NE(text.out.find("MAIN = 1.00 ########NG########\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("DFD SUB"), std::string::npos) << text.out;
}

TEST_F(M500ctlTest, CheckAnalogWithTheDefaultRanges) {
    const Result run = Ctl("check analog --no-log --trials 2");
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find("Analog check: OK"), std::string::npos) << run.out;
}

TEST_F(M500ctlTest, SimPressStuckAndAnalogPlayOnTheUnit) {
    // Each sim command changes only the state file. Its exit code 0 means the name and values were
    // accepted.
    ASSERT_EQ(Ctl("sim press stop regiMid --ms 500 --bounce").code, 0);
    ASSERT_EQ(Ctl("sim stuck feed off").code, 0);
    ASSERT_EQ(Ctl("sim analog 7 120 130 --period 50").code, 0);
    // An unknown key name is refused with the usage code 1.
    EXPECT_EQ(Ctl("sim stuck nothing on").code, 1);
    // The state is read back directly: one timed step with --bounce stores the same word in word
    // and bounce, and "stuck feed off" sets a single bit in stuckOff.
    const auto state = sim::Simulator(state_).ReadState();
    ASSERT_EQ(state.live.sensorSteps.size(), 1u);
    EXPECT_EQ(state.live.sensorSteps[0].ms, 500);
    EXPECT_EQ(state.live.sensorSteps[0].word, 0x80000002u);
    EXPECT_EQ(state.live.sensorSteps[0].bounce, 0x80000002u);
    EXPECT_EQ(state.live.stuckOff, 1u << 24);
    ASSERT_EQ(state.live.analog.size(), 1u);
    EXPECT_EQ(state.live.analog[0].values, (std::vector<uint8_t>{120, 130}));
    EXPECT_EQ(state.live.analogPeriodMs, 50);
}

TEST_F(M500ctlTest, CheckSensorsEndsNGWhenAKeyIsStuck) {
    ASSERT_EQ(Ctl("sim stuck power on").code, 0);
    // --timeout 1 keeps the run short; the key held on makes the check fail with code 4.
    const Result run = Ctl("--json check sensors --timeout 1");
    EXPECT_EQ(run.code, 4) << run.out;
    EXPECT_NE(run.out.find("\"passed\": false"), std::string::npos) << run.out;
}

} // namespace
