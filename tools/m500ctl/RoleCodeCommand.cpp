#include "tools/m500ctl/Commands.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "app/RoleCodes.h"

namespace tools {

namespace {

// Reads one line from stdin; on a terminal the typed characters are not shown.
std::string ReadHidden(std::istream& in) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::cerr << "Code word: " << std::flush;
    }
    std::string line;
    std::getline(in, line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << "\n";
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

} // namespace

void AddRoleCodeCommand(CLI::App& app, std::istream& in, std::ostream& out) {
    auto* command = app.add_subcommand(
        "role-code",
        "Read a new code word for ROLE from stdin (never echoed) and print its line for the "
        "[Role Codes] section of M500Tool.ini");
    auto role = std::make_shared<std::string>();
    command->add_option("ROLE", *role, "service, checker, sensormonitor, factory or admin")
        ->required();
    command->callback([role, &in, &out] {
        const auto chosen = RoleFromKey(*role);
        if (!chosen) {
            throw Failure(kExitSyntax, "unknown role: " + *role);
        }
        const std::string word = ReadHidden(in);
        if (word.empty()) {
            throw Failure(kExitSyntax, "no code word given");
        }
        const std::string line = RoleCodeLine(*chosen, word);
        if (line.empty()) {
            throw Failure(kExitFileError, "the code word could not be hashed");
        }
        out << line << "\n";
    });
}

} // namespace tools
