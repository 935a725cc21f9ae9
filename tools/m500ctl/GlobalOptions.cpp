/*
 * Sets up the options that every m500ctl command shares and runs the parse that dispatches to a
 * command. AddGlobalOptions registers the flags on the root app. Once parsing is complete it
 * stores the simulator choice, selects the device and, when verbose, installs an observer that
 * prints each command block to stderr. Run appends the global help to every subcommand's footer
 * and routes standard output through a counting buffer. It turns each kind of exception from
 * parsing or from a command into a one-line message and an exit code, and at the end checks that
 * the output was actually written.
 */
#include <iostream>
#include <sstream>

#include "platform/VersionInfo.h"
#include "scsi/CmdError.h"
#include "tools/m500ctl/Commands.h"
#include "tools/m500ctl/Hex.h"
#include "transport/CommandTrace.h"
#include "transport/DeviceChoice.h"

namespace tools {

namespace {

// At most this many data bytes are shown with -vv: a 100-byte transfer prints its first 64 bytes
// followed by " ...".
constexpr size_t kShownDataBytes = 64;

constexpr const char* kGlobalHelp =
    "Global options (before or after the command): -v/--verbose (repeat for data), -q/--quiet, "
    "--progress, --json, -d/--device NAME, --simulate[=STATEFILE], --lock-timeout MS, "
    "--accept NAME; see \"m500ctl --help\".";

// "cdb: 12 00 00 00 24 00  data in: 36 bytes", then the sense of a failure; with -vv the
// data's first bytes.
void ShowCommand(const transport::CommandRecord& record, int verbosity) {
    std::ostringstream line;
    line << "cdb: " << HexBytes(record.cdb);
    switch (record.phase) {
    case transport::DataPhase::In:
        line << "  data in: " << record.length << " bytes";
        break;
    case transport::DataPhase::Out:
        line << "  data out: " << record.length << " bytes";
        break;
    case transport::DataPhase::None:
        line << "  no data";
        break;
    }
    line << "\n";
    // Data bytes need -v twice (verbosity 2 or more) and are skipped when the transfer carried
    // none.
    if (verbosity > 1 && !record.data.empty()) {
        const auto shown = record.data.first(std::min(record.data.size(), kShownDataBytes));
        line << (record.phase == transport::DataPhase::Out ? "  sent: " : "  received: ")
             << HexBytes(shown) << (shown.size() < record.data.size() ? " ..." : "") << "\n";
    }
    if (const CCmdError* error = record.error) {
        // Only an error of the SRB size carries a sense key and ASC/ASCQ to show; any other
        // failure is reported by its text alone.
        if (error->GetSize() == CCmdError::kSrbSize) {
            // unsigned{} makes the key print as a number rather than as a character.
            line << "  sense: key " << unsigned{error->GetSenseKey()} << " ASC/ASCQ "
                 << HexBytes(std::vector<uint8_t>{error->GetAsc(), error->GetAscq()}) << ": "
                 << error->GetText() << "\n";
        } else {
            line << "  failed: " << error->GetText() << "\n";
        }
    }
    // The report is built in one string, then written and flushed in one go, so its lines appear
    // together.
    std::cerr << line.str() << std::flush;
}

// One line, whatever the message held.
std::string OneLine(std::string text) {
    // Carriage returns and line feeds become spaces, and trailing spaces are then dropped, so
    // "busy\r\n" gives "busy"; leading spaces stay.
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// "sim power-cut": the words of the command that ran (the deepest one parsed).
std::string CommandName(const CLI::App& app) {
    std::string name;
    const CLI::App* at = &app;
    // Follows the first parsed subcommand at each level down to one that has none, so the root
    // alone gives an empty name.
    for (;;) {
        const auto used = at->get_subcommands();
        if (used.empty()) {
            break;
        }
        at = used.front();
        name += (name.empty() ? "" : " ") + at->get_name();
    }
    return name;
}

void Fail(const CLI::App& app, const std::string& why) {
    const std::string command = CommandName(app);
    // The command path prefixes the message only when a subcommand was parsed, as in "m500ctl: sim
    // power-cut: why".
    std::cerr << "m500ctl: " << (command.empty() ? "" : command + ": ") << OneLine(why) << "\n";
}

// Passes everything on to the real standard output and counts it.
class CountingBuffer : public std::streambuf {
public:
    // It holds no buffer of its own, so each character reaches overflow or xsputn and is counted
    // before it is passed to the target.
    explicit CountingBuffer(std::streambuf* target) : target_(target) {}
    size_t Count() const { return count_; }
    std::streambuf* Target() const { return target_; }

protected:
    int_type overflow(int_type c) override {
        // An end-of-file value carries no character: it is answered as success and not counted.
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        ++count_;
        return target_->sputc(traits_type::to_char_type(c));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        count_ += static_cast<size_t>(n);
        return target_->sputn(s, n);
    }
    int sync() override { return target_->pubsync(); }

private:
    std::streambuf* target_;
    size_t count_ = 0;
};

// The global options in every subcommand's help.
void AddGlobalHelp(CLI::App& app) {
    // The filtering overload lists every subcommand, not only the parsed ones, so each footer gets
    // the text below its own; the recursion reaches nested commands.
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        const std::string own = sub->get_footer();
        sub->footer(own.empty() ? kGlobalHelp : own + "\n\n" + kGlobalHelp);
        AddGlobalHelp(*sub);
    }
}

} // namespace

void AddGlobalOptions(CLI::App& app, Options& options) {
    app.set_version_flag("-V,--version", platform::VersionText("m500ctl"));
    // fallthrough lets the root's options be matched after a subcommand's name, as the help text
    // promises.
    app.fallthrough();
    // The value lives in a shared pointer because the callback below reads it after this function
    // has returned.
    auto simulate = std::make_shared<std::string>();
    // expected(0, 1) lets --simulate stand alone, which leaves the file name empty.
    auto* sim = app.add_option("--simulate", *simulate,
                               "Use the simulated scanner, its state kept in STATEFILE "
                               "(default: $XDG_STATE_HOME/kelvo/kxsim.json)")
                    ->expected(0, 1)
                    ->type_name("STATEFILE");
    app.add_flag("-v,--verbose", options.verbose,
                 "Show every command block sent, its data length and the sense data of a "
                 "failure on stderr; twice: the data bytes too");
    auto* quiet = app.add_flag("-q,--quiet", options.quiet, "Show no progress");
    // Giving --progress together with -q is a parse error.
    app.add_flag("--progress", options.progress,
                 "Show progress even when stderr is not a terminal (one line per step)")
        ->excludes(quiet);
    app.add_flag("--json", options.json, "Print results as JSON (every command)");
    app.add_option("-d,--device", options.device,
                   "Use the scanner of this name, as \"m500ctl list\" shows it (default: the "
                   "first accepted one)")
        ->type_name("NAME");
    app.add_option("--lock-timeout", options.lockTimeoutMs,
                   "How long to wait for a scanner another program holds, in ms")
        ->capture_default_str();
    app.add_option("--accept", options.acceptedNames,
                   "Accepted device names (STI\\<friendly name> or ASPI\\<INQUIRY vendor+product>)")
        ->capture_default_str();
    // Runs when parsing is complete, when all global options are known wherever they stood on the
    // line; options is held by reference, so it must outlive the parse.
    app.parse_complete_callback([&options, sim, simulate] {
        // Only a given --simulate sets options.simulate, to an empty text when no STATEFILE
        // followed; without the option, options.simulate keeps its value.
        if (sim->count() > 0) {
            options.simulate = *simulate;
        }
        transport::ChooseDevice(options.device);
        if (options.verbose > 0) {
            // The observer refers to options and is cleared by Run after the parse.
            transport::SetCommandObserver([&options](const transport::CommandRecord& record) {
                ShowCommand(record, options.verbose);
            });
        }
    });
}

int Run(CLI::App& app, const Options& options, int argc, char** argv) {
    AddGlobalHelp(app);
    // With --json a command that has nothing to print still prints a JSON value.
    CountingBuffer counted(std::cout.rdbuf());
    // rdbuf returns the old buffer, which counted keeps as its target; Restore puts it back on
    // every exit from Run, including the early help returns.
    std::cout.rdbuf(&counted);
    struct Restore {
        std::streambuf* buffer;
        ~Restore() { std::cout.rdbuf(buffer); }
    } restore{counted.Target()};
    int code = kExitOk;
    try {
        // Parsing also runs the chosen command's callback, so the command's own exceptions arrive
        // here too.
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        // A command's own failure: its message is already on stderr, the code is its category.
        code = e.get_exit_code();
    } catch (const CLI::CallForHelp& e) {
        // In CLI11 these, like RuntimeError above, are kinds of ParseError, so they must be caught
        // before it; app.exit prints them and gives their exit code.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        Fail(app, std::string(e.what()) + " (see \"m500ctl --help\")");
        code = kExitSyntax;
    } catch (const Failure& e) {
        Fail(app, e.what());
        code = e.Code();
    } catch (const std::exception& e) {
        Fail(app, e.what());
        // A generic failure while standard output is already in a failed state counts as a file
        // error; otherwise it counts as a failed command.
        code = std::cout ? kExitCommandFailed : kExitFileError;
    }
    // Clearing the observer stops command reports once the command has ended.
    transport::SetCommandObserver({});
    // An empty count means the command printed nothing, so --json still gets a JSON value; a
    // failed command gets none.
    if (options.json && code == kExitOk && counted.Count() == 0) {
        std::cout << "{\"status\": \"ok\"}\n";
    }
    // The result may sit in the stream's buffer still: a full disk or a closed pipe shows here.
    // It is a failure to write the output, whatever the scanner did.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "m500ctl: the result could not be written to the standard output\n";
        // A write failure turns success into kExitFileError but keeps any earlier failure code as
        // it was.
        return code == kExitOk ? kExitFileError : code;
    }
    return code;
}

} // namespace tools
