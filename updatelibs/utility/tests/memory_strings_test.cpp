// Global memory, linked lists, counted strings and streams of Txkrnl32.
#include <gtest/gtest.h>

#include <cstring>
#include "testsupport/files.h"
#include "txkrnl32_library.h"

using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;
using txkrnl::testing::Txkrnl32Library;

namespace {

// Checks the exports that hand out memory or work on structures the caller holds: blocks, linked
// lists, counted strings and streams. The objects follow one pattern: an init call fills a
// structure or a pointer, the other calls work on it, and an end call releases it and leaves it
// empty. The steps within a test build on each other, so the expected counts, positions and texts
// hold only in the order written.
class Txkrnl32MemoryTest : public ::testing::Test {
  protected:
    Txkrnl32Library m_lib;
};

TEST_F(Txkrnl32MemoryTest, MemoryAndTheWindows95Calls) {
    TX_BIND(m_lib, MemoryPermAlloc);
    TX_BIND(m_lib, MemoryPermFree);
    TX_BIND(m_lib, MemoryTempAlloc);
    TX_BIND(m_lib, MemoryTempFree);
    TX_BIND(m_lib, V86_MEMCPY);
    TX_BIND(m_lib, V86_END);
    auto* block = static_cast<unsigned char*>(MemoryPermAlloc(100));
    ASSERT_NE(block, nullptr);
    // The block must arrive zeroed in all its 100 bytes.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(block[i], 0);
    // A null result means the block was freed, as with GlobalFree.
    EXPECT_EQ(MemoryPermFree(block), nullptr);
    void* temp = MemoryTempAlloc(10);
    ASSERT_NE(temp, nullptr);
    MemoryTempFree(temp);
    EXPECT_FALSE(V86_MEMCPY(1, 2, 3));
    V86_END();
}

// The list links the caller's own nodes through this member and returns the same addresses, so a
// node must stay alive while it is in a list. Here they live on the test's stack.
struct Node {
    TxListNode links;
    int value;
};

TEST_F(Txkrnl32MemoryTest, LinkedLists) {
    TX_BIND(m_lib, LinkedList_Init);
    TX_BIND(m_lib, LinkedList_End);
    TX_BIND(m_lib, LinkedList_AddHead);
    TX_BIND(m_lib, LinkedList_RemoveTail);
    TX_BIND(m_lib, LinkedList_GetCount);
    TX_BIND(m_lib, LinkedList_PeekAt);
    TX_BIND(m_lib, LinkedList_RemoveAt);
    TxList* list = nullptr;
    ASSERT_TRUE(LinkedList_Init(&list));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(LinkedList_GetCount(list), 0);
    Node nodes[4] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
    // Despite its name, AddHead appends at the last end, and RemoveTail takes from the first: the
    // list is a queue. Values 1 to 4 therefore sit at indexes 0 to 3.
    for (auto& n : nodes)
        EXPECT_TRUE(LinkedList_AddHead(list, &n.links));
    EXPECT_FALSE(LinkedList_AddHead(list, nullptr));
    EXPECT_FALSE(LinkedList_AddHead(nullptr, &nodes[0].links));
    EXPECT_EQ(LinkedList_GetCount(list), 4);
    EXPECT_EQ(LinkedList_PeekAt(list, 2), &nodes[2].links);
    EXPECT_EQ(LinkedList_PeekAt(list, 4), nullptr);
    // Later nodes move up one index: 1, 3, 4 remain, so index 2 in the next call is the node with
    // value 4.
    EXPECT_EQ(LinkedList_RemoveAt(list, 1), &nodes[1].links);
    EXPECT_EQ(LinkedList_RemoveAt(list, 2), &nodes[3].links); // the last: the list's end moves
    EXPECT_EQ(list->last, &nodes[2].links);
    EXPECT_EQ(LinkedList_RemoveTail(list), &nodes[0].links);
    // Value 3 is now alone in the list, and its link back to the removed node must be gone.
    EXPECT_EQ(list->first->previous, nullptr);
    EXPECT_EQ(LinkedList_RemoveTail(list), &nodes[2].links);
    EXPECT_EQ(LinkedList_RemoveTail(list), nullptr);
    // Both ends must be null once the list is empty; the loop below then fills the same list again
    // with nodes used before.
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    // Added in order, taken from the front in the same order.
    for (int i = 0; i < 3; ++i)
        LinkedList_AddHead(list, &nodes[i].links);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LinkedList_RemoveTail(list), &nodes[i].links);
    EXPECT_EQ(LinkedList_RemoveTail(list), nullptr);
    EXPECT_EQ(LinkedList_GetCount(nullptr), 0);
    // Takes the address of the pointer so that it can set it to null.
    LinkedList_End(&list);
    EXPECT_EQ(list, nullptr);
}

TEST_F(Txkrnl32MemoryTest, CountedStrings) {
    TX_BIND(m_lib, String_Init);
    TX_BIND(m_lib, String_End);
    TX_BIND(m_lib, String_Get);
    TX_BIND(m_lib, String_Append);
    TX_BIND(m_lib, String_Contains);
    TX_BIND(m_lib, String_Length);
    TX_BIND(m_lib, String_Compare);
    TX_BIND(m_lib, String_ComparePtr);
    TX_BIND(m_lib, String_Upper);
    TX_BIND(m_lib, String_Lower);
    TX_BIND(m_lib, String_TruncateAt);
    TX_BIND(m_lib, String_RemoveAt);
    TxString a, b, empty;
    ASSERT_TRUE(String_Init(&a, "abcdef"));
    ASSERT_TRUE(String_Init(&b, "cd"));
    // Null text is accepted and gives a string without a buffer: its text is null, not "".
    ASSERT_TRUE(String_Init(&empty, nullptr));
    EXPECT_EQ(String_Get(&empty), nullptr);
    EXPECT_EQ(String_Length(&a), 6);
    // The result points into the searched string itself, at offset 2, where "cd" starts.
    EXPECT_EQ(String_Contains(&a, &b), String_Get(&a) + 2);
    EXPECT_EQ(String_Contains(&empty, &b), nullptr);
    EXPECT_EQ(String_Compare(&a, &a), 0);
    EXPECT_LT(String_ComparePtr(&a, "abd"), 0);
    EXPECT_GT(String_Compare(&a, &b) * -1, 0);
    // Comparing a string without text gives 0, so 0 alone does not prove that two strings are
    // equal.
    EXPECT_EQ(String_Compare(&empty, &a), 0);
    EXPECT_TRUE(String_Append(&a, &b));
    EXPECT_STREQ(String_Get(&a), "abcdefcd");
    EXPECT_EQ(String_Length(&a), 8);
    // Appending nothing to nothing fails, while appending "cd" to the empty string gives it a
    // text.
    EXPECT_FALSE(String_Append(&empty, &empty));
    EXPECT_TRUE(String_Append(&empty, &b));
    EXPECT_STREQ(String_Get(&empty), "cd");
    String_Upper(&a);
    EXPECT_STREQ(String_Get(&a), "ABCDEFCD");
    String_Lower(&a);
    EXPECT_TRUE(String_TruncateAt(&a, 6));
    // The position must lie inside the text: after the cut to 6 characters, 6 is the end and is
    // refused.
    EXPECT_FALSE(String_TruncateAt(&a, 6));
    // The count is limited to what is there: ten characters from position 2 of "abcdef" remove the
    // last four.
    EXPECT_TRUE(String_RemoveAt(&a, 2, 10));
    EXPECT_STREQ(String_Get(&a), "ab");
    EXPECT_EQ(String_Length(&a), 2);
    EXPECT_FALSE(String_RemoveAt(&a, 2, 1));
    EXPECT_EQ(String_End(&a), 1);
    EXPECT_EQ(String_Get(&a), nullptr);
    EXPECT_EQ(String_Length(&a), 0);
    String_End(&b);
    String_End(&empty);
}

TEST_F(Txkrnl32MemoryTest, CharacterAndTokenSearches) {
    TX_BIND(m_lib, String_Init);
    TX_BIND(m_lib, String_End);
    TX_BIND(m_lib, String_Get);
    TX_BIND(m_lib, String_FindFirstChar);
    TX_BIND(m_lib, String_FindNextChar);
    TX_BIND(m_lib, String_FindFirstToken);
    TX_BIND(m_lib, String_FindNextToken);
    TxString s, token;
    ASSERT_TRUE(String_Init(&s, "abca"));
    char* text = String_Get(&s);
    // The last argument chooses the direction: 1 searches from the end, 0 from the start.
    // FindNextChar takes neither character nor direction but goes on with those of the last
    // FindFirstChar, so here it reaches the first "a".
    EXPECT_EQ(String_FindFirstChar(&s, 'a', 1), text + 3);
    EXPECT_EQ(String_FindNextChar(&s), text);
    EXPECT_EQ(String_FindNextChar(&s), nullptr);
    EXPECT_EQ(String_FindFirstChar(&s, 'a', 0), text);
    EXPECT_EQ(String_FindNextChar(&s), text + 3);
    EXPECT_EQ(String_FindNextChar(&s), nullptr);
    EXPECT_EQ(String_FindFirstChar(&s, 'z', 0), nullptr);
    // After a first search without a match, the next one finds nothing either.
    EXPECT_EQ(String_FindNextChar(&s), nullptr);
    String_End(&s);

    // Tabs and spaces both separate tokens; leading ones and runs of them produce no empty tokens.
    ASSERT_TRUE(String_Init(&s, "\talpha  beta"));
    ASSERT_TRUE(String_FindFirstToken(&s, &token));
    EXPECT_STREQ(String_Get(&token), "alpha");
    // Each successful find fills the token anew, so it is ended before the next find uses it.
    String_End(&token);
    ASSERT_TRUE(String_FindNextToken(&s, &token));
    EXPECT_STREQ(String_Get(&token), "beta");
    String_End(&token);
    EXPECT_FALSE(String_FindNextToken(&s, &token));
    String_End(&s);

    ASSERT_TRUE(String_Init(&s, (" " + std::string(60, 'x') + " y ").c_str()));
    ASSERT_TRUE(String_FindFirstToken(&s, &token));
    // A token is cut to 49 characters. The other 11 of the 60 are dropped, not returned as a token
    // of their own: the next one is "y".
    EXPECT_EQ(std::string(String_Get(&token)), std::string(49, 'x'));
    String_End(&token);
    ASSERT_TRUE(String_FindNextToken(&s, &token));
    EXPECT_STREQ(String_Get(&token), "y");
    String_End(&token);
    EXPECT_FALSE(String_FindNextToken(&s, &token));
    String_End(&s);
    ASSERT_TRUE(String_Init(&s, " \t "));
    EXPECT_FALSE(String_FindFirstToken(&s, &token));
    String_End(&s);
}

TEST_F(Txkrnl32MemoryTest, Streams) {
    TX_BIND(m_lib, StreamInit);
    TX_BIND(m_lib, StreamEnd);
    testsupport::TempDir dir;
    std::string path = dir.Path("s.dat");
    // A value that is neither null nor a real stream shows that a failed init leaves the caller's
    // pointer alone. It fails here because flag 0 does not create the missing file.
    TxStream* stream = reinterpret_cast<TxStream*>(0x1);
    EXPECT_FALSE(StreamInit(&stream, path.c_str(), 0));
    EXPECT_EQ(stream, reinterpret_cast<TxStream*>(0x1));
    stream = nullptr;
    ASSERT_TRUE(StreamInit(&stream, path.c_str(), 1));
    EXPECT_EQ(stream->write(stream, "hello", 5), 5);
    EXPECT_EQ(stream->length(stream), 5);
    EXPECT_TRUE(stream->atEnd(stream));
    EXPECT_EQ(stream->seek(stream, 1, 0), 1);
    char buffer[8] = {};
    // From position 1 only four of the eight bytes asked for remain; the zeroed buffer ends the
    // text.
    EXPECT_EQ(stream->read(stream, buffer, 8), 4);
    EXPECT_STREQ(buffer, "ello");
    // At the end of the data get returns 0, which a zero byte in the file could return too.
    EXPECT_EQ(stream->get(stream), 0);
    int bits = 0;
    EXPECT_TRUE(stream->getAttributes(stream, &bits));
    EXPECT_EQ(bits, TX_ATTR_ARCHIVE);
    setenv("TZ", "UTC0", 1);
    tzset();
    // The year counts from 1900, so 104 is 2004. The null passed for the first time in the calls
    // below leaves that one out.
    TxDateTime when{104, 3, 5, 14, 37, 58};
    EXPECT_TRUE(stream->setTimes(stream, nullptr, &when, &when));
    TxDateTime access{}, write{};
    EXPECT_TRUE(stream->getTimes(stream, nullptr, &access, &write));
    EXPECT_EQ(std::memcmp(&access, &when, sizeof when), 0);
    EXPECT_EQ(std::memcmp(&write, &when, sizeof when), 0);
    // Year 70 is 1970, before 1980 where DOS dates begin, and it is refused.
    TxDateTime bad{70, 1, 1, 0, 0, 0};
    EXPECT_FALSE(stream->setTimes(stream, nullptr, &bad, nullptr));
    unsetenv("TZ");
    tzset();
    EXPECT_TRUE(StreamEnd(&stream));
    EXPECT_EQ(stream, nullptr);
    EXPECT_FALSE(StreamEnd(&stream));
    EXPECT_EQ(ReadWholeFile(path), "hello");

    // Flag 8 opens for reading and writing, no flag for reading only.
    ASSERT_TRUE(StreamInit(&stream, path.c_str(), 8));
    // Written at position 0 without emptying the file, so "hello" becomes "Jello".
    EXPECT_EQ(stream->write(stream, "J", 1), 1);
    StreamEnd(&stream);
    ASSERT_TRUE(StreamInit(&stream, path.c_str(), 0));
    EXPECT_EQ(stream->write(stream, "X", 1), 0);
    StreamEnd(&stream);
    EXPECT_EQ(ReadWholeFile(path), "Jello");
}

} // namespace
