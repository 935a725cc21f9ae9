/*
 * Checks the message classes through their shared CMessage base. Each concrete class must report a
 * fixed type code, and id messages must expose their id and payload. It also covers how an image
 * message sizes its strip, how MessageCast hands over ownership only on a matching class, and
 * which ids IsSettingMessageId accepts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scsi/CmdError.h"
#include "scsi/MsgBuffer.h"
#include "imaging/AddressData.h"
#include "imaging/MessageIds.h"
#include "imaging/MessageImage.h"
#include "imaging/MessageLong.h"
#include "imaging/MessageMarkers.h"
#include "imaging/MessageString.h"

// Each row holds its message through a CMessage pointer, so GetType must resolve to the concrete
// class. The row name is streamed with any failure so a mismatch names its class.
TEST(Messages, EveryClassAnswersItsTypeCode) {
    struct Row {
        const char* name;
        std::unique_ptr<CMessage> message;
        int32_t type;
    };
    std::vector<Row> rows;
    rows.push_back({"start", std::make_unique<CMessageStart>(), 0});
    rows.push_back({"end", std::make_unique<CMessageEnd>(), 1});
    rows.push_back({"long", std::make_unique<CMessageLong>(8, 12), 2});
    rows.push_back({"command error", std::make_unique<CCmdError>(std::string("x")), 4});
    rows.push_back({"byte buffer", std::make_unique<CMsgBuffer>(3), 5});
    rows.push_back({"address data", std::make_unique<CAddressData>(0x1000u, size_t{4}), 6});
    rows.push_back({"image", std::make_unique<CMessageImage>(4, 4, 2, 8, 1, 1), 7});
    rows.push_back({"page start", std::make_unique<CMessagePageStart>(), 8});
    rows.push_back({"page end", std::make_unique<CMessagePageEnd>(), 9});
    rows.push_back({"string", std::make_unique<CMessageString>(56, "text"), 11});
    for (const Row& row : rows) {
        EXPECT_EQ(row.message->GetType(), row.type) << row.name;
    }
}

TEST(Messages, IdMessagesCarryIdAndPayload) {
    const CMessageString text(kMsgIdStatusText, "Scanning page 1");
    // kMsgIdStatusText is 56, and the string class answers type 11, the same code as in the table
    // above.
    EXPECT_EQ(text.GetId(), 56);
    EXPECT_EQ(text.GetType(), 11);
    EXPECT_EQ(text.GetText(), "Scanning page 1");

    const CMessageLong value(kMsgIdBytesPerLine, -7);
    // GetId is read through the CMessageAny reference, so it comes from the shared base rather
    // than from CMessageLong; kMsgIdBytesPerLine is 10.
    const CMessageAny& any = value;
    EXPECT_EQ(any.GetId(), 10);
    EXPECT_EQ(value.value, -7);
}

TEST(Messages, ImageMessageAllocatesItsStrip) {
    const CMessageImage image(10, 12, 3, 8, 3, 1);
    EXPECT_EQ(image.GetType(), 7);
    // The expected size is written as 12 * 3 * 3, which is 108 bytes.
    EXPECT_EQ(image.GetMemorySize(), 12 * 3 * 3);
    // Create reports a refused allocation by returning null rather than by throwing.
    EXPECT_EQ(CMessageImage::Create(1 << 16, 1 << 16, 1 << 16, 8, 1, 0), nullptr);
    EXPECT_NE(CMessageImage::Create(1, 1, 0, 8, 1, 0), nullptr) << "a strip may have no lines";
}

TEST(Messages, MessageCastHandsOverOnlyTheRightClass) {
    // MessageCast takes the pointer by reference and empties it only on success, so a message can
    // be tried against several classes in turn.
    std::unique_ptr<CMessage> message = std::make_unique<CMessageImage>(2, 2, 2, 8, 1, 0);
    EXPECT_EQ(MessageCast<CMessageLong>(message), nullptr);
    ASSERT_NE(message, nullptr) << "a failed cast keeps the message with the caller";
    std::unique_ptr<CMessageImage> image = MessageCast<CMessageImage>(message);
    ASSERT_NE(image, nullptr);
    // After the successful cast the source pointer is null, because ownership has moved to image.
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(image->GetWidth(), 2);
}

TEST(Messages, SettingIdsAreOneToFortySevenAndFiftyThree) {
    // 0 and 49 lie just outside the range, 47 is its last member, 53 stands alone, and 56 (the
    // status-text id) is not a setting.
    EXPECT_FALSE(IsSettingMessageId(0));
    EXPECT_TRUE(IsSettingMessageId(1));
    EXPECT_TRUE(IsSettingMessageId(47));
    EXPECT_FALSE(IsSettingMessageId(49));
    EXPECT_TRUE(IsSettingMessageId(53));
    EXPECT_FALSE(IsSettingMessageId(56));
}
