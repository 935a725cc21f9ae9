// The scanner object's scan engine: a reader thread that sets the scanner up and reads the
// page in blocks, an image-builder thread that turns the raw lines into image strips, and the
// caller's ReceiveImage that puts the strips together.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "config/LocText.h"
#include "config/TraceLog.h"
#include "scanner/ImageBuilder.h"
#include "scanner/Scanner.h"
#include "imaging/MessageIds.h"
#include "imaging/MessageImage.h"
#include "imaging/MessageLong.h"
#include "imaging/MessageMarkers.h"
#include "imaging/MessageQueue.h"

namespace {

constexpr const char* kNoMemoryText = "Not enough memory.";
// Enough to keep the reader, the builder and the caller busy at once.
constexpr size_t kSpares = 4;
// Strips the caller may have waiting before the builder holds back (about 32 MiB): a caller
// that falls behind must not make the page pile up twice in memory.
constexpr size_t kMaxWaitingStrips = 32;
// Blocks read ahead of the builder (16 MiB).
constexpr size_t kMaxWaitingBlocks = 16;

bool IsSpecialLampMode(int32_t mode) {
    return mode == 253 || (mode >= 509 && mode <= 511);
}

CCmdError NoMemory() {
    return CCmdError(LocTranslate(kNoMemoryText));
}

// Applies a settings parameter to a bare settings record.
void ApplyTo(tagSETTING& settings, int32_t id, int32_t value) {
    CSetting setting;
    setting.Settings() = settings;
    setting.Apply(id, value);
    settings = setting.Settings();
}

} // namespace

// ---- threads ----

void CScanner::StartScanThreads() {
    if (threadsStarted_) {
        FlushScan(); // a run still going would share the queues
    }
    readerEnded_ = false;
    builderEnded_ = false;
    stopReading_ = false;
    builder_ = std::thread(&CScanner::BuilderThread, this, setting_, sensorLayoutType_);
    reader_ = std::thread(&CScanner::ReaderThread, this);
    threadsStarted_ = true;
}

bool CScanner::ScanThreadsRunning() {
    if (!threadsStarted_) {
        return false;
    }
    if (!readerEnded_ || !builderEnded_) {
        return true;
    }
    reader_.join();
    builder_.join();
    threadsStarted_ = false;
    return false;
}

void CScanner::WaitScanThreads() {
    if (!threadsStarted_) {
        return;
    }
    // Both threads end their streams on every path, so joining cannot wait for ever once the
    // reader has its end message.
    reader_.join();
    builder_.join();
    threadsStarted_ = false;
}

void CScanner::FlushScan() {
    if (threadsStarted_) {
        stopReading_ = true;
        commandQueue_->Post(std::make_unique<CMessageEnd>());
    }
    WaitScanThreads();
    {
        std::lock_guard lock(recycleMutex_);
        spareBlocks_.clear();
        spareStrips_.clear();
    }
    imageQueue_->DeleteAll();
    rawDataQueue_->DeleteAll();
    commandQueue_->DeleteAll();
    statusQueue_->DeleteAll();
}

// ---- recycling ----

std::unique_ptr<CMsgBuffer> CScanner::TakeBlock() {
    std::unique_ptr<CMsgBuffer> block;
    {
        std::lock_guard lock(recycleMutex_);
        if (!spareBlocks_.empty()) {
            block = std::move(spareBlocks_.back());
            spareBlocks_.pop_back();
        }
    }
    if (!block) {
        block = std::make_unique<CMsgBuffer>(kImageBlockSize);
    }
    block->SetSize(kImageBlockSize);
    return block;
}

void CScanner::RecycleBlock(std::unique_ptr<CMsgBuffer> block) {
    std::lock_guard lock(recycleMutex_);
    if (spareBlocks_.size() < kSpares) {
        spareBlocks_.push_back(std::move(block));
    }
}

std::unique_ptr<CMessageImage> CScanner::TakeStrip() {
    std::lock_guard lock(recycleMutex_);
    if (spareStrips_.empty()) {
        return nullptr;
    }
    auto strip = std::move(spareStrips_.back());
    spareStrips_.pop_back();
    return strip;
}

void CScanner::RecycleStrip(std::unique_ptr<CMessageImage> strip) {
    std::lock_guard lock(recycleMutex_);
    if (spareStrips_.size() < kSpares) {
        spareStrips_.push_back(std::move(strip));
    }
}

// ---- reader ----

void CScanner::ReaderThread() {
    ProduceStream(*rawDataQueue_, [this] {
        while (BeginPage()) {
            endOfData_ = false;
            while (!endOfData_) {
                if (stopReading_) {
                    TraceLog("scan: page abandoned\n");
                    return;
                }
                while (rawDataQueue_->GetCount() > kMaxWaitingBlocks && !stopReading_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                auto block = TakeBlock();
                ReadImageBlock(*block);
                // The last block goes on too, even when the residue left nothing in it.
                rawDataQueue_->Post(std::move(block));
            }
            if (!FinishPage()) {
                break;
            }
        }
    });
    readerEnded_ = true;
}

bool CScanner::BeginPage() {
    if (!singlePage_) {
        bool setUp = false;
        for (;;) {
            std::unique_ptr<CMessage> message = commandQueue_->Get(true);
            const int32_t type = message->GetType();
            if (type == kMessageStart) {
                setUp = true;
                break;
            }
            if (type == kMessageCmdError) {
                ThrowCmdError(*message);
            }
            if (type == kMessageEnd) {
                return false;
            }
            if (type == kMessageLong) {
                Apply(static_cast<const CMessageLong&>(*message));
            }
            rawDataQueue_->Post(std::move(message));
            if (singlePage_) {
                break;
            }
        }
        if (setUp) {
            DefineScanMode();
            SetWindow(0);
            SetWindow(1);
            const int32_t mode = setting_.scanMode;
            if (IsSpecialLampMode(mode)) {
                WriteAnalogValues();
                Scan(setting_.twoSided != 0, mode);
                rawDataQueue_->Post(std::make_unique<CMessageLong>(kMsgIdScanModeParameter,
                                                                   setting_.specialModeParameter));
            } else if (mode == 254 || mode == 255) {
                Scan(setting_.twoSided != 0, mode);
            } else {
                ScanWithSettings();
            }
        }
    }
    const auto post = [this](int32_t id, int32_t value) {
        rawDataQueue_->Post(std::make_unique<CMessageLong>(id, value));
    };
    post(kMsgIdScanMode, setting_.scanMode);
    post(kMsgIdXResolution, setting_.xResolution);
    post(kMsgIdYResolution, setting_.yResolution);
    post(kMsgIdScanWidth, setting_.width);
    post(kMsgIdScanLength, setting_.length);
    post(kMsgIdBitsPerSample, setting_.bitsPerSample);
    post(kMsgIdSamplesPerPixel, setting_.planes);
    post(kMsgIdBytesPerLine, BytesPerLine(setting_.width));
    post(kMsgIdOutputMode, OutputModeValue());
    return true;
}

bool CScanner::FinishPage() {
    ReadPageEndStatus(); // quiet: the status never fails the run
    rawDataQueue_->Post(std::make_unique<CMessagePageEnd>());
    if (singlePage_) {
        return false;
    }
    for (;;) {
        std::unique_ptr<CMessage> message = commandQueue_->Get(true);
        const int32_t type = message->GetType();
        if (type == kMessageEnd) {
            return false;
        }
        if (type == kMessageCmdError) {
            ThrowCmdError(*message);
        }
        if (singlePage_) {
            return false;
        }
    }
}

// ---- image builder ----

void CScanner::BuilderThread(tagSETTING settings, int layoutType) {
    CMessageQueue& out = *imageQueue_;
    CImageBuilder builder(settings, layoutType);
    std::vector<uint8_t> partial; // the start of a line whose end is in the next block
    bool firstStrip = false;
    bool failed = false;
    const auto fail = [&](const CCmdError& error) {
        // One failure is enough: the rest of the stream is dropped up to its end.
        if (!failed) {
            PostCmdError(out, error);
        }
        failed = true;
        partial.clear();
    };
    for (;;) {
        std::unique_ptr<CMessage> message = rawDataQueue_->Get(true);
        const int32_t type = message->GetType();
        try {
            if (type == kMessageEnd) {
                out.Post(std::move(message));
                break;
            }
            if (type == kMessageBuffer) {
                if (failed) {
                    continue;
                }
                const auto& block = static_cast<const CMsgBuffer&>(*message);
                const auto lineBytes = static_cast<size_t>(std::max(builder.BytesPerLine(), 0));
                if (lineBytes == 0) {
                    TraceLog("scan: image data without a line length\n");
                    fail(CCmdError(std::string(kSoftwareErrorText)));
                    continue;
                }
                std::span<const uint8_t> rest = block.Bytes();
                std::span<const uint8_t> first;
                if (!partial.empty()) {
                    // Only the missing end of the pending line is copied, never the block.
                    const size_t missing = std::min(lineBytes - partial.size(), rest.size());
                    partial.insert(partial.end(), rest.begin(),
                                   rest.begin() + static_cast<ptrdiff_t>(missing));
                    rest = rest.subspan(missing);
                    if (partial.size() == lineBytes) {
                        first = partial;
                    }
                }
                const size_t restLines = rest.size() / lineBytes;
                const auto lines = static_cast<int32_t>(restLines + (first.empty() ? 0 : 1));
                while (out.GetCount() > kMaxWaitingStrips && !stopReading_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                auto strip = builder.Build(first, rest, lines, TakeStrip());
                if (!strip) {
                    fail(NoMemory());
                    continue;
                }
                if (!firstStrip) {
                    firstStrip = true;
                    out.Post(std::make_unique<CMessageLong>(kMsgIdBitsPerSample,
                                                            strip->GetBitsPerSample()));
                    out.Post(std::make_unique<CMessageLong>(kMsgIdBytesPerLine,
                                                            strip->GetBytesPerLine()));
                }
                out.Post(std::move(strip));
                if (!first.empty()) {
                    partial.clear();
                }
                const auto left = rest.subspan(restLines * lineBytes);
                partial.insert(partial.end(), left.begin(), left.end());
                RecycleBlock(MessageCast<CMsgBuffer>(message));
                continue;
            }
            if (type == kMessageLong) {
                const auto& parameter = static_cast<const CMessageLong&>(*message);
                builder.Apply(parameter.GetId(), parameter.GetValue());
                if (parameter.GetId() == kMsgIdBitsPerSample ||
                    parameter.GetId() == kMsgIdBytesPerLine) {
                    firstStrip = false;
                    continue;
                }
                out.Post(std::move(message));
                continue;
            }
            if (type == kMessagePageEnd && !partial.empty()) {
                // A part line at the end of a page is no line; the next page starts afresh.
                char text[64];
                std::snprintf(text, sizeof text, "pData->GetSize() = %d",
                              static_cast<int>(partial.size()));
                TraceLog("%s\n", text);
                statusQueue_->PostText(text);
                partial.clear();
            }
            if (type == kMessageCmdError) {
                failed = true; // the reader's own failure: what follows is not the page
                partial.clear();
            }
            out.Post(std::move(message));
        } catch (const std::bad_alloc&) {
            fail(NoMemory());
        } catch (const CCmdError& error) {
            fail(error);
        } catch (...) {
            fail(CCmdError(std::string(kSoftwareErrorText)));
        }
    }
    builderEnded_ = true;
}

// ---- the caller's side ----

std::unique_ptr<CMessageImage>
CScanner::ReceiveImage(tagSETTING& settings, const std::function<void(int64_t, int64_t)>& progress,
                       std::unique_ptr<CMessageImage> reuse,
                       const std::function<void(const CMessageImage&, int32_t)>& landed) {
    std::optional<CCmdError> pending;
    const auto keep = [&pending](const CMessage& message) {
        if (!pending) { // the first failure is the one that tells what went wrong
            pending = static_cast<const CCmdError&>(message);
        }
    };
    std::unique_ptr<CMessage> message;
    for (;;) {
        message = imageQueue_->Get(true);
        const int32_t type = message->GetType();
        if (type == kMessageImage || type == kMessagePageEnd || type == kMessageEnd) {
            break;
        }
        if (type == kMessageCmdError) {
            keep(*message);
        } else if (type == kMessageLong) {
            const auto& parameter = static_cast<const CMessageLong&>(*message);
            ApplyTo(settings, parameter.GetId(), parameter.GetValue());
        }
    }
    if (message->GetType() == kMessageEnd) {
        if (pending) {
            throw *pending;
        }
        return nullptr;
    }

    // The page goes straight into one image sized for the expected lines; memory that no
    // strip fills is never touched and is given back at the end. A page lent by the caller
    // is written over as it is (every line the page keeps comes from a strip) and grows like
    // a fresh one when this page is longer.
    std::unique_ptr<CMessageImage> page;
    int64_t filled = 0;
    int64_t stride = 0;
    const auto add = [&](const CMessageImage& strip) {
        if (!page) {
            if (reuse &&
                reuse->Reshape(strip.GetWidth(), strip.GetBytesPerLine(), strip.GetBitsPerSample(),
                               strip.GetSamplesPerPixel(), strip.GetPlaneLayout())) {
                page = std::move(reuse);
            } else {
                reuse.reset(); // of another geometry: its memory goes back first
                const int32_t expected = std::max(settings.length, strip.GetLines());
                page = std::make_unique<CMessageImage>();
                const auto init = [&](int32_t lines) {
                    return page->Init(strip.GetWidth(), strip.GetBytesPerLine(), lines,
                                      strip.GetBitsPerSample(), strip.GetSamplesPerPixel(),
                                      strip.GetPlaneLayout());
                };
                // Settings that promise more than an image can hold start from the strip
                // instead.
                if (!init(expected) && !init(strip.GetLines())) {
                    throw NoMemory();
                }
            }
            page->SetResolution(strip.GetXResolution(), strip.GetYResolution());
            page->SetMinIsWhite(strip.GetMinIsWhite());
            stride = page->LineStride();
        }
        if (strip.LineStride() != stride || strip.GetWidth() != page->GetWidth()) {
            TraceLog("scan: a strip of another geometry\n");
            throw CCmdError(std::string(kSoftwareErrorText));
        }
        const int64_t needed = filled + strip.GetLines();
        if (needed > page->GetLines()) {
            // More lines than the settings promised (or than a lent page held): grow to twice
            // the size, or to the settings' length.
            auto larger = std::make_unique<CMessageImage>();
            const int64_t lines =
                std::max<int64_t>({needed, 2 * int64_t{page->GetLines()}, settings.length});
            if (lines > INT32_MAX ||
                !larger->Init(page->GetWidth(), page->GetBytesPerLine(),
                              static_cast<int32_t>(lines), page->GetBitsPerSample(),
                              page->GetSamplesPerPixel(), page->GetPlaneLayout())) {
                throw NoMemory();
            }
            larger->SetResolution(page->GetXResolution(), page->GetYResolution());
            larger->SetMinIsWhite(page->GetMinIsWhite());
            if (filled != 0) {
                std::memcpy(larger->GetPixels(), page->GetPixels(), size_t(filled * stride));
            }
            page = std::move(larger);
        }
        if (strip.GetLines() != 0) {
            std::memcpy(page->GetPixels() + filled * stride, strip.GetPixels(),
                        size_t(strip.GetLines()) * size_t(stride));
        }
        filled = needed;
        if (progress) {
            progress(filled, std::max<int64_t>(settings.length, filled));
        }
        if (landed) {
            landed(*page, static_cast<int32_t>(filled));
        }
    };

    for (bool more = true; more;) {
        const int32_t type = message->GetType();
        if (type == kMessageImage) {
            if (!pending) {
                try {
                    add(static_cast<const CMessageImage&>(*message));
                } catch (const CCmdError& error) {
                    pending = error;
                }
            }
        } else if (type == kMessagePageEnd) {
            more = false;
        } else if (type == kMessageCmdError) {
            keep(*message);
        } else if (type == kMessageEnd) {
            more = false;
        }
        if (message && message->GetType() == kMessageImage) {
            RecycleStrip(MessageCast<CMessageImage>(message)); // the builder takes it again
        }
        message.reset();
        if (more) {
            message = imageQueue_->Get(true);
        }
    }
    if (pending) {
        throw *pending;
    }
    if (!page) {
        return nullptr;
    }
    page->TruncateLines(static_cast<int32_t>(filled));
    return page;
}
