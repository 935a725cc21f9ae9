#pragma once

// A KX-M500 on USB in a mocked device tree, for running the real SCSI generic and udev code
// without hardware. It builds, in a umockdev testbed, the sysfs tree a USB scanner has (the USB
// device with its vendor and product id and its interface, the SCSI host, target and device,
// the scsi_generic class device) and its /dev/sgN node, and answers every SG_IO ioctl on that
// node with the scanner simulator. Plugging and unplugging send the udev "add" and "remove"
// events of the tree. The program that uses the tree must run with umockdev's preload library
// (see tests/platform/CMakeLists.txt); the ioctls are answered on umockdev's worker thread.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {
class Simulator;
}

namespace mockdev {

// One SG_IO ioctl as the node received it.
struct SgCall {
    int interfaceId = 0;
    int direction = 0;
    unsigned cmdLen = 0;
    unsigned dxferLen = 0;
    unsigned mxSbLen = 0;
    unsigned timeout = 0;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> dataOut;
};

// What the next SG_IO ioctl meets in place of, or on top of, the simulator's answer.
struct SgFault {
    enum class Kind {
        Errno,        // the ioctl fails with `value`; the unit never sees the command
        Unplug,       // the cable comes out while the command runs: the ioctl fails with ENODEV
        HostStatus,   // the command does not complete: host status `value`
        DriverStatus, // the command does not complete: driver status `value`
        Residue,      // the unit runs the command, the kernel reports residue `value`
        LyingLengths, // the unit runs the command; the header reports sense and residue
                      // lengths past the buffers they describe
    };
    Kind kind = Kind::Errno;
    int value = 0;
};

struct UnitIds {
    uint16_t vendorId = 0x7C4B;
    uint16_t productId = 0x1661;
    int scsiHost = 6;
    int sgIndex = 2;
};

class MockUnit {
public:
    // Creates the testbed (UMOCKDEV_DIR of this process and of the programs it starts) with the
    // unit plugged in. `simulator` answers the commands and must outlive the unit.
    explicit MockUnit(sim::Simulator& simulator, UnitIds ids = {});
    ~MockUnit();
    MockUnit(const MockUnit&) = delete;
    MockUnit& operator=(const MockUnit&) = delete;

    // The cable goes in (the simulator powers on) and the tree appears with its udev events.
    void Plug();
    // The cable comes out: the simulator is unplugged, the tree goes with its udev events.
    void Unplug();

    // Another USB device (no SCSI function) plugged in and out, for arrival tests.
    std::string AddUsbDevice(const std::string& name, uint16_t vendorId, uint16_t productId);
    void RemoveUsbDevice(const std::string& sysPath);

    // A disk on its own SCSI host whose sg node answers INQUIRY as a disk does.
    void AddDisk(int scsiHost, int sgIndex);

    // Faults for the following SG_IO ioctls, in order, one each.
    void FailNext(SgFault fault);
    // The SG_IO ioctls the scanner's node received, oldest first.
    std::vector<SgCall> Calls();
    void ClearCalls();

    std::string SgNode() const;
    std::filesystem::path Root() const;
    // The testbed's mocked /dev/sgN file (to change its mode, for example).
    std::filesystem::path SgNodeFile() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// True when this process runs with umockdev's preload library.
bool InMockEnvironment();

} // namespace mockdev
