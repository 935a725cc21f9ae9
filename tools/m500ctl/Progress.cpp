/*
 * Shows a one-line status on stderr: on a terminal it is redrawn in place, elsewhere each new
 * state prints as its own line. Repeated text is dropped. End, which the destructor also calls,
 * closes a redrawn line with a newline so later output starts on a fresh line.
 */
#include "tools/m500ctl/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "tools/m500ctl/Commands.h"

namespace tools {

// quiet wins over progress. terminal_ alone picks in-place redrawing over plain lines.
ProgressLine::ProgressLine(const Options& options)
    : shown_(!options.quiet && (options.progress || ::isatty(STDERR_FILENO) != 0)),
      terminal_(::isatty(STDERR_FILENO) != 0) {}

ProgressLine::~ProgressLine() {
    End();
}

void ProgressLine::Show(const std::string& text) {
    if (!shown_ || text == last_) {
        return;
    }
    last_ = text;
    if (terminal_) {
        // Back to the line's start, the new state, the rest of the old one cleared.
        std::cerr << "\r" << text << "\x1b[K" << std::flush;
        open_ = true;
    } else {
        std::cerr << text << "\n" << std::flush;
    }
}

void ProgressLine::End() {
    if (open_) {
        std::cerr << "\n" << std::flush;
        open_ = false;
    }
}

std::string ProgressLine::Bar(uint64_t done, uint64_t total, int width) {
    // A zero total counts as 1, and done is clamped to total. For example, done 5 of 10 at width
    // 20 gives 10 '#', 10 spaces and "50%".
    total = std::max<uint64_t>(total, 1);
    done = std::min(done, total);
    const auto filled = static_cast<size_t>(done * static_cast<uint64_t>(width) / total);
    return "[" + std::string(filled, '#') + std::string(static_cast<size_t>(width) - filled, ' ') +
           "] " + std::to_string(done * 100 / total) + "%";
}

} // namespace tools
