#pragma once

#include <array>
#include <functional>
#include <string_view>
#include <memory>
#include <mutex>

#include "platform/Aspi.h"
#include "transport/CommandObject.h"

// The ASPI back end: probes 7 host adapters x 7 targets for a device whose INQUIRY data an
// accepted name selects, then sends each command block in an SRB.
class CScsi : public CCommandObject {
public:
    static constexpr int kPositions = 7;
    static constexpr size_t kInquiryLength = 36;
    static constexpr size_t kInquiryIdOffset = 8;
    // The adapter probe of Reset stops here at the latest: the width of the id field.
    static constexpr int kMaxAdapterIds = 256;

    CScsi() = default;
    ~CScsi() override;

    bool Open() override;
    void Close() override;
    int Read(const CCDB& cdb, std::span<uint8_t> memory) override;
    int Write(const CCDB& cdb, std::span<const uint8_t> memory) override;
    int Execute(const CCDB& cdb) override;
    void Reset() override;
    uint32_t QueryDriverValue() override { return 0xFFFF; }
    std::vector<FoundDevice> ListDevices() override;

    int AdapterId() const { return adapter_; }
    int TargetId() const { return target_; }

private:
    bool LoadLayer();
    int Send(uint8_t directionFlag, const CCDB& cdb, std::span<uint8_t> data);
    // INQUIRY at a position; false when the position does not answer.
    bool InquiryAt(int adapter, int target, std::array<uint8_t, kInquiryLength>& data);
    // Calls `visit` for every position that answers INQUIRY, with its identification bytes and
    // the whole INQUIRY data, until it returns true; the position stays there then.
    bool ForEachPosition(
        const std::function<bool(int, int, std::string_view, std::span<const uint8_t>)>& visit);

    std::mutex lock_; // one command at a time per transport
    std::unique_ptr<platform::AspiLayer> layer_;
    int adapters_ = 0;
    int target_ = -1;
    int adapter_ = -1;
};
