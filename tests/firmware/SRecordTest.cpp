/*
 * Tests reading Motorola S-records and building the flash image from them. ParseRecordLine sorts a
 * line into data, skipped or malformed and keeps a data line's address and hex text;
 * DecodeRecordData later turns that text into bytes and checks the checksum. ReadSRecordText and
 * ReadSRecordFile read whole files, report damage as a CSRecordError carrying the 1-based line, or
 * 0 when the file itself is refused, and return the number of data bytes read. BuildFlashImage
 * then spreads the records over whole blocks of the CCorvaneFlash map and collects the bytes that
 * fall outside it.
 */
#include "firmware/SRecord.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "firmware/FlashImage.h"
#include "scanner/FlashMap.h"
#include "FirmwareFixture.h"

namespace {

using firmtest::Bytes;
using firmtest::S3;

TEST(SRecordTest, LinesAreTakenApartByType) {
    struct Case {
        const char* line;
        RecordLine kind;
        uint32_t address;
        Bytes data;
    };
    // S1, S2 and S3 carry 2-, 3- and 4-byte addresses. In "S2080100000102030AE6", count 08 covers
    // address 010000, four data bytes and the checksum: 08+01+00+00+01+02+03+0A = 0x19, and its
    // complement's low byte is 0xE6. Lowercase and a trailing CR are accepted; S0, S5, S7, S9 and
    // blank lines are skipped; S4 and other formats are malformed.
    const Case cases[] = {
        {"S1130000285F245F2212226A000424290008237C2A",
         RecordLine::Data,
         0x0000,
         {0x28, 0x5F, 0x24, 0x5F, 0x22, 0x12, 0x22, 0x6A, 0x00, 0x04, 0x24, 0x29, 0x00, 0x08, 0x23,
          0x7C}},
        {"S2080100000102030AE6", RecordLine::Data, 0x010000, {0x01, 0x02, 0x03, 0x0A}},
        {"s3070000FFFF0102f7", RecordLine::Data, 0x0000FFFF, {0x01, 0x02}},
        {"S30500001000EA\r", RecordLine::Data, 0x00001000, {}},
        {"S00600004844521B", RecordLine::Skipped, 0, {}},
        {"S5030003F9", RecordLine::Skipped, 0, {}},
        {"S70500000000FA", RecordLine::Skipped, 0, {}},
        {"S9030000FC", RecordLine::Skipped, 0, {}},
        {"   \r", RecordLine::Skipped, 0, {}},
        {"S4030000FC", RecordLine::Malformed, 0, {}},
        {":10010000214601360121470136007EFE09D2190140", RecordLine::Malformed, 0, {}},
        {"S1030000", RecordLine::Malformed, 0, {}},     // no room for address and checksum
        {"S3", RecordLine::Malformed, 0, {}},           // truncated to its type
        {"S10400000", RecordLine::Malformed, 0, {}},    // odd digit count
        {"S1050000AA50", RecordLine::Malformed, 0, {}}, // count says two data bytes, one is there
        {"S1030G00FC", RecordLine::Malformed, 0, {}},   // address not hex
    };
    for (const Case& c : cases) {
        CAddressData record;
        const RecordLine kind = ParseRecordLine(record, c.line);
        ASSERT_EQ(kind, c.kind) << c.line;
        if (kind != RecordLine::Data) {
            // A line that yields no data leaves the record at address 0 with no hex text.
            EXPECT_EQ(record.GetAddress(), 0u) << c.line;
            EXPECT_EQ(record.GetHexLength(), 0) << c.line;
            continue;
        }
        EXPECT_EQ(record.GetAddress(), c.address) << c.line;
        // The data length is known from the hex text before any decoding.
        EXPECT_EQ(record.GetDataLengthOfLine(), c.data.size()) << c.line;
        // Parsing alone leaves a record that has data undecoded; only a record without data may
        // already count as decoded.
        EXPECT_FALSE(record.IsDecoded() && !c.data.empty()) << c.line;
        ASSERT_TRUE(DecodeRecordData(record)) << c.line;
        EXPECT_EQ(record.Data(), c.data) << c.line;
    }
}

TEST(SRecordTest, DecodingChecksTheDataAndTheChecksumOnce) {
    CAddressData record;
    ASSERT_EQ(ParseRecordLine(record, "S2080100000102030AE7"), RecordLine::Data);
    // The checksum differs from the correct E6 by one, so decoding fails and leaves no bytes
    // behind.
    EXPECT_FALSE(DecodeRecordData(record));
    EXPECT_TRUE(record.Data().empty());
    // A non-hex pair in the data still parses, because parsing checks only the layout; decoding is
    // where it is refused.
    ASSERT_EQ(ParseRecordLine(record, "S2080100000102ZZ0AE6"), RecordLine::Data);
    EXPECT_FALSE(DecodeRecordData(record));
}

TEST(SRecordTest, AFileIsRefusedAtItsFirstDamagedLineWithItsNumber) {
    const std::string good = S3(0x10000000, {1, 2, 3, 4});
    struct Case {
        std::string text;
        size_t line;
    };
    std::string badChecksum = S3(0x10000004, {5, 6});
    // Changing the last hex digit makes the checksum wrong while the line keeps its length.
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    // Lines are numbered from 1, and blank lines and CRLF endings count like any others. The last
    // line, "S30500001000EB", carries no data, yet its checksum is still checked: EA is the right
    // value.
    const Case cases[] = {
        {"S00600004844521B\n" + good + "\n" + badChecksum + "\n", 3},
        {good + "\n\nS1030000\n", 3},
        {good + "\r\nnot a record\r\n", 2},
        {"S3\n" + good, 1},
        {good + "\nS30500001000EB\n", 2}, // no data, and still a wrong checksum
    };
    for (const Case& c : cases) {
        CAddressDataList list;
        try {
            ReadSRecordText(list, c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const CSRecordError& e) {
            EXPECT_EQ(e.Line(), c.line) << c.text;
        }
    }
    CAddressDataList list;
    // The returned 4 is the number of data bytes, not lines; the header and end records add no
    // entry to the list.
    EXPECT_EQ(ReadSRecordText(list, "S00600004844521B\r\n" + good + "\r\nS70500000000FA\r\n"), 4u);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->Data(), (Bytes{1, 2, 3, 4}));
    EXPECT_THROW(ReadSRecordFile(list, "/nonexistent/file.mot"), CSRecordError);
}

// A FIFO without a writer, a folder or a missing file: refused at once with one reason, which
// the caller prefixes with the path once.
TEST(SRecordTest, OnlyRegularFilesAreRead) {
    testsupport::TempDir dir;
    const auto fifo = dir.path() / "pipe.mot";
    // A FIFO with no writer is used, which a reader opening it would wait on.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = dir.path() / "dir.mot";
    std::filesystem::create_directory(folder);
    const auto link = dir.path() / "link.mot";
    // The link shows that the type check follows a symbolic link to its target.
    std::filesystem::create_symlink(fifo, link);
    struct Case {
        std::filesystem::path path;
        const char* reason;
    };
    const Case cases[] = {
        {fifo, "a FIFO, not a regular file"},
        {link, "a FIFO, not a regular file"},
        {folder, "a folder, not a file"},
        {"/dev/null", "a device, not a regular file"},
        {dir.path() / "missing.mot", "No such file or directory"},
    };
    for (const Case& c : cases) {
        CAddressDataList list;
        try {
            ReadSRecordFile(list, c.path);
            ADD_FAILURE() << "read: " << c.path;
        } catch (const CSRecordError& e) {
            EXPECT_STREQ(e.what(), c.reason) << c.path;
            EXPECT_EQ(e.Line(), 0u);
        }
    }
}

TEST(FlashImageTest, AreasAndRangeSummaries) {
    const CCorvaneFlash map;
    struct Case {
        uint32_t address;
        const char* areas;
        bool protectedArea;
    };
    // Data and adjustment addresses are reported as protected; addresses in the ordinary blocks
    // are not.
    const Case cases[] = {
        {0x4000, "firmware blocks", false},
        {0x10060010, "data area (block 7)", true},
        {0x10080000, "adjustment area (blocks 9 to 19)", true},
        {0x100FC000, "adjustment area (blocks 9 to 19)", true},
        {0x10100000, "firmware blocks", false},
    };
    for (const Case& c : cases) {
        CAddressDataList records;
        records.push_back(std::make_unique<CAddressData>(c.address, Bytes{1}));
        const FlashAreas areas = TouchedAreas(BuildFlashImage(records, map), map);
        EXPECT_EQ(DescribeAreas(areas), c.areas) << std::hex << c.address;
        EXPECT_EQ(areas.Protected(), c.protectedArea);
    }
    // A million single-byte ranges still make one short line.
    std::vector<AddressRange> ranges;
    for (uint32_t i = 0; i < 1000000; ++i) {
        // Ranges are half-open, so each one covers a single byte and prints with its start as its
        // last address. The last start is 0x20000000 + 2 * 999999 = 0x201E847E.
        ranges.push_back({0x20000000 + 2 * i, 0x20000000 + 2 * uint64_t{i} + 1});
    }
    EXPECT_EQ(SummarizeRanges(ranges, 1000000),
              "1000000 ranges, first 0x20000000-0x20000000, last 0x201E847E-0x201E847E, "
              "1000000 bytes");
}

TEST(FlashImageTest, BlocksAreWholeAndLaterRecordsWin) {
    CAddressDataList records;
    // 0x1000FFE0 is 32 bytes below 0x10010000, so this record splits evenly across the two
    // 0x10000-byte blocks.
    const Bytes across(64, 0x11); // 0x1000FFE0..0x1001001F spans blocks 1 and 2
    records.push_back(std::make_unique<CAddressData>(0x1000FFE0, across));
    // A record covering the whole of block 17 must not hide the one that follows it.
    records.push_back(std::make_unique<CAddressData>(0x100F8000, Bytes(0x2000, 0x22)));
    records.push_back(std::make_unique<CAddressData>(0x100F8010, Bytes{0x33, 0x34}));
    // Outside the map: below block 0, in the gap after block 20, and overlapping twice.
    records.push_back(std::make_unique<CAddressData>(0x00003FFE, Bytes{0xA0, 0xA1, 0xA2}));
    records.push_back(std::make_unique<CAddressData>(0x20000000, Bytes(8, 0xB0)));
    // This record overlaps the previous one by four bytes, so the two merge into one outside range
    // of 12 bytes.
    records.push_back(std::make_unique<CAddressData>(0x20000004, Bytes(8, 0xB1)));

    const CCorvaneFlash map;
    std::vector<uint32_t> walked;
    const FlashImage image =
        BuildFlashImage(records, map, [&](uint32_t address) { walked.push_back(address); });
    // The callback runs 21 times, which matches blocks 0 to 20 of the map.
    EXPECT_EQ(walked.size(), 21u);

    std::vector<uint32_t> touched;
    for (const auto& block : image.blocks) {
        touched.push_back(block->GetAddress());
    }
    EXPECT_EQ(touched, (std::vector<uint32_t>{0x4000, 0x10000000, 0x10010000, 0x100F8000}));
    // Each touched block is written in full: 0x8000 for block 0, 0x10000 each for blocks 1 and 2,
    // and 0x2000 for block 17.
    EXPECT_EQ(image.totalToWrite, 0x8000u + 0x10000 + 0x10000 + 0x2000);

    const auto& block1 = image.blocks[1]->Data();
    ASSERT_EQ(block1.size(), 0x10000u);
    // Bytes of a touched block that no record covers hold 0xFF.
    EXPECT_EQ(block1[0xFFDF], 0xFF);
    EXPECT_EQ(block1[0xFFE0], 0x11);
    EXPECT_EQ(block1[0xFFFF], 0x11);
    const auto& block2 = image.blocks[2]->Data();
    EXPECT_EQ(block2[0x1F], 0x11);
    EXPECT_EQ(block2[0x20], 0xFF);
    const auto& block17 = image.blocks[3]->Data();
    EXPECT_EQ(block17[0x0F], 0x22);
    EXPECT_EQ(block17[0x10], 0x33);
    EXPECT_EQ(block17[0x11], 0x34);
    EXPECT_EQ(image.blocks[0]->Data()[0], 0xA2);

    ASSERT_EQ(image.outside.size(), 2u);
    EXPECT_EQ(image.outside[0].start, 0x3FFEu);
    EXPECT_EQ(image.outside[0].end, 0x4000u);
    EXPECT_EQ(image.outside[1].start, 0x20000000u);
    EXPECT_EQ(image.outside[1].end, 0x2000000Cu);
    // The outside bytes are 2 below block 0 plus 12 from the merged pair: 14.
    EXPECT_EQ(image.outsideBytes, 14u);
    EXPECT_EQ(DescribeRanges(image.outside, image.outsideBytes),
              "0x00003FFE-0x00003FFF, 0x20000000-0x2000000B (14 bytes)");
}

} // namespace
