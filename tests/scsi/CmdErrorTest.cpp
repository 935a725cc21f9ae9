/*
 * Checks how CCmdError turns SCSI sense data into text, whether it is given as bare fixed-format
 * sense or inside an 80-byte ASPI request block. It also covers the accessors, free-text messages
 * with a context, the cutting of long sense and throwing by value as std::exception. Every test
 * feeds in sense built by the Sense helper.
 */
#include "scsi/CmdError.h"

#include <array>
#include <gtest/gtest.h>

namespace {

// Builds 14 bytes of fixed-format sense. Byte 0 is response code 0x70 and byte 2 holds the sense
// key in its low nibble, with 0x20 as the incorrect-length bit. Byte 7 is the additional length 6,
// giving 8 + 6 = 14 bytes. The ASC is in byte 12 and the ASCQ in byte 13.
std::array<uint8_t, 14> Sense(uint8_t key, uint8_t asc, uint8_t ascq, bool ili = false) {
    std::array<uint8_t, 14> s{};
    s[0] = 0x70;
    s[2] = static_cast<uint8_t>(key | (ili ? 0x20 : 0));
    s[7] = 6;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

struct SenseCase {
    const char* name;
    uint8_t key, asc, ascq;
    const char* text;
};

TEST(CmdErrorText, SenseTable) {
    // Unlisted codes under keys 3 and 5 read "Unknown error." followed by the key, ASC and ASCQ in
    // decimal, so 5/0x25/0x00 gives "5-37-0". Other keys give plain "Unknown error.", and ASC 0x3A
    // reads the same under keys 3 and 5.
    const SenseCase cases[] = {
        {"jam", 3, 0x80, 0x00, "Paper jammed in scanner; clear paper and continue."},
        {"jam2", 3, 0x80, 0x02, "Paper jammed in scanner; clear paper and continue."},
        {"cover", 3, 0x80, 0x01, "Scanner cover is open."},
        {"nopaper-medium", 3, 0x3A, 0x00, "No page was found in the feeder."},
        {"lamp", 3, 0x60, 0x00, "Lamp was over."},
        {"medium-other", 3, 0x11, 0x00, "Unknown error. 3-17-0"},
        {"hardware", 4, 0x44, 0x00, "Scanner hardware problem."},
        {"invalid-cdb", 5, 0x24, 0x00, "Invalid cdb"},
        {"opcode", 5, 0x20, 0x00, "Invalid operation code"},
        {"param-length", 5, 0x1A, 0x00, "Paramater list length error."},
        {"param-field", 5, 0x26, 0x00, "Invalid field in parameter list."},
        {"sequence", 5, 0x2C, 0x00, "Command sequence error."},
        {"windows", 5, 0x2C, 0x01, "Too many Windows specified."},
        {"nopaper-illegal", 5, 0x3A, 0x00, "No page was found in the feeder."},
        {"illegal-other", 5, 0x25, 0x00, "Unknown error. 5-37-0"},
        {"no-sense", 0, 0x00, 0x00, "Unknown error."},
        {"unit-attention", 6, 0x29, 0x00, "Unknown error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sense = Sense(c.key, c.asc, c.ascq);
        EXPECT_EQ(CCmdError::FromSense(sense).GetText(), c.text);
        // The ASPI form carries the same sense at offset 64 and reads the same.
        std::array<uint8_t, 80> srb{};
        // Status byte 4 makes FromSrb read the sense. The next test sets 2 and gets plain "Unknown
        // error." even with cover-open sense.
        srb[1] = 4;
        std::copy(sense.begin(), sense.end(), srb.begin() + 64);
        EXPECT_EQ(CCmdError::FromSrb(srb).GetText(), c.text);
    }
}

TEST(CmdErrorText, StatusOtherThanCompletedOrErrorIsUnknown) {
    std::array<uint8_t, 80> srb{};
    srb[1] = 2;
    const auto sense = Sense(3, 0x80, 0x01);
    std::copy(sense.begin(), sense.end(), srb.begin() + 64);
    EXPECT_EQ(CCmdError::FromSrb(srb).GetText(), "Unknown error.");
}

TEST(CmdErrorText, MessageAndContext) {
    CCmdError error(std::string("Adjustment failed."));
    EXPECT_EQ(error.GetText(), "Adjustment failed.");
    // The context is appended after " - ".
    error.SetContext("Lamp error");
    EXPECT_EQ(error.GetText(), "Adjustment failed. - Lamp error");
    EXPECT_EQ(CCmdError().GetText(), "Unknown error.");
    // A numeric code alone yields no text, but GetCode still returns it.
    EXPECT_EQ(CCmdError(0x80004005u).GetText(), "Unknown error.");
    EXPECT_EQ(CCmdError(0x80004005u).GetCode(), 0x80004005u);
}

TEST(CmdErrorSense, Accessors) {
    auto sense = Sense(0, 0x00, 0x00, true);
    // Bytes 3..6 are the information field, read big-endian as 0x00010203.
    sense[3] = 0x00;
    sense[4] = 0x01;
    sense[5] = 0x02;
    sense[6] = 0x03;
    const CCmdError e = CCmdError::FromSense(sense);
    EXPECT_EQ(e.GetType(), kMessageCmdError);
    EXPECT_TRUE(e.IsIncorrectLength());
    EXPECT_EQ(e.GetInformation(), 0x00010203u);
    EXPECT_TRUE(e.Is(0, 0x0000));

    const CCmdError cover = CCmdError::FromSense(Sense(3, 0x80, 0x01));
    EXPECT_TRUE(cover.Is(3, 0x80, 0x01));
    // Is accepts the ASC and ASCQ separately or as one 16-bit value with the ASC high: 0x80, 0x01
    // is 0x8001.
    EXPECT_TRUE(cover.Is(3, uint16_t{0x8001}));
    EXPECT_FALSE(cover.IsIncorrectLength());
    EXPECT_EQ(cover.GetAscAscq(), 0x8001);

    // Records without sense data read as zeros.
    const CCmdError text(std::string("x"));
    EXPECT_EQ(text.GetSenseKey(), 0);
    EXPECT_FALSE(text.IsIncorrectLength());
}

TEST(CmdErrorSense, LongSenseIsCutToTheRecord) {
    std::vector<uint8_t> sense(200, 0xEE);
    const CCmdError e = CCmdError::FromSense(sense);
    // FromSense keeps an 80-byte record whose byte 1 is 4, like the request block in the table
    // test. Of the 200 input bytes only what fits is kept, and the last byte still holds sense
    // data.
    ASSERT_EQ(e.GetSize(), 80u);
    EXPECT_EQ(e.GetByte(79), 0xEE);
    EXPECT_EQ(e.GetByte(1), 4);
}

TEST(CmdErrorSense, ThrownByValueCaughtAsStdException) {
    try {
        throw CCmdError::FromSense(Sense(3, 0x80, 0x01));
    } catch (const std::exception& e) {
        // what() gives the same text as GetText.
        EXPECT_STREQ(e.what(), "Scanner cover is open.");
    }
}

} // namespace
