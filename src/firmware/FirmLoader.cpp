/*
 * Runs a firmware download on two threads. LoadProc reads the S-record file and builds the flash
 * image. It refuses bad data, and protected data unless allowed, all before it commits. It then
 * puts the scanner into its boot firmware, queues the whole write-then-compare stream for the
 * writer, and joins the writer. WriterProc takes that stream in order: it erases and writes each
 * block in steps, then reads each block back and compares it, and it forwards the stream's status
 * texts to the user-interface queue. The owner sees progress only through Poll and the
 * mutex-guarded getters. After a failed write, a reconnect records whether the unit now runs its
 * boot firmware.
 */
#include "firmware/FirmLoader.h"

#include <cstdio>

#include "config/LocText.h"
#include "config/TraceLog.h"
#include "firmware/SRecord.h"
#include "platform/Clock.h"
#include "scsi/CDB.h"
#include "scanner/Scanner.h"
#include "imaging/MessageIds.h"
#include "imaging/MessageLong.h"
#include "imaging/MessageMarkers.h"
#include "imaging/MessageString.h"

namespace {

// The first progress range is the file's byte total rounded up to a multiple of this: 10,000 bytes
// gives (10,000 + 8,191) / 8,192 * 8,192 = 16,384.
constexpr uint64_t kRangeGranule = 8192;
// The pause between reconnect attempts; with the 30,000 ms limit the loop tries 31 times before it
// gives up.
constexpr auto kReconnectPause = std::chrono::milliseconds(1000);

void PostText(CMessageQueue& queue, int32_t id, std::string text) {
    queue.Post(std::make_unique<CMessageString>(id, std::move(text)));
}

// CMessageLong carries an int32_t, so larger values are clamped to INT32_MAX instead of wrapping
// negative; Poll clamps negative values to zero when it reads them.
void PostLong(CMessageQueue& queue, int32_t id, uint64_t value) {
    queue.Post(std::make_unique<CMessageLong>(
        id, static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX))));
}

} // namespace

CFirmLoader::CFirmLoader(CScanner& scanner, std::filesystem::path path)
    : scanner_(scanner), path_(std::move(path)) {}

// RequestAbort only stops a load that has not committed; a committed load runs to its end, and
// Join waits for it, because the load thread joins the writer itself.
CFirmLoader::~CFirmLoader() {
    RequestAbort();
    Join();
}

void CFirmLoader::Start() {
    // Runs on the load thread; LoadProc starts and joins the writer thread from inside.
    loadThread_ = std::thread([this] { LoadProc(); });
}

void CFirmLoader::Join() {
    if (loadThread_.joinable()) {
        loadThread_.join();
    }
}

bool CFirmLoader::RequestAbort() {
    // Under the lock the load thread decides under: the answer is the load's real fate.
    std::lock_guard lock(mutex_);
    abort_ = true;
    // True means LoadProc will find abort_ set before it commits and return with Failure::Aborted.
    return !committed_;
}

CFirmLoader::Failure CFirmLoader::GetFailure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

std::optional<CCmdError> CFirmLoader::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::string CFirmLoader::FileProblem() const {
    std::lock_guard lock(mutex_);
    return fileProblem_;
}

std::string CFirmLoader::OutsideText() const {
    std::lock_guard lock(mutex_);
    return outsideText_;
}

// Reads without waiting and stops at the end marker, so anything queued after it stays unread.
// Byte counts add up across calls, while the range and the status texts replace the old value.
bool CFirmLoader::Poll(FirmLoadView& view) {
    bool changed = false;
    while (view.running) {
        auto message = uiQueue_.Get(false);
        if (!message) {
            break;
        }
        changed = true;
        if (auto number = MessageCast<CMessageLong>(message)) {
            const auto value = static_cast<uint64_t>(std::max(number->GetValue(), 0));
            switch (number->GetId()) {
            case kMsgIdBytesWritten:
                view.written += value;
                break;
            case kMsgIdBytesCompared:
                view.compared += value;
                break;
            case kMsgIdProgressRange:
                view.range = value;
                break;
            default:
                break;
            }
        } else if (auto text = MessageCast<CMessageString>(message)) {
            if (text->GetId() == kMsgIdStatusText) {
                view.loadingStatus = text->GetText();
            } else if (text->GetId() == kMsgIdStatusText2) {
                view.compareStatus = text->GetText();
            }
        } else if (message->GetType() == kMessageEnd) {
            view.running = false;
        }
    }
    return changed;
}

// A file failure overwrites any earlier failure and also becomes the loading status line.
void CFirmLoader::FailFile(const std::string& problem) {
    {
        std::lock_guard lock(mutex_);
        failure_ = Failure::File;
        fileProblem_ = problem;
    }
    TraceLog("Firm Load: %s\n", problem.c_str());
    PostText(uiQueue_, kMsgIdStatusText, problem);
}

// Only the first command error is kept; later calls leave failure_ and error_ unchanged.
void CFirmLoader::FailCommand(const CCmdError& error) {
    std::lock_guard lock(mutex_);
    if (failure_ == Failure::None) {
        failure_ = Failure::Command;
        error_ = error;
    }
}

// The flags go straight to Connect: LoadProc passes 0 for a normal connect, and the
// skip-identification and assume-boot-mode pair after the boot restart.
void CFirmLoader::Reconnect(int flags) {
    // The reservation outlives the transport: no other program gets the unit while it is away.
    scanner_.HoldThroughRestart();
    scanner_.Close();
    auto waited = std::chrono::milliseconds(0);
    for (;;) {
        try {
            if (scanner_.Connect(flags)) {
                return;
            }
        } catch (const CCmdError& e) {
            TraceLog("Firm Load: reconnect: %s\n", e.GetText().c_str());
        }
        // A unit that restarts slowly is not there yet: try again for a while.
        scanner_.Close();
        // Checked after each failed attempt. Attempts happen at 0, 1,000, ..., 30,000 ms of
        // waiting; after the last one the hold is released and the error is thrown.
        if (waited >= kReconnectLimit) {
            scanner_.ReleaseRestartHold();
            throw CCmdError(LocTranslate("No Devices Found."));
        }
        platform::Sleep(kReconnectPause);
        waited += kReconnectPause;
    }
}

void CFirmLoader::AfterFailedWrite() {
    // The unit was switched to its boot firmware, or lost power and restarted into it: the old
    // connection may be gone. Connect again and ask the unit what it runs, so the next load in
    // this session finds it and the user learns where it stands.
    bool boot = true;
    try {
        Reconnect(0);
        boot = scanner_.IsBootMode();
    } catch (const CCmdError& e) {
        TraceLog("Firm Load: the scanner did not come back: %s\n", e.GetText().c_str());
    }
    std::lock_guard lock(mutex_);
    bootFirmware_ = boot;
}

// Empty when no command error was recorded, as after a file failure or an abort.
std::string CFirmLoader::FailureText() const {
    const auto error = Error();
    if (!error) {
        return {};
    }
    if (!RunsBootFirmware()) {
        return error->GetText();
    }
    return BootFirmwareText(LocTranslate("The firmware load did not finish:") + " " +
                            error->GetText());
}

std::string BootFirmwareText(const std::string& what) {
    return what + "\n" + LocTranslate("The scanner now runs its boot firmware.") + "\n" +
           LocTranslate("Load the firmware file again to recover it.");
}

void CFirmLoader::LoadProc() {
    // However LoadProc returns, this destructor first posts the end marker that stops Poll and
    // only then sets finished_. So once IsFinished is true, the end message is already queued.
    struct Finish {
        CFirmLoader& self;
        ~Finish() {
            self.uiQueue_.Post(std::make_unique<CMessageEnd>());
            self.finished_ = true;
        }
    } finish{*this};

    // Everything about the file is settled before the scanner is touched.
    PostText(uiQueue_, kMsgIdStatusText, LocTranslate("Reading file..."));
    CAddressDataList records;
    size_t total = 0;
    try {
        total = ReadSRecordFile(records, path_);
    } catch (const CSRecordError& e) {
        FailFile(e.what());
        return;
    } catch (const std::bad_alloc&) {
        FailFile(LocTranslate("Not enough memory."));
        return;
    }
    // This range is provisional: once the image is built it is replaced by image.totalToWrite.
    PostLong(uiQueue_, kMsgIdProgressRange,
             (total + kRangeGranule - 1) / kRangeGranule * kRangeGranule);

    const CFlashMap* map = scanner_.FlashMap();
    if (!map) {
        FailFile(LocTranslate("The scanner has no flash map."));
        return;
    }
    const std::string creating = LocTranslate("Creating data...");
    FlashImage image;
    try {
        // Called with addresses as the image is built; each becomes a status line with the address
        // as eight hex digits.
        image = BuildFlashImage(records, *map, [&](uint32_t address) {
            char text[16];
            std::snprintf(text, sizeof text, "%08x", address);
            PostText(uiQueue_, kMsgIdStatusText, creating + " at " + text);
        });
    } catch (const CCmdError& e) {
        FailFile(e.GetText());
        return;
    } catch (const std::bad_alloc&) {
        FailFile(LocTranslate("Not enough memory."));
        return;
    }
    // The image now holds the block data, so the parsed records are freed before the long write.
    records.clear();
    totalToWrite_ = image.totalToWrite;
    if (image.outsideBytes != 0) {
        const std::string text = LocTranslate("Data outside the flash blocks, not written:") + " " +
                                 DescribeRanges(image.outside, image.outsideBytes);
        {
            std::lock_guard lock(mutex_);
            outsideText_ = text;
        }
        TraceLog("Firm Load: %s\n", text.c_str());
        PostText(uiQueue_, kMsgIdStatusText, text);
    }
    if (image.blocks.empty()) {
        FailFile(LocTranslate("The file has no data for the flash blocks."));
        return;
    }
    const FlashAreas areas = TouchedAreas(image, *map);
    // Refused before commit, so a file touching protected areas never switches the scanner unless
    // AllowProtectedAreas(true) was set.
    if (areas.Protected() && !overwriteProtected_) {
        FailFile("the file overwrites " + DescribeProtectedAreas(areas) +
                 ", which hold the unit's calibration and data; allow it to load");
        return;
    }
    std::optional<uint32_t> marked;
    if (const CAddressData* block = image.MarkedBlock(*map)) {
        marked = block->GetAddress();
    }

    {
        std::lock_guard lock(mutex_);
        // The check and the setting of committed_ share one lock with RequestAbort, so an abort
        // either lands here or is refused.
        if (abort_) {
            failure_ = Failure::Aborted;
            return;
        }
        // The point of no return: from here on only a finished load leaves a working unit.
        committed_ = true;
    }
    try {
        if (scanner_.IsBootMode()) {
            // The flag is what the last connection found; the unit may have restarted since (a
            // power cut, the boot switch) and left this connection dead. Connect anew and ask.
            Reconnect(0);
        }
        if (!scanner_.IsBootMode()) {
            scanner_.RestartInBootMode();
            // Gives the unit time to restart before the first reconnect attempt.
            platform::Sleep(kRestartDelay);
            Reconnect(CScanner::kConnectSkipIdentification | CScanner::kConnectAssumeBootMode);
        }
    } catch (const CCmdError& e) {
        // The load is already committed, so a failed switch is a command failure, and the unit's
        // state is asked again.
        FailCommand(e);
        AfterFailedWrite();
        return;
    }

    // The writer's stream: the blocks to write, then the same blocks to compare.
    writerQueue_.Post(std::make_unique<CMessageStart>());
    writerQueue_.Post(std::make_unique<CMessagePageStart>());
    const std::string writing = LocTranslate("Writing data...");
    for (const auto& block : image.blocks) {
        PostText(writerQueue_, kMsgIdStatusText, writing);
        // Copies each block for the write pass; the originals are moved into the compare pass
        // below, so both passes carry the same bytes.
        writerQueue_.Post(std::make_unique<CAddressData>(*block));
    }
    // The writer starts once the write blocks are queued; the compare part is posted while it
    // already works.
    writerThread_ = std::thread([this, marked] { WriterProc(marked); });
    // From here progress is measured against the image's bytes to write instead of the rounded
    // file size.
    PostLong(uiQueue_, kMsgIdProgressRange, image.totalToWrite);
    // Status texts travel through the writer's queue, not straight to the UI, so each appears when
    // the writer reaches that point of the stream.
    PostText(writerQueue_, kMsgIdStatusText, LocTranslate("Write data completed."));
    writerQueue_.Post(std::make_unique<CMessagePageEnd>());
    PostText(writerQueue_, kMsgIdStatusText2, LocTranslate("Compare data..."));
    writerQueue_.Post(std::make_unique<CMessagePageStart>());
    for (auto& block : image.blocks) {
        writerQueue_.Post(std::move(block));
    }
    PostText(writerQueue_, kMsgIdStatusText2, LocTranslate("Compare data completed."));
    writerQueue_.Post(std::make_unique<CMessagePageEnd>());
    writerQueue_.Post(std::make_unique<CMessageEnd>());
    writerThread_.join();
    // result_ is still 0 when the writer threw, so the unit is reconnected and asked what it runs.
    if (result_ == 0) {
        AfterFailedWrite();
    }
}

void CFirmLoader::WriterProc(std::optional<uint32_t> markedBlock) {
    bool comparing = false;
    // One step's buffer, reused for every read-back.
    std::vector<uint8_t> readBack(kStepBytes);
    try {
        // The marked block is erased before any block of the stream is handled, and only when the
        // unit reports its main firmware.
        if (markedBlock && scanner_.IsMainFirmware()) {
            scanner_.EraseFlashBlock(*markedBlock);
        }
        for (;;) {
            auto message = writerQueue_.Get(true);
            if (auto block = MessageCast<CAddressData>(message)) {
                const auto& data = block->Data();
                if (!comparing) {
                    // Each block is erased once, on the write pass only; the compare pass reads it
                    // back.
                    scanner_.EraseFlashBlock(block->GetAddress());
                }
                // A 2,500-byte block goes out as steps of 1,024, 1,024 and 452 bytes, at its
                // address, its address plus 1,024 and its address plus 2,048.
                for (size_t done = 0; done < data.size(); done += kStepBytes) {
                    const auto step = std::min<size_t>(kStepBytes, data.size() - done);
                    const uint32_t address = block->GetAddress() + static_cast<uint32_t>(done);
                    const std::span<const uint8_t> bytes(data.data() + done, step);
                    if (!comparing) {
                        CMsgBuffer buffer(bytes);
                        scanner_.WriteFlashQuiet(address, buffer);
                        TraceLog("Address : %Xh\n", address);
                        PostLong(uiQueue_, kMsgIdBytesWritten, step);
                    } else {
                        scanner_.Read(
                            cdb::Addressed(cdb::kFlashRead, address, static_cast<uint32_t>(step)),
                            std::span(readBack).first(step));
                        if (!std::equal(bytes.begin(), bytes.end(), readBack.begin())) {
                            TraceLog("Data Compare Error at %Xh\n", address);
                            throw CCmdError(LocTranslate("Data Compare Error"));
                        }
                        PostLong(uiQueue_, kMsgIdBytesCompared, step);
                    }
                }
                continue;
            }
            switch (message->GetType()) {
            case kMessagePageEnd:
                // The first page end closes the write pass; every block after it is compared, not
                // written.
                comparing = true;
                break;
            case kMessageStart:
            case kMessagePageStart:
                break;
            case kMessageEnd:
                // result_ is set only here, after the settle pause, so a result of 1 means every
                // block was written and compared.
                platform::Sleep(kSettleAfterWrite);
                result_ = 1;
                return;
            default:
                // Status texts and other messages are forwarded in stream order.
                uiQueue_.Post(std::move(message));
                break;
            }
        }
    } catch (const CCmdError& e) {
        // result_ stays 0; the error is kept for Error and FailureText.
        FailCommand(e);
    } catch (const std::bad_alloc&) {
        FailCommand(CCmdError(LocTranslate("Not enough memory.")));
    }
    // The load thread posted the whole stream before it waits for this thread, so once the
    // end marker is gone nothing more arrives.
    writerQueue_.SkipUntil(kMessageEnd);
}
