/*
 * Drives a scanner through the Still Image service. The service instance is acquired on demand and
 * kept until Close. Open walks the device list for a device whose local name matches an "STI\"
 * accepted name and whose internal name was chosen; it then creates that device, locks it and
 * reads the driver's mode value. Every command passes through Send, which refuses an over-long
 * block, reports the command to the observer and throws a CCmdError built from the sense data on
 * failure. Reset is Close followed by Open.
 */
#include "transport/STIIF.h"

#include <algorithm>

#include "transport/CommandTrace.h"
#include "transport/DeviceChoice.h"

#include "config/TraceLog.h"
#include "platform/Text.h"
#include "scsi/CmdError.h"

using platform::kSOk;

namespace {

constexpr size_t kAnsiBufferSize = 256;
constexpr size_t kInternalNameChars = 128;
constexpr uint32_t kModeValueWhenUnread = 2;
constexpr size_t kSenseBytes = 14;

// The names as the service's records hold them: the internal name within its 128 characters,
// both converted into 256-byte buffers.
std::string AnsiName(std::u16string_view name, size_t maxChars) {
    // Cuts to maxChars UTF-16 units before converting, then to 255 bytes so a terminator would fit
    // the 256-byte buffer.
    std::string text = platform::Utf16ToUtf8(name.substr(0, maxChars));
    if (text.size() >= kAnsiBufferSize) {
        text.resize(kAnsiBufferSize - 1);
    }
    return text;
}

} // namespace

CSTIIF::~CSTIIF() {
    Close();
}

bool CSTIIF::AcquireInstance() {
    // An instance already held is reused; ReleaseInstance clears the pointer so the next call
    // acquires a fresh one.
    if (instance_) {
        return true;
    }
    return StiInstance::Acquire(instance_) == kSOk;
}

void CSTIIF::ReleaseInstance() {
    if (instance_) {
        StiInstance::Release(instance_);
        instance_ = nullptr;
    }
}

bool CSTIIF::OpenWithInstance() {
    return AcquireInstance() && Open();
}

bool CSTIIF::FindMatch(std::optional<Match>& match) {
    match.reset();
    std::vector<platform::StiDeviceInformation> list;
    if (instance_->GetDeviceList(list) != kSOk) {
        return false;
    }
    for (const auto& info : list) {
        const std::string local = AnsiName(info.localName, kAnsiBufferSize);
        std::string accepted = MatchAcceptedName(kStiPrefix, local);
        // The accepted name is matched on the local name and the choice on the internal name, so
        // with no device chosen the first accepted device wins.
        if (!accepted.empty() &&
            transport::IsChosenDevice(AnsiName(info.internalName, kInternalNameChars))) {
            match = Match{info.internalName.substr(0, kInternalNameChars), std::move(accepted)};
            return true;
        }
    }
    // Reaching the end without a match still returns true; only the list failure above returns
    // false.
    return true;
}

bool CSTIIF::FindDevice() {
    if (!AcquireInstance()) {
        return false;
    }
    if (device_) {
        return true;
    }
    std::optional<Match> match;
    if (!FindMatch(match)) {
        Close();
        return false;
    }
    return match.has_value();
}

std::vector<FoundDevice> CSTIIF::ListDevices() {
    std::vector<FoundDevice> found;
    // Uses its own instance, not instance_, so listing neither needs nor releases the one an open
    // device uses.
    StiInstance* instance = nullptr;
    if (StiInstance::Acquire(instance) != kSOk) {
        return found;
    }
    std::vector<platform::StiDeviceInformation> list;
    if (instance->GetDeviceList(list) == kSOk) {
        for (const auto& info : list) {
            const std::string local = AnsiName(info.localName, kAnsiBufferSize);
            found.push_back({"Still Image: " + local + " (" +
                                 AnsiName(info.internalName, kInternalNameChars) + ")",
                             MatchAcceptedName(kStiPrefix, local)});
        }
    }
    StiInstance::Release(instance);
    return found;
}

bool CSTIIF::Open() {
    SetOpenError(OpenFailure::None, {});
    if (!AcquireInstance()) {
        SetOpenError(OpenFailure::NoService, "The Still Image service is not available.");
        return false;
    }
    // An already open device is kept as it is, without a new lookup or lock.
    if (device_) {
        return true;
    }
    const auto fail = [this](OpenFailure failure, std::string why) {
        Close();
        SetOpenError(failure, std::move(why));
        TraceLog("Still Image open failed: %s\n", openError_.c_str());
        return false;
    };
    std::optional<Match> match;
    if (!FindMatch(match)) {
        return fail(OpenFailure::NoService, "The Still Image device list could not be read.");
    }
    if (!match) {
        return fail(OpenFailure::NotFound,
                    transport::ChosenDevice().empty()
                        ? "No accepted scanner was found through Still Image."
                        : "No accepted scanner named \"" + transport::ChosenDevice() +
                              "\" was found through Still Image.");
    }
    if (StiDevice::Create(*instance_, match->internalName, device_) != kSOk) {
        return fail(OpenFailure::DeviceError,
                    "The scanner \"" + match->acceptedName + "\" could not be opened.");
    }
    SetDeviceName(match->acceptedName);
    // Try at once first, so that a caller can tell its user that (and how long) it waits.
    bool locked = device_->Lock(0) == kSOk;
    // With a time-out of 0 only the immediate try is made and the notice is never called.
    if (!locked && lockTimeoutMs_ > 0) {
        if (waitNotice_) {
            waitNotice_(lockTimeoutMs_);
        }
        locked = device_->Lock(lockTimeoutMs_) == kSOk;
    }
    if (!locked) {
        return fail(OpenFailure::Busy, "The scanner is in use by another program.");
    }
    // Set only after a successful lock, so Close unlocks only what was locked; the failures below
    // go through Close and unlock.
    locked_ = true;
    uint32_t mode = 0;
    if (device_->ReadValue(sti::kEscapeReadMode, mode) != kSOk) {
        // An unreadable mode counts as 2, which is not 1: nothing is written and ModeWasSet is
        // false.
        mode = kModeValueWhenUnread;
    }
    if (mode == 1 && device_->WriteValue(sti::kEscapeWriteMode, 1) != kSOk) {
        return fail(OpenFailure::DeviceError, "The scanner driver refused its mode setting.");
    }
    modeFlag_ = mode == 1;
    return true;
}

void CSTIIF::Close() {
    if (device_) {
        if (locked_) {
            device_->Unlock();
            locked_ = false;
        }
        device_.reset();
    }
    ReleaseInstance();
}

void CSTIIF::Reset() {
    Close();
    // The result of Open is not checked; after a failed reopen device_ is empty and every command
    // throws "not connected".
    Open();
}

uint32_t CSTIIF::QueryDriverValue() {
    uint32_t value = 0;
    // 0 both when nothing is open and when the read fails.
    if (!device_ || device_->ReadValue(sti::kEscapeDriverValue, value) != kSOk) {
        return 0;
    }
    return value;
}

size_t CSTIIF::ReadCounted(const CCDB& cdb, std::span<uint8_t> memory) {
    Send(memory.empty() ? sti::kNoData : sti::kDataIn, cdb, memory, {});
    // Send throws when no device is open, so device_ is set here; an empty buffer sends no data
    // phase and reports 0.
    return memory.empty() ? 0 : device_->LastReceived();
}

int CSTIIF::Send(sti::Direction direction, const CCDB& cdb, std::span<uint8_t> in,
                 std::span<const uint8_t> out) {
    if (!device_) {
        throw CCmdError(std::string("The scanner is not connected."));
    }
    if (cdb.GetSize() > sti::kMaxCdbLength) {
        throw CCmdError("The command block is " + std::to_string(cdb.GetSize()) +
                        " bytes long; Still Image carries at most " +
                        std::to_string(sti::kMaxCdbLength) + ".");
    }
    // Built before sending: the length is the outgoing size for data-out and the incoming size
    // otherwise; only outgoing bytes are attached now.
    transport::CommandRecord record{cdb.Bytes(),
                                    direction == sti::kDataIn    ? transport::DataPhase::In
                                    : direction == sti::kDataOut ? transport::DataPhase::Out
                                                                 : transport::DataPhase::None,
                                    direction == sti::kDataOut ? out.size() : in.size(),
                                    direction == sti::kDataOut ? out : std::span<const uint8_t>()};
    if (device_->SendCommand(direction, cdb.Bytes(), in, out, true) != kSOk) {
        // The observer gets a pointer to this local error, valid only during its call.
        const CCmdError error = CCmdError::FromSense(device_->SenseArea().first(kSenseBytes));
        record.error = &error;
        transport::ReportCommand(record);
        throw error;
    }
    if (direction == sti::kDataIn) {
        // Only the bytes received are shown: a 36-byte buffer with 20 bytes received reports 20.
        record.data = in.first(std::min(in.size(), size_t{device_->LastReceived()}));
    }
    transport::ReportCommand(record);
    return 0;
}

int CSTIIF::Read(const CCDB& cdb, std::span<uint8_t> memory) {
    return Send(memory.empty() ? sti::kNoData : sti::kDataIn, cdb, memory, {});
}

int CSTIIF::Write(const CCDB& cdb, std::span<const uint8_t> memory) {
    return Send(memory.empty() ? sti::kNoData : sti::kDataOut, cdb, {}, memory);
}

int CSTIIF::Execute(const CCDB& cdb) {
    return Send(sti::kNoData, cdb, {}, {});
}
