/*
 * Checks CMsgBuffer's big-endian reads and writes, its bounds checks that throw CCmdError, its
 * column averaging, and its saving and comparison. It then checks the fixed bytes that the
 * command-block and page templates start with.
 */
#include "scsi/CmdError.h"
#include "scsi/PageData.h"

#include <fstream>
#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

TEST(MsgBuffer, BigEndianAccessors) {
    CMsgBuffer b(8);
    b.SetU32BE(0, 0x01020304);
    b.SetU24BE(4, 0x0A0B0C);
    b.SetByte(7, 0xFF);
    const std::vector<uint8_t> expected{1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(b.Bytes().begin(), b.Bytes().end()), expected);
    EXPECT_EQ(b.GetU16BE(2), 0x0304);
    EXPECT_EQ(b.GetU24BE(4), 0x0A0B0Cu);
    // The 32-bit read at 4 spans the 24-bit value and the byte at 7: 0A 0B 0C FF.
    EXPECT_EQ(b.GetU32BE(4), 0x0A0B0CFFu);
    EXPECT_EQ(b.Sum(), 1u + 2 + 3 + 4 + 10 + 11 + 12 + 255);
    // Swaps each byte pair, so 01 02 becomes 02 01.
    b.SwapBytes16();
    EXPECT_EQ(b.GetU16BE(0), 0x0201);
}

TEST(MsgBuffer, AccessPastTheEndIsACommandError) {
    // In a 3-byte buffer a 24-bit read at 0 fits exactly, while any access reaching byte 3 throws.
    // An offset of SIZE_MAX, whose end wraps past zero, throws too.
    CMsgBuffer shortReply(3);
    EXPECT_THROW(shortReply.GetU32BE(0), CCmdError);
    EXPECT_THROW(shortReply.GetU16BE(2), CCmdError);
    EXPECT_THROW(shortReply.SetByte(3, 1), CCmdError);
    EXPECT_THROW(shortReply.GetU24BE(SIZE_MAX), CCmdError);
    try {
        shortReply.GetU32BE(0);
    } catch (const CCmdError& e) {
        EXPECT_EQ(e.GetText(), "Software error");
    }
    EXPECT_NO_THROW(shortReply.GetU24BE(0));
}

TEST(MsgBuffer, ColumnAverage) {
    CMsgBuffer source(std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
    CMsgBuffer dest(3);
    // Six source bytes over three destination columns make two rows, and averages round halves up:
    // (1+4)/2 = 2.5 gives 3.
    source.ColumnAverage(dest);
    EXPECT_EQ(dest.GetByte(0), 3);
    EXPECT_EQ(dest.GetByte(1), 4);
    EXPECT_EQ(dest.GetByte(2), 5);

    // No whole row and an empty destination: nothing divides by zero.
    CMsgBuffer wide(8);
    wide.Fill(7);
    CMsgBuffer tooShort(std::vector<uint8_t>{9, 9});
    // A 2-byte source has no whole 8-byte row, so the destination is left all zeros.
    tooShort.ColumnAverage(wide);
    EXPECT_EQ(wide.Sum(), 0u);
    CMsgBuffer empty;
    source.ColumnAverage(empty);
    EXPECT_EQ(empty.GetSize(), 0u);
}

TEST(MsgBuffer, SaveAndCompare) {
    testsupport::TempDir dir;
    CMsgBuffer a(std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF});
    ASSERT_TRUE(a.SaveToFile(dir / "a.bin"));
    std::ifstream in(dir / "a.bin", std::ios::binary);
    std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(back, std::vector<uint8_t>({0xDE, 0xAD, 0xBE, 0xEF}));
    // Saving returns false when the directory does not exist.
    EXPECT_FALSE(a.SaveToFile(dir / "missing" / "a.bin"));

    CMsgBuffer b(std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_TRUE(a.Equal(b));
    // Growing b to 5 bytes makes the buffers unequal.
    b.SetSize(5);
    EXPECT_TRUE(a.NotEqual(b));
}

TEST(CommandBlocks, Templates) {
    // Opcode 0x28 comes first, then the second argument in bytes 4..5 and the third as a 24-bit
    // value in bytes 6..8.
    const CCDB_Read read(0x00, 0x0001, 0x100000);
    EXPECT_EQ(std::vector<uint8_t>(read.Bytes().begin(), read.Bytes().end()),
              std::vector<uint8_t>({0x28, 0, 0x00, 0, 0x00, 0x01, 0x10, 0x00, 0x00, 0}));
    const CCDB_SetWindow window;
    EXPECT_EQ(window.GetByte(0), 0x24);
    // The 24-bit value 0x34 = 52 matches the size of the window data below.
    EXPECT_EQ(window.GetU24BE(6), 0x34u);

    CCDB_SetWindowData data;
    ASSERT_EQ(data.GetSize(), 52u);
    // 44 is the 52-byte size less 8.
    EXPECT_EQ(data.GetU16BE(6), 44);
    EXPECT_EQ(data.GetByte(37), 0x10);
    data.SetWindowId(1);
    data.SetXResolution(600);
    data.SetWidth(10200);
    data.SetWindowOption(true);
    EXPECT_EQ(data.GetByte(8), 1);
    EXPECT_EQ(data.GetU16BE(10), 600);
    EXPECT_EQ(data.GetU32BE(22), 10200u);
    // SetWindowOption(true) sets byte 50 to 8.
    EXPECT_EQ(data.GetByte(50), 8);

    struct Page {
        const char* name;
        CPageData data;
        size_t length;
        uint8_t b4, b5, b7;
    };
    const Page pages[] = {
        {"scan mode", CCDB_DefineScanModeData(), 20, 0x32, 0x0E, 0x01},
        {"filter", CCDB_DefineFilterScanModeData(), 20, 0x36, 0x0E, 0x03},
        {"additional", CCDB_DefineAddScanModeData(), 20, 0x30, 0x0E, 0x00},
        {"imprinter", CCDB_DefineImprinterScanModeData(), 90, 0x34, 0x54, 0x00},
        {"time/date", CCDB_DefineTimeDateScanModeData(), 20, 0x37, 0x0E, 0x00},
    };
    // In each page byte 5 is its length minus 6: a length of 20 gives 0x0E and 90 gives 0x54.
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(p.data.GetSize(), p.length);
        EXPECT_EQ(p.data.GetU32BE(0), 0u);
        EXPECT_EQ(p.data.GetByte(4), p.b4);
        EXPECT_EQ(p.data.GetByte(5), p.b5);
        EXPECT_EQ(p.data.GetByte(7), p.b7);
    }
}

} // namespace
