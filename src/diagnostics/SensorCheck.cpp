/*
 * Runs the two-phase sensor check on a worker thread: Start launches Run, Stop sets the stop flag
 * and joins, and the atomics carry the status, both phase masks, the result and the failed-read
 * count to the window. StartSignalCountdown is a separate tick counter for the start-signal
 * window.
 */
#include "diagnostics/SensorCheck.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <optional>
#include <system_error>

#include "diagnostics/SensorDebouncer.h"
#include "diagnostics/WizardChecks.h"
#include "platform/Clock.h"
#include "scsi/CmdError.h"
#include "scsi/MsgBuffer.h"
#include "scanner/Scanner.h"

SensorCheckProcess::SensorCheckProcess(CScanner& scanner, int requiredMs, int requiredCount)
    : scanner_(scanner), requiredMs_(requiredMs), requiredCount_(requiredCount) {}

SensorCheckProcess::~SensorCheckProcess() {
    Stop();
}

bool SensorCheckProcess::Start() {
    // An already running worker is left alone and counts as started; a thread that cannot be
    // created makes Start return false.
    if (thread_.joinable()) {
        return true;
    }
    stop_ = false;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void SensorCheckProcess::Stop() {
    stop_ = true;
    if (thread_.joinable()) {
        // A status read ends within the command time-out.
        thread_.join();
    }
}

void SensorCheckProcess::Run() {
    using std::chrono::milliseconds;
    lastStatus_ = 0;
    phaseOne_ = 0;
    phaseTwo_ = 0;
    SensorDebouncer debouncer(requiredMs_, requiredCount_);
    platform::Sleep(milliseconds(kSensorPollMs));
    CMsgBuffer buffer(4);
    // One reading; nothing when the read failed, so a dead link never looks released.
    const auto read = [&]() -> std::optional<uint32_t> {
        try {
            const uint32_t status = scanner_.ReadSensorStatus(buffer);
            lastStatus_ = status;
            return status;
        } catch (const CCmdError&) {
            ++failedReads_;
            return std::nullopt;
        }
    };
    while (!stop_) {
        if (const auto status = read()) {
            phaseOne_ = debouncer.Feed(~*status, platform::NowMs());
            if ((phaseOne_ & kSensorCheckMask) == kSensorCheckMask) {
                break;
            }
        }
        platform::Sleep(milliseconds(kSensorPollMs));
    }
    if (stop_) {
        return;
    }
    // The debouncer is not reset: feeding the plain status next clears every channel that was
    // released, so phase II counts actuation from zero.
    platform::Sleep(milliseconds(500));
    phaseOne_ = 0;
    platform::Sleep(milliseconds(kSensorPollMs));
    while (!stop_) {
        if (const auto status = read()) {
            // Accumulated with |=, so each required bit needs to be confirmed only once, not all
            // at the same time.
            phaseTwo_ |= debouncer.Feed(*status, platform::NowMs());
            if ((phaseTwo_ & kSensorCheckMask) == kSensorCheckMask) {
                result_ = true;
                return;
            }
        }
        platform::Sleep(milliseconds(kSensorPollMs));
    }
}

bool StartSignalCountdown::Tick(bool holds) {
    if (holds) {
        // Example with required 300: holding ticks leave 200, 100 and 0 remaining, and the fourth
        // holding tick returns true; one failing tick starts over at 300.
        if (elapsed_ >= required_) {
            return true;
        }
        elapsed_ += kTickMs;
        remaining_ = required_ - elapsed_;
    } else {
        elapsed_ = 0;
        remaining_ = required_;
    }
    return false;
}

std::string StartSignalCountdown::RemainingText() const {
    char text[32];
    // 1250 ms remaining gives "1.2"; tenths are cut, not rounded.
    std::snprintf(text, sizeof text, "%d.%d", remaining_ / 1000, (remaining_ % 1000) / 100);
    return text;
}
