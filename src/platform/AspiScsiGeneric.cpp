#include "platform/Aspi.h"

// Real hardware through Linux SCSI generic: every SCSI generic node udev knows is a target of a
// host adapter. Adapters are the distinct SCSI hosts in ascending order, targets their SCSI target
// ids (a USB scanner sits alone on its own host, at target 0). Every command has a time-out,
// enforced by the kernel.
//
// What the kernel reports is checked before it is believed: a command counts as done only with
// host and driver status clear and target status GOOD; the sense length written and the residue
// are cut to the buffers they describe, and the bytes of a short data-in transfer that never
// arrived are zeroed, so no stale memory passes for scanner data. An ioctl interrupted by a
// signal is sent again. A unit that went away (ENODEV) answers as ASPI reports a missing
// target, selection time-out, and its node is reopened on the next command. Nodes are opened
// without blocking, so a node held exclusively by another program cannot stall the search.

#include <fcntl.h>
#include <libudev.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace platform {

namespace {

namespace srb = aspi::srb;

constexpr unsigned kCommandTimeoutMs = 120000; // long enough for a flash block erase
constexpr uint8_t kTargetStatusGood = 0x00;
constexpr uint8_t kTargetStatusCheckCondition = 0x02;
constexpr int kMaxInterruptions = 100;
// Linux host status (DID_*) and driver status (DRIVER_*, low three bits) values.
constexpr unsigned kDidNoConnect = 0x01, kDidTimeOut = 0x03, kDidBadTarget = 0x04;
constexpr unsigned kDriverStatusMask = 0x07, kDriverTimeout = 0x06;

struct SgDevice {
    int host = 0;
    int target = 0;
    std::filesystem::path node;
    std::filesystem::path sysfs;
};

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T> using UdevPtr = std::unique_ptr<T, UdevUnref>;

// The SCSI generic nodes udev knows, each with the SCSI device "H:C:T:L" it belongs to.
std::vector<SgDevice> Enumerate() {
    std::vector<SgDevice> devices;
    const UdevPtr<udev> context(udev_new());
    if (!context) {
        return devices;
    }
    const UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "scsi_generic") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return devices;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const UdevPtr<udev_device> sg(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!sg) {
            continue;
        }
        // Owned by `sg`.
        udev_device* device =
            udev_device_get_parent_with_subsystem_devtype(sg.get(), "scsi", "scsi_device");
        if (!device) {
            continue;
        }
        int h = 0, c = 0, t = 0, l = 0;
        if (std::sscanf(udev_device_get_sysname(device), "%d:%d:%d:%d", &h, &c, &t, &l) != 4 ||
            l != 0) {
            continue;
        }
        const char* node = udev_device_get_devnode(sg.get());
        devices.push_back({h, t,
                           node ? std::filesystem::path(node)
                                : std::filesystem::path("/dev") / udev_device_get_sysname(sg.get()),
                           udev_device_get_syspath(device)});
    }
    std::sort(devices.begin(), devices.end(), [](const SgDevice& a, const SgDevice& b) {
        return a.host != b.host ? a.host < b.host : a.target < b.target;
    });
    return devices;
}

// A sysfs text attribute without its padding.
std::string Attribute(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

class ScsiGenericLayer final : public AspiLayer {
public:
    ScsiGenericLayer() {
        std::map<int, int> adapterOfHost;
        for (const auto& d : Enumerate()) {
            const auto [it, added] =
                adapterOfHost.emplace(d.host, static_cast<int>(adapterOfHost.size()));
            targets_[{it->second, d.target}] = d;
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

    std::string Problem() const override {
        std::string text;
        for (const auto& node : denied_) {
            const auto& device = targets_.at(node);
            const std::string identity =
                Attribute(device.sysfs / "vendor") + " " + Attribute(device.sysfs / "model");
            text += (text.empty() ? "" : " ") + device.node.string() + " (" + identity +
                    "): permission denied.";
        }
        if (!text.empty()) {
            text += " Add the user to the group \"scanner\" (the udev rule installed with the "
                    "package gives that group the scanner's device) and log in again.";
        }
        return text;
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
        const Key key{adapter, request[srb::kTarget]};
        const int fd = Open(key);
        if (fd < 0) {
            request[srb::kHaStat] = aspi::HASTAT_SEL_TO;
            return aspi::SS_ERR;
        }
        uint8_t sense[64] = {};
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
        if (io.dxfer_direction != SG_DXFER_NONE) {
            io.dxfer_len = static_cast<unsigned>(data.size());
            io.dxferp = data.data();
        }
        io.mx_sb_len = sizeof sense;
        io.sbp = sense;
        io.timeout = kCommandTimeoutMs;
        int result = 0;
        for (int tries = 0;; ++tries) {
            result = ::ioctl(fd, SG_IO, &io);
            if (result >= 0 || errno != EINTR || tries >= kMaxInterruptions) {
                break;
            }
        }
        if (result < 0) {
            const int error = errno;
            Forget(key); // reopened by the next command; gone for good if the unit is
            request[srb::kHaStat] =
                error == ENODEV || error == ENXIO ? aspi::HASTAT_SEL_TO : aspi::HASTAT_PHASE_ERR;
            return aspi::SS_ERR;
        }
        if (io.dxfer_direction == SG_DXFER_FROM_DEV && io.resid > 0) {
            const size_t missing = std::min<size_t>(static_cast<size_t>(io.resid), data.size());
            std::fill(data.end() - static_cast<std::ptrdiff_t>(missing), data.end(), 0);
        }
        const unsigned driver = io.driver_status & kDriverStatusMask;
        if (io.host_status != 0 || driver != 0) {
            request[srb::kHaStat] =
                io.host_status == kDidTimeOut || driver == kDriverTimeout ? aspi::HASTAT_TIMEOUT
                : io.host_status == kDidNoConnect || io.host_status == kDidBadTarget
                    ? aspi::HASTAT_SEL_TO
                    : aspi::HASTAT_PHASE_ERR;
            return aspi::SS_ERR;
        }
        request[srb::kTargStat] = io.status;
        if (io.status == kTargetStatusGood) {
            return aspi::SS_COMP;
        }
        if (io.status == kTargetStatusCheckCondition) {
            const size_t written = std::min<size_t>(io.sb_len_wr, sizeof sense);
            const size_t room = std::min<size_t>(request[srb::kSenseLen], srb::kSize - srb::kSense);
            std::memcpy(request.data() + srb::kSense, sense, std::min(room, written));
        }
        return aspi::SS_ERR;
    }

    int Open(const Key& key) {
        if (const auto it = fds_.find(key); it != fds_.end()) {
            return it->second;
        }
        const auto device = targets_.find(key);
        if (device == targets_.end()) {
            return -1;
        }
        // SG_IO waits for its command even on a non-blocking descriptor.
        const int fd = ::open(device->second.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fds_[key] = fd;
            denied_.erase(key);
        } else if (errno == EACCES || errno == EPERM) {
            denied_.insert(key);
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
    std::map<Key, SgDevice> targets_;
    std::map<Key, int> fds_;
    std::set<Key> denied_;
};

} // namespace

std::unique_ptr<AspiLayer> CreateScsiGenericAspiLayer() {
    return std::make_unique<ScsiGenericLayer>();
}

} // namespace platform
