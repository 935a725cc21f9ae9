// m500ctl factory run as a line script sees it: the built program on a simulated unit, the
// simulated operator working the sensors and placing the sheets.

#include <fstream>
#include <iterator>
#include <set>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "calibration/RegistAdjust.h"
#include "sim/PaperPath.h"
#include "sim/Records.h"
#include "sim/Simulator.h"
#include "support/CtlTest.h"

namespace {

using Result = testsupport::ShellResult;
using FactoryCommandTest = testsupport::CtlTest;

// The scale adjustment runs on its chart; the unit's leading edge lies further off than the
// registration may correct, so all adjustment fails and the line must not pass the unit on.
TEST_F(FactoryCommandTest, AStepThatFailsStopsTheLineWithTheUnitUncleared) {
    {
        sim::Simulator simulator(state_);
        simulator.ChangeState([](sim::State& s) {
            sim::SetServiceCounter(s, sim::service::kTotalCount, 12);
            for (auto& truth : s.paperPath.truth) {
                truth.on = 150;
            }
        });
    }
    const Result run = Ctl("--json factory run --units 3 --yes --number 00042 --no-application");
    EXPECT_EQ(run.code, 4) << run.out << Errors();
    const auto j = nlohmann::json::parse(run.out.substr(run.out.find("{\n")));
    ASSERT_EQ(j["units"].size(), 1u);
    EXPECT_EQ(j["units"][0]["serial"], "CRV00042");
    EXPECT_EQ(j["units"][0]["done"], nlohmann::json::array({1, 2, 3}));
    EXPECT_EQ(j["units"][0]["stoppedAt"], "all adjustment");
    EXPECT_NE(run.out.find("unit 1: step 1 done"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("unit 1: error: "), std::string::npos) << run.out;
    EXPECT_NE(Errors().find("unit 1 stopped at all adjustment"), std::string::npos);
    const std::string_view limit = kRegistOnLimitText;
    EXPECT_NE(run.out.find("error: " + std::string(limit.substr(0, limit.find('\n')))),
              std::string::npos)
        << run.out;
    std::ifstream log(dir_ / "ScaleAdjustLog.log");
    std::string line;
    EXPECT_TRUE(std::getline(log, line) && line.rfind("CRV00042\t", 0) == 0) << line;
    sim::Simulator simulator(state_);
    const sim::State state = simulator.ReadState();
    EXPECT_EQ(sim::SerialNumber(state), "CRV00042");
    EXPECT_GE(sim::ServiceCounter(state, sim::service::kTotalCount), 12u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "RegistAdjustLog.log"));
}

// Three simulated units, one after the other, each through every step to the hand-over with a
// serial number of its own.
TEST_F(FactoryCommandTest, ThreeUnitsGoThroughTheWholeLine) {
    const Result run = Ctl("--json factory run --units 3 --yes --no-application");
    ASSERT_EQ(run.code, 0) << run.out << Errors();
    const auto j = nlohmann::json::parse(run.out.substr(run.out.find("{\n")));
    ASSERT_EQ(j["units"].size(), 3u);
    std::set<std::string> serials;
    for (const auto& unit : j["units"]) {
        EXPECT_EQ(unit["done"], nlohmann::json::array({1, 2, 3, 4, 5})) << unit;
        EXPECT_TRUE(unit["handedOver"].get<bool>()) << unit;
        serials.insert(unit["serial"].get<std::string>());
    }
    EXPECT_EQ(serials.size(), 3u);
    const sim::State state = sim::Simulator(state_).ReadState();
    EXPECT_EQ(sim::ServiceCounter(state, sim::service::kTotalCount), 0u);
    EXPECT_TRUE(state.errorLog.empty());
    EXPECT_TRUE(state.sheets.empty());
}

TEST_F(FactoryCommandTest, NextUnitArrivesWithItsOwnSerialNumberCountersAndErrorLog) {
    for (const char* serial : {"KX000001", "KX000002"}) {
        const Result run = Ctl("sim next-unit");
        ASSERT_EQ(run.code, 0) << run.out << Errors();
        const sim::State state = sim::Simulator(state_).ReadState();
        EXPECT_EQ(sim::SerialNumber(state), serial);
        EXPECT_GT(sim::ServiceCounter(state, sim::service::kTotalCount), 0u);
        EXPECT_EQ(state.errorLog.size(), 1u);
        EXPECT_EQ(state.feederSheets, 0);
        EXPECT_TRUE(state.present);
    }
    EXPECT_EQ(Ctl("sim next-unit 0").code, 1);
    // A new unit's rollers were never replaced: its roller count is its roller feed count.
    const Result info = Ctl("--json info");
    ASSERT_EQ(info.code, 0) << info.out << Errors();
    const auto counters = nlohmann::json::parse(info.out);
    EXPECT_EQ(counters.dump().find("4294"), std::string::npos) << counters;
}

// A number with more digits than fit beside the prefix would be cut, and every unit would get
// the same serial number: refused before any unit is touched, with the room there is.
TEST_F(FactoryCommandTest, ANumberThatDoesNotFitBesideThePrefixIsRefused) {
    const std::string before = sim::SerialNumber(sim::Simulator(state_).ReadState());
    const Result run = Ctl("factory run --units 2 --yes --number 00000000000001 --no-application");
    EXPECT_EQ(run.code, 1) << run.out << Errors();
    EXPECT_NE(Errors().find("room for 12"), std::string::npos) << Errors();
    EXPECT_EQ(run.out.find("serial number CRV"), std::string::npos) << run.out;
    EXPECT_EQ(sim::SerialNumber(sim::Simulator(state_).ReadState()), before);
}

// The last number with room beside the prefix has no next one: the second unit is refused a
// serial number rather than given the first one's again.
TEST_F(FactoryCommandTest, TwoUnitsNeverShareASerialNumber) {
    const Result run = Ctl("--json factory run --units 2 --yes --number 999999999999 "
                           "--no-application");
    EXPECT_EQ(run.code, 4) << run.out << Errors();
    EXPECT_NE(Errors().find("would repeat a serial number"), std::string::npos) << Errors();
    const auto j = nlohmann::json::parse(run.out.substr(run.out.find("{\n")));
    ASSERT_EQ(j["units"].size(), 1u);
    EXPECT_EQ(j["units"][0]["serial"], "CRV999999999999");
    EXPECT_EQ(sim::SerialNumber(sim::Simulator(state_).ReadState()), "CRV999999999999");
}

// With the cover open no sheet can be loaded: the line says so, not only that no sheet came.
TEST_F(FactoryCommandTest, AStartSignalThatFailsShowsTheUnitsSense) {
    sim::Simulator(state_).ChangeState([](sim::State& s) { s.faults.coverOpen = true; });
    const Result run = Ctl("factory run --units 1 --yes --number 7 --no-application --timeout 10");
    EXPECT_EQ(run.code, 4) << run.out << Errors();
    EXPECT_NE(run.out.find("error: Scanner cover is open."), std::string::npos) << run.out;
    EXPECT_NE(Errors().find("stopped at scale adjustment"), std::string::npos) << Errors();
}

} // namespace
