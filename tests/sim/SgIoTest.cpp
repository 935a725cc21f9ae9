// The simulated unit behind a SCSI generic node: headers the kernel refuses are refused the
// same way, and the reply fills the header as the sg driver does, never writing past the sense
// buffer the header describes.

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>

#include "sim/Device.h"
#include "sim/Sense.h"
#include "sim/SgIo.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"

namespace {

// Inquiry builds a header over the fixture's buffers, and Answer passes those same buffers to
// AnswerSgIo alongside it.
class SgIoTest : public testing::Test {
protected:
    // An INQUIRY header over the test's buffers.
    sg_io_hdr_t Inquiry() {
        sg_io_hdr_t header{};
        // 'S' is the only interface id that sg accepts.
        header.interface_id = 'S';
        header.dxfer_direction = SG_DXFER_FROM_DEV;
        header.cmd_len = 6;
        header.cmdp = cdb_;
        header.dxfer_len = sizeof data_;
        header.dxferp = data_;
        // Eight bytes of sense room against a 32-byte buffer, so any write beyond the header's
        // limit would show.
        header.mx_sb_len = 8;
        header.sbp = sense_;
        header.timeout = 120000;
        return header;
    }
    int Answer(sg_io_hdr_t& header) {
        return sim::AnswerSgIo(simulator_.device(), header, cdb_, data_, sense_);
    }

    testsupport::TempDir dir_;
    sim::Simulator simulator_{dir_ / "scanner.json"};
    // INQUIRY with an allocation length of 36, the size of data_.
    uint8_t cdb_[16] = {0x12, 0, 0, 0, 36, 0};
    uint8_t data_[36] = {};
    uint8_t sense_[32] = {};
};

TEST_F(SgIoTest, RefusesWhatTheKernelRefuses) {
    struct Row {
        const char* what;
        void (*change)(sg_io_hdr_t&);
        int error;
    };
    const Row rows[] = {
        {"interface", [](sg_io_hdr_t& h) { h.interface_id = 'Q'; }, ENOSYS},
        {"short command", [](sg_io_hdr_t& h) { h.cmd_len = 5; }, EMSGSIZE},
        {"long command", [](sg_io_hdr_t& h) { h.cmd_len = 17; }, EMSGSIZE},
        {"direction", [](sg_io_hdr_t& h) { h.dxfer_direction = -9; }, EINVAL},
        {"length", [](sg_io_hdr_t& h) { h.dxfer_len = sim::sg::kMaxTransfer + 1; }, EINVAL},
    };
    // Each row changes one field of a valid header; a cmd_len of 5 or 17 is refused, as is a
    // dxfer_len past kMaxTransfer.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sg_io_hdr_t header = Inquiry();
        row.change(header);
        EXPECT_EQ(Answer(header), row.error);
    }
    // No refused header reached the device, so its trace stays empty.
    EXPECT_TRUE(simulator_.device().Trace().empty());
    simulator_.SetPresent(false);
    sg_io_hdr_t header = Inquiry();
    EXPECT_EQ(Answer(header), ENODEV);
}

TEST_F(SgIoTest, FillsTheHeaderAsTheDriverDoes) {
    sg_io_hdr_t header = Inquiry();
    ASSERT_EQ(Answer(header), 0);
    EXPECT_EQ(header.status, sim::sg::kStatusGood);
    EXPECT_EQ(header.host_status | header.driver_status | header.sb_len_wr, 0);
    EXPECT_EQ(header.resid, 0);
    EXPECT_EQ(header.info & SG_INFO_OK_MASK, SG_INFO_OK);
    // INQUIRY data from byte 8 on holds the vendor identification.
    EXPECT_EQ(std::string(data_ + 8, data_ + 13), "KELVO");

    // The next command fails with the hardware-error sense.
    simulator_.FailNext(1, sim::Sense::HardwareError());
    header = Inquiry();
    ASSERT_EQ(Answer(header), 0);
    EXPECT_EQ(header.status, sim::sg::kStatusCheckCondition);
    // masked_status is the status shifted right by one bit, as the sg header defines it.
    EXPECT_EQ(header.masked_status, sim::sg::kStatusCheckCondition >> 1);
    EXPECT_EQ(header.driver_status, sim::sg::kDriverSense);
    EXPECT_EQ(header.info & SG_INFO_OK_MASK, SG_INFO_CHECK);
    EXPECT_EQ(header.sb_len_wr, 8); // the room the header gave, not the sense's length
    // Sense key 4, HARDWARE ERROR, lies within the eight bytes that were written.
    EXPECT_EQ(sense_[2] & 0x0F, 4);
    // Bytes past mx_sb_len stay zero.
    EXPECT_TRUE(std::all_of(sense_ + 8, std::end(sense_), [](uint8_t b) { return b == 0; }));
}

} // namespace
