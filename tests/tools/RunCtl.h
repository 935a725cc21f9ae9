#pragma once

// Runs the built m500ctl program on a simulated scanner's state file, as a script would.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace ctltest {

struct Result {
    int code = -1;
    std::string out; // stdout and stderr
};

// The arguments are shell words without quoting needs.
inline Result RunCtl(const std::filesystem::path& state, const std::string& arguments) {
    const std::string command = testsupport::BuildPath("bin/m500ctl").string() +
                                " --simulate=" + state.string() + " " + arguments + " 2>&1";
    Result run;
    FILE* pipe = popen(command.c_str(), "r");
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

} // namespace ctltest
