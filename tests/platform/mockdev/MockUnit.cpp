/*
 * Builds a umockdev testbed in which a simulated scanner appears as a USB device with a SCSI host,
 * target, device and sg class device, plus an empty /dev/sgN node whose ioctls go to a handler.
 * Serve resolves the buffers an SG_IO header points to and hands them to a responder. The
 * scanner's responder logs each call, then applies the oldest queued SgFault or forwards to
 * sim::AnswerSgIo; disks added with AddDisk answer on their own. Plug and Unplug add and remove
 * the tree, and each unplug moves the next plug to a new port, host and sg index. The fault queue
 * and call log sit behind one mutex because the testbed's worker thread runs the responders.
 */
#include "mockdev/MockUnit.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>

#include "sim/SgIo.h"
#include "sim/Simulator.h"

namespace mockdev {

namespace {

using Responder = std::function<int(sg_io_hdr_t&, std::span<const uint8_t>, std::span<uint8_t>,
                                    std::span<uint8_t>)>;

// Four lowercase hex digits, zero-padded: 0x1a becomes "001a".
std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// Adds a device; `attributes` and `properties` alternate names and values.
std::string AddDevice(UMockdevTestbed* testbed, const char* subsystem, const std::string& name,
                      const std::string& parent, const std::vector<std::string>& attributes,
                      const std::vector<std::string>& properties) {
    // Builds a null-terminated array of pointers into the caller's strings, which live until the
    // umockdev call returns.
    auto list = [](const std::vector<std::string>& items) {
        std::vector<gchar*> out;
        for (const auto& item : items) {
            out.push_back(const_cast<gchar*>(item.c_str()));
        }
        out.push_back(nullptr);
        return out;
    };
    auto a = list(attributes);
    auto p = list(properties);
    gchar* path =
        umockdev_testbed_add_devicev(testbed, subsystem, name.c_str(),
                                     parent.empty() ? nullptr : parent.c_str(), a.data(), p.data());
    // A null path from umockdev is turned into an exception carrying the device name.
    if (!path) {
        throw std::runtime_error("umockdev: cannot add " + name);
    }
    std::string result = path;
    g_free(path);
    return result;
}

// Reads the pointer at `offset` of an ioctl argument and resolves `length` bytes behind it.
class Resolver {
public:
    // Spans returned by Resolve point into the data objects held here, so they are valid only
    // while the resolver lives.
    explicit Resolver(UMockdevIoctlData* parent) : parent_(parent) {}
    ~Resolver() {
        for (auto* data : held_) {
            g_object_unref(data);
        }
    }
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // Empty for a null pointer or a zero length; false in `ok` when the memory is unreadable.
    std::span<uint8_t> Resolve(size_t offset, size_t length, bool& ok) {
        void* pointer = nullptr;
        // Copies the raw pointer value out of the argument bytes, so a null pointer is found
        // without asking umockdev.
        std::memcpy(&pointer, parent_->data + offset, sizeof pointer);
        if (!pointer || length == 0) {
            return {};
        }
        GError* error = nullptr;
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(parent_, offset, length, &error);
        if (!data) {
            g_clear_error(&error);
            // ok is only ever cleared, so one unreadable buffer fails the whole request.
            ok = false;
            return {};
        }
        held_.push_back(data);
        return {data->data, static_cast<size_t>(data->data_len)};
    }

private:
    UMockdevIoctlData* parent_;
    std::vector<UMockdevIoctlData*> held_;
};

// Serves one ioctl of an sg node: SG_IO goes to `respond` with the buffers the header points
// to; any other request fails as the sg driver fails unknown requests.
void Serve(UMockdevIoctlClient* client, const Responder& respond) {
    // The sg driver answers requests it does not know with ENOTTY.
    if (umockdev_ioctl_client_get_request(client) != SG_IO) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    UMockdevIoctlData* headerData =
        umockdev_ioctl_data_resolve(arg, 0, sizeof(sg_io_hdr_t), &error);
    // An unreadable header fails the ioctl with EFAULT before any buffer is touched.
    if (!headerData) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    int result = 0;
    {
        Resolver resolver(headerData);
        auto& header = *reinterpret_cast<sg_io_hdr_t*>(headerData->data);
        bool ok = true;
        // Lengths the kernel refuses are answered without reading the buffers.
        const size_t cmdLength = std::min<size_t>(header.cmd_len, sim::sg::kMaxCdbLength);
        const size_t dataLength = header.dxfer_len <= sim::sg::kMaxTransfer ? header.dxfer_len : 0;
        const auto cdb = resolver.Resolve(offsetof(sg_io_hdr_t, cmdp), cmdLength, ok);
        const auto data = resolver.Resolve(offsetof(sg_io_hdr_t, dxferp), dataLength, ok);
        const auto sense = resolver.Resolve(offsetof(sg_io_hdr_t, sbp), header.mx_sb_len, ok);
        // Responders return 0 or an errno value; a nonzero value fails the ioctl with -1 and that
        // errno, and a failed resolve gives EFAULT without calling the responder.
        result = ok ? respond(header, cdb, data, sense) : EFAULT;
        // Completed inside the block, while the resolver still holds the buffers the responder
        // wrote into.
        umockdev_ioctl_client_complete(client, result == 0 ? 0 : -1, result);
    }
    g_object_unref(headerData);
}

// A disk: answers INQUIRY and TEST UNIT READY, refuses everything else.
int AnswerAsDisk(sg_io_hdr_t& header, std::span<const uint8_t> cdb, std::span<uint8_t> data,
                 std::span<uint8_t> sense) {
    // Only the 'S' interface with a CDB of at least six bytes is answered; anything else gets
    // EINVAL.
    if (header.interface_id != 'S' || cdb.size() < 6) {
        return EINVAL;
    }
    header.resid = 0;
    header.sb_len_wr = 0;
    header.host_status = 0;
    header.driver_status = 0;
    header.duration = 0;
    if (cdb[0] == 0x00) {
        header.status = 0;
    } else if (cdb[0] == 0x12) {
        static constexpr char kIdentity[] = "ATA     SAMPLE DISK     1.00";
        std::vector<uint8_t> inquiry(36, 0);
        inquiry[2] = 5;
        // Additional length 31, so 5 + 31 gives the 36 bytes built here.
        inquiry[4] = 31;
        // The identity is copied without its terminator: 8 vendor, 16 product and 4 revision bytes
        // starting at byte 8.
        std::memcpy(inquiry.data() + 8, kIdentity, sizeof kIdentity - 1);
        const size_t n = std::min(data.size(), inquiry.size());
        std::copy_n(inquiry.begin(), n, data.begin());
        // The residue is what the buffer had beyond 36 bytes: a 96-byte buffer gives 60, a 36-byte
        // buffer 0.
        header.resid = static_cast<int>(data.size() - n);
        header.status = 0;
    } else {
        static constexpr uint8_t kIllegalRequest[] = {0x70, 0, 0x05, 0, 0, 0,    0,
                                                      10,   0, 0,    0, 0, 0x20, 0};
        // Fixed-format sense with sense key ILLEGAL REQUEST, cut to the size of the caller's sense
        // buffer.
        const size_t n = std::min(sense.size(), sizeof kIllegalRequest);
        std::copy_n(kIllegalRequest, n, sense.begin());
        header.sb_len_wr = static_cast<unsigned char>(n);
        header.status = sim::sg::kStatusCheckCondition;
        header.driver_status = sim::sg::kDriverSense;
    }
    // CHECK CONDITION (0x02) shifted right by one gives a masked status of 1.
    header.masked_status = static_cast<unsigned char>(header.status >> 1);
    header.info = header.status ? SG_INFO_CHECK : SG_INFO_OK;
    return 0;
}

} // namespace

// State of one mocked unit; ids changes after each unplug, so SgNode and SgNodeFile name the node
// of the next plug while the unit is out.
struct MockUnit::Impl {
    sim::Simulator& simulator;
    UnitIds ids;
    UMockdevTestbed* testbed = nullptr;
    // Guards faults and calls, which the responder on the testbed's worker and the test thread
    // both touch.
    std::mutex mutex;
    std::deque<SgFault> faults;
    std::vector<SgCall> calls;
    std::string usbDevice;
    bool plugged = false;
    int plugs = 0;
    // Each node's handler with the responder its signal calls (which outlives the testbed).
    std::vector<std::pair<UMockdevIoctlBase*, std::unique_ptr<Responder>>> handlers;

    Impl(sim::Simulator& s, UnitIds i) : simulator(s), ids(i) {}

    std::string SgNode() const { return "/dev/sg" + std::to_string(ids.sgIndex); }

    std::filesystem::path RootDir() const {
        gchar* root = umockdev_testbed_get_root_dir(testbed);
        std::filesystem::path path = root;
        g_free(root);
        return path;
    }

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        Serve(client, *static_cast<Responder*>(data));
        // TRUE tells umockdev that the ioctl was handled here.
        return TRUE;
    }

    void Attach(const std::string& node, Responder respond) {
        auto* handler = umockdev_ioctl_base_new();
        auto callback = std::make_unique<Responder>(std::move(respond));
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), callback.get());
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed, node.c_str(), handler, &error)) {
            const std::string why = error ? error->message : "?";
            g_clear_error(&error);
            // On failure the handler is released and the callback is freed with the unique_ptr
            // when the exception leaves.
            g_object_unref(handler);
            throw std::runtime_error("umockdev: cannot attach to " + node + ": " + why);
        }
        handlers.emplace_back(handler, std::move(callback));
    }

    void Detach(const std::string& node) {
        GError* error = nullptr;
        // A detach error is dropped; Unplug goes on to remove the tree either way.
        if (!umockdev_testbed_detach_ioctl(testbed, node.c_str(), &error)) {
            g_clear_error(&error);
        }
    }

    // The SCSI function of a USB device: host, target, device and its sg node.
    std::string AddScsiFunction(const std::string& parent, int host, int sgIndex,
                                const std::string& vendor, const std::string& model, int type) {
        const std::string h = std::to_string(host);
        const std::string hostPath =
            AddDevice(testbed, "scsi", "host" + h, parent, {}, {"DEVTYPE", "scsi_host"});
        // The target and device follow the kernel's host:channel:target:lun names, always with
        // channel, target and lun 0.
        const std::string targetPath = AddDevice(testbed, "scsi", "target" + h + ":0:0", hostPath,
                                                 {}, {"DEVTYPE", "scsi_target"});
        const std::string devicePath =
            AddDevice(testbed, "scsi", h + ":0:0:0", targetPath,
                      {"vendor", vendor, "model", model, "type", std::to_string(type)},
                      {"DEVTYPE", "scsi_device"});
        const std::string sg = "sg" + std::to_string(sgIndex);
        // The dev attribute and the MAJOR/MINOR properties give the sg major 21 and the sg index
        // as minor.
        const std::string sgPath = AddDevice(
            testbed, "scsi_generic", sg, devicePath, {"dev", "21:" + std::to_string(sgIndex)},
            {"DEVNAME", "/dev/" + sg, "MAJOR", "21", "MINOR", std::to_string(sgIndex)});
        // The class device links to the SCSI device it belongs to, as in the kernel's tree.
        umockdev_testbed_set_attribute_link(testbed, sgPath.c_str(), "device", "..");
        // The node itself; its ioctls go to the handler attached to it.
        const std::filesystem::path dev = RootDir() / "dev";
        std::filesystem::create_directories(dev);
        // An empty regular file is enough for the node, since the handler answers its ioctls.
        std::ofstream(dev / sg).flush();
        // Mode 0660, so that a permission test can take it away again.
        std::filesystem::permissions(dev / sg, std::filesystem::perms(0660));
        return sgPath;
    }

    int AnswerScanner(sg_io_hdr_t& header, std::span<const uint8_t> cdb, std::span<uint8_t> data,
                      std::span<uint8_t> sense) {
        std::optional<SgFault> fault;
        {
            // Each call is logged before its fault is taken, so failed calls appear in Calls too;
            // data is copied only for writes.
            std::lock_guard lock(mutex);
            SgCall call;
            call.interfaceId = header.interface_id;
            call.direction = header.dxfer_direction;
            call.cmdLen = header.cmd_len;
            call.dxferLen = header.dxfer_len;
            call.mxSbLen = header.mx_sb_len;
            call.timeout = header.timeout;
            call.cdb.assign(cdb.begin(), cdb.end());
            if (header.dxfer_direction == SG_DXFER_TO_DEV) {
                call.dataOut.assign(data.begin(), data.end());
            }
            calls.push_back(std::move(call));
            // Faults are used first in, first out, one per SG_IO.
            if (!faults.empty()) {
                fault = faults.front();
                faults.pop_front();
            }
        }
        if (!fault) {
            return sim::AnswerSgIo(simulator.device(), header, cdb, data, sense);
        }
        // The ioctl succeeds, but with no SCSI status, the given host or driver status and the
        // whole transfer reported as residue.
        auto incomplete = [&](uint16_t host, uint16_t driver) {
            header.status = 0;
            header.masked_status = 0;
            header.host_status = host;
            header.driver_status = driver;
            header.sb_len_wr = 0;
            header.resid = static_cast<int>(header.dxfer_len);
            header.info = SG_INFO_CHECK;
            return 0;
        };
        switch (fault->kind) {
        case SgFault::Kind::Errno:
            // Returned as the ioctl's errno, as with the EINTR retry test.
            return fault->value;
        case SgFault::Kind::Unplug:
            // Only the simulator is marked absent; the tree and node stay until Unplug removes
            // them.
            simulator.SetPresent(false);
            return ENODEV;
        case SgFault::Kind::HostStatus:
            return incomplete(static_cast<uint16_t>(fault->value), 0);
        case SgFault::Kind::DriverStatus:
            return incomplete(0, static_cast<uint16_t>(fault->value));
        case SgFault::Kind::Residue: {
            const int result = sim::AnswerSgIo(simulator.device(), header, cdb, data, sense);
            // The answer is the real one, with only the residue replaced.
            header.resid = fault->value;
            return result;
        }
        case SgFault::Kind::LyingLengths: {
            const int result = sim::AnswerSgIo(simulator.device(), header, cdb, data, sense);
            header.sb_len_wr = 0xFF;
            header.resid = static_cast<int>(header.dxfer_len) + 4096;
            return result;
        }
        }
        // Reached only for a kind not handled above.
        return EIO;
    }

    void AddUnit() {
        const std::string vid = Hex4(ids.vendorId);
        const std::string pid = Hex4(ids.productId);
        const std::string product = vid + "/" + pid + "/100";
        // A unit that comes back gets a new port name, host and node, as after a replug.
        const std::string port = "1-" + std::to_string(2 + plugs);
        usbDevice = AddDevice(testbed, "usb", port, {},
                              {"idVendor", vid, "idProduct", pid, "manufacturer", "KELVO",
                               "product", "KX-M500", "busnum", "1", "devnum", "5"},
                              {"DEVTYPE", "usb_device", "PRODUCT", product, "TYPE", "0/0/0",
                               "BUSNUM", "001", "DEVNUM", "005"});
        const std::string interface =
            AddDevice(testbed, "usb", port + ":1.0", usbDevice, {"bInterfaceClass", "08"},
                      {"DEVTYPE", "usb_interface", "PRODUCT", product, "INTERFACE", "8/6/80"});
        // Vendor and model are padded to the 8 and 16 characters of the INQUIRY fields.
        AddScsiFunction(interface, ids.scsiHost, ids.sgIndex, "KELVO   ", "KX-M500         ", 6);
        Attach(SgNode(), [this](sg_io_hdr_t& h, std::span<const uint8_t> c, std::span<uint8_t> d,
                                std::span<uint8_t> s) { return AnswerScanner(h, c, d, s); });
    }

    void RemoveTree(const std::string& top) {
        // Children go first, as the kernel reports them.
        std::vector<std::string> paths;
        const std::filesystem::path root = RootDir();
        std::error_code ec;
        // Iteration errors go to ec and end the walk early; the top device is removed even then.
        for (auto it = std::filesystem::recursive_directory_iterator(root.string() + top, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // Only real directories that hold a uevent file are devices; symlinks such as the
            // device link are skipped.
            if (it->is_directory() && !it->is_symlink() &&
                std::filesystem::exists(it->path() / "uevent")) {
                paths.push_back(it->path().string().substr(root.string().size()));
            }
        }
        // Longer paths lie deeper, so children get their remove event before their parents.
        std::sort(paths.begin(), paths.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const auto& path : paths) {
            umockdev_testbed_uevent(testbed, path.c_str(), "remove");
        }
        umockdev_testbed_uevent(testbed, top.c_str(), "remove");
        umockdev_testbed_remove_device(testbed, top.c_str());
    }
};

MockUnit::MockUnit(sim::Simulator& simulator, UnitIds ids)
    : impl_(std::make_unique<Impl>(simulator, ids)) {
    impl_->testbed = umockdev_testbed_new();
    // The unit starts plugged in.
    Plug();
}

MockUnit::~MockUnit() {
    // The testbed goes first: it stops the worker that calls the responders.
    g_object_unref(impl_->testbed);
    for (auto& [handler, callback] : impl_->handlers) {
        g_object_unref(handler);
    }
}

void MockUnit::Plug() {
    // A second Plug while plugged does nothing.
    if (impl_->plugged) {
        return;
    }
    impl_->simulator.SetPresent(true);
    impl_->AddUnit();
    impl_->plugged = true;
}

void MockUnit::Unplug() {
    if (!impl_->plugged) {
        return;
    }
    // The simulator is marked absent before the node goes, so a command in flight finds no unit.
    impl_->simulator.SetPresent(false);
    impl_->Detach(impl_->SgNode());
    impl_->RemoveTree(impl_->usbDevice);
    impl_->plugged = false;
    // The counters move the next plug to a new port, SCSI host and sg node.
    ++impl_->plugs;
    ++impl_->ids.scsiHost;
    ++impl_->ids.sgIndex;
}

// A bare USB device with no SCSI function; the returned sysfs path is what RemoveUsbDevice takes.
std::string MockUnit::AddUsbDevice(const std::string& name, uint16_t vendorId, uint16_t productId) {
    const std::string vid = Hex4(vendorId);
    const std::string pid = Hex4(productId);
    return AddDevice(impl_->testbed, "usb", name, {}, {"idVendor", vid, "idProduct", pid},
                     {"DEVTYPE", "usb_device", "PRODUCT", vid + "/" + pid + "/100"});
}

void MockUnit::RemoveUsbDevice(const std::string& sysPath) {
    impl_->RemoveTree(sysPath);
}

void MockUnit::AddDisk(int scsiHost, int sgIndex) {
    const std::string parent = AddDevice(impl_->testbed, "pci", "0000:00:17.0", {}, {}, {});
    impl_->AddScsiFunction(parent, scsiHost, sgIndex, "ATA     ", "SAMPLE DISK     ", 0);
    // The disk gets AnswerAsDisk, which neither logs calls nor uses queued faults.
    impl_->Attach("/dev/sg" + std::to_string(sgIndex), AnswerAsDisk);
}

void MockUnit::FailNext(SgFault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.push_back(fault);
}

std::vector<SgCall> MockUnit::Calls() {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, so the caller can read it while more calls come in.
    return impl_->calls;
}

void MockUnit::ClearCalls() {
    std::lock_guard lock(impl_->mutex);
    impl_->calls.clear();
}

std::string MockUnit::SgNode() const {
    return impl_->SgNode();
}

std::filesystem::path MockUnit::Root() const {
    return impl_->RootDir();
}

std::filesystem::path MockUnit::SgNodeFile() const {
    // The node file inside the testbed root, not the /dev path the code under test opens.
    return Root() / ("dev/sg" + std::to_string(impl_->ids.sgIndex));
}

bool InMockEnvironment() {
    const char* preload = std::getenv("LD_PRELOAD");
    // A substring match, so any LD_PRELOAD list that contains the preload library counts.
    return preload && std::strstr(preload, "libumockdev-preload");
}

} // namespace mockdev
