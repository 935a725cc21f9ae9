/*
 * Starts a program with posix_spawn and owns the child until it is reaped: Wait, the destructor
 * and a move assignment all reap it, and a moved-from object holds -1 so it reaps nothing.
 * ResolveProgram separately finds the executable file a path means, trying an added extension when
 * the path itself is not one.
 */
#include "platform/Process.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

extern char** environ;

namespace platform {

namespace {

bool IsExecutableFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

ChildProcess::~ChildProcess() {
    // A started program is never left as a zombie: the owner waits for it.
    Wait();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), error_(std::move(other.error_)) {
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is reaped first; it would otherwise be lost when pid_ is
        // overwritten.
        Wait();
        pid_ = other.pid_;
        error_ = std::move(other.error_);
        other.pid_ = -1;
    }
    return *this;
}

bool ChildProcess::Start(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments) {
    Wait();
    error_.clear();
    // The strings live here because argv points into their buffers during the spawn; argv[0] is
    // the program path and the list ends with a null pointer.
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& arg : owned) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // posix_spawn reports a failed exec as its own result, so a missing or unusable program is
    // told apart from one that started and failed.
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        error_ = program.string() + ": " + std::strerror(rc);
        pid_ = -1;
        return false;
    }
    pid_ = pid;
    return true;
}

int ChildProcess::Wait() {
    if (pid_ <= 0) {
        return -1;
    }
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, 0);
    } while (done < 0 && errno == EINTR);
    // Cleared even when waitpid failed, so the same process is never waited for twice; a child
    // ended by a signal gives -1.
    pid_ = -1;
    if (done < 0 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::filesystem::path ResolveProgram(const std::filesystem::path& path) {
    if (path.empty()) {
        return {};
    }
    if (IsExecutableFile(path)) {
        return path;
    }
    std::error_code ec;
    // For "bin/tool" the folder "bin" is scanned for "tool.<ext>": "tool.sh" matches, "tool.a.b"
    // does not, and a scan error ends the search with what was found so far.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string stem = path.filename().string() + ".";
    std::vector<std::filesystem::path> found;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
            name.find('.', stem.size()) == std::string::npos && IsExecutableFile(it->path())) {
            found.push_back(it->path());
        }
    }
    if (found.empty()) {
        return {};
    }
    // The smallest name wins: with "tool.sh" and "tool.bin" it is "tool.bin".
    return *std::min_element(found.begin(), found.end());
}

} // namespace platform
