#pragma once

// The simulated scanner behind a Linux SCSI generic node: answers one SG_IO request the way
// the sg driver does for a USB scanner. The request header is checked as the kernel checks it;
// the reply fills status, masked status, host and driver status, the sense length written, the
// residue, the duration and the info flags. The harness that puts the unit into a mocked device
// tree hands every SG_IO ioctl of the node to this function.

#include <cstdint>
#include <scsi/sg.h>
#include <span>

namespace sim {

class Device;

// Linux host and driver status values (the SCSI midlayer's DID_* and DRIVER_* codes).
namespace sg {
constexpr uint16_t kDidOk = 0x00, kDidNoConnect = 0x01, kDidBusBusy = 0x02, kDidTimeOut = 0x03,
                   kDidError = 0x07, kDidReset = 0x08;
constexpr uint16_t kDriverOk = 0x00, kDriverError = 0x04, kDriverTimeout = 0x06,
                   kDriverSense = 0x08;
constexpr uint8_t kStatusGood = 0x00, kStatusCheckCondition = 0x02;
constexpr unsigned kMaxCdbLength = 16;
// The most data one command may move (the sg driver's limit for a USB scanner is larger; the
// harness needs a bound so that a wrong length in a header cannot make it allocate gigabytes).
constexpr unsigned kMaxTransfer = 16u << 20;
} // namespace sg

// Runs the command of `header` on `device`. `cdb`, `data` and `sense` are the buffers the
// header points to (cmd_len, dxfer_len and mx_sb_len bytes). Returns 0 when the ioctl succeeds
// (the command's own outcome is in the header) or the errno the ioctl fails with: ENOSYS for a
// header that is not version 'S', EINVAL or EMSGSIZE for one the kernel refuses, ENODEV when
// the unit is unplugged.
int AnswerSgIo(Device& device, sg_io_hdr_t& header, std::span<const uint8_t> cdb,
               std::span<uint8_t> data, std::span<uint8_t> sense);

} // namespace sim
