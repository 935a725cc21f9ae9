/*
 * Runs one job per Start on a std::thread and catches whatever the job throws as error text. done_
 * is set last, so a poller that sees IsDone can then read the result and error_.
 */
#include "ui/WorkerThread.h"

#include <system_error>

#include "config/LocText.h"
#include "config/TraceLog.h"
#include "scsi/CmdError.h"

CWorkerThread::~CWorkerThread() {
    // The destructor waits for a running job, so the lambda never outlives the object it writes
    // to.
    Join();
}

bool CWorkerThread::Start(std::function<int()> job) {
    if (IsRunning()) {
        return false;
    }
    // The previous, finished thread is joined before reuse; assigning to a joinable std::thread
    // would call std::terminate.
    Join();
    done_ = false;
    // Resetting first keeps a new run from showing the last run's result or error.
    result_ = -1;
    error_.reset();
    try {
        thread_ = std::thread([this, job = std::move(job)] {
            try {
                result_ = job();
            } catch (const CCmdError& e) {
                error_ = e.GetText();
            } catch (const std::exception& e) {
                TraceLog("worker failed: %s\n", e.what());
                error_ = LocTranslate(kSoftwareErrorText);
            } catch (...) {
                error_ = LocTranslate(kSoftwareErrorText);
            }
            done_ = true;
        });
    } catch (const std::system_error&) {
        // When the thread cannot be created, done_ is set so that IsDone does not wait for ever.
        done_ = true;
        return false;
    }
    return true;
}

void CWorkerThread::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}
