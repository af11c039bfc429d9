// Event queues on a temporary instance: entries read back in order with their type, name and text,
// queue names kept apart, bad handles and names refused, and entries of several writers kept whole.
#include <gtest/gtest.h>

#include <unistd.h>
#include <string>
#include <vector>
#include "notesrt/event.h"
#include "notesrt/nstatus.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_instance.h"

namespace {

// Entries go through Post, which allocates an entry, puts its text, submits it and frees it, and
// come back through Read, which fetches one entry by its index into a ReadBack. The fixture gives
// each test an instance of its own, so queues start empty and indexes count from 0. The tests then
// compare counts, fields and statuses, and the last one runs Post in several child processes at
// once before the parent reads the queue.
struct ReadBack {
    STATUS status;
    WORD type;
    std::string name;
    std::string text;
};

ReadBack Read(const char* queue, DWORD index) {
    ReadBack r{};
    // The text buffer is one byte longer than EVENT_TEXT_MAX, so a text of full length fits with
    // its terminator, and a cut seen in a test is the queue's and not this buffer's.
    char name[64] = {}, text[EVENT_TEXT_MAX + 1] = {};
    r.status = EventQueueRead(queue, index, &r.type, name, sizeof name, text, sizeof text);
    r.name = name;
    r.text = text;
    return r;
}

STATUS Post(const char* queue, const char* text) {
    DHANDLE hEntry = NULLHANDLE;
    STATUS status = EventEntryAlloc(queue, &hEntry);
    // No handle was given out, so there is nothing to free.
    if (status != NOERROR)
        return status;
    // The text goes in as an argument of "%s", so a percent sign in it is not taken for a format.
    // The queue name doubles as the entry name.
    status = EventEntryPutText(hEntry, 2, queue, "%s", text);
    if (status == NOERROR)
        status = EventEntrySubmit(hEntry);
    // Freed whether or not the submit worked; the caller gets the status of the put or submit.
    EventEntryFree(hEntry);
    return status;
}

class EventQueueTest : public ::testing::Test {
  protected:
    testsupport::TempInstance m_Instance;
};

TEST_F(EventQueueTest, EntriesComeBackInOrderWithTheirFields) {
    ASSERT_EQ(Post(EVENT_QUEUE_NAME, "first line"), NOERROR);
    ASSERT_EQ(Post(EVENT_QUEUE_NAME, "tab\there, line\nbreak and \\ backslash"), NOERROR);
    ASSERT_EQ(Post("Other", "elsewhere"), NOERROR);

    EXPECT_EQ(EventQueueCount(EVENT_QUEUE_NAME), 2u);
    EXPECT_EQ(EventQueueCount("events"), 2u) << "queue names match without regard to case";
    EXPECT_EQ(EventQueueCount("Other"), 1u);
    ReadBack first = Read(EVENT_QUEUE_NAME, 0);
    EXPECT_EQ(first.status, NOERROR);
    EXPECT_EQ(first.type, 2);
    EXPECT_EQ(first.name, "Events");
    EXPECT_EQ(first.text, "first line");
    EXPECT_EQ(Read(EVENT_QUEUE_NAME, 1).text, "tab\there, line\nbreak and \\ backslash");
    // Two entries take the indexes 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(Read(EVENT_QUEUE_NAME, 2).status, ERR_NOT_FOUND);
}

TEST_F(EventQueueTest, BadNamesHandlesAndEmptyEntriesAreRefused) {
    DHANDLE hEntry = NULLHANDLE;
    // An empty name, path and dot characters, and a name of 40 characters where 32 is the limit.
    for (const char* name : {"", "../x", "a/b", "a.b", "a-name-that-is-much-longer-than-32-bytes"})
        EXPECT_EQ(EventEntryAlloc(name, &hEntry), ERR_BAD_PARAM) << name;
    EXPECT_EQ(EventEntryAlloc(nullptr, &hEntry), ERR_BAD_PARAM);
    EXPECT_EQ(EventEntryPutText(12345, 2, "x", "%s", "y"), ERR_BAD_HANDLE);
    EXPECT_EQ(EventEntrySubmit(12345), ERR_BAD_HANDLE);

    ASSERT_EQ(EventEntryAlloc(EVENT_QUEUE_NAME, &hEntry), NOERROR);
    EXPECT_EQ(EventEntrySubmit(hEntry), ERR_BAD_PARAM) << "nothing put into the entry";
    // The refused submit leaves the handle with the caller, so the first free succeeds and the
    // second finds it gone.
    EXPECT_EQ(EventEntryFree(hEntry), NOERROR);
    EXPECT_EQ(EventEntryFree(hEntry), ERR_BAD_HANDLE);
    EXPECT_EQ(EventQueueCount(EVENT_QUEUE_NAME), 0u);
}

TEST_F(EventQueueTest, ALongTextIsCutAndReadsIntoSmallBuffersCut) {
    std::string text(EVENT_TEXT_MAX + 100, 'x');
    ASSERT_EQ(Post(EVENT_QUEUE_NAME, text.c_str()), NOERROR);
    EXPECT_EQ(Read(EVENT_QUEUE_NAME, 0).text.size(), size_t(EVENT_TEXT_MAX));
    char small[5] = {};
    // Type and name are not wanted and passed as null. Five bytes hold four characters and the
    // terminator.
    EXPECT_EQ(EventQueueRead(EVENT_QUEUE_NAME, 0, nullptr, nullptr, 0, small, sizeof small), NOERROR);
    EXPECT_STREQ(small, "xxxx");
}

TEST_F(EventQueueTest, EntriesOfSeveralProcessesStayWhole) {
    constexpr int kChildren = 4, kEach = 50;
    std::string line(600, 'a');
    std::vector<testsupport::ChildProcess> children;
    for (int c = 0; c < kChildren; ++c) {
        // A failed Post ends the child with 1, which reaches the parent through Wait.
        children.emplace_back(
            [&] {
                for (int i = 0; i < kEach; ++i)
                    if (Post(EVENT_QUEUE_NAME, (std::string(1, char('A' + c)) + line).c_str()) != NOERROR)
                        return 1;
                return 0;
            },
            testsupport::SharedStreams());
    }
    // The count below is final once all children have ended.
    for (testsupport::ChildProcess& child : children)
        EXPECT_EQ(child.Wait(), 0);
    ASSERT_EQ(EventQueueCount(EVENT_QUEUE_NAME), DWORD(kChildren * kEach));
    for (DWORD i = 0; i < kChildren * kEach; ++i) {
        std::string text = Read(EVENT_QUEUE_NAME, i).text;
        // The order among the children is not fixed, so the leading letter is not checked. Two
        // mixed entries would show as a length other than 601 or as a foreign byte in the run of
        // 'a'.
        EXPECT_EQ(text.size(), line.size() + 1) << i;
        EXPECT_EQ(text.substr(1), line) << i;
    }
}

} // namespace
