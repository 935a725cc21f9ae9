/*
 * Checks the byte layouts that the sti builders produce: the native 32-byte command record, the
 * packed command whose size follows its outgoing data, and the packed response buffer with its
 * marker bytes. Each builder is compared with a literal byte vector, so any change to field order,
 * width or byte order shows up as a mismatch. The reuse test ties ReusePackedResponse with
 * CompletePackedResponse, and CompletePackedData on a data area alone, to PreparePackedResponse:
 * after completion, the bytes a driver did not fill must match a freshly prepared buffer.
 */
#include "transport/StiCommandRecord.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(StiCommandRecord, NativeFormByteForByte) {
    const Bytes cdb{0x28, 0, 0, 0, 0, 0, 0x10, 0, 0, 0};
    const Bytes record = sti::BuildCommandRecord(sti::kDataIn, cdb, 0x100000, 0x11223344, 0xAABBCCDD);
    // Every multi-byte field is little-endian: 0x100000 is stored as 00 00 10 00 and 0x11223344 as
    // 44 33 22 11, and kDataIn is written as 1.
    const Bytes expected{
        1,    0,    0,    0,                                        // direction
        0x28, 0,    0,    0,    0,    0,    0x10, 0,    0,    0,    // CDB
        10,   0,                                                    // CDB length
        0x00, 0x00, 0x10, 0x00,                                     // data length
        0x44, 0x33, 0x22, 0x11,                                     // data address
        0xDD, 0xCC, 0xBB, 0xAA,                                     // status block address
        0,    0,    0,    0};
    EXPECT_EQ(record, expected);
}

TEST(StiCommandRecord, PackedSizes) {
    const Bytes cdb6{0x15, 0x10, 0, 0, 0x0C, 0};
    struct Case {
        const char* name;
        sti::Direction direction;
        size_t outBytes;
        uint32_t inBytes;
        size_t size;
    };
    // A packed command is 24 header bytes plus a data area of at least four bytes: 3 bytes out pad
    // to 24 + 4 = 28, 5 out give 24 + 5 = 29, and data in adds no bytes, so it stays at 28.
    const Case cases[] = {
        {"no data", sti::kNoData, 0, 0, 28},   {"in", sti::kDataIn, 0, 36, 28},
        {"out 3", sti::kDataOut, 3, 0, 28},    {"out 4", sti::kDataOut, 4, 0, 28},
        {"out 5", sti::kDataOut, 5, 0, 29},    {"out 12", sti::kDataOut, 12, 0, 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes out(c.outBytes, 0x5A);
        EXPECT_EQ(sti::BuildPackedCommand(c.direction, cdb6, out, c.inBytes).size(), c.size);
    }
}

TEST(StiCommandRecord, PackedDataOutOfThreeBytes) {
    const Bytes cdb{0xFF, 0, 0x22, 0, 0, 0, 0, 0, 3, 0};
    const Bytes data{0xA1, 0xB2, 0xC3};
    // The three data bytes get one zero after them to fill the four-byte minimum data area.
    const Bytes expected{
        2,    0, 0,    0,                               // direction: data to device
        0xFF, 0, 0x22, 0, 0, 0, 0, 0, 3, 0,             // CDB
        10,   0,                                        // CDB length
        0,    0, 0,    0,                               // reserved
        3,    0, 0,    0,                               // data length
        0xA1, 0xB2, 0xC3, 0};                           // data
    EXPECT_EQ(sti::BuildPackedCommand(sti::kDataOut, cdb, data, 0), expected);
}

TEST(StiCommandRecord, PackedDataInCarriesOnlyTheLength) {
    const Bytes cdb{0x12, 0, 0, 0, 0x24, 0};
    const Bytes packed = sti::BuildPackedCommand(sti::kDataIn, cdb, {}, 36);
    // The six-byte CDB is padded with zeros to the ten-byte field, its real length 6 follows, and
    // 36 goes in the data length, followed by four zero bytes.
    const Bytes expected{1, 0, 0, 0, 0x12, 0, 0, 0, 0x24, 0, 0, 0, 0, 0,
                         6, 0, 0, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(packed, expected);
}

TEST(StiCommandRecord, ResponseBufferAndMarkers) {
    Bytes out;
    // The response has 68 bytes before its data and at least four data bytes: length 0 gives 72
    // and length 100 gives 168, and neither of them carries marker bytes.
    sti::PreparePackedResponse(out, 0);
    EXPECT_EQ(out, Bytes(72, 0));
    sti::PreparePackedResponse(out, 100);
    EXPECT_EQ(out, Bytes(168, 0));

    sti::PreparePackedResponse(out, 1536);
    ASSERT_EQ(out.size(), 68u + 1536);
    // Positions count from the start of the data area at offset 68, and every nonzero byte must be
    // 0x62.
    std::vector<size_t> marked;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i]) {
            EXPECT_EQ(out[i], 0x62);
            marked.push_back(i - 68);
        }
    }
    // 0, 256, 768 (below 1536 - 256 = 1280), and the last byte.
    EXPECT_EQ(marked, std::vector<size_t>({0, 256, 768, 1535}));
}

TEST(StiCommandRecord, ReusedResponseEndsAsAFreshOne) {
    // Whatever a reused buffer held before, the bytes a driver did not fill read as in a freshly
    // prepared buffer.
    for (uint32_t length : {0u, 100u, 1536u, 4096u}) {
        for (uint32_t filled : {0u, 1u, 300u, length}) {
            // Cases where filled is larger than length, such as 300 of 100, are skipped.
            if (filled > length) {
                continue;
            }
            SCOPED_TRACE(std::to_string(length) + "/" + std::to_string(filled));
            Bytes fresh;
            sti::PreparePackedResponse(fresh, length);
            // At 9000 bytes of 0xAB, the buffer is larger than any case needs, so completion must
            // both resize it and overwrite every leftover byte.
            Bytes reused(9000, 0xAB);
            sti::ReusePackedResponse(reused, length);
            for (uint32_t i = 0; i < filled; ++i) { // the driver's data
                fresh[68 + i] = reused[68 + i] = static_cast<uint8_t>(i * 7 + 1);
            }
            // The third argument counts the header as well as the filled data, 68 + filled.
            sti::CompletePackedResponse(reused, length, 68 + filled);
            EXPECT_EQ(reused, fresh);
            // The data area alone, as when the data lands in the caller's buffer.
            Bytes apart(length, 0xAB);
            std::copy_n(fresh.begin() + 68, filled, apart.begin());
            sti::CompletePackedData(apart, filled);
            EXPECT_EQ(apart, Bytes(fresh.begin() + 68, fresh.begin() + 68 + length));
        }
    }
}

} // namespace
