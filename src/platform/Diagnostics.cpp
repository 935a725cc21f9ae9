/*
 * Prints each problem report to stderr, then passes it to the sink. Before a sink is set, it keeps
 * up to 64 reports and replays them to the first non-empty sink.
 */
#include "platform/Diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace {
std::mutex g_mutex;
std::function<void(std::string_view)> g_sink;
std::vector<std::string> g_pending;
} // namespace

void ReportProblem(std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        // Called with g_mutex held, so the sink must not report a problem itself.
        g_sink(text);
    } else if (g_pending.size() < 64) {
        g_pending.emplace_back(text);
    }
}

void SetProblemSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
    if (g_sink) {
        for (const auto& text : g_pending) {
            g_sink(text);
        }
        g_pending.clear();
    }
}

} // namespace platform
