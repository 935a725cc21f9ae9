#include "transport/CommandTrace.h"

#include <mutex>

namespace transport {

namespace {
CommandObserver& Observer() {
    static CommandObserver observer;
    return observer;
}
// Commands come from worker threads too: their lines must not interleave.
std::mutex& ObserverLock() {
    static std::mutex lock;
    return lock;
}
} // namespace

void SetCommandObserver(CommandObserver observer) {
    std::lock_guard lock(ObserverLock());
    Observer() = std::move(observer);
}

void ReportCommand(const CommandRecord& record) {
    std::lock_guard lock(ObserverLock());
    if (Observer()) {
        Observer()(record);
    }
}

} // namespace transport
