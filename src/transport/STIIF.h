#pragma once

#include <functional>
#include <memory>

#include "transport/CommandObject.h"
#include "transport/StiAccess.h"

// The Still Image back end: each command block travels inside escape 1 of the opened device,
// which stays locked against other applications while it is open.
class CSTIIF : public CCommandObject {
public:
    static constexpr uint32_t kDefaultLockTimeoutMs = 60000;

    CSTIIF() = default;
    ~CSTIIF() override;

    bool Open() override;
    void Close() override;
    int Read(const CCDB& cdb, std::span<uint8_t> memory) override;
    int Write(const CCDB& cdb, std::span<const uint8_t> memory) override;
    int Execute(const CCDB& cdb) override;
    size_t ReadCounted(const CCDB& cdb, std::span<uint8_t> memory) override;
    size_t MaxCdbLength() const override { return sti::kMaxCdbLength; }
    void Reset() override;
    uint32_t QueryDriverValue() override;
    bool FindDevice() override;
    std::vector<FoundDevice> ListDevices() override;

    virtual bool OpenWithInstance();
    virtual bool AcquireInstance();
    virtual void ReleaseInstance();

    bool IsOpen() const { return device_ != nullptr; }
    // Whether the driver's mode value was 1 at open (and was written back as 1).
    bool ModeWasSet() const { return modeFlag_; }
    void SetLockTimeout(uint32_t ms) { lockTimeoutMs_ = ms; }
    // Called once with the time-out when Open finds the unit held by another program and starts
    // to wait for it.
    void SetWaitNotice(std::function<void(uint32_t timeoutMs)> notice) {
        waitNotice_ = std::move(notice);
    }

private:
    struct Match {
        std::u16string internalName;
        std::string acceptedName;
    };
    // Walks the device list for the first device an accepted name selects. False on a
    // Still Image failure; `match` stays empty when nothing matched.
    bool FindMatch(std::optional<Match>& match);
    int Send(sti::Direction direction, const CCDB& cdb, std::span<uint8_t> in,
             std::span<const uint8_t> out);

    StiInstance* instance_ = nullptr;
    std::unique_ptr<StiDevice> device_;
    bool locked_ = false;
    bool modeFlag_ = false;
    uint32_t lockTimeoutMs_ = kDefaultLockTimeoutMs;
    std::function<void(uint32_t)> waitNotice_;
};
