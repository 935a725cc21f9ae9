#include "platform/Aspi.h"

// Real hardware through Linux SCSI generic: every /dev/sg* device is a target of a host
// adapter. Adapters are the distinct SCSI hosts in ascending order, targets their SCSI target
// ids (a USB scanner sits alone on its own host, at target 0). Every command has a time-out.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <vector>
#include <cstdio>
#include <unistd.h>

namespace platform {

namespace {

namespace srb = aspi::srb;

constexpr unsigned kCommandTimeoutMs = 120000; // long enough for a flash block erase
constexpr uint8_t kTargetStatusCheckCondition = 0x02;

struct SgDevice {
    int host = 0;
    int target = 0;
    std::filesystem::path node;
};

std::vector<SgDevice> Enumerate() {
    std::vector<SgDevice> devices;
    std::error_code ec;
    const std::filesystem::path root = "/sys/class/scsi_generic";
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        // .../sgN/device links to the SCSI device "H:C:T:L".
        const auto address = std::filesystem::canonical(entry.path() / "device", ec).filename();
        if (ec) {
            continue;
        }
        int h = 0, c = 0, t = 0, l = 0;
        if (std::sscanf(address.c_str(), "%d:%d:%d:%d", &h, &c, &t, &l) != 4 || l != 0) {
            continue;
        }
        devices.push_back({h, t, std::filesystem::path("/dev") / entry.path().filename()});
    }
    std::sort(devices.begin(), devices.end(),
              [](const SgDevice& a, const SgDevice& b) {
                  return a.host != b.host ? a.host < b.host : a.target < b.target;
              });
    return devices;
}

class ScsiGenericLayer final : public AspiLayer {
public:
    ScsiGenericLayer() {
        std::map<int, int> adapterOfHost;
        for (const auto& d : Enumerate()) {
            const auto [it, added] =
                adapterOfHost.emplace(d.host, static_cast<int>(adapterOfHost.size()));
            targets_[{it->second, d.target}] = d.node;
        }
        adapters_ = std::min<int>(static_cast<int>(adapterOfHost.size()), 255);
    }

    ~ScsiGenericLayer() override {
        for (auto& [key, fd] : fds_) {
            ::close(fd);
        }
    }

    uint32_t GetASPI32SupportInfo() override {
        return uint32_t{aspi::SS_COMP} << 8 | static_cast<uint32_t>(adapters_);
    }

    uint32_t SendASPI32Command(std::span<uint8_t, srb::kSize> request, std::span<uint8_t> data,
                               Event* post) override {
        const uint8_t status = Run(request, data);
        request[srb::kStatus] = status;
        if (post) {
            post->Set();
        }
        return status;
    }

private:
    using Key = std::pair<int, int>;

    uint8_t Run(std::span<uint8_t, srb::kSize> request, std::span<uint8_t> data) {
        const int adapter = request[srb::kHaId];
        switch (request[srb::kCmd]) {
        case aspi::SC_HA_INQUIRY:
        case aspi::SC_RESCAN_SCSI_BUS:
            return adapter < adapters_ ? aspi::SS_COMP : aspi::SS_INVALID_HA;
        case aspi::SC_EXEC_SCSI_CMD:
            break;
        default:
            return aspi::SS_ERR;
        }
        if (adapter >= adapters_) {
            return aspi::SS_INVALID_HA;
        }
        const int fd = Open({adapter, request[srb::kTarget]});
        if (fd < 0) {
            request[srb::kHaStat] = aspi::HASTAT_SEL_TO;
            return aspi::SS_ERR;
        }
        uint8_t sense[32] = {};
        sg_io_hdr_t io{};
        io.interface_id = 'S';
        const bool in = (request[srb::kFlags] & aspi::SRB_DIR_IN) != 0;
        const bool out = (request[srb::kFlags] & aspi::SRB_DIR_OUT) != 0;
        io.dxfer_direction = data.empty() ? SG_DXFER_NONE
                             : out        ? SG_DXFER_TO_DEV
                             : in         ? SG_DXFER_FROM_DEV
                                          : SG_DXFER_NONE;
        io.cmd_len = std::min<uint8_t>(request[srb::kCdbLen], 16);
        io.cmdp = request.data() + srb::kCdb;
        io.dxfer_len = static_cast<unsigned>(data.size());
        io.dxferp = data.data();
        io.mx_sb_len = sizeof sense;
        io.sbp = sense;
        io.timeout = kCommandTimeoutMs;
        if (::ioctl(fd, SG_IO, &io) < 0) {
            request[srb::kHaStat] = aspi::HASTAT_SEL_TO;
            Forget({adapter, request[srb::kTarget]}); // the unit may have gone away
            return aspi::SS_ERR;
        }
        if (io.host_status != 0 || (io.driver_status & 0x0F) == 0x06 /* DRIVER_TIMEOUT */) {
            request[srb::kHaStat] = io.duration >= kCommandTimeoutMs ? aspi::HASTAT_TIMEOUT
                                                                     : aspi::HASTAT_SEL_TO;
            return aspi::SS_ERR;
        }
        request[srb::kTargStat] = io.status;
        if (io.status == 0) {
            return aspi::SS_COMP;
        }
        if (io.status == kTargetStatusCheckCondition && io.sb_len_wr > 0) {
            const size_t room = std::min<size_t>(request[srb::kSenseLen], srb::kSize - srb::kSense);
            std::memcpy(request.data() + srb::kSense, sense,
                        std::min<size_t>(room, io.sb_len_wr));
        }
        return aspi::SS_ERR;
    }

    int Open(const Key& key) {
        if (const auto it = fds_.find(key); it != fds_.end()) {
            return it->second;
        }
        const auto node = targets_.find(key);
        if (node == targets_.end()) {
            return -1;
        }
        const int fd = ::open(node->second.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            fds_[key] = fd;
        }
        return fd;
    }

    void Forget(const Key& key) {
        if (const auto it = fds_.find(key); it != fds_.end()) {
            ::close(it->second);
            fds_.erase(it);
        }
    }

    int adapters_ = 0;
    std::map<Key, std::filesystem::path> targets_;
    std::map<Key, int> fds_;
};

} // namespace

std::unique_ptr<AspiLayer> CreateScsiGenericAspiLayer() {
    return std::make_unique<ScsiGenericLayer>();
}

} // namespace platform
