#pragma once

// Starting another program: always the program file itself with an argument list, never a
// command line handed to a shell, so no character of a path or an argument is ever interpreted.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `arguments` (argv[1]...), the program's environment and current
    // folder, inheriting no descriptor beyond the standard three. False, with Error() telling
    // why, when it could not be started (not found, not executable).
    bool Start(const std::filesystem::path& program, const std::vector<std::string>& arguments);
    bool Running() const { return pid_ > 0; }
    // Waits without time limit until the program has ended; its exit status (-1 when it was
    // ended by a signal or never started).
    int Wait();
    const std::string& Error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string error_;
};

// The program file a path names: the path itself when it is a regular executable file, else
// the one executable file beside it whose name is the path's name plus an extension (a path
// kept without its extension), the first in name order when there are several. Empty when
// there is none.
std::filesystem::path ResolveProgram(const std::filesystem::path& path);

} // namespace platform
