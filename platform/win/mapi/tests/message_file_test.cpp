// The Outbox's message files: what is written reads back whole, and anything else is refused.
#include "winmapi/message_file.h"

#include <gtest/gtest.h>

namespace {

using namespace winmapi;

// Checks the message file format by encoding a sample and decoding it again, and by feeding the
// decoder altered copies. Sample supplies one text, one long and one large binary value, so the
// round trip covers these three kinds.
MessageData Sample() {
    MessageData message;
    message.props = {{PR_SUBJECT, std::string("Übergabe")}, {PR_DELETE_AFTER_SUBMIT, int32_t{1}}};
    message.recipients = {
        {{PR_DISPLAY_NAME, std::string("Alice Adams/Org1")}, {PR_RECIPIENT_TYPE, int32_t{1}}}};
    // More than 65535 bytes, so the length does not fit into 16 bits. The cast keeps the low byte:
    // index 37 gives 259, stored as 3.
    Bytes data(70000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    message.attachments = {{{PR_ATTACH_FILENAME, std::string("a.doc")}, {PR_ATTACH_DATA_BIN, data}}};
    return message;
}

TEST(MessageFile, WhatIsWrittenReadsBackValueForValue) {
    const MessageData sent = Sample();
    std::optional<MessageData> got = DecodeMessage(EncodeMessage(sent));
    ASSERT_TRUE(got);
    EXPECT_EQ(PropText(got->props, PR_SUBJECT), "Übergabe");
    EXPECT_EQ(std::get<int32_t>(FindProp(got->props, PR_DELETE_AFTER_SUBMIT)->value), 1);
    ASSERT_EQ(got->recipients.size(), 1u);
    EXPECT_EQ(PropText(got->recipients[0], PR_DISPLAY_NAME), "Alice Adams/Org1");
    ASSERT_EQ(got->attachments.size(), 1u);
    EXPECT_EQ(std::get<Bytes>(FindProp(got->attachments[0], PR_ATTACH_DATA_BIN)->value),
              std::get<Bytes>(FindProp(sent.attachments[0], PR_ATTACH_DATA_BIN)->value));
}

TEST(MessageFile, DamagedFilesAreRefused) {
    const std::string good = EncodeMessage(Sample());
    std::string longOfThree = EncodeMessage({{{PR_MESSAGE_FLAGS, int32_t{0}}}, {}, {}});
    // Six bytes of format mark, four of property count and four of tag put the size at offset 14.
    // Its low byte comes first, so 4 becomes 3 while the data stays as it was.
    longOfThree[6 + 4 + 4] = 3; // the long's size
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"another format", "TMSG2\n" + good.substr(6)},
        {"cut in the attachment", good.substr(0, good.size() - 10)},
        {"bytes after the end", good + "x"},
        {"a long of three bytes", longOfThree},
        {"a count beyond any message", std::string("TMSG1\n\xff\xff\xff\x7f", 10)},
        {"an unknown type", EncodeMessage({{{0x00010040, int32_t{0}}}, {}, {}})},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(DecodeMessage(c.bytes)) << c.what;
}

} // namespace
