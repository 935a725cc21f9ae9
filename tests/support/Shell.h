#pragma once

// Runs a shell command line the way a script would, for tests of the built programs.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace testsupport {

struct ShellResult {
    int code = -1; // the exit code; -1 when the command did not exit normally
    std::string out;
};

// Runs `command` (shell words without quoting needs), with stderr joined to stdout unless the
// command line sends it elsewhere itself.
inline ShellResult Shell(const std::string& command, bool joinStderr = true) {
    ShellResult run;
    FILE* pipe = popen((joinStderr ? command + " 2>&1" : command).c_str(), "r");
    if (!pipe) {
        return run;
    }
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.out.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace testsupport
