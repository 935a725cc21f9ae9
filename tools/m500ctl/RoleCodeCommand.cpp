/*
 * Adds "role-code": reads a code word from stdin without echo on a terminal and turns it into a
 * settings line for the chosen role with RoleCodeLine. It prints that line, or with --write merges
 * it into the settings file with WithRoleCodeLine and writes the whole text back with
 * WriteOutputFile.
 */
#include "tools/m500ctl/Commands.h"

#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/RoleCodes.h"
#include "platform/AtomicFile.h"
#include "platform/ProgramPath.h"

namespace tools {

namespace {

// Reads one line from stdin; on a terminal the typed characters are not shown.
std::string ReadHidden(std::istream& in) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    // Echo is turned off, and the prompt shown, only when stdin is a terminal whose attributes
    // could be read. TCSAFLUSH also drops any input typed ahead.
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
    // A trailing CR, as in a line piped from a file with CRLF endings, is dropped so it does not
    // become part of the code word.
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
    auto write = std::make_shared<bool>(false);
    auto file = std::make_shared<std::string>();
    command->add_flag("--write", *write,
                      "Put the line into the settings file, in place of the role's line there");
    command->add_option("--file", *file,
                        "The settings file --write changes (default: M500Tool.ini beside m500ctl)");
    command->callback([role, write, file, &in, &out] {
        // The role is checked before the word is read, so an unknown role fails without asking for
        // a word.
        const auto chosen = RoleFromKey(*role);
        if (!chosen) {
            throw Failure(kExitSyntax, "unknown role: " + *role);
        }
        const std::string word = ReadHidden(in);
        if (word.empty()) {
            throw Failure(kExitSyntax, "no code word given");
        }
        const std::string line = RoleCodeLine(*chosen, word);
        // An empty line from RoleCodeLine is taken as a hashing failure.
        if (line.empty()) {
            throw Failure(kExitFileError, "the code word could not be hashed");
        }
        if (!*write) {
            out << line << "\n";
            return;
        }
        const std::filesystem::path path =
            file->empty() ? platform::ProgramPath().parent_path() / "M500Tool.ini"
                          : std::filesystem::path(*file);
        std::string text;
        // A missing file starts from empty text. A file that exists but cannot be opened fails, so
        // it is not replaced by a file holding only the new line.
        if (std::ifstream existing{path, std::ios::binary}) {
            std::ostringstream all;
            all << existing.rdbuf();
            text = all.str();
        } else if (std::filesystem::exists(path)) {
            throw Failure(kExitFileError, "Cannot read " + path.string());
        }
        const std::string changed = WithRoleCodeLine(text, *chosen, line);
        std::string why;
        if (!platform::WriteOutputFile(
                path, std::span(reinterpret_cast<const uint8_t*>(changed.data()), changed.size()),
                why)) {
            throw Failure(kExitFileError, "Cannot write " + why);
        }
        out << "The code word of " << RoleKey(*chosen) << " is set in " << path.string() << "\n";
    });
}

} // namespace tools
