#pragma once

// Firmware download: the load thread reads and checks the whole S-record file and builds the
// image of every flash block it touches; only then does it switch the scanner to its boot
// firmware, wait for the restart, reconnect and start the writer thread. The writer erases
// and writes each block in 1,024-byte steps and then reads every block back and compares it.
// The two threads and their owner (the Firm Load window, m500ctl) talk only through the
// writer's input queue and the user-interface queue; the owner polls the latter without
// waiting (Poll) and never blocks on the scanner.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "firmware/FlashImage.h"
#include "scsi/CmdError.h"
#include "imaging/MessageQueue.h"

class CScanner;

// What the owner shows, as the user-interface queue's messages left it.
struct FirmLoadView {
    uint64_t written = 0;
    uint64_t compared = 0;
    uint64_t range = 0;
    std::string loadingStatus; // message id 56
    std::string compareStatus; // message id 57
    bool running = true;       // until the stream's CMessageEnd
};

class CFirmLoader {
public:
    static constexpr uint32_t kStepBytes = 1024;
    static constexpr auto kRestartDelay = std::chrono::milliseconds(4000);
    static constexpr auto kSettleAfterWrite = std::chrono::milliseconds(2000);
    // How long the reconnect keeps trying for a unit that is slow to come back.
    static constexpr auto kReconnectLimit = std::chrono::milliseconds(30000);

    enum class Failure {
        None,
        File,    // the file or its data: "Failure Loading", nothing was sent to the scanner
        Command, // a scanner command or the comparison: Error() holds the text
        Aborted, // the owner stopped the load before the scanner was touched
    };

    CFirmLoader(CScanner& scanner, std::filesystem::path path);
    // Stops a load that has not reached the scanner yet and waits for both threads.
    ~CFirmLoader();
    CFirmLoader(const CFirmLoader&) = delete;
    CFirmLoader& operator=(const CFirmLoader&) = delete;

    void Start();
    // Takes every message now in the user-interface queue into the view; true when it changed.
    bool Poll(FirmLoadView& view);
    // The load thread has ended (it ends after the writer).
    bool IsFinished() const { return finished_.load(); }
    // Waits for both threads.
    void Join();

    // Asks the load to stop; honoured only before the scanner is switched to its boot firmware.
    // True when the load will stop without having touched the scanner.
    bool RequestAbort();
    // The scanner has been switched to its boot firmware: stopping now would leave it unusable.
    bool IsCommitted() const { return committed_.load(); }

    // After IsFinished: 1 success, 0 failure.
    int Result() const { return result_.load(); }
    Failure GetFailure() const;
    // The command error that ended the load (Failure::Command).
    std::optional<CCmdError> Error() const;
    // Why the file could not be loaded (Failure::File), for the status line and the log.
    std::string FileProblem() const;
    // After a failure once the scanner was committed: the unit was found running its boot
    // firmware again (or did not come back), so only a new load brings it back.
    bool RunsBootFirmware() const {
        std::lock_guard lock(mutex_);
        return bootFirmware_;
    }
    // The command error's text, and when the unit runs its boot firmware, what that means.
    std::string FailureText() const;
    // A file whose data fall in the data area or the adjustment area is refused unless allowed:
    // loading it wipes the unit's calibration. Set before Start.
    void AllowProtectedAreas(bool allow) { overwriteProtected_ = allow; }
    // Data of the file outside every flash block (set once the image is built).
    std::string OutsideText() const;
    uint64_t TotalToWrite() const { return totalToWrite_.load(); }

private:
    void LoadProc();
    void WriterProc(std::optional<uint32_t> markedBlock);
    void FailFile(const std::string& problem);
    void FailCommand(const CCmdError& error);
    void Reconnect(int flags);
    void AfterFailedWrite();

    CScanner& scanner_;
    std::filesystem::path path_;
    CMessageQueue writerQueue_;
    CMessageQueue uiQueue_;
    std::thread loadThread_;
    std::thread writerThread_;
    std::atomic<bool> abort_{false};
    std::atomic<bool> committed_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> result_{0};
    std::atomic<uint64_t> totalToWrite_{0};
    mutable std::mutex mutex_; // guards the failure and abort fields below
    Failure failure_ = Failure::None;
    std::optional<CCmdError> error_;
    std::string fileProblem_;
    std::string outsideText_;
    bool bootFirmware_ = false;
    bool overwriteProtected_ = false;
};

// What happened (a translated sentence), then that the unit runs its boot firmware and that
// loading the firmware file again recovers it, one line each.
std::string BootFirmwareText(const std::string& what);
