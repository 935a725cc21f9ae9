/*
 * Presents scanners reached through the ASPI layer as Still Image devices. Devices sends an
 * INQUIRY to each of eight targets on every adapter and names each matching scanner with the
 * prefix plus "adapter:target", which CreateDevice parses back. A device's Escape unpacks a flat
 * request buffer into one SCSI command for Execute and answers with a status block plus any read
 * data. The provider loads one layer lazily and shares it with every device it creates.
 */
#include "tools/scanner-panel/ScsiStillImage.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/FileLock.h"
#include "platform/NamedMutex.h"
#include "platform/Text.h"

namespace tools {

namespace {

namespace srb = platform::aspi::srb;

constexpr uint32_t kEscapeCommand = 1;
constexpr uint32_t kEscapeReadValue = 2;
constexpr uint32_t kEscapeWriteValue = 3;
constexpr size_t kStatusBlock = 68;
constexpr size_t kFlatHeader = 24;
constexpr size_t kFlatMinimum = 28;
constexpr size_t kMaxCdb = 10;
constexpr int kTargets = 8;
constexpr std::string_view kModel = "KX-M300";
constexpr std::u16string_view kNamePrefix = u"ASPI\\KX-M300\\";
constexpr std::chrono::seconds kCommandTimeout{120};

// Reads width bytes starting at at as a little-endian number, beginning with the most significant
// byte, so bytes 24 00 00 00 give 36.
uint32_t LoadLe(std::span<const uint8_t> bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;) {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

// One command through the layer; true when it completed with GOOD status.
bool Execute(platform::AspiLayer& layer, int adapter, int target, std::span<const uint8_t> cdb,
             uint32_t direction, std::span<uint8_t> data) {
    std::array<uint8_t, srb::kSize> request{};
    request[srb::kCmd] = platform::aspi::SC_EXEC_SCSI_CMD;
    request[srb::kHaId] = static_cast<uint8_t>(adapter);
    // Direction 1 means data to the host and 2 means data to the device; 0 sets no direction flag.
    request[srb::kFlags] =
        platform::aspi::SRB_EVENT_NOTIFY | (direction == 1   ? platform::aspi::SRB_DIR_IN
                                            : direction == 2 ? platform::aspi::SRB_DIR_OUT
                                                             : 0);
    request[srb::kTarget] = static_cast<uint8_t>(target);
    const auto length = static_cast<uint32_t>(data.size());
    for (size_t i = 0; i < 4; ++i) {
        request[srb::kBufLen + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    request[srb::kSenseLen] = platform::aspi::kSenseLength;
    request[srb::kCdbLen] = static_cast<uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), request.begin() + srb::kCdb);
    platform::Event done;
    uint32_t status = layer.SendASPI32Command(request, data, &done);
    // A pending command completes through the event, and its final status is then read back from
    // the request's status byte; a wait longer than two minutes counts as failure.
    if (status == platform::aspi::SS_PENDING) {
        if (!done.WaitFor(kCommandTimeout)) {
            return false;
        }
        status = request[srb::kStatus];
    }
    return status == platform::aspi::SS_COMP;
}

std::u16string InternalName(int adapter, int target) {
    char suffix[16];
    // Adapter 1 and target 3 give the prefix followed by "1:3", and CreateDevice relies on exactly
    // this form.
    std::snprintf(suffix, sizeof suffix, "%d:%d", adapter, target);
    return std::u16string(kNamePrefix) + platform::Utf8ToUtf16(suffix);
}

class CScsiStillImageDevice final : public platform::StillImageDevice {
public:
    CScsiStillImageDevice(std::shared_ptr<platform::AspiLayer> layer, int adapter, int target)
        : layer_(std::move(layer)), adapter_(adapter), target_(target) {}

    platform::HResult LockDevice(uint32_t timeoutMs) override {
        if (lock_.IsLocked()) {
            return platform::kSOk;
        }
        // The lock file is named by adapter and target, so each pair has its own lock.
        return lock_.Lock(LockFile(), std::chrono::milliseconds(timeoutMs)) ? platform::kSOk
                                                                            : platform::kETimeout;
    }

    platform::HResult UnLockDevice() override {
        lock_.Unlock();
        return platform::kSOk;
    }

    platform::HResult Escape(uint32_t function, std::span<const uint8_t> in, std::span<uint8_t> out,
                             uint32_t& returned) override {
        returned = 0;
        switch (function) {
        case kEscapeCommand:
            return Command(in, out, returned);
        case kEscapeReadValue:
            // A read hands back four zero bytes and needs room for them.
            if (out.size() < 4) {
                return platform::kEFail;
            }
            std::fill_n(out.begin(), 4, uint8_t{0});
            returned = 4;
            return platform::kSOk;
        case kEscapeWriteValue:
            return in.size() == 4 ? platform::kSOk : platform::kEFail;
        default:
            return platform::kEFail;
        }
    }

private:
    std::filesystem::path LockFile() const {
        char name[48];
        std::snprintf(name, sizeof name, "KX-M300-scsi-%d-%d", adapter_, target_);
        return platform::NamedMutex::LockFile(name);
    }

    platform::HResult Command(std::span<const uint8_t> in, std::span<uint8_t> out,
                              uint32_t& returned) {
        // In the input, the direction is in bytes 0–3, the CDB starts at byte 4, its length is in
        // bytes 14–15, the data length is in bytes 20–23 and outgoing data starts at byte 24. The
        // output is a 68-byte status block followed by incoming data.
        if (in.size() < kFlatMinimum || out.size() < kStatusBlock) {
            return platform::kEFail;
        }
        const uint32_t direction = LoadLe(in, 0, 4);
        const size_t cdbLength = LoadLe(in, 14, 2);
        const size_t dataLength = LoadLe(in, 20, 4);
        // The subtractions run only after the minimum sizes above are met, so they cannot wrap;
        // reading 36 bytes needs an output of at least 68 + 36 = 104 bytes.
        if (direction > 2 || cdbLength == 0 || cdbLength > kMaxCdb ||
            (direction == 2 && in.size() - kFlatHeader < dataLength) ||
            (direction == 1 && out.size() - kStatusBlock < dataLength)) {
            return platform::kEFail;
        }
        std::vector<uint8_t> data(direction == 0 ? 0 : dataLength);
        if (direction == 2) {
            std::copy_n(in.begin() + kFlatHeader, dataLength, data.begin());
        }
        const bool good =
            Execute(*layer_, adapter_, target_, in.subspan(4, cdbLength), direction, data);
        std::fill_n(out.begin(), kStatusBlock, uint8_t{0});
        // Byte 0 of the status block is 1 for GOOD and 0 otherwise, and the rest stays zero.
        out[0] = good ? 1 : 0;
        returned = kStatusBlock;
        if (direction == 1) {
            // Read data follows the status block, so returned becomes 104 in the 36-byte example.
            std::copy(data.begin(), data.end(), out.begin() + kStatusBlock);
            returned += static_cast<uint32_t>(data.size());
        }
        // A failed command shows only in the status block; kEFail marks a malformed request.
        return platform::kSOk;
    }

    std::shared_ptr<platform::AspiLayer> layer_;
    int adapter_;
    int target_;
    platform::FileLock lock_;
};

} // namespace

std::shared_ptr<platform::AspiLayer> CScsiStillImageProvider::Layer() {
    std::lock_guard lock(mutex_);
    if (!layer_) {
        layer_ = platform::LoadAspiLayer();
    }
    return layer_;
}

std::vector<platform::StiDeviceInformation> CScsiStillImageProvider::Devices() {
    const auto layer = Layer();
    const uint32_t support = layer->GetASPI32SupportInfo();
    // The status is in the second byte of the support word, and the adapter count is in the lowest
    // byte.
    if ((support >> 8 & 0xFF) != platform::aspi::SS_COMP) {
        return {};
    }
    std::vector<platform::StiDeviceInformation> devices;
    // This is a six-byte INQUIRY asking for 36 bytes, where the vendor is in bytes 8–15 and the
    // product in bytes 16–31.
    const std::array<uint8_t, 6> inquiry = {0x12, 0, 0, 0, 36, 0};
    for (int adapter = 0; adapter < static_cast<int>(support & 0xFF); ++adapter) {
        for (int target = 0; target < kTargets; ++target) {
            std::array<uint8_t, 36> data{};
            if (!Execute(*layer, adapter, target, inquiry, 1, data)) {
                continue;
            }
            const std::string vendor(data.begin() + 8, data.begin() + 16);
            const std::string product(data.begin() + 16, data.begin() + 32);
            if (product.rfind(kModel, 0) != 0) {
                continue;
            }
            platform::StiDeviceInformation info;
            info.internalName = InternalName(adapter, target);
            // Trailing padding spaces are cut; an all-space field gives npos + 1 = 0 and so an
            // empty part.
            std::string name = vendor.substr(0, vendor.find_last_not_of(' ') + 1) + " " +
                               product.substr(0, product.find_last_not_of(' ') + 1);
            info.localName = platform::Utf8ToUtf16(name);
            devices.push_back(std::move(info));
        }
    }
    return devices;
}

platform::HResult
CScsiStillImageProvider::CreateDevice(const std::u16string& internalName, uint32_t,
                                      std::unique_ptr<platform::StillImageDevice>& device) {
    device.reset();
    if (!internalName.starts_with(kNamePrefix)) {
        return platform::kENotFound;
    }
    int adapter = -1;
    int target = -1;
    const std::string address = platform::Utf16ToUtf8(internalName.substr(kNamePrefix.size()));
    // Rebuilding the name rejects forms that sscanf accepts, such as "01:3" or "1:3x", so each
    // accepted name has exactly the form InternalName builds.
    if (std::sscanf(address.c_str(), "%d:%d", &adapter, &target) != 2 || adapter < 0 ||
        target < 0 || target >= kTargets || InternalName(adapter, target) != internalName) {
        return platform::kENotFound;
    }
    // Each device holds the shared layer, which keeps the layer alive as long as the device.
    device = std::make_unique<CScsiStillImageDevice>(Layer(), adapter, target);
    return platform::kSOk;
}

} // namespace tools
