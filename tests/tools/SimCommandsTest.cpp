// "m500ctl sim ...": each verb changes the state file as a test would through sim::Simulator,
// refuses bad input with exit code 1, and the real program shows the state as JSON.

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/Records.h"
#include "sim/Simulator.h"
#include "sim/StateFile.h"
#include "support/TempDir.h"
#include "tools/m500ctl/Commands.h"

namespace {

// Each test gets a fresh temporary directory, so no state file is left over from another test.
class SimCommandsTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    std::filesystem::path statePath = dir / "kxsim.json";

    // Parses and runs one command line as m500ctl does; the exit code.
    int Run(std::vector<std::string> words) {
        CLI::App app;
        // Exactly one top-level subcommand is required, and fallthrough lets the top-level --json
        // and --simulate options still match when they appear among the verb's words.
        app.require_subcommand(1);
        app.fallthrough();
        tools::Options options;
        std::string simulate;
        // expected(0, 1) lets --simulate be given with or without a value; the callback after
        // parsing copies the value into options only if the option was given, so otherwise
        // options.simulate keeps its default.
        auto* sim = app.add_option("--simulate", simulate)->expected(0, 1);
        app.add_flag("--json", options.json);
        app.parse_complete_callback([&] {
            if (sim->count() > 0) {
                options.simulate = simulate;
            }
        });
        tools::AddSimCommands(app, options);
        // Inserted at the front, the state path is the last element after the reversal below, so
        // CLI11 meets it before the verb's words.
        words.insert(words.begin(), "--simulate=" + statePath.string());
        std::reverse(words.begin(), words.end()); // CLI11 takes the arguments last first
        // A parse error becomes the syntax exit code; a tools::Failure thrown while a verb runs
        // carries its own code, such as the file-error code for an unreadable state file.
        try {
            app.parse(words);
        } catch (const CLI::ParseError&) {
            return tools::kExitSyntax;
        } catch (const tools::Failure& e) {
            return e.Code();
        }
        return tools::kExitOk;
    }

    // Loads the file again on every call, so each State() after a Run sees what that command
    // wrote.
    sim::State State() const { return sim::StateFile::Load(statePath); }
};

TEST_F(SimCommandsTest, VerbsChangeTheStateFile) {
    EXPECT_EQ(Run({"sim", "set", "jam.count", "2"}), 0);
    EXPECT_EQ(Run({"sim", "set", "flash.stuckAddress", "0x10080000"}), 0);
    EXPECT_EQ(Run({"sim", "set", "paper", "-1"}), 0);
    EXPECT_EQ(Run({"sim", "event", "01", "02", "03", "04", "05", "06", "07", "08"}), 0);
    EXPECT_EQ(Run({"sim", "errorlog", "add", "E201", "2008-03-05", "14:07:09"}), 0);
    // An entry added with --no-time reads back with year 0.
    EXPECT_EQ(Run({"sim", "errorlog", "add", "J010", "--no-time"}), 0);
    EXPECT_EQ(Run({"sim", "serial", "AB12"}), 0);
    EXPECT_EQ(Run({"sim", "diagnosis", "0xE20"}), 0);
    EXPECT_EQ(Run({"sim", "sensors", "0xFA000007"}), 0);
    EXPECT_EQ(Run({"sim", "sensor", "door", "on"}), 0);
    EXPECT_EQ(Run({"sim", "firmware", "boot"}), 0);
    EXPECT_EQ(Run({"sim", "devices", "MAIN=1.01", "DFD SUB=1.02"}), 0);

    const sim::State state = State();
    EXPECT_EQ(state.faults.jam.count, 2);
    EXPECT_EQ(state.faults.flash.stuckAddress, 0x10080000);
    EXPECT_EQ(state.feederSheets, -1);
    ASSERT_EQ(state.events.size(), 1u);
    EXPECT_EQ(state.events[0], (sim::Event{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(state.errorLog.size(), 2u);
    EXPECT_EQ(state.errorLog[0], (sim::ErrorLogEntry{2008, 3, 5, 14, 7, 9, "E201"}));
    EXPECT_EQ(state.errorLog[1].year, 0);
    EXPECT_EQ(sim::SerialNumber(state), "AB12");
    EXPECT_EQ(state.diagnosisCode, 0xE20u);
    // Because "sensor door on" ran after "sensors 0xFA000007", the expected value is 0xFA000007
    // with bit 0x04000000 added, which gives 0xFE000007.
    EXPECT_EQ(state.sensors, 0xFE000007u);
    EXPECT_EQ(state.firmware, sim::FirmwareMode::Boot);
    EXPECT_EQ(state.devices,
              (std::vector<sim::DeviceEntry>{{"MAIN", "1.01"}, {"DFD SUB", "1.02"}}));

    // clear empties the error log and unplug marks the unit absent; plug then records one arrival
    // and puts the firmware mode back from Boot to Main.
    EXPECT_EQ(Run({"sim", "errorlog", "clear"}), 0);
    EXPECT_EQ(Run({"sim", "unplug"}), 0);
    EXPECT_FALSE(State().present);
    EXPECT_TRUE(State().errorLog.empty());
    EXPECT_EQ(Run({"sim", "plug"}), 0);
    EXPECT_EQ(State().arrival.generation, 1u);
    EXPECT_EQ(State().firmware, sim::FirmwareMode::Main) << "plugging in is a power cycle";
}

TEST_F(SimCommandsTest, PlateAndBadPixelsSetTheLightPath) {
    EXPECT_EQ(Run({"sim", "plate", "in"}), 0);
    // A run given without a kind, as on the next line, reads back as Dead, and runs are kept in
    // the order given.
    EXPECT_EQ(Run({"sim", "bad-pixels", "1", "2", "100", "128", "hot"}), 0);
    EXPECT_EQ(Run({"sim", "bad-pixels", "0", "1", "7", "3"}), 0);
    sim::LightPath path = State().lightPath;
    EXPECT_TRUE(path.whitePlate);
    EXPECT_EQ(path.badPixels,
              (std::vector<sim::BadPixelRun>{{1, 2, 100, 128, sim::BadPixelKind::Hot},
                                             {0, 1, 7, 3, sim::BadPixelKind::Dead}}));
    // Refused here: an unknown plate word, 2 in the first field and 3 in the second where 0, 1 and
    // 2 passed above, an unknown kind, and too few numbers.
    for (const auto& line :
         std::vector<std::vector<std::string>>{{"sim", "plate", "half"},
                                               {"sim", "bad-pixels", "2", "0", "0", "1"},
                                               {"sim", "bad-pixels", "0", "3", "0", "1"},
                                               {"sim", "bad-pixels", "0", "0", "0", "1", "grey"},
                                               {"sim", "bad-pixels", "0", "0"}}) {
        EXPECT_EQ(Run(line), tools::kExitSyntax) << line[1] << " " << line.back();
    }
    // out and none undo both settings made above.
    EXPECT_EQ(Run({"sim", "plate", "out"}), 0);
    EXPECT_EQ(Run({"sim", "bad-pixels", "none"}), 0);
    path = State().lightPath;
    EXPECT_FALSE(path.whitePlate);
    EXPECT_TRUE(path.badPixels.empty());
}

TEST_F(SimCommandsTest, BadInputIsASyntaxError) {
    // Each line breaks one rule that the first test kept: an unknown option, a negative or
    // non-numeric count, two event values instead of eight, a five-character code, month 13, a
    // 17-character serial, an unknown sensor or firmware mode, -2 where -1 passed, a device
    // without =, and no verb at all.
    const std::vector<std::vector<std::string>> lines = {
        {"sim", "set", "no.such.option", "1"},
        {"sim", "set", "jam.count", "-5"},
        {"sim", "set", "jam.count", "many"},
        {"sim", "event", "01", "02"},
        {"sim", "errorlog", "add", "E2011"},
        {"sim", "errorlog", "add", "E201", "2008-13-05", "14:07:09"},
        {"sim", "serial", "ABCDEFGHIJKLMNOPQ"},
        {"sim", "sensor", "window", "on"},
        {"sim", "firmware", "recovery"},
        {"sim", "paper", "-2"},
        {"sim", "devices", "MAIN"},
        {"sim"},
    };
    // The snapshot is taken through Simulator before any line runs; comparing the JSON text after
    // the loop shows that no refused line wrote to the file.
    const std::string before = sim::ToJson(sim::Simulator(statePath).ReadState());
    for (const auto& line : lines) {
        std::string text;
        for (const auto& word : line) {
            text += word + " ";
        }
        // SCOPED_TRACE labels any failure with the words of the line that caused it.
        SCOPED_TRACE(text);
        EXPECT_EQ(Run(line), tools::kExitSyntax);
    }
    EXPECT_EQ(sim::ToJson(State()), before) << "nothing was changed";
}

// A truncated JSON document makes both the read-only show and the changing paper verb return the
// file-error code.
TEST_F(SimCommandsTest, UnreadableStateFileIsAFileError) {
    std::FILE* file = std::fopen(statePath.c_str(), "w");
    std::fputs("{\"present\": tru", file);
    std::fclose(file);
    EXPECT_EQ(Run({"sim", "show"}), tools::kExitFileError);
    EXPECT_EQ(Run({"sim", "paper", "3"}), tools::kExitFileError);
}

TEST_F(SimCommandsTest, ProgramShowsTheStateAsJson) {
    ASSERT_EQ(Run({"sim", "paper", "7"}), 0);
    const std::string command = testsupport::BuildPath("bin/m500ctl").string() +
                                " --simulate=" + statePath.string() + " sim show --json";
    // The built program runs as a separate process and all of its standard output is read; pclose
    // returning 0 means that it exited normally with status 0.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, n);
    }
    EXPECT_EQ(::pclose(pipe), 0);
    const auto document = nlohmann::json::parse(output);
    EXPECT_EQ(document.at("feederSheets"), 7);
    // The printed text must turn back into the same state that is in the file, not merely carry
    // feederSheets.
    EXPECT_EQ(sim::FromJson(output), State());

    // Without --simulate the default state file is used.
    const std::string plain = testsupport::BuildPath("bin/m500ctl").string() + " sim show";
    // The output is thrown away; only the exit status and the existence of the default state file
    // afterwards are checked.
    EXPECT_EQ(std::system((plain + " > /dev/null").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(sim::DefaultStatePath()));
}

} // namespace

namespace {

// The lock fault set before the model switch is still there afterwards, so switching models keeps
// armed faults; a revision of 1.2 and an unknown model are refused, and switching back without
// --revision gives revision 1.00.
TEST_F(SimCommandsTest, ModelSwitchesTheUnitAndItsRevision) {
    EXPECT_EQ(Run({"sim", "set", "lock.count", "1"}), 0);
    EXPECT_EQ(Run({"sim", "model", "KX-M300", "--revision", "0.00"}), 0);
    sim::State state = State();
    EXPECT_EQ(state.identity.product, "KX-M300");
    EXPECT_EQ(state.identity.revision, "0.00");
    EXPECT_EQ(state.faults.lockFailures, 1);
    EXPECT_EQ(Run({"sim", "model", "KX-M300", "--revision", "1.2"}), tools::kExitSyntax);
    EXPECT_EQ(Run({"sim", "model", "KX-M900"}), tools::kExitSyntax);
    EXPECT_EQ(Run({"sim", "model", "KX-M500"}), 0);
    EXPECT_EQ(State().identity.product, "KX-M500");
    EXPECT_EQ(State().identity.revision, "1.00");
}

} // namespace
