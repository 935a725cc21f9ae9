// m500ctl adjust as a script sees it: the built program on a simulated scanner whose analog
// model is set in its state file.

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scanner/FlashMap.h"
#include "sim/PaperPath.h"
#include "sim/Flash.h"
#include "sim/Simulator.h"
#include "support/CtlTest.h"

namespace {

using Result = testsupport::ShellResult;
using AdjustCommandTest = testsupport::CtlTest;

TEST_F(AdjustCommandTest, AnaproAdjustmentShowsItsStepsAndPrintsTheRegisters) {
    // Each run of m500ctl is a separate process, so the preset goes into the state file before the
    // adjustment reads it.
    ASSERT_EQ(Ctl("sim set analog.preset 0").code, 0);
    const Result run = Ctl("--json adjust anapro");
    ASSERT_EQ(run.code, 0) << run.out << Errors();
    const auto j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["adjustment"], "anapro");
    const auto& registers = j["registers"];
    EXPECT_EQ(registers["offset"]["live"][0], 10); // the default dark level lies in its window
    // After this adjustment the adjusted gain equals the gain the unit reports live.
    EXPECT_EQ(registers["gain"]["adjusted"], registers["gain"]["live"]);
    // The offset step runs twice, before and after the gain step, and its progress lines go to
    // stderr in that order.
    EXPECT_EQ(Errors(), "Offset Adjustment ...\nGain Adjustment...\nOffset Adjustment ...\n");
}

// The unit's live analog block, read by a command of its own: per side gains, offsets, LEDs.
nlohmann::json UnitBlock(const std::function<Result(const std::string&)>& ctl) {
    // The CDB's length bytes 00 28 ask for 0x28 = 40 bytes; the JSON "data" field holds them as
    // whitespace-separated hex words.
    const Result run = ctl("--json raw E0 00 00 00 00 03 00 00 28 00 --in 40");
    EXPECT_EQ(run.code, 0) << run.out;
    std::vector<int> bytes;
    std::istringstream hex(nlohmann::json::parse(run.out)["data"].get<std::string>());
    for (std::string word; hex >> word;) {
        bytes.push_back(std::stoi(word, nullptr, 16));
    }
    EXPECT_EQ(bytes.size(), 40u);
    // Padding to 40 keeps the indexing below in bounds even when the size check above has failed.
    bytes.resize(40);
    nlohmann::json sides = nlohmann::json::array();
    // Two 20-byte sides: gains at +0..+2, offsets at +4..+6, and LED levels as big-endian 16-bit
    // pairs at +8..+13; for example, bytes 01 2C give 300.
    for (int base : {0, 20}) {
        sides.push_back({{"gain", {bytes[base], bytes[base + 1], bytes[base + 2]}},
                         {"offset", {bytes[base + 4], bytes[base + 5], bytes[base + 6]}},
                         {"led",
                          {{"red", bytes[base + 8] << 8 | bytes[base + 9]},
                           {"green", bytes[base + 10] << 8 | bytes[base + 11]},
                           {"blue", bytes[base + 12] << 8 | bytes[base + 13]}}}});
    }
    return sides;
}

TEST_F(AdjustCommandTest, TheUnitHoldsWhatEachAdjustmentReportsItSent) {
    ASSERT_EQ(Ctl("sim set analog.preset 0").code, 0); // a healthy unit
    // UnitBlock takes a callable, so Ctl is wrapped in a lambda bound to this fixture.
    const auto ctl = [this](const std::string& arguments) { return Ctl(arguments); };
    for (const char* adjustment : {"offset", "gain", "led", "lamp", "shading", "sensor"}) {
        SCOPED_TRACE(adjustment);
        const Result run = Ctl(std::string("--json adjust ") + adjustment + " --dpi 300");
        ASSERT_EQ(run.code, 0) << run.out << Errors();
        const auto j = nlohmann::json::parse(run.out);
        const auto block = UnitBlock(ctl);
        for (int side : {0, 1}) {
            // What each adjustment reports it sent must match what a separate raw read finds in
            // the unit.
            EXPECT_EQ(j["sides"][side]["sent"], block[side]) << run.out;
            for (const auto& plane : j["sides"][side]["planes"]) {
                EXPECT_TRUE(plane["dark"].contains("before")) << plane;
                EXPECT_TRUE(plane["white"].contains("after")) << plane;
            }
        }
        EXPECT_TRUE(j["targets"]["dark"].contains("min")) << run.out;
    }
}

TEST_F(AdjustCommandTest, GainReachesItsTargetAndSaysSoInWords) {
    ASSERT_EQ(Ctl("sim set analog.preset 0").code, 0);
    const Result run = Ctl("adjust gain --dpi 300");
    ASSERT_EQ(run.code, 0) << run.out << Errors();
    EXPECT_NE(run.out.find("Target: dark level 10 to 200, white level 3685 (within 2 %)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Front gray: dark level "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Back sent: gain "), std::string::npos) << run.out;
    // The same adjustment runs again with --json to read the white levels as numbers.
    const auto j = nlohmann::json::parse(Ctl("--json adjust gain --dpi 300").out);
    for (int side : {0, 1}) {
        const int white = j["sides"][side]["planes"][0]["white"]["after"].get<int>();
        // The tolerance is 2 % of 3685 plus 2, about 75.7, so the allowed range is roughly 3609 to
        // 3760.
        EXPECT_NEAR(white, 3685, 3685 * 0.02 + 2) << run.out;
    }
}

TEST_F(AdjustCommandTest, ADeadSideFailsWithItsSensorErrorAndTheUnitKeepsItsValues) {
    const auto ctl = [this](const std::string& arguments) { return Ctl(arguments); };
    // With this preset the back side stays dark, as the error text below expects.
    ASSERT_EQ(Ctl("sim set analog.preset 4").code, 0);
    const auto before = UnitBlock(ctl);
    for (const char* adjustment : {"lamp", "gain", "sensor"}) {
        SCOPED_TRACE(adjustment);
        const Result run = Ctl(std::string("adjust ") + adjustment);
        // A failed adjustment exits with 4; syntax errors exit with 1, as the last tests show.
        EXPECT_EQ(run.code, 4) << run.out;
        EXPECT_NE(Errors().find("Back Image sensor stays dark."), std::string::npos) << Errors();
        // The failed adjustment leaves the gains, offsets and LED levels exactly as they were
        // before.
        EXPECT_EQ(UnitBlock(ctl), before);
    }
}

TEST_F(AdjustCommandTest, LampAdjustmentConvergesInColour) {
    const Result run = Ctl("adjust lamp --colour --dpi 300");
    ASSERT_EQ(run.code, 0) << run.out << Errors();
    EXPECT_NE(run.out.find("Gain (live):"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("LED (live):        front "), std::string::npos) << run.out;
}

TEST_F(AdjustCommandTest, ConnectCheckNamesTheDarkSide) {
    {
        // The block ends the Simulator's life before the built program opens the same state file.
        sim::Simulator simulator(state_);
        simulator.ChangeState([](sim::State& state) { state.analog.faults.darkSide = 1; });
    }
    const Result run = Ctl("adjust connect");
    EXPECT_EQ(run.code, 4);
    EXPECT_NE(Errors().find("Sensor Light Error: BACK MIN : 0"), std::string::npos) << Errors();
    EXPECT_NE(Errors().find("Back Image sensor connect check error."), std::string::npos)
        << Errors();
}

TEST_F(AdjustCommandTest, LightSourceStoresTheCorrectionAndRestartsTheScanner) {
    // The history database lives in the test's folder, and both runs below must name the same one.
    const std::string history = "--results-db " + (dir_ / "history.sqlite").string() + " ";
    const Result run = Ctl(history + "--json adjust light-source");
    ASSERT_EQ(run.code, 0) << run.out << Errors();
    const auto j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["variant"], "sheet");
    EXPECT_EQ(j["revision"], "1.00");
    std::ifstream in(j["file"].get<std::string>(), std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(file.size(), j["bytes"].get<size_t>());
    ASSERT_GT(file.size(), 12u);
    // Byte 8 of the correction file holds its record count, 12 here.
    EXPECT_EQ(file[8], 12); // records

    sim::Simulator simulator(state_);
    // The scanner is back in main firmware after the restart that follows the store.
    EXPECT_EQ(simulator.ReadState().firmware, sim::FirmwareMode::Main);
    std::vector<uint8_t> stored(file.size());
    // The bytes at the adjustment-data address must equal the file the command reported.
    ASSERT_TRUE(sim::FlashMemory(simulator.FlashPath())
                    .Read(CCorvaneFlash::kAdjustDataAddress, stored, {}));
    EXPECT_EQ(stored, file);
    EXPECT_NE(Errors().find("Write Flash ..."), std::string::npos) << Errors();

    // The unit history's summary names what the scanner's flash holds: its checksum.
    {
        std::ofstream out(dir_ / "flash.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(stored.data()), std::streamsize(stored.size()));
    }
    const std::string sum =
        testsupport::Shell("sha256sum " + (dir_ / "flash.bin").string(), false).out.substr(0, 64);
    const Result show = Ctl(history + "results export --json");
    ASSERT_EQ(show.code, 0) << Errors();
    const auto runs = nlohmann::json::parse(show.out);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["job"], "adjust light-source");
    EXPECT_EQ(runs[0]["result"], "pass");
    const auto& written = runs[0]["steps"][0]["written"];
    // The run records two writes: the flash content as a checksum, and the revision.
    ASSERT_EQ(written.size(), 2u) << written;
    EXPECT_EQ(written[0]["after"], "sha256:" + sum);
    EXPECT_EQ(written[1]["after"], "1.00");
}

TEST_F(AdjustCommandTest, LightSourceWithoutPaperFailsBeforeAnyStore) {
    {
        sim::Simulator simulator(state_);
        // An empty feeder, set before the command opens the state file.
        simulator.SetPaper(0);
    }
    const Result run = Ctl("adjust light-source");
    EXPECT_EQ(run.code, 4);
    EXPECT_NE(Errors().find("No paper"), std::string::npos) << Errors();
    // No "Write Flash" text means the command failed before attempting any store.
    EXPECT_EQ(Errors().find("Write Flash"), std::string::npos) << Errors();
}

TEST_F(AdjustCommandTest, UnknownAdjustmentIsASyntaxError) {
    // Each line is rejected as a syntax error before the scanner is used.
    EXPECT_EQ(Ctl("adjust offset --plate").code, 1);
    EXPECT_EQ(Ctl("adjust everything").code, 1);
    EXPECT_EQ(Ctl("adjust offset --dpi 200").code, 1);
    EXPECT_EQ(Ctl("adjust offset --colour --grey").code, 1);
}

TEST_F(AdjustCommandTest, RegistrationWritesTheUnitsTrueValuesFromTheCharts) {
    ASSERT_EQ(Ctl("sim chart registration").code, 0);
    ASSERT_EQ(Ctl("sim set regist.left.on 20").code, 0);
    ASSERT_EQ(Ctl("sim set regist.right.off -31").code, 0);
    const Result run = Ctl("--json adjust registration");
    ASSERT_EQ(run.code, 0) << run.out << Errors();
    const auto j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["registration"]["left"]["on"], 20);
    EXPECT_EQ(j["registration"]["right"]["off"], -30); // -31 in the 2-dot step of 300 dpi
    // The scan engine's flush after each chart drops texts not yet shown; the last stays.
    EXPECT_TRUE(Errors().ends_with("Saving Regist Data...\n")) << Errors();
}

// Sheets taken out of the feeder take their pictures with them: charts loaded afterwards are
// all the feeder holds, and one more sheet than that finds it empty.
TEST_F(AdjustCommandTest, ChartsAfterAnEmptiedFeederAreAllItHolds) {
    ASSERT_EQ(Ctl("sim chart registration").code, 0);
    ASSERT_EQ(Ctl("sim paper 0").code, 0);
    ASSERT_EQ(Ctl("sim chart scale").code, 0);
    sim::Simulator simulator(state_);
    const sim::State state = simulator.ReadState();
    EXPECT_EQ(state.feederSheets, 1);
    ASSERT_EQ(state.sheets.size(), 1u);
    // The registration chart left with the emptied feeder, so the scale chart is the only sheet.
    EXPECT_EQ(state.sheets[0], sim::ScaleChart());
}

TEST_F(AdjustCommandTest, AllAdjustmentRunsItsStepsAsProgressAndFailsWithoutCharts) {
    ASSERT_EQ(Ctl("sim chart registration").code, 0);
    ASSERT_EQ(Ctl("sim chart scale").code, 0);
    ASSERT_EQ(Ctl("sim set feed.ppm 1003761").code, 0);
    const Result run = Ctl("adjust all --clear-counters");
    ASSERT_EQ(run.code, 0) << run.out << Errors();
    // The expected line is matched verbatim, spacing included.
    EXPECT_NE(run.out.find("Factory scale rate:          32645 (-0.38 percent)"), std::string::npos)
        << run.out;
    EXPECT_TRUE(Errors().starts_with("Check Sensor Connected...\n")) << Errors();
    EXPECT_NE(Errors().find("Saving Regist Data...\n"), std::string::npos) << Errors();
    EXPECT_TRUE(Errors().ends_with("Saving Scale Rate Data...\n")) << Errors();
    // The feeder is empty now.
    EXPECT_EQ(Ctl("adjust all").code, 4);
    EXPECT_NE(Errors().find("m500ctl: "), std::string::npos) << Errors();
}

} // namespace
