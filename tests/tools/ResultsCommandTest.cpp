// The unit history through m500ctl: the factory line leaves its runs, the results commands
// read them back, refuse a serial another unit has, and draw a unit's report.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Fixture on the shared m500ctl test base, which supplies Ctl and Errors. It adds the history
// database path and a way to run m500ctl against a state file other than the base's own.
class ResultsCommandTest : public testsupport::CtlTest {
protected:
    // The trailing space lets the option be put straight in front of the command words, as in Db()
    // + "results list".
    std::string Db() const { return "--results-db " + db_ + " "; }
    // m500ctl on another simulated unit (another station's).
    Result CtlOn(const std::string& state, const std::string& arguments) {
        // The cd makes any relative output the command writes land in the test's temporary
        // directory. Stderr goes to stderr.txt there, which each call overwrites, so a caller must
        // read it before the next call.
        return testsupport::Shell(
            "cd " + dir_.path().string() + " && " + testsupport::BuildPath("bin/m500ctl").string() +
                " --simulate=" + state + " " + arguments + " 2>" + (dir_ / "stderr.txt").string(),
            false);
    }
    // Built from dir_, which the base class initializes first; every test's history lives in this
    // file unless it passes another path.
    std::string db_ = (dir_ / "results.sqlite").string();
};

// A file that cannot be opened yields an empty string rather than an error.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Three units through the line: three runs, each with every step passed and the values the
// line's own result logs hold for that serial number.
TEST_F(ResultsCommandTest, FactoryRunLeavesThreeRunsWithEveryStepAndValue) {
    const Result run = Ctl(Db() + "--json factory run --units 3 --yes --no-application");
    ASSERT_EQ(run.code, 0) << run.out << Errors();
    // An empty find means no message starting with "results:" reached the error output, so writing
    // the history raised nothing.
    EXPECT_EQ(Errors().find("results:"), std::string::npos) << Errors();

    // The line's own logs, read by serial number.
    std::map<std::string, double> scaleLog;
    std::map<std::string, std::string> registLog;
    {
        std::ifstream scale(dir_ / "ScaleAdjustLog.log");
        std::string line;
        // Each log line is the serial number, a tab, then the value, and the key is the text
        // before the first tab: "CRV00001\t1.0123" gives scaleLog["CRV00001"] = 1.0123.
        while (std::getline(scale, line)) {
            scaleLog[line.substr(0, line.find('\t'))] = std::stod(line.substr(line.find('\t') + 1));
        }
        std::ifstream regist(dir_ / "RegistAdjustLog.log");
        while (std::getline(regist, line)) {
            registLog[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
        }
    }
    // Keyed by serial, so three entries also shows that the three units got three distinct serial
    // numbers.
    ASSERT_EQ(scaleLog.size(), 3u);

    results::SqliteStore store(db_);
    results::Filter all;
    all.withSteps = true;
    // withSteps asks the store to return each run's steps with it, which the checks below index.
    const auto runs = store.List(all);
    ASSERT_EQ(runs.size(), 3u);
    // The line's six steps in the order they run; step 1 (serial number) and step 5 (hand-over)
    // are indexed directly below.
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
        // Values from all steps are flattened by name, so the lookups below need not know which
        // step holds a value.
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
        // Rebuilds the registration log line from the stored values, the "second" value before the
        // "first" for each position, with three decimals: second 0.1234 and first 0.5 print
        // "L=(0.123,0.500)". The exact comparison means the history must keep values that round to
        // the digits the log printed.
        char expected[200];
        std::snprintf(
            expected, sizeof expected, "L=(%1.3f,%1.3f) C=(%1.3f,%1.3f) R=(%1.3f,%1.3f) FB=%1.3f",
            values.at("registration.left.second"), values.at("registration.left.first"),
            values.at("registration.centre.second"), values.at("registration.centre.first"),
            values.at("registration.right.second"), values.at("registration.right.first"),
            values.at("registration.front to back"));
        EXPECT_EQ(registLog[r.serial], expected);
        // The serial number step writes exactly one item: its after text is the new serial and its
        // before text differs from it, being the number the unit had until then.
        ASSERT_EQ(r.steps[1].written.size(), 1u);
        EXPECT_EQ(r.steps[1].written[0].after, r.serial);
        EXPECT_NE(r.steps[1].written[0].before, r.serial);
        // The hand-over step's first write leaves "0".
        EXPECT_EQ(r.steps[5].written[0].after, "0");
    }
    // The unit still on the line carries the newest run's serial number.
    EXPECT_EQ(sim::SerialNumber(sim::Simulator(state_).ReadState()), runs.front().serial);

    // The JSON list is an array with one element per run.
    const Result list = Ctl(Db() + "--json results list");
    ASSERT_EQ(list.code, 0) << Errors();
    EXPECT_EQ(nlohmann::json::parse(list.out).size(), 3u);
    // runs is newest first (front() matched the unit still on the line), so runs[1] is the middle
    // unit.
    const Result show = Ctl(Db() + "results show " + runs[1].serial);
    ASSERT_EQ(show.code, 0) << Errors();
    // show prints values as "name = value", and prints written items indented under their step as
    // "before -> after".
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
    // The report must carry no script and load nothing: no href and no src attribute. The leading
    // space keeps names such as data-src from counting.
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
    // Captures each registration value's name, whose data-name carries a " (mm)" suffix, and its
    // data-values text; stod reads the first number of that text.
    const std::regex line(
        "data-name=\"(registration\\.[^\"]*) \\(mm\\)\" data-values=\"([^\"]*)\"");
    int plotted = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), line);
         it != std::sregex_iterator(); ++it, ++plotted) {
        EXPECT_DOUBLE_EQ(std::stod((*it)[2]), values.at((*it)[1])) << (*it)[1];
    }
    // Seven registration values: left, centre and right each have a first and a second, plus front
    // to back.
    EXPECT_EQ(plotted, 7);
    // One verdict cell per step; all six steps passed, so every cell must read "pass".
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
    // Two state files make two simulated units, and both write to the one shared history db_.
    const std::string stationA = (dir_ / "a.json").string(), stationB = (dir_ / "b.json").string();
    // Both stations ask for number 00077, which the line turns into serial CRV00077, as the
    // refusal text below shows.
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
    // Exit code 4 is the refusal. The message says where the serial was given, and station B's
    // unit keeps its number.
    EXPECT_EQ(second.code, 4) << second.out;
    EXPECT_NE(second.out.find("the serial number CRV00077 was given to another unit at "),
              std::string::npos)
        << second.out;
    EXPECT_EQ(sim::SerialNumber(sim::Simulator(stationB).ReadState()), "CRV00555");
    // The unit that has it may go through the line again.
    EXPECT_EQ(line(stationA).code, 0) << Errors();

    // Only B's refused run is failed, and it is filed under the serial that unit kept.
    const Result failed = Ctl(Db() + "--json results list --failed");
    ASSERT_EQ(failed.code, 0) << Errors();
    const auto j = nlohmann::json::parse(failed.out);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["serial"], "CRV00555");
    // Station A's two runs both sit under CRV00077.
    EXPECT_EQ(nlohmann::json::parse(Ctl(Db() + "--json results list --serial CRV00077").out).size(),
              2u);
}

// Export and the filters' refusals.
TEST_F(ResultsCommandTest, ExportAndFilters) {
    {
        // A hand-made run recorded straight into the store, so the export's text is fully known.
        results::SqliteStore store(db_);
        results::Run run;
        run.id = "r1";
        run.serial = "CRV1";
        run.model = "KX-M500";
        // The comma makes CSV quote the field, as "\"bench, 2\"" in the expected row shows.
        run.station = "bench, 2";
        run.job = "adjust";
        run.role = "service";
        // Milliseconds. The end, 1500 ms later, prints one second after the start in the export,
        // so times are cut to whole seconds.
        run.startMs = 1'780'000'000'000;
        run.endMs = run.startMs + 1500;
        run.result = "fail";
        // One step with one value (name, number 12.5, unit "digits", empty text, no series) and
        // one written item whose before text holds quote marks.
        run.steps.push_back({"offset",
                             "fail",
                             {{"front.red.offset", 12.5, "digits", "", {}}},
                             {{"analog front", "\"1f\"", "20"}}});
        store.Record(run);
    }
    const Result csv = Ctl(Db() + "results export --csv");
    ASSERT_EQ(csv.code, 0) << Errors();
    // One CSV row per value or written item: the run's fields, then the step name and result, the
    // item's kind and its own columns. The empty firmware shows as ",," and each row ends in CRLF.
    EXPECT_NE(csv.out.find("r1,CRV1,KX-M500,,\"bench, 2\",service,adjust,2026-05-28 20:26:40,"
                           "2026-05-28 20:26:41,fail,offset,fail,value,front.red.offset,12.5,"
                           "digits,,,\r\n"),
              std::string::npos)
        << csv.out;
    // Quote marks inside a field are doubled and the field is quoted, so "1f" with its quotes
    // becomes """1f""".
    EXPECT_NE(csv.out.find(",written,analog front,,,,\"\"\"1f\"\"\",20\r\n"), std::string::npos)
        << csv.out;
    const Result json = Ctl(Db() + "results export --json");
    ASSERT_EQ(json.code, 0) << Errors();
    // The JSON export keeps the value as a number, not as text.
    EXPECT_EQ(nlohmann::json::parse(json.out)[0]["steps"][0]["values"][0]["value"], 12.5);
    // Refused with code 1: export without --csv or --json, a --since that is not a date, and show
    // of a serial with no runs.
    EXPECT_EQ(Ctl(Db() + "results export").code, 1);
    EXPECT_EQ(Ctl(Db() + "results list --since yesterday").code, 1);
    // --since takes a day: the run's own day includes it, and the day after leaves none.
    EXPECT_EQ(
        nlohmann::json::parse(Ctl(Db() + "--json results list --since 2026-05-29").out).size(), 0u);
    EXPECT_EQ(
        nlohmann::json::parse(Ctl(Db() + "--json results list --since 2026-05-28").out).size(), 1u);
    EXPECT_EQ(Ctl(Db() + "results show CRV2").code, 1);
}

// ---- the other writers: each change's run against what the unit holds afterwards ----

// The unit's live analog block, read by a raw READ ANALOG VALUES, in the shape the history
// keeps: per side gains, offsets, LEDs.
nlohmann::json UnitBlock(const std::function<Result(const std::string&)>& ctl) {
    // Reads 40 bytes (--in 40); the reply's JSON data field holds them as hex words separated by
    // spaces.
    const Result run = ctl("--json raw E0 00 00 00 00 03 00 00 28 00 --in 40");
    EXPECT_EQ(run.code, 0) << run.out;
    std::vector<int> bytes;
    std::istringstream hex(nlohmann::json::parse(run.out)["data"].get<std::string>());
    for (std::string word; hex >> word;) {
        bytes.push_back(std::stoi(word, nullptr, 16));
    }
    // Pads with zeros to 40, so the indexes below (up to 33) stay in range even if fewer bytes
    // came back.
    bytes.resize(40);
    nlohmann::json sides;
    // The front side's fields start at byte 0 and the back's at byte 20. Each side has three gains
    // from base, three offsets from base+4, and three LED values as big-endian byte pairs from
    // base+8: bytes 0x01, 0x2C at base+8 give red 300.
    for (const auto& [name, base] : {std::pair{"front", 0}, {"back", 20}}) {
        sides[name] = {{"gain", {bytes[base], bytes[base + 1], bytes[base + 2]}},
                       {"offset", {bytes[base + 4], bytes[base + 5], bytes[base + 6]}},
                       {"led",
                        {{"red", bytes[base + 8] << 8 | bytes[base + 9]},
                         {"green", bytes[base + 10] << 8 | bytes[base + 11]},
                         {"blue", bytes[base + 12] << 8 | bytes[base + 13]}}}};
    }
    return sides;
}

// Returns the first value of the step with that name, or nullptr when no value has it, which
// callers assert against.
const results::Value* FindValue(const results::Step& step, const std::string& name) {
    for (const auto& v : step.values) {
        if (v.name == name) {
            return &v;
        }
    }
    return nullptr;
}

// An analog adjustment on a table of units: the profiles after it are what a fresh line scan
// of the unit (monitor lines) shows, the registers before and after are what the unit held and
// holds, and a unit the adjustment cannot set keeps a failed run with the unit's values.
TEST_F(ResultsCommandTest, AnalogAdjustmentKeepsTheProfilesAndRegistersTheUnitShows) {
    // preset selects the simulated analog state, and passes says whether adjust gain should
    // succeed on it.
    struct Unit {
        const char* name;
        int preset;
        bool passes;
    };
    for (const Unit unit :
         {Unit{"healthy", 0, true}, {"aged lamp", 1, true}, {"dead back side", 4, false}}) {
        SCOPED_TRACE(unit.name);
        // Each unit gets its own state and history file, so Show(serial) finds only this unit's
        // run.
        const std::string state = (dir_ / (std::to_string(unit.preset) + ".json")).string();
        // Each unit with a history of its own: the units share their serial number.
        const std::string db = (dir_ / (std::to_string(unit.preset) + ".sqlite")).string();
        const auto ctl = [&](const std::string& arguments) {
            return CtlOn(state, "--results-db " + db + " " + arguments);
        };
        ASSERT_EQ(ctl("sim set analog.preset " + std::to_string(unit.preset)).code, 0);
        const auto blockBefore = UnitBlock(ctl);
        // The serial is the first line of the "serial get" output.
        const std::string serial =
            ctl("serial get").out.substr(0, ctl("serial get").out.find('\n'));
        const Result run = ctl("adjust gain --dpi 300");
        // A unit the adjustment cannot set exits with 4 instead of 0.
        ASSERT_EQ(run.code, unit.passes ? 0 : 4) << run.out;
        // Read now, because the next CtlOn call overwrites stderr.txt.
        const std::string errors = ReadFile(dir_ / "stderr.txt");
        const auto blockAfter = UnitBlock(ctl);

        results::SqliteStore store(db);
        const auto runs = store.Show(serial);
        ASSERT_EQ(runs.size(), 1u);
        const results::Run& r = runs.front();
        EXPECT_EQ(r.job, "adjust gain");
        EXPECT_EQ(r.result, unit.passes ? "pass" : "fail");
        ASSERT_EQ(r.steps.size(), 1u);
        const results::Step& step = r.steps[0];
        ASSERT_EQ(step.written.size(), 1u);
        // The single written item holds the whole block before and after as JSON, in the shape
        // UnitBlock builds, so equality compares every gain, offset and LED.
        EXPECT_EQ(nlohmann::json::parse(step.written[0].before), blockBefore);
        EXPECT_EQ(nlohmann::json::parse(step.written[0].after), blockAfter);
        // Two sides times before and after times dark and white gives eight gray profiles, each a
        // series of more than 1000 points.
        for (const char* side : {"front", "back"}) {
            for (const char* when : {"before", "after"}) {
                for (const char* level : {"dark", "white"}) {
                    const auto* v =
                        FindValue(step, std::string(when) + "." + side + ".gray." + level);
                    ASSERT_NE(v, nullptr) << when << side << level;
                    EXPECT_GT(v->series.size(), 1000u);
                }
            }
        }
        if (!unit.passes) {
            // A failed adjustment leaves the unit's block as it was.
            EXPECT_EQ(blockAfter, blockBefore);
            const auto* failure = FindValue(step, "failure");
            ASSERT_NE(failure, nullptr);
            // The error's text as m500ctl names it (its one line joins the text's lines).
            const std::string first = failure->text.substr(0, failure->text.find('\n'));
            EXPECT_FALSE(first.empty());
            EXPECT_NE(errors.find("m500ctl: adjust: " + first), std::string::npos) << errors;
            continue;
        }
        // A fresh line scan of the unit with what it holds now.
        const Result lines = ctl("--json monitor lines --count 1 --resolution 300 --gray");
        ASSERT_EQ(lines.code, 0) << lines.out;
        const auto scan = nlohmann::json::parse(lines.out)["sides"];
        for (const char* side : {"front", "back"}) {
            SCOPED_TRACE(side);
            const auto& white =
                FindValue(step, std::string("after.") + side + ".gray.white")->series;
            const double max = *std::max_element(white.begin(), white.end());
            const double min = *std::min_element(white.begin(), white.end());
            // The stored after-white profile's extremes must agree with the fresh scan to within
            // 1% of its maximum: a maximum of 200 allows ±2.
            EXPECT_NEAR(max, scan[side]["gray"]["max"].get<double>(), 0.01 * max);
            EXPECT_NEAR(min, scan[side]["gray"]["min"].get<double>(), 0.01 * max);
            const auto& before =
                FindValue(step, std::string("before.") + side + ".gray.white")->series;
            if (unit.preset == 1) { // the aged lamp's line is lifted
                EXPECT_GT(max, 1.2 * *std::max_element(before.begin(), before.end()));
            }
        }
        // The unit's report draws the profiles with the data kept.
        const auto html = dir_ / "unit.html";
        ASSERT_EQ(ctl("results report " + serial + " -o " + html.string()).code, 0);
        const std::string page = ReadFile(html);
        // Group 1 takes the value name and drops any suffix in the data-name, such as a unit;
        // group 3 takes the drawn numbers.
        const std::regex line("data-name=\"((before|after)\\.[a-z]+\\.gray\\.[a-z]+)[^\"]*\" "
                              "data-values=\"([^\"]*)\"");
        int drawn = 0;
        for (auto it = std::sregex_iterator(page.begin(), page.end(), line);
             it != std::sregex_iterator(); ++it) {
            const auto* v = FindValue(step, (*it)[1]);
            ASSERT_NE(v, nullptr) << (*it)[1];
            std::istringstream numbers((*it)[3].str());
            std::vector<double> drawnSeries;
            // Reads each number and skips one separator character. The drawn series must equal the
            // stored one exactly, so the report must print every point at full precision.
            for (double x; numbers >> x;) {
                drawnSeries.push_back(x);
                numbers.ignore(1);
            }
            EXPECT_EQ(drawnSeries, v->series) << (*it)[1];
            ++drawn;
        }
        // The same eight profiles that were checked above.
        EXPECT_EQ(drawn, 8);
    }
}

// Counter and serial number changes and test scans: each run says what the unit (or the saved
// page) holds afterwards.
TEST_F(ResultsCommandTest, CountersSerialAndTestScanRunsMatchTheUnit) {
    // Counters and "serial get" run without --results-db; runs.size() below is checked to be 3,
    // one run for each command given Db().
    const auto counters = [&] { return nlohmann::json::parse(Ctl("--json counters").out); };
    const auto countersBefore = counters();
    const std::string serialBefore =
        Ctl("serial get").out.substr(0, Ctl("serial get").out.find('\n'));
    ASSERT_EQ(Ctl(Db() + "counters --reset roller").code, 0) << Errors();
    const auto countersAfter = counters();
    ASSERT_EQ(Ctl(Db() + "serial set CRV00900").code, 0) << Errors();
    ASSERT_EQ(Ctl(Db() + "scan --pages 2 -o page.tif").code, 0) << Errors();

    results::SqliteStore store(db_);
    results::Filter all;
    all.withSteps = true;
    const auto runs = store.List(all);
    ASSERT_EQ(runs.size(), 3u);
    // Keyed by job name; the three jobs are looked up below.
    std::map<std::string, results::Run> byJob;
    for (const auto& r : runs) {
        byJob[r.job] = r;
        EXPECT_EQ(r.result, "pass") << r.job;
    }
    const auto& reset = byJob.at("roller count reset");
    EXPECT_EQ(reset.serial, serialBefore);
    ASSERT_EQ(reset.steps.size(), 1u);
    int changed = 0;
    for (const auto& w : reset.steps[0].written) {
        SCOPED_TRACE(w.name);
        // Each written name is a key of the counters JSON, and its before and after texts are the
        // decimal counter values read around the reset.
        EXPECT_EQ(w.before, std::to_string(countersBefore.at(w.name).get<uint32_t>()));
        EXPECT_EQ(w.after, std::to_string(countersAfter.at(w.name).get<uint32_t>()));
        changed += w.before != w.after;
    }
    // All eight counters are written, and the reset must change at least one of them.
    EXPECT_EQ(reset.steps[0].written.size(), 8u);
    EXPECT_GT(changed, 0);

    const auto& serial = byJob.at("serial number set");
    EXPECT_EQ(serial.serial, "CRV00900");
    // The before text of serial set is the unit's old serial, the one the reset run was filed
    // under.
    EXPECT_EQ(serial.steps[0].written[0].before, reset.serial);
    // CRV00900 is eight characters, the first eight of the serial get output.
    EXPECT_EQ(serial.steps[0].written[0].after, Ctl("serial get").out.substr(0, 8));

    const auto& scan = byJob.at("test scan");
    EXPECT_EQ(scan.serial, "CRV00900");
    ASSERT_EQ(scan.steps.size(), 2u);
    // One step per page, named "page 1" and "page 2".
    for (int page = 1; page <= 2; ++page) {
        const auto& step = scan.steps[size_t(page - 1)];
        EXPECT_EQ(step.name, "page " + std::to_string(page));
        ASSERT_EQ(step.written.size(), 1u);
        // The written name is the saved file's path, and its after text is "sha256:" plus the
        // digest. sha256sum prints the 64 hex digits first.
        const auto file = std::filesystem::path(step.written[0].name);
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
        const auto sum = testsupport::Shell("sha256sum " + file.string(), false).out;
        EXPECT_EQ(step.written[0].after, "sha256:" + sum.substr(0, 64));
    }
}

} // namespace
