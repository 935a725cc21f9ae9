/*
 * Sets up the command-line tool on CLI11. The app demands exactly one subcommand and shows exit
 * codes and number forms in its help footer. AddAllCommands registers every command against one
 * shared Options, and Run takes argc and argv and gives the exit code.
 */
#include <iostream>

#include "tools/m500ctl/Commands.h"

namespace {

constexpr const char* kFooter = R"(Exit codes:
  0  success
  1  bad command line or input
  2  no accepted scanner found
  3  the scanner is in use by another program
  4  the scanner refused or failed a command
  5  a file could not be read or written

Numbers accept decimal, 0x4000 and 4000h. Progress goes to stderr when it is a terminal
(--progress: always, -q: never). Errors are one line on stderr: "m500ctl: COMMAND: why".)";

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"m500ctl: service commands for the KX-M500 scanner"};
    app.footer(kFooter);
    app.require_subcommand(1);

    tools::Options options;
    tools::AddAllCommands(app, options);
    return tools::Run(app, options, argc, argv);
}
