// What every m500ctl command owes a script and a log: one table of commands run the ways a
// script runs them (quiet, verbose, --json, output into files), on the simulated scanner.

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/CtlTest.h"
#include "tools/m500ctl/Commands.h"

namespace {

// One command line for the parameterised tests below. Every entry must exit 0 on the simulator in
// each of them.
struct CommandCase {
    const char* arguments;
    // The field marks commands that open the scanner, whose connection starts with an INQUIRY.
    bool talksToScanner; // -v must show its command blocks
};

// ctest lists a case by the command line it runs.
void PrintTo(const CommandCase& command, std::ostream* out) {
    *out << '"' << command.arguments << '"';
}

// Each row is run four ways: stdout into a file, quiet, verbose, and with --json placed before and
// after the command.
const CommandCase kCommands[] = {
    {"list", false},
    {"inquiry", true},
    {"raw 12 00 00 00 24 00 --in 36", true},
    {"info", true},
    {"counters", true},
    {"errorlog --count 4", true},
    {"events", true},
    {"sensors", true},
    {"memory read 0x30000000 16", true},
    {"flash read 0x10060000 0x100 -o flash.bin", true},
    {"eeprom --settle 0 read --count 4", true},
    {"serial get", true},
    {"setting get 1", true},
    {"monitor adc --count 1", true},
    {"monitor sensors --count 1", true},
    {"config list General", false},
    {"config get General WRITELOG", false},
    {"sim show", false},
    {"adjust offset", true},
    {"check analog", true},
    {"results list", false},
};

// ESC begins terminal control sequences, and a carriage return is what redraws a line in place.
// Either one in text kept in a file counts as terminal codes.
bool HasTerminalCodes(const std::string& text) {
    return text.find('\x1b') != std::string::npos || text.find('\r') != std::string::npos;
}

// The whole output as one JSON value, or one per line (the monitors).
bool ParsesAsJson(const std::string& text) {
    // First the whole text is tried as a single JSON value. If that fails, each line must be a
    // JSON value of its own.
    if (nlohmann::json::accept(text)) {
        return true;
    }
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    // A blank line fails accept, so the per-line form allows no empty lines.
    while (std::getline(lines, line)) {
        if (!nlohmann::json::accept(line)) {
            return false;
        }
        ++count;
    }
    // Empty output parses neither way: the whole text fails accept and no lines are counted.
    return count > 0;
}

class CtlConventions : public testsupport::CtlTest,
                       public testing::WithParamInterface<CommandCase> {
protected:
    // Runs the command with stdout into a file as well: what a log or a script keeps.
    testsupport::ShellResult IntoFile(const std::string& arguments) {
        // The shell redirection sends stdout into out.txt, which each call overwrites. stderr
        // still goes where Ctl puts it and is read through Errors().
        auto run = Ctl(arguments + " >" + (dir_ / "out.txt").string());
        std::ifstream in(dir_ / "out.txt");
        // run.out is replaced by the file's contents, which is the only stdout that was written.
        run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return run;
    }
};

TEST_P(CtlConventions, NoTerminalCodesInFiles) {
    const auto run = IntoFile(GetParam().arguments);
    // ASSERT stops the test when the command fails, so its output is never checked against the
    // conventions.
    ASSERT_EQ(run.code, 0) << Errors();
    EXPECT_FALSE(HasTerminalCodes(run.out)) << run.out;
    EXPECT_FALSE(HasTerminalCodes(Errors())) << Errors();
}

TEST_P(CtlConventions, QuietShowsNoProgress) {
    const auto run = IntoFile(std::string("-q ") + GetParam().arguments);
    ASSERT_EQ(run.code, 0) << Errors();
    // '%' marks a progress display, as in "100%". Under -q none may appear on stderr.
    EXPECT_EQ(Errors().find('%'), std::string::npos) << Errors();
    EXPECT_FALSE(HasTerminalCodes(Errors())) << Errors();
}

TEST_P(CtlConventions, VerboseShowsEveryCommandBlock) {
    const auto run = Ctl(std::string("-v ") + GetParam().arguments);
    ASSERT_EQ(run.code, 0) << Errors();
    // Only commands that open the scanner send command blocks. The others still must keep "cdb:"
    // off stdout.
    if (GetParam().talksToScanner) {
        // INQUIRY is the first command of every connection.
        EXPECT_NE(Errors().find("cdb: 12 00 00 00 "), std::string::npos) << Errors();
        EXPECT_NE(Errors().find("  data in: "), std::string::npos) << Errors();
    }
    // The result stays on stdout, apart from the command blocks.
    EXPECT_EQ(run.out.find("cdb: "), std::string::npos) << run.out;
}

TEST_P(CtlConventions, JsonParses) {
    // where is a fresh std::string on each pass. An empty one stands for putting --json after the
    // command's own arguments.
    for (const std::string where : {"--json ", ""}) {
        // Before the command and after it alike.
        const std::string arguments = where.empty()
                                          ? std::string(GetParam().arguments) + " --json"
                                          : where + GetParam().arguments;
        // The output goes through a file, as a script would keep it.
        const auto run = IntoFile(arguments);
        ASSERT_EQ(run.code, 0) << arguments << "\n" << Errors();
        EXPECT_TRUE(ParsesAsJson(run.out)) << arguments << "\n" << run.out;
    }
}

// The generated names become test names. Letters and digits are kept, and each run of other
// characters becomes one underscore, never at the start. For example "raw 12 00 00 00 24 00 --in
// 36" gives raw_12_00_00_00_24_00_in_36. Names are cut to 40 characters.
INSTANTIATE_TEST_SUITE_P(Commands, CtlConventions, testing::ValuesIn(kCommands),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.arguments)) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) {
                                     name += c;
                                 } else if (!name.empty() && name.back() != '_') {
                                     name += '_';
                                 }
                             }
                             return name.substr(0, 40);
                         });

class CtlTool : public testsupport::CtlTest {};

TEST_F(CtlTool, VersionBothWays) {
    for (const char* flag : {"-V", "--version"}) {
        const auto run = Ctl(flag);
        EXPECT_EQ(run.code, 0) << flag << Errors();
        EXPECT_NE(run.out.find("m500ctl"), std::string::npos) << run.out;
    }
}

TEST_F(CtlTool, DeviceChoosesTheUnitByTheNameListShows) {
    // Only units with a nonempty acceptedName are ones m500ctl would use, so only their names are
    // tried with -d.
    auto run = Ctl("--json list");
    ASSERT_EQ(run.code, 0) << Errors();
    const auto list = nlohmann::json::parse(run.out);
    std::vector<std::string> names;
    for (const auto& unit : list) {
        if (!unit["acceptedName"].get<std::string>().empty()) {
            names.push_back(unit["name"]);
        }
    }
    ASSERT_FALSE(names.empty()) << run.out;
    run = Ctl("list");
    for (const auto& name : names) {
        EXPECT_NE(run.out.find("name (-d): " + name), std::string::npos) << run.out;
        // The name is in single quotes because names may hold spaces and backslashes that the
        // shell would otherwise split or change.
        const auto chosen = Ctl("--json -d '" + name + "' inquiry");
        EXPECT_EQ(chosen.code, 0) << name << Errors();
        EXPECT_EQ(nlohmann::json::parse(chosen.out)["product"], "KX-M500");
    }
    // An unknown unit gives kExitNotFound and exactly one error line, which names the command and
    // the unit asked for.
    run = Ctl("-d no-such-unit inquiry");
    EXPECT_EQ(run.code, tools::kExitNotFound);
    const std::string error = Errors();
    // One newline in all of stderr means a single line.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_EQ(error.rfind("m500ctl: inquiry: ", 0), 0u) << error;
    EXPECT_NE(error.find("no-such-unit"), std::string::npos) << error;
}

TEST_F(CtlTool, EachErrorIsOneLineNamingTheCommand) {
    struct Case {
        const char* arguments;
        int code;
        const char* start;
    };
    // Each case pairs a command with its exit code and the start of its error line. A command that
    // was not recognised has no command name after "m500ctl: ".
    for (const auto& c : {
             Case{"flash read 0x10060000 16 -o missing/folder/x.bin", tools::kExitFileError,
                  "m500ctl: flash read: "},
             Case{"memory read zz 16", tools::kExitSyntax, "m500ctl: memory read: "},
             Case{"firmware check missing.mot", tools::kExitFileError, "m500ctl: firmware check: "},
             Case{"no-such-command", tools::kExitSyntax, "m500ctl: "},
         }) {
        const auto run = Ctl(c.arguments);
        const std::string error = Errors();
        EXPECT_EQ(run.code, c.code) << c.arguments << "\n" << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << c.arguments << "\n" << error;
        EXPECT_EQ(error.rfind(c.start, 0), 0u) << error;
    }
    // A file is named once.
    Ctl("firmware check missing.mot");
    const std::string line = Errors();
    // The first and last occurrences coincide, so the file name is not repeated inside the line.
    EXPECT_EQ(line.find("missing.mot"), line.rfind("missing.mot")) << line;
}

TEST_F(CtlTool, ProgressOnlyWhenAskedOutsideATerminal) {
    // stderr is not a terminal here, so without --progress no progress line appears.
    auto run = Ctl("eeprom --settle 0 read --count 8");
    ASSERT_EQ(run.code, 0) << Errors();
    EXPECT_EQ(Errors().find("Reading EEPROM"), std::string::npos) << Errors();
    run = Ctl("--progress eeprom --settle 0 read --count 8");
    ASSERT_EQ(run.code, 0) << Errors();
    // With --progress the bar ends full and is closed by a newline. It must not redraw itself with
    // a carriage return or escape codes.
    EXPECT_NE(Errors().find("Reading EEPROM: [####################] 100%\n"), std::string::npos)
        << Errors();
    EXPECT_FALSE(HasTerminalCodes(Errors())) << Errors();
}

TEST_F(CtlTool, VerboseTwiceShowsTheDataAndAFailureItsSense) {
    // -vv adds the received bytes after the command block and its data length.
    auto run = Ctl("-vv raw 12 00 00 00 24 00 --in 36");
    ASSERT_EQ(run.code, 0) << Errors();
    EXPECT_NE(Errors().find("cdb: 12 00 00 00 24 00  data in: 36 bytes\n  received: "),
              std::string::npos)
        << Errors();
    // An unknown operation code: the unit answers ILLEGAL REQUEST.
    run = Ctl("-v raw FF 00 00 00 00 00");
    EXPECT_EQ(run.code, tools::kExitCommandFailed);
    EXPECT_NE(Errors().find("cdb: FF 00 00 00 00 00  no data\n  sense: key 5 "), std::string::npos)
        << Errors();
}

// Every argument a user types is explained in --help, and every command's help names the
// options all commands share.
void CheckHelp(const CLI::App& app, const std::string& path) {
    // Only positional arguments are checked for descriptions here.
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_positional()) {
            EXPECT_FALSE(option->get_description().empty())
                << path << " " << option->get_name() << " has no description";
        }
    }
    // The filter accepts every subcommand. The recursion walks the whole command tree and extends
    // path so each failure names the full command.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        const std::string name = path + " " + sub->get_name();
        // The footer must be present on every subcommand at every depth.
        EXPECT_NE(sub->get_footer().find("Global options"), std::string::npos) << name;
        CheckHelp(*sub, name);
    }
}

TEST(CtlHelp, EveryPositionalArgumentIsDescribed) {
    CLI::App app{"m500ctl"};
    tools::Options options;
    tools::AddAllCommands(app, options);
    char name[] = "m500ctl";
    char help[] = "--help";
    char* argv[] = {name, help};
    std::ostringstream out;
    // cout's buffer is swapped so that the help text goes into out. The old buffer is put back
    // before out is destroyed.
    std::streambuf* kept = std::cout.rdbuf(out.rdbuf());
    // The footers are only added by this call, so CheckHelp has to run after it.
    tools::Run(app, options, 2, argv); // adds the global options' footer to every command
    std::cout.rdbuf(kept);
    // The top-level help must list the shared -d,--device option.
    EXPECT_NE(out.str().find("-d,--device"), std::string::npos);
    CheckHelp(app, "m500ctl");
}

} // namespace
