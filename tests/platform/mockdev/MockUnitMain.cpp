// m500-mockunit: runs a program with a simulated KX-M500 attached as real hardware, through a
// mocked device tree (see MockUnit.h). The program finds the unit over udev and /dev/sgN with
// its ordinary code, as if the scanner were on the USB cable.
//
//     m500-mockunit [--state STATEFILE] -- PROGRAM [ARGUMENTS...]
//
// The exit code is the program's (or 125 when the unit cannot be set up, 127 when the program
// cannot be started).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "mockdev/MockUnit.h"
#include "sim/Simulator.h"

extern char** environ;

namespace {

constexpr char kPreload[] = "libumockdev-preload.so.0";

int Usage() {
    std::cerr << "usage: m500-mockunit [--state STATEFILE] -- PROGRAM [ARGUMENTS...]\n";
    return 125;
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path state;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc) {
            state = argv[++i];
        } else {
            return Usage();
        }
    }
    if (i + 1 >= argc) {
        return Usage();
    }
    char** program = argv + i + 1;
    if (!mockdev::InMockEnvironment()) {
        // umockdev builds the tree through its own preload too: start again with it.
        const char* preload = std::getenv("LD_PRELOAD");
        const std::string preloads =
            std::string(kPreload) + (preload && *preload ? std::string(":") + preload : "");
        setenv("LD_PRELOAD", preloads.c_str(), 1);
        // A sanitizer build would refuse to start behind another preloaded library.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asanOptions = std::string("verify_asan_link_order=0") +
                                        (asan && *asan ? std::string(":") + asan : "");
        setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
        execv("/proc/self/exe", argv);
        std::cerr << "m500-mockunit: cannot start again: " << std::strerror(errno) << "\n";
        return 125;
    }
    try {
        sim::Simulator simulator(state);
        mockdev::MockUnit unit(simulator);
        // The program inherits the preload and sees the testbed (UMOCKDEV_DIR, set by the unit).
        pid_t child = 0;
        const int error = posix_spawnp(&child, program[0], nullptr, nullptr, program, environ);
        if (error != 0) {
            std::cerr << "m500-mockunit: cannot start " << program[0] << ": "
                      << std::strerror(error) << "\n";
            return 127;
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
        return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    } catch (const std::exception& e) {
        std::cerr << "m500-mockunit: " << e.what() << "\n";
        return 125;
    }
}
