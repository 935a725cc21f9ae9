/*
 * Checks the byte layouts of the two pass-through request formats. The flat format places data-out
 * bytes inline after a header. The native format instead carries the transfer length and two
 * caller-given 32-bit values. All multi-byte fields are read little-endian.
 */
#include "controlpanel/PassThrough.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const std::vector<uint8_t> kReadPage1 = {0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened to uint32_t so the shift by 24 stays unsigned rather than reaching
    // the sign bit of int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

TEST(PassThrough, FlatBufferSizes) {
    const std::vector<uint8_t> page(128, 0xAB);
    // The sizes fit a 24-byte request head and a 68-byte response head, each followed by at least
    // four bytes. That gives 24 + 128 = 152 for data out and 24 + 4 = 28 when no data is sent. On
    // the response side it gives 68 + 128 = 196 for data in and 68 + 4 = 72 otherwise, even for a
    // 3-byte read.
    EXPECT_EQ(cpl::BuildFlatRequest(cpl::kDataIn, kReadPage1, std::vector<uint8_t>(128)).size(),
              28u);
    EXPECT_EQ(cpl::FlatResponseSize(cpl::kDataIn, 128), 196u);
    EXPECT_EQ(cpl::BuildFlatRequest(cpl::kDataOut, kReadPage1, page).size(), 152u);
    EXPECT_EQ(cpl::FlatResponseSize(cpl::kDataOut, 128), 72u);
    EXPECT_EQ(cpl::BuildFlatRequest(cpl::kDataOut, kReadPage1, std::vector<uint8_t>(4)).size(),
              28u);
    EXPECT_EQ(cpl::FlatResponseSize(cpl::kNoData, 0), 72u);
    EXPECT_EQ(cpl::FlatResponseSize(cpl::kDataIn, 3), 72u);
}

TEST(PassThrough, FlatLayout) {
    std::vector<uint8_t> page(128);
    page[0] = 0x11;
    page[127] = 0x22;
    const auto request = cpl::BuildFlatRequest(cpl::kDataOut, kReadPage1, page);
    // The direction field is 2 for data out. The ten-byte block starts at offset 4, its length
    // sits at 14, the data length at 20, and the data itself fills 24 to 151.
    EXPECT_EQ(Le32(request, 0), 2u);
    EXPECT_TRUE(std::equal(kReadPage1.begin(), kReadPage1.end(), request.begin() + 4));
    EXPECT_EQ(request[14] | request[15] << 8, 10);
    EXPECT_EQ(Le32(request, 16), 0u);
    EXPECT_EQ(Le32(request, 20), 128u);
    EXPECT_EQ(request[24], 0x11);
    EXPECT_EQ(request[151], 0x22);
}

TEST(PassThrough, NativeLayout) {
    const auto request =
        cpl::BuildNativeRequest(cpl::kDataIn, kReadPage1, 128, 0x11223344, 0x55667788);
    ASSERT_EQ(request.size(), 32u);
    EXPECT_EQ(Le32(request, 0), 1u);
    EXPECT_TRUE(std::equal(kReadPage1.begin(), kReadPage1.end(), request.begin() + 4));
    EXPECT_EQ(request[14], 10);
    EXPECT_EQ(Le32(request, 16), 128u);
    EXPECT_EQ(Le32(request, 20), 0x11223344u);
    EXPECT_EQ(Le32(request, 24), 0x55667788u);
    EXPECT_EQ(Le32(request, 28), 0u);
}

} // namespace
