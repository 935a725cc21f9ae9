/*
 * Checks an sg_io_hdr_t request in the order the kernel does: interface id, command length, then
 * transfer length and direction. It builds a platform::ScsiRequest from the caller's buffers, runs
 * it on the device and writes the outcome back into the header. A refused header becomes an errno
 * return. A command that ran returns 0, with its own outcome in the status fields set by Finish.
 * Attachment is checked before the command and again after a transport error, so an unplugged unit
 * answers ENODEV.
 */
#include "sim/SgIo.h"

#include <algorithm>
#include <cerrno>

#include "platform/ScsiCommand.h"
#include "sim/Device.h"

namespace sim {

namespace {

// The largest sense buffer the SCSI midlayer keeps for a command.
constexpr unsigned kSenseBufferSize = 96;

// Sets the status fields together: masked_status is status shifted right one bit (CHECK CONDITION
// 0x02 gives 1). info reports a check whenever any of status, host or driver status is nonzero, so
// a time-out's host 0x03 alone sets SG_INFO_CHECK.
void Finish(sg_io_hdr_t& header, uint8_t status, uint16_t host, uint16_t driver) {
    header.status = status;
    header.masked_status = static_cast<unsigned char>((status >> 1) & 0x7F);
    header.msg_status = 0;
    header.host_status = host;
    header.driver_status = driver;
    header.info = (status | host | driver) != 0 ? SG_INFO_CHECK : SG_INFO_OK;
}

} // namespace

int AnswerSgIo(Device& device, sg_io_hdr_t& header, std::span<const uint8_t> cdb,
               std::span<uint8_t> data, std::span<uint8_t> sense) {
    if (header.interface_id != 'S') {
        return ENOSYS;
    }
    // Only the first cmd_len bytes of the cdb span are passed on, so the span must hold at least
    // that many.
    if (header.cmd_len < 6 || header.cmd_len > sg::kMaxCdbLength || cdb.size() < header.cmd_len) {
        return EMSGSIZE;
    }
    // dxfer_len must fit both kMaxTransfer and the data span, so data.first(dxfer_len) below stays
    // in range.
    if (header.iovec_count != 0 || header.dxfer_len > sg::kMaxTransfer ||
        data.size() < header.dxfer_len) {
        return EINVAL;
    }
    const bool hasData = header.dxfer_len > 0;
    platform::ScsiRequest request;
    request.cdb = cdb.first(header.cmd_len);
    // A zero-length transfer leaves the request with no direction or buffer, whatever direction
    // the header names. TO_FROM_DEV is treated as a read.
    switch (header.dxfer_direction) {
    case SG_DXFER_NONE:
        break;
    case SG_DXFER_FROM_DEV:
    case SG_DXFER_TO_FROM_DEV:
        if (hasData) {
            request.direction = platform::DataDirection::In;
            request.dataIn = data.first(header.dxfer_len);
        }
        break;
    case SG_DXFER_TO_DEV:
        if (hasData) {
            request.direction = platform::DataDirection::Out;
            request.dataOut = data.first(header.dxfer_len);
        }
        break;
    default:
        return EINVAL;
    }
    // A time-out of 0 is the driver's default of 60 s.
    request.timeout = std::chrono::milliseconds(header.timeout ? header.timeout : 60000);

    // Attachment is checked only after the header passes, so a bad header still gets its own errno
    // from an unplugged unit.
    if (!IsAttached(device.Snapshot())) {
        return ENODEV;
    }
    const platform::ScsiResponse response = device.Execute(request);
    header.sb_len_wr = 0;
    header.resid = 0;
    header.duration = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(response.duration).count());
    // Clamped to the requested length: a residue of 600 on a 512-byte transfer reports 512.
    const auto residue = static_cast<int>(std::min<uint32_t>(response.residue, header.dxfer_len));
    switch (response.status) {
    case platform::ScsiStatus::Good:
        header.resid = residue;
        Finish(header, sg::kStatusGood, sg::kDidOk, sg::kDriverOk);
        return 0;
    case platform::ScsiStatus::CheckCondition: {
        // Sense is limited by mx_sb_len, the sense span and the 96-byte buffer. The driver status
        // carries the sense flag only when at least one byte was written.
        const size_t room = std::min<size_t>({header.mx_sb_len, sense.size(), kSenseBufferSize});
        const size_t length = std::min(room, response.sense.size());
        std::copy_n(response.sense.begin(), length, sense.begin());
        header.sb_len_wr = static_cast<unsigned char>(length);
        header.resid = residue;
        Finish(header, sg::kStatusCheckCondition, sg::kDidOk,
               length > 0 ? sg::kDriverSense : sg::kDriverOk);
        return 0;
    }
    // On a still-attached unit, a transport error is reported as a time-out: resid is the full
    // length and duration is the header's time-out.
    case platform::ScsiStatus::TransportError:
        if (!IsAttached(device.Snapshot())) {
            return ENODEV; // pulled out while the command ran
        }
        header.resid = static_cast<int>(header.dxfer_len);
        header.duration = header.timeout;
        Finish(header, sg::kStatusGood, sg::kDidTimeOut, sg::kDriverOk);
        return 0;
    // An OS error fails the ioctl itself, with the response's errno or EIO when that is 0.
    case platform::ScsiStatus::OsError:
        return response.osError ? response.osError : EIO;
    }
    return EIO;
}

} // namespace sim
