/*
 * Tests the memory-dump helpers: reading a typed hex address, laying out the hex listing, clamping
 * dump sizes, naming dump files, choosing each read's size, and saving an address range read from
 * the simulated unit to a file. The DumpSaveTest fixture connects, stores a known 0x400-byte
 * pattern at the start of the simulated RAM and then clears the command trace, so each test sees
 * only its own commands. Saved files are compared with that pattern, and the 0x3B commands, which
 * these tests count as the reads, are checked for address and length.
 */
#include "firmware/MemoryDump.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "scsi/MsgBuffer.h"
#include "sim/Session.h"
#include "FirmwareFixture.h"

namespace {

using namespace firmtest;

TEST(MemoryDumpTest, AddressTexts) {
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    };
    // A "0x" prefix or an "h"/"H" suffix is optional and digits may be in either case; nine digits
    // keep only the low 32 bits, so "123456789" gives 0x23456789. An empty text, a bare prefix or
    // suffix, a non-hex digit, a leading space or a sign gives no value.
    const Case cases[] = {
        {"0x1000", 0x1000},  {"1000h", 0x1000},      {"1000H", 0x1000},
        {"1000", 0x1000},    {"0X1aF", 0x1AF},       {"123456789", 0x23456789},
        {"", std::nullopt},  {"10G0", std::nullopt}, {"0x", std::nullopt},
        {"h", std::nullopt}, {" 10", std::nullopt},  {"-1", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseHexAddress(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(MemoryDumpTest, ListingHasTwoGroupsOfEightPerLine) {
    Bytes bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The products wrap at 256, so bytes 0 to 15 run 00, 11 … FF and byte 19 is 0x43 (19 * 17
        // = 323, less 256 is 67).
        bytes[i] = static_cast<uint8_t>(i * 17);
    }
    // Each byte is followed by its own separator, even the last one: a '-' after the eighth byte
    // of a line, CRLF after the sixteenth and a space otherwise. A trailing space or '-' therefore
    // stays, and no data gives an empty text.
    EXPECT_EQ(FormatDumpListing(bytes), "00 11 22 33 44 55 66 77-88 99 AA BB CC DD EE FF\r\n"
                                        "10 21 32 43 ");
    EXPECT_EQ(FormatDumpListing(Bytes(8, 0xAB)), "AB AB AB AB AB AB AB AB-");
    EXPECT_EQ(FormatDumpListing({}), "");
}

TEST(MemoryDumpTest, SizesAndNames) {
    // Requested sizes are clamped to between 1 and 65536, so zero and negative sizes both become
    // 1.
    EXPECT_EQ(BoundedDumpSize(256), 256u);
    EXPECT_EQ(BoundedDumpSize(0), 1u);
    EXPECT_EQ(BoundedDumpSize(-5), 1u);
    EXPECT_EQ(BoundedDumpSize(1 << 30), 65536u);
    EXPECT_EQ(DumpFileName(0x80, 0x100), "00000080_00000100.dat");
    // A read takes at most 256 bytes. A shorter remainder is rounded up to a multiple of 32, so 44
    // becomes 64 while 32 stays 32.
    EXPECT_EQ(DumpReadSize(0x1000, 300), 256u);
    EXPECT_EQ(DumpReadSize(0x1100, 44), 64u);
    EXPECT_EQ(DumpReadSize(0x1100, 32), 32u);
    // Rounding up must never carry a read past the top of the address space.
    EXPECT_EQ(DumpReadSize(0xFFFFFFF0, 5), 5u);
    // 0xFFFFFFC0 + 64 lands exactly on 2^32, so rounding is allowed here, while 5 bytes at
    // 0xFFFFFFF0 rounded to 32 would wrap.
    EXPECT_EQ(DumpReadSize(0xFFFFFFC0, 40), 64u);
    // Nor past the end of the memory area it reads.
    EXPECT_EQ(DumpReadSize(0x3003FFD4, 44), 44u);
    EXPECT_EQ(DumpReadSize(0x3003FFC0, 40), 64u);
}

class DumpSaveTest : public FirmwareFixture {
protected:
    void SetUp() override {
        Connect();
        pattern = Payload(0x400, 9);
        CMsgBuffer buffer(pattern);
        scanner.WriteBuffer(sim::kRamBase, buffer, static_cast<uint32_t>(pattern.size()));
        simulator->device().ClearTrace();
    }
    static Bytes FileBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    Bytes pattern;
};

TEST_F(DumpSaveTest, SavesTheRangeInReadsOf256AndTheRoundedRest) {
    const auto path = dir.path() / "dump.dat";
    // A 300-byte range starting 4 bytes into the pattern: one full read of 256, then 44 bytes
    // left.
    const auto result = SaveDump(scanner, sim::kRamBase + 4, sim::kRamBase + 304, path);
    ASSERT_TRUE(result.saved) << result.problem;
    EXPECT_EQ(FileBytes(path), Bytes(pattern.begin() + 4, pattern.begin() + 304));
    const auto reads = Sent(0x3B);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(AddressOf(reads[0]), sim::kRamBase + 4);
    // Bytes 6 to 8 of the command carry the length, most significant byte first, so 0x01 in byte 7
    // with 0x00 in byte 8 is 256.
    EXPECT_EQ(reads[0].cdb[8], 0x00);
    EXPECT_EQ(reads[0].cdb[7], 0x01); // 256
    EXPECT_EQ(AddressOf(reads[1]), sim::kRamBase + 260);
    // The last 44 bytes are read as 64, yet the file holds exactly 300 bytes, so the extra bytes
    // read are dropped.
    EXPECT_EQ(reads[1].cdb[8], 64);
}

TEST_F(DumpSaveTest, AnEmptyRangeMakesNoFile) {
    const auto path = dir.path() / "empty.dat";
    const auto result = SaveDump(scanner, sim::kRamBase, sim::kRamBase, path);
    // A zero-length range counts as saved, but it sends no read and creates no file.
    EXPECT_TRUE(result.saved);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(Sent(0x3B).empty());
}

TEST_F(DumpSaveTest, AFailurePartWayLeavesNoFileThatLooksComplete) {
    const auto path = dir.path() / "dump.dat";
    std::ofstream(path) << "an older dump";
    // The second read fails, as does a range that runs off the end of the RAM.
    simulator->FailNext(1, sim::Sense::HardwareError(), 0x3B, 1);
    // The older file must survive this failed save, and the next one, unchanged.
    auto result = SaveDump(scanner, sim::kRamBase, sim::kRamBase + 0x200, path);
    EXPECT_FALSE(result.saved);
    EXPECT_FALSE(result.problem.empty());
    // This range straddles the end of RAM, so it fails as well.
    result = SaveDump(scanner, sim::kRamBase + sim::kRamSize - 0x100,
                      sim::kRamBase + sim::kRamSize + 0x100, path);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(FileBytes(path),
              Bytes({'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'd', 'u', 'm', 'p'}));
    // No temporary file is left beside the older dump.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find("dump.dat."), std::string::npos) << entry.path();
    }
    // A target in a folder that does not exist also fails.
    result = SaveDump(scanner, sim::kRamBase, sim::kRamBase + 16, dir.path() / "no" / "such.dat");
    EXPECT_FALSE(result.saved);
}

// Ranges that end at the end of a memory area, with every kind of last read: the file holds
// exactly end - start bytes, equal to what the unit holds there, and no read runs past the end.
TEST_F(DumpSaveTest, RangesEndingAtAnAreaEndAreSavedWhole) {
    const uint32_t ramEnd = sim::kRamBase + sim::kRamSize;
    const Bytes ramTail = Payload(0x400, 17);
    CMsgBuffer buffer(ramTail);
    scanner.WriteBuffer(ramEnd - 0x400, buffer, 0x400);
    constexpr uint32_t kBootBlockEnd = 0x4000 + 0x8000;
    const Bytes bootTail = Flash(kBootBlockEnd - 0x400, 0x400);
    struct Area {
        uint32_t end;
        const Bytes& tail; // the last 0x400 bytes the unit holds there
    };
    const Area areas[] = {{ramEnd, ramTail}, {kBootBlockEnd, bootTail}};
    int n = 0;
    for (const Area& area : areas) {
        // Each remainder gives a different last read: 0 needs none, while 4, 12 and 31 would run
        // past the end if rounded up to 32. The three whole sizes combine with it to give one, two
        // or several reads.
        for (const uint32_t remainder : {0u, 4u, 12u, 31u}) {
            for (const uint32_t whole : {0u, 32u, 256u}) {
                const uint32_t length = whole + remainder;
                if (length == 0) {
                    continue;
                }
                const uint32_t start = area.end - length;
                SCOPED_TRACE(DumpFileName(start, area.end));
                simulator->device().ClearTrace();
                const auto path = dir.path() / ("d" + std::to_string(n++) + ".dat");
                const auto result = SaveDump(scanner, start, area.end, path);
                ASSERT_TRUE(result.saved) << result.problem;
                EXPECT_EQ(FileBytes(path), Bytes(area.tail.end() - length, area.tail.end()));
                for (const auto& read : Sent(0x3B)) {
                    const uint32_t size =
                        uint32_t{read.cdb[6]} << 16 | uint32_t{read.cdb[7]} << 8 | read.cdb[8];
                    EXPECT_LE(uint64_t{AddressOf(read)} + size, area.end);
                }
            }
        }
    }
}

} // namespace
