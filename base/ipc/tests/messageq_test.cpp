// The queue wrapper on a temporary instance: create-or-open, records and texts, the statuses a
// reader relies on.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include "base/ipc/CVH_UT_MessageQ.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "testsupport/temp_instance.h"

namespace {

// GoogleTest builds a new fixture for every test, so each body runs on a temporary instance of its
// own. The instance is a member, so it exists before the body opens a queue and outlives the queue
// objects, which are locals of the body.
class MessageQTest : public ::testing::Test {
  protected:
    testsupport::TempInstance m_Instance;
};

TEST_F(MessageQTest, SecondObjectOnANewNameSharesTheFirstsQueue) {
    CVH_UT_MessageQ first(CVH_UT_String("KVG$MQ_TEST"), 0);
    CVH_UT_MessageQ second(CVH_UT_String("KVG$MQ_TEST"), 0);

    // A record starts with a two-byte id. The zero bytes inside it and at its end show that the
    // given length decides what is sent, not a terminator.
    const BYTE record[6] = {0x07, 0x00, 'a', 'b', 'c', 0};
    ASSERT_EQ(first.MQSendStructMsg(record, sizeof record, 0), NOERROR);

    BYTE received[26] = {};
    // Goes in as the room in the buffer and comes back as the number of bytes received.
    WORD wLength = sizeof received;
    ASSERT_EQ(second.MQGetStructMsg(0, 0, received, &wLength), NOERROR);
    ASSERT_EQ(wLength, sizeof record);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(received), wLength),
              std::string(reinterpret_cast<const char*>(record), sizeof record));
}

TEST_F(MessageQTest, AWaitThatRunsOutGivesTheTimeOut) {
    CVH_UT_MessageQ queue(CVH_UT_String("KVG$MQ_TEST"), 0);
    BYTE buffer[26];
    WORD wLength = sizeof buffer;
    // A wait that runs out has its own status; a read with options 0 on an empty queue gives
    // ERR_MQ_EMPTY instead.
    EXPECT_EQ(queue.MQGetStructMsg(MQ_WAIT_FOR_MSG, 5, buffer, &wLength), ERR_MQ_TIMEOUT);
    CVH_UT_String strText;
    EXPECT_EQ(queue.MQGetMsg(MQ_WAIT_FOR_MSG, 5, &strText), ERR_MQ_TIMEOUT);
}

TEST_F(MessageQTest, StructReadOfEmptyOrIdlessMessagesGivesEmpty) {
    CVH_UT_MessageQ queue(CVH_UT_String("KVG$MQ_TEST"), 0);
    BYTE buffer[26];
    WORD wLength = sizeof buffer;
    EXPECT_EQ(queue.MQGetStructMsg(0, 0, buffer, &wLength), ERR_MQ_EMPTY);
    // The length comes back as 0, so it must be set to the buffer size again before the next read.
    EXPECT_EQ(wLength, 0);

    // Shorter than a message id: taken off, but no message.
    const BYTE oneByte[1] = {0x42};
    ASSERT_EQ(queue.MQSendStructMsg(oneByte, 1, 0), NOERROR);
    wLength = sizeof buffer;
    EXPECT_EQ(queue.MQGetStructMsg(0, 0, buffer, &wLength), ERR_MQ_EMPTY);
    EXPECT_EQ(wLength, 0);

    // An id without data is the shortest record that counts as a message. Length 2 also proves
    // that the one-byte message was taken off, since it would otherwise still be first in the
    // queue.
    const BYTE idOnly[2] = {0x01, 0x00};
    ASSERT_EQ(queue.MQSendStructMsg(idOnly, 2, 0), NOERROR);
    wLength = sizeof buffer;
    EXPECT_EQ(queue.MQGetStructMsg(0, 0, buffer, &wLength), NOERROR);
    EXPECT_EQ(wLength, 2);
}

TEST_F(MessageQTest, TextsArriveWhole) {
    struct Case {
        const char* name;
        std::u16string text;
    };
    // 65000 characters fit a 16-bit count, but as UTF-16 they take 130000 bytes, which would wrap
    // to 64464 in a WORD.
    const Case cases[] = {
        {"ascii", u"tell talvexoascan scan db1.nsf"},
        {"non-ascii", u"Pr\u00fcfung \u2713 \u691c\u67fb"},
        // Longer than a read limit that wraps round at 16 bits would allow.
        {"near the 16-bit limit", std::u16string(65000, u'x')},
    };
    CVH_UT_MessageQ sender(CVH_UT_String("KVG$MQ_TEXT"), 0);
    CVH_UT_MessageQ reader(CVH_UT_String("KVG$MQ_TEXT"), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sender.MQSendMsg(CVH_UT_String(c.text.c_str()), 0), NOERROR);
        // The old content shows that a read replaces the string and does not append to it.
        CVH_UT_String strReceived("stale text");
        ASSERT_EQ(reader.MQGetMsg(0, 0, &strReceived), NOERROR);
        EXPECT_EQ(std::u16string(strReceived.GetWide(), strReceived.GetLength()), c.text);
    }
}

TEST_F(MessageQTest, EmptyTextOrNoTextReadsAsEmptyAndClearsTheString) {
    CVH_UT_MessageQ queue(CVH_UT_String("KVG$MQ_TEXT"), 0);
    CVH_UT_String strText("old");
    EXPECT_EQ(queue.MQGetMsg(0, 0, &strText), ERR_MQ_EMPTY);
    EXPECT_TRUE(strText.IsEmpty());

    // Sending an empty text succeeds, but its reader gets the same status as for an empty queue
    // and cannot tell the two apart.
    ASSERT_EQ(queue.MQSendMsg(CVH_UT_String(""), 0), NOERROR);
    strText = "old";
    EXPECT_EQ(queue.MQGetMsg(0, 0, &strText), ERR_MQ_EMPTY);
    EXPECT_TRUE(strText.IsEmpty());
}

TEST_F(MessageQTest, ReadStatusesArePassedOn) {
    CVH_UT_MessageQ queue(CVH_UT_String("KVG$MQ_SMALL"), 2);
    // With a quota of 2 the first two sends fit and the third is refused, so two records are
    // waiting when the reads begin.
    const BYTE record[4] = {1, 0, 2, 0};
    ASSERT_EQ(queue.MQSendStructMsg(record, sizeof record, 0), NOERROR);
    ASSERT_EQ(queue.MQSendStructMsg(record, sizeof record, 0), NOERROR);
    EXPECT_EQ(queue.MQSendStructMsg(record, sizeof record, 0), ERR_MQ_EXCEEDED_QUOTA);

    // Too small a buffer: the message stays for a reader with room.
    BYTE buffer[26];
    WORD wLength = 3;
    EXPECT_EQ(queue.MQGetStructMsg(0, 0, buffer, &wLength), ERR_MQ_BFR_TOO_SMALL);
    EXPECT_EQ(wLength, 0);
    wLength = sizeof buffer;
    EXPECT_EQ(queue.MQGetStructMsg(0, 0, buffer, &wLength), NOERROR);
    EXPECT_EQ(wLength, sizeof record);

    MQHANDLE hQueue = NULLHANDLE;
    // MQPutQuitMsg needs a raw handle, so the test opens the same queue by name. One of the two
    // records is still unread: quitting takes precedence over it, and both reads below report it,
    // so the first does not use it up.
    ASSERT_EQ(MQOpen("KVG$MQ_SMALL", 0, &hQueue), NOERROR);
    MQPutQuitMsg(hQueue);
    wLength = sizeof buffer;
    EXPECT_EQ(queue.MQGetStructMsg(0, 0, buffer, &wLength), ERR_MQ_QUITTING);
    CVH_UT_String strText;
    EXPECT_EQ(queue.MQGetMsg(0, 0, &strText), ERR_MQ_QUITTING);
    MQClose(hQueue, 0);
}

TEST_F(MessageQTest, WaitingReadTakesAMessageSentMeanwhile) {
    CVH_UT_MessageQ reader(CVH_UT_String("KVG$MQ_WAIT"), 0);
    // Nothing between here and the join may leave the test early, because destroying a thread that
    // is still joinable ends the process. That is why the status is kept and checked after the
    // join.
    std::thread sender([] {
        CVH_UT_MessageQ queue(CVH_UT_String("KVG$MQ_WAIT"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const BYTE record[2] = {9, 0};
        queue.MQSendStructMsg(record, sizeof record, 0);
    });
    BYTE buffer[26];
    WORD wLength = sizeof buffer;
    STATUS status = reader.MQGetStructMsg(MQ_WAIT_FOR_MSG, 10000, buffer, &wLength);
    sender.join();
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(buffer[0], 9);
}

TEST_F(MessageQTest, MissingOutputsAreRefused) {
    CVH_UT_MessageQ queue(CVH_UT_String("KVG$MQ_TEST"), 0);
    WORD wLength = 26;
    BYTE buffer[26];
    EXPECT_NE(queue.MQGetStructMsg(0, 0, nullptr, &wLength), NOERROR);
    EXPECT_NE(queue.MQGetStructMsg(0, 0, buffer, nullptr), NOERROR);
    EXPECT_NE(queue.MQGetMsg(0, 0, nullptr), NOERROR);

    // A string locked by a caller cannot take the text.
    CVH_UT_String strLocked("x");
    // GetBuffer locks the string until ReleaseBuffer is called.
    ASSERT_NE(strLocked.GetBuffer(4), nullptr);
    EXPECT_NE(queue.MQGetMsg(0, 0, &strLocked), NOERROR);
    strLocked.ReleaseBuffer();
}

TEST_F(MessageQTest, ConstructorThrowsTheStatusOfAFailedOpen) {
    std::string tooLong(MQ_MAX_NAME + 20, 'Q');
    try {
        CVH_UT_MessageQ queue(CVH_UT_String(tooLong.c_str()), 0);
        // Reached only when the constructor did not throw. The handler below matches a bare WORD
        // and nothing else, as C++ does not convert integer types when it looks for a handler.
        FAIL() << "no exception";
    } catch (WORD wStatus) {
        EXPECT_NE(wStatus, NOERROR);
    }
}

} // namespace
