#pragma once

// How far a long command has come, on stderr. On a terminal (or with --progress) the line is
// drawn again in place; into a file or a pipe nothing is shown unless --progress asks for it,
// and then each new state is a plain line of its own. -q shows none.

#include <cstdint>
#include <string>

namespace tools {

struct Options;

class ProgressLine {
public:
    explicit ProgressLine(const Options& options);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Shows `text` as the current state; the same text again shows nothing new.
    void Show(const std::string& text);
    // Ends the line (the destructor does this too).
    void End();
    // "[#####     ] 50%": a bar of `width` marks for `done` of `total`.
    static std::string Bar(uint64_t done, uint64_t total, int width = 20);

private:
    bool shown_;
    bool terminal_;
    bool open_ = false;
    std::string last_;
};

} // namespace tools
