// The unit history through m500ctl: the factory line leaves its runs, the results commands
// read them back, refuse a serial another unit has, and draw a unit's report.

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "results/SqliteStore.h"
#include "sim/Records.h"
#include "sim/Simulator.h"
#include "support/CtlTest.h"

namespace {

using Result = testsupport::ShellResult;

class ResultsCommandTest : public testsupport::CtlTest {
protected:
    std::string Db() const { return "--results-db " + db_ + " "; }
    // m500ctl on another simulated unit (another station's).
    Result CtlOn(const std::string& state, const std::string& arguments) {
        return testsupport::Shell(
            "cd " + dir_.path().string() + " && " + testsupport::BuildPath("bin/m500ctl").string() +
                " --simulate=" + state + " " + arguments + " 2>" + (dir_ / "stderr.txt").string(),
            false);
    }
    std::string db_ = (dir_ / "results.sqlite").string();
};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Three units through the line: three runs, each with every step passed and the values the
// line's own result logs hold for that serial number.
TEST_F(ResultsCommandTest, FactoryRunLeavesThreeRunsWithEveryStepAndValue) {
    const Result run = Ctl(Db() + "--json factory run --units 3 --yes --no-application");
    ASSERT_EQ(run.code, 0) << run.out << Errors();
    EXPECT_EQ(Errors().find("results:"), std::string::npos) << Errors();

    // The line's own logs, read by serial number.
    std::map<std::string, double> scaleLog;
    std::map<std::string, std::string> registLog;
    {
        std::ifstream scale(dir_ / "ScaleAdjustLog.log");
        std::string line;
        while (std::getline(scale, line)) {
            scaleLog[line.substr(0, line.find('\t'))] = std::stod(line.substr(line.find('\t') + 1));
        }
        std::ifstream regist(dir_ / "RegistAdjustLog.log");
        while (std::getline(regist, line)) {
            registLog[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
        }
    }
    ASSERT_EQ(scaleLog.size(), 3u);

    results::SqliteStore store(db_);
    results::Filter all;
    all.withSteps = true;
    const auto runs = store.List(all);
    ASSERT_EQ(runs.size(), 3u);
    const std::vector<std::string> stepNames = {"sensor check",     "serial number",
                                                "scale adjustment", "all adjustment",
                                                "analog check",     "hand-over"};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.serial);
        EXPECT_EQ(r.result, "pass");
        EXPECT_EQ(r.job, "factory line");
        EXPECT_EQ(r.role, "factory");
        EXPECT_EQ(r.model, "KX-M500");
        EXPECT_FALSE(r.firmware.empty());
        EXPECT_FALSE(r.station.empty());
        EXPECT_LE(r.startMs, r.endMs);
        ASSERT_EQ(r.steps.size(), stepNames.size());
        std::map<std::string, double> values;
        for (size_t i = 0; i < stepNames.size(); ++i) {
            EXPECT_EQ(r.steps[i].name, stepNames[i]);
            EXPECT_EQ(r.steps[i].result, "pass");
            for (const auto& v : r.steps[i].values) {
                values[v.name] = v.number;
            }
        }
        ASSERT_TRUE(scaleLog.count(r.serial));
        EXPECT_NEAR(values.at("scale rate"), scaleLog[r.serial], 1e-6);
        char expected[200];
        std::snprintf(
            expected, sizeof expected, "L=(%1.3f,%1.3f) C=(%1.3f,%1.3f) R=(%1.3f,%1.3f) FB=%1.3f",
            values.at("registration.left.second"), values.at("registration.left.first"),
            values.at("registration.centre.second"), values.at("registration.centre.first"),
            values.at("registration.right.second"), values.at("registration.right.first"),
            values.at("registration.front to back"));
        EXPECT_EQ(registLog[r.serial], expected);
        ASSERT_EQ(r.steps[1].written.size(), 1u);
        EXPECT_EQ(r.steps[1].written[0].after, r.serial);
        EXPECT_NE(r.steps[1].written[0].before, r.serial);
        EXPECT_EQ(r.steps[5].written[0].after, "0");
    }
    // The unit still on the line carries the newest run's serial number.
    EXPECT_EQ(sim::SerialNumber(sim::Simulator(state_).ReadState()), runs.front().serial);

    const Result list = Ctl(Db() + "--json results list");
    ASSERT_EQ(list.code, 0) << Errors();
    EXPECT_EQ(nlohmann::json::parse(list.out).size(), 3u);
    const Result show = Ctl(Db() + "results show " + runs[1].serial);
    ASSERT_EQ(show.code, 0) << Errors();
    EXPECT_NE(show.out.find("scale rate = "), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("    serial number: " + runs[1].steps[1].written[0].before + " -> " +
                            runs[1].serial),
              std::string::npos)
        << show.out;

    // The report of one unit: its registration plot holds the run's values, its verdicts every
    // step passed.
    const Result report =
        Ctl(Db() + "results report " + runs[0].serial + " -o " + (dir_ / "unit.html").string());
    ASSERT_EQ(report.code, 0) << Errors();
    const std::string page = ReadFile(dir_ / "unit.html");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // Nothing loaded from elsewhere.
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_EQ(page.find(" src="), std::string::npos);
    std::map<std::string, double> values;
    for (const auto& step : runs[0].steps) {
        for (const auto& v : step.values) {
            values[v.name] = v.number;
        }
    }
    const std::regex line(
        "data-name=\"(registration\\.[^\"]*) \\(mm\\)\" data-values=\"([^\"]*)\"");
    int plotted = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), line);
         it != std::sregex_iterator(); ++it, ++plotted) {
        EXPECT_DOUBLE_EQ(std::stod((*it)[2]), values.at((*it)[1])) << (*it)[1];
    }
    EXPECT_EQ(plotted, 7);
    const std::regex cell("data-step=\"([^\"]*)\" data-result=\"([^\"]*)\"");
    int cells = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), cell);
         it != std::sregex_iterator(); ++it, ++cells) {
        EXPECT_EQ((*it)[2], "pass") << (*it)[1];
    }
    EXPECT_EQ(cells, 6);
}

// Two stations on one history: the second station's unit may not take the serial number the
// first gave; the refusal names the station and the unit keeps its own number.
TEST_F(ResultsCommandTest, ASerialAnotherUnitHasIsRefusedAtTheSecondStation) {
    const std::string stationA = (dir_ / "a.json").string(), stationB = (dir_ / "b.json").string();
    const auto line = [&](const std::string& state) {
        return CtlOn(state, Db() + "--json factory run --units 1 --yes --no-application "
                                   "--number 00077");
    };
    const Result first = line(stationA);
    ASSERT_EQ(first.code, 0) << first.out << Errors();
    {
        sim::Simulator simulator(stationB);
        simulator.ChangeState([](sim::State& s) { sim::SetSerialNumber(s, "CRV00555"); });
    }
    const Result second = line(stationB);
    EXPECT_EQ(second.code, 4) << second.out;
    EXPECT_NE(second.out.find("the serial number CRV00077 was given to another unit at "),
              std::string::npos)
        << second.out;
    EXPECT_EQ(sim::SerialNumber(sim::Simulator(stationB).ReadState()), "CRV00555");
    // The unit that has it may go through the line again.
    EXPECT_EQ(line(stationA).code, 0) << Errors();

    const Result failed = Ctl(Db() + "--json results list --failed");
    ASSERT_EQ(failed.code, 0) << Errors();
    const auto j = nlohmann::json::parse(failed.out);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["serial"], "CRV00555");
    EXPECT_EQ(nlohmann::json::parse(Ctl(Db() + "--json results list --serial CRV00077").out).size(),
              2u);
}

// Export and the filters' refusals.
TEST_F(ResultsCommandTest, ExportAndFilters) {
    {
        results::SqliteStore store(db_);
        results::Run run;
        run.id = "r1";
        run.serial = "CRV1";
        run.model = "KX-M500";
        run.station = "bench, 2";
        run.job = "adjust";
        run.role = "service";
        run.startMs = 1'780'000'000'000;
        run.endMs = run.startMs + 1500;
        run.result = "fail";
        run.steps.push_back({"offset",
                             "fail",
                             {{"front.red.offset", 12.5, "digits", "", {}}},
                             {{"analog front", "\"1f\"", "20"}}});
        store.Record(run);
    }
    const Result csv = Ctl(Db() + "results export --csv");
    ASSERT_EQ(csv.code, 0) << Errors();
    EXPECT_NE(csv.out.find("r1,CRV1,KX-M500,,\"bench, 2\",service,adjust,2026-05-28 20:26:40,"
                           "2026-05-28 20:26:41,fail,offset,fail,value,front.red.offset,12.5,"
                           "digits,,,\r\n"),
              std::string::npos)
        << csv.out;
    EXPECT_NE(csv.out.find(",written,analog front,,,,\"\"\"1f\"\"\",20\r\n"), std::string::npos)
        << csv.out;
    const Result json = Ctl(Db() + "results export --json");
    ASSERT_EQ(json.code, 0) << Errors();
    EXPECT_EQ(nlohmann::json::parse(json.out)[0]["steps"][0]["values"][0]["value"], 12.5);
    EXPECT_EQ(Ctl(Db() + "results export").code, 1);
    EXPECT_EQ(Ctl(Db() + "results list --since yesterday").code, 1);
    EXPECT_EQ(
        nlohmann::json::parse(Ctl(Db() + "--json results list --since 2026-05-29").out).size(), 0u);
    EXPECT_EQ(
        nlohmann::json::parse(Ctl(Db() + "--json results list --since 2026-05-28").out).size(), 1u);
    EXPECT_EQ(Ctl(Db() + "results show CRV2").code, 1);
}

} // namespace
