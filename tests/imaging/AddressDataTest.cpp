/*
 * Tests CAddressData, an address paired with bytes. Built from bytes it is decoded at once; built
 * from a size it is filled with 0xFF like erased flash; built empty it can hold hex text, whose
 * byte count is known while its data is still empty. OverlapLength measures how far two records'
 * address ranges intersect, and CopyOverlap copies the bytes in that intersection to the matching
 * offsets of the destination.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/AddressData.h"

TEST(AddressData, BuiltFromBytesOrAsErasedFlash) {
    const std::vector<uint8_t> bytes{1, 2, 3};
    const CAddressData copied(0x10060000u, bytes);
    EXPECT_TRUE(copied.IsDecoded());
    EXPECT_EQ(copied.Data(), bytes);

    const CAddressData erased(0x10080000u, size_t{4});
    EXPECT_TRUE(erased.IsDecoded());
    EXPECT_EQ(erased.Data(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));

    CAddressData line;
    EXPECT_FALSE(line.IsDecoded());
    line.SetHexText("A1B2C3");
    EXPECT_EQ(line.GetDataLengthOfLine(), 3u);
    EXPECT_EQ(line.GetDataLength(), 0u);
}

TEST(AddressData, OverlapOfAddressRanges) {
    struct Row {
        const char* name;
        uint32_t a, aLength, b, bLength;
        size_t overlap;
    };
    const Row rows[] = {
        {"apart", 0x100, 0x10, 0x200, 0x10, 0},
        {"touching", 0x100, 0x10, 0x110, 0x10, 0},
        {"partial", 0x100, 0x10, 0x108, 0x10, 8},
        {"inside", 0x100, 0x100, 0x140, 0x10, 0x10},
        {"at the top of memory", 0xFFFFFFF0u, 0x10, 0xFFFFFFF8u, 0x8, 8},
    };
    for (const Row& row : rows) {
        const CAddressData a(row.a, size_t{row.aLength});
        const CAddressData b(row.b, size_t{row.bLength});
        EXPECT_EQ(CAddressData::OverlapLength(a, b), row.overlap) << row.name;
        EXPECT_EQ(CAddressData::OverlapLength(b, a), row.overlap) << row.name;
    }
}

TEST(AddressData, CopyOverlapPutsBytesAtTheirAddresses) {
    CAddressData block(0x1000u, size_t{8});
    const CAddressData piece(0x1006u, std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44});
    // The piece covers 0x1006 to 0x1009, but the block ends at 0x1007, so only 0x11 and 0x22 land,
    // at offsets 6 and 7.
    CAddressData::CopyOverlap(block, piece);
    EXPECT_EQ(block.Data(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22}));

    CAddressData across(0x1005u, std::vector<uint8_t>{0, 0, 0, 0});
    CAddressData::CopyOverlap(across, block);
    // Only 0x1005 to 0x1007 lie in both records, so they take the block's FF, 11 and 22; 0x1008,
    // which the block does not cover, keeps its 0.
    EXPECT_EQ(across.Data(), (std::vector<uint8_t>{0xFF, 0x11, 0x22, 0}));
}
