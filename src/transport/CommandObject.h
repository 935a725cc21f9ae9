#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scsi/CDB.h"
#include "scsi/MsgBuffer.h"

// One device found while listing, with the accepted name it matches (empty when none).
struct FoundDevice {
    std::string description;
    std::string acceptedName;
};

// Why an Open failed.
enum class OpenFailure { None, NoService, NotFound, Busy, DeviceError };

// The transport: one command block with at most one data phase to the opened device. Every
// failure of a command is thrown as a CCmdError.
class CCommandObject {
public:
    static constexpr std::string_view kStiPrefix = "STI\\";
    static constexpr std::string_view kAspiPrefix = "ASPI\\";

    virtual ~CCommandObject() = default;
    CCommandObject(const CCommandObject&) = delete;
    CCommandObject& operator=(const CCommandObject&) = delete;

    // The accepted device names; an empty text past the end of the list.
    virtual std::string GetAcceptedName(size_t index) = 0;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual int ReadInto(const CCDB& cdb, CMsgBuffer& buffer);
    virtual int Read(const CCDB& cdb, std::span<uint8_t> memory) = 0;
    virtual int WriteFrom(const CCDB& cdb, const CMsgBuffer& buffer);
    virtual int Write(const CCDB& cdb, std::span<const uint8_t> memory) = 0;
    virtual int Execute(const CCDB& cdb) = 0;
    // A data-in command that returns how many bytes the unit sent (the rest of `memory` is
    // left as the back end leaves it); `memory.size()` where the back end does not know.
    virtual size_t ReadCounted(const CCDB& cdb, std::span<uint8_t> memory) {
        Read(cdb, memory);
        return memory.size();
    }
    // The longest command block this back end carries; a longer one is refused, never cut.
    virtual size_t MaxCdbLength() const { return 16; }
    virtual void Reset() = 0;
    virtual uint32_t QueryDriverValue() = 0;
    virtual bool FindDevice() { return false; }

    // Every device this back end can see, for listing; nothing is opened or locked.
    virtual std::vector<FoundDevice> ListDevices() = 0;

    bool SetDeviceName(std::string_view name);
    // The accepted name of the device opened last; empty before the first open.
    std::string GetDeviceName() const { return deviceName_.value_or(std::string()); }
    // Why the last Open failed, for the user; empty after a successful one.
    const std::string& GetOpenError() const { return openError_; }
    OpenFailure GetOpenFailure() const { return openFailure_; }

protected:
    CCommandObject() = default;
    // The accepted name that starts with `prefix` and whose rest begins `identification`.
    std::string MatchAcceptedName(std::string_view prefix, std::string_view identification);

    void SetOpenError(OpenFailure failure, std::string text) {
        openFailure_ = failure;
        openError_ = std::move(text);
    }

    std::optional<std::string> deviceName_;
    std::string openError_;
    OpenFailure openFailure_ = OpenFailure::None;
};

// A back end together with its list of accepted names.
template <class Backend> class WithAcceptedNames : public Backend {
public:
    explicit WithAcceptedNames(std::vector<std::string> names) : names_(std::move(names)) {}
    std::string GetAcceptedName(size_t index) override {
        return index < names_.size() ? names_[index] : std::string();
    }

private:
    std::vector<std::string> names_;
};
