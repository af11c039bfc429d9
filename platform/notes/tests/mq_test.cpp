// Message queues: across processes, order, quota, waits, quit, small buffers, names and lifetime.
#include "testsupport/child_process.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "notesrt/rtobjects.h"
#include "plclock.h"
#include "testsupport/temp_instance.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

const std::string kPeer = std::string(TALVEX_TEST_BIN_DIR) + "/notesrt_child_mq_peer";

std::string Status(STATUS s) {
    return std::to_string(s);
}

class MqTest : public ::testing::Test {
  protected:
    // Starts a helper process on the same instance by handing it this instance's ini argument, so
    // both sides see the same queues. It is driven by text lines: Ask sends a command and returns
    // the first line of the answer, ReadLine fetches a later one.
    std::unique_ptr<testsupport::ChildProcess> Peer() {
        return std::make_unique<testsupport::ChildProcess>(kPeer,
                                                           std::vector<std::string>{instance_.iniArg()});
    }
    // Creates the queue, opens it and notes the handle for TearDown. It uses EXPECT because an
    // ASSERT cannot be used in a function that returns a value. Zero as quota means the default.
    MQHANDLE CreateAndOpen(const char* name, WORD quota = 0) {
        EXPECT_EQ(MQCreate(name, quota, 0), NOERROR);
        MQHANDLE q = NULLHANDLE;
        EXPECT_EQ(MQOpen(name, 0, &q), NOERROR);
        opened_.push_back(q);
        return q;
    }
    // Runs before the fixture's members are destroyed, so the instance still exists while the
    // queues are closed.
    void TearDown() override {
        for (MQHANDLE q : opened_)
            MQClose(q, 0);
    }
    // The default priority 0xFFFF is the largest WORD and so the last in reading order; messages
    // put with it come out in order of arrival.
    static STATUS Put(MQHANDLE q, const std::string& text, WORD priority = 0xFFFF) {
        return MQPut(q, priority, text.data(), static_cast<WORD>(text.size()), 0);
    }
    // The next message, or "#<status>".
    static std::string Take(MQHANDLE q, DWORD options = 0, DWORD timeout = 0, WORD bufLength = 1000) {
        // Folds status and text into one string so that tests can compare either directly. Without
        // MQ_WAIT_FOR_MSG it returns at once, and with that option a timeout of 0 waits without
        // limit. The text is cut to the reported length, as the buffer is larger than most
        // messages.
        std::string buffer(bufLength, '\0');
        WORD length = 0;
        STATUS s = MQGet(q, buffer.data(), bufLength, options, timeout, &length);
        return s ? "#" + Status(s) : buffer.substr(0, length);
    }

    // Declared before the handles, and present for the whole test, as every queue call and helper
    // process works in this instance.
    testsupport::TempInstance instance_;
    std::vector<MQHANDLE> opened_;
};

TEST_F(MqTest, QueueCreatedHereIsReadByAnotherProcessWithATimeOut) {
    MQHANDLE q = CreateAndOpen("MQ$TALVEXCONFIG");
    auto peer = Peer();
    ASSERT_EQ(peer->Ask("open MQ$TALVEXCONFIG"), "0");
    // The two numbers are the wait flag and the time limit in milliseconds. The helper answers
    // "waiting" before it gets the message, and the outcome follows as a separate line.
    ASSERT_EQ(peer->Ask("get 1 30"), "waiting");
    EXPECT_EQ(peer->ReadLine(), Status(ERR_MQ_TIMEOUT)) << "the wait runs out";

    ASSERT_EQ(peer->Ask("get 1 20000"), "waiting");
    ASSERT_EQ(Put(q, "tell talvexconfig show"), NOERROR);
    EXPECT_EQ(peer->ReadLine(), "0 tell talvexconfig show");
    EXPECT_EQ(MQGetCount(q), 0);
}

TEST_F(MqTest, QueueCreatedByAnotherProcessAndItsReplies) {
    auto peer = Peer();
    ASSERT_EQ(peer->Ask("create KVG$MQ_SCD1000 0"), "0");
    ASSERT_EQ(peer->Ask("open KVG$MQ_SCD1000"), "0");
    MQHANDLE q = NULLHANDLE;
    ASSERT_EQ(MQOpen("KVG$MQ_SCD1000", 0, &q), NOERROR);
    opened_.push_back(q);
    // Names are shared between the processes, so a create fails here even though the other process
    // made the queue.
    EXPECT_EQ(MQCreate("KVG$MQ_SCD1000", 0, 0), ERR_MQ_EXISTS);
    // 65535 is 0xFFFF, the same priority that Put uses by default.
    EXPECT_EQ(peer->Ask("put 65535 work"), "0");
    EXPECT_EQ(Take(q, MQ_WAIT_FOR_MSG, 20000), "work");
}

// A reader waiting with a time-out gets every message another process puts one by one at short
// random gaps: whoever made the queue, whichever process reads, and with the instance's test clock
// jumping about meanwhile (the waits run on the real clock).
TEST_F(MqTest, AWaitingReaderGetsEveryMessageOfAWriterInAnotherProcess) {
    constexpr int kMessages = 60;
    std::string expected;
    for (int i = 0; i < kMessages; ++i)
        expected += "m" + std::to_string(i) + " ";
    struct Case {
        const char* name;
        bool readerHere;
        bool readerMakesIt; // else the writer makes it and the reader opens it after
        bool moveClock;
    } cases[] = {
        {"here-made-by-reader", true, true, false},   {"here-made-by-writer", true, false, false},
        {"here-moved-clock", true, true, true},       {"peer-made-by-reader", false, true, false},
        {"peer-made-by-writer", false, false, false}, {"peer-moved-clock", false, false, true},
    };
    ASSERT_TRUE(plclock::CreateInstanceClock(instance_.dataDir() + "/.rt"));
    ASSERT_TRUE(plclock::AttachInstanceClock(instance_.dataDir() + "/.rt"));
    // Goes up by one per case, so each case has its own gaps and a rerun uses the same seeds
    // again.
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = Peer();
        std::unique_ptr<testsupport::ChildProcess> reader;
        MQHANDLE here = NULLHANDLE;
        const std::string open = std::string(c.readerMakesIt ? "opencreate " : "open ") + c.name;
        // Opens the queue on whichever side reads. It is a lambda because the cases need it at
        // different moments: before the writer's create or after it.
        auto openReader = [&] {
            if (c.readerHere) {
                ASSERT_EQ(MQOpen(c.name, c.readerMakesIt ? MQ_OPEN_CREATE : 0, &here), NOERROR);
                opened_.push_back(here);
            } else {
                reader = Peer();
                ASSERT_EQ(reader->Ask(open), "0");
            }
        };
        if (c.readerMakesIt) {
            openReader();
            // The create must report that the queue exists, which proves that the reader's open
            // made it.
            ASSERT_EQ(writer->Ask(std::string("create ") + c.name + " 0"), Status(ERR_MQ_EXISTS));
            ASSERT_EQ(writer->Ask(std::string("open ") + c.name), "0");
        } else {
            ASSERT_EQ(writer->Ask(std::string("create ") + c.name + " 0"), "0");
            ASSERT_EQ(writer->Ask(std::string("open ") + c.name), "0");
            openReader();
        }
        std::atomic<bool> done{false};
        std::thread clock([&] {
            for (int i = 0; c.moveClock && !done; ++i) {
                // Even steps add 31 hours and odd steps take 30 away, so the clock jumps both ways
                // and gains one hour per pair. A wait measured on this clock would end far too
                // early or far too late.
                plclock::AdvanceTestClock(i % 2 ? -std::chrono::hours(30) : std::chrono::hours(31));
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        std::string got;
        if (c.readerHere) {
            // Send does not wait for an answer, so the reads below run while the writer is still
            // putting. Its closing "0" is collected after the comparison.
            ASSERT_TRUE(writer->Send("putmany " + std::to_string(kMessages) + " " + std::to_string(seed++)));
            for (int i = 0; i < kMessages; ++i) {
                std::string text = Take(here, MQ_WAIT_FOR_MSG, 15000);
                got += text + " ";
                // Messages start with "m", so "#" marks a status. Stopping here avoids up to 60
                // time-outs in a row once something is wrong.
                if (text[0] == '#')
                    break;
            }
        } else {
            // The reader is already told to wait before the writer starts, so it meets the
            // messages as they arrive.
            ASSERT_EQ(reader->Ask("getmany " + std::to_string(kMessages) + " 15000"), "waiting");
            ASSERT_TRUE(writer->Send("putmany " + std::to_string(kMessages) + " " + std::to_string(seed++)));
            got = reader->ReadLine(30000);
        }
        // Set before the join, since the clock thread loops until it sees the flag.
        done = true;
        clock.join();
        EXPECT_EQ(got, expected);
        EXPECT_EQ(writer->ReadLine(), "0");
    }
    plclock::DetachInstanceClock();
}

// A quit from another process ends a wait with a time-out at once, here and in a third process.
TEST_F(MqTest, QuitFromAnotherProcessEndsTimedWaits) {
    MQHANDLE q = CreateAndOpen("quit-timed");
    auto reader = Peer();
    auto quitter = Peer();
    ASSERT_EQ(reader->Ask("open quit-timed"), "0");
    ASSERT_EQ(quitter->Ask("open quit-timed"), "0");
    ASSERT_EQ(reader->Ask("get 1 60000"), "waiting");
    std::string here;
    // The thread writes "here", so the test reads it only after the join.
    std::thread waiter([&] { here = Take(q, MQ_WAIT_FOR_MSG, 60000); });
    // The result does not depend on this pause: a read that starts after the quit gets the same
    // status. The pause just makes it likely that real sleepers are woken.
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // both asleep, most likely
    EXPECT_EQ(quitter->Ask("quit"), "0");
    EXPECT_EQ(reader->ReadLine(), Status(ERR_MQ_QUITTING));
    waiter.join();
    EXPECT_EQ(here, "#" + Status(ERR_MQ_QUITTING));
}

// A put wakes one waiter; one that leaves the message queued (its buffer too small) passes the wake
// on, so a reader in another process does not sleep on beside a message.
TEST_F(MqTest, AWaiterThatLeavesTheMessagePassesTheWakeOn) {
    MQHANDLE q = CreateAndOpen("pass-on");
    std::string small;
    // A buffer of two bytes cannot take the 15 characters put below, so this waiter can never
    // remove the message.
    std::thread first([&] { small = Take(q, MQ_WAIT_FOR_MSG, 60000, 2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // asleep first, most likely
    auto peer = Peer();
    ASSERT_EQ(peer->Ask("open pass-on"), "0");
    ASSERT_EQ(peer->Ask("get 1 60000"), "waiting");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Put(q, "longer than two"), NOERROR);
    // The peer's message is read before the quit is sent, because a pending quit stops reads and
    // could overtake it.
    EXPECT_EQ(peer->ReadLine(), "0 longer than two");
    MQPutQuitMsg(q); // ends the first wait if the wake went to the peer
    first.join();
    // Both endings are right. If the wake reached this thread, it found its buffer too small and
    // passed the wake on; if it went straight to the peer, this thread slept until the quit.
    EXPECT_TRUE(small == "#" + Status(ERR_MQ_BFR_TOO_SMALL) || small == "#" + Status(ERR_MQ_QUITTING))
        << small;
}

// Puts the priorities mixed up and expects 0, 1, 2, 2 and then the three 0xFFFF. Within one
// priority the order of the puts stays: m1 before m2, w1 before w2 before w3.
TEST_F(MqTest, LowerPriorityNumberFirstThenArrivalOrder) {
    MQHANDLE q = CreateAndOpen("order");
    struct Msg {
        const char* text;
        WORD priority;
    } puts[] = {{"w1", 0xFFFF}, {"w2", 0xFFFF}, {"m1", 2},   {"stop", 1},
                {"w3", 0xFFFF}, {"m2", 2},      {"first", 0}};
    for (const auto& m : puts)
        ASSERT_EQ(Put(q, m.text, m.priority), NOERROR);
    EXPECT_EQ(MQGetCount(q), 7);
    std::string order;
    for (int i = 0; i < 7; ++i)
        order += Take(q) + " ";
    EXPECT_EQ(order, "first stop m1 m2 w1 w2 w3 ");
    EXPECT_EQ(Take(q), "#" + Status(ERR_MQ_EMPTY));
}

// With a quota of 3 the fourth put is refused, and one read makes room for exactly one more.
TEST_F(MqTest, QuotaCountsMessages) {
    MQHANDLE q = CreateAndOpen("quota", 3);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Put(q, "x"), NOERROR);
    EXPECT_EQ(Put(q, "x"), ERR_MQ_EXCEEDED_QUOTA);
    EXPECT_EQ(Take(q), "x");
    EXPECT_EQ(Put(q, "y"), NOERROR) << "room again after a read";
    EXPECT_EQ(MQGetCount(q), 3);
}

TEST_F(MqTest, DefaultQuotaWhenZero) {
    MQHANDLE q = CreateAndOpen("default-quota", 0);
    int accepted = 0;
    // The second condition ends the loop one put past the expected quota, so a missing limit fails
    // the comparison instead of looping for ever. Empty texts are enough, because the quota counts
    // messages and not bytes.
    while (Put(q, "") == NOERROR && accepted <= MQ_DEFAULT_QUOTA)
        ++accepted;
    EXPECT_EQ(accepted, MQ_DEFAULT_QUOTA);
}

TEST_F(MqTest, QuitWakesAWaiterAndStopsReadsAndPuts) {
    MQHANDLE q = CreateAndOpen("quit");
    ASSERT_EQ(Put(q, "pending"), NOERROR);
    auto peer = Peer();
    ASSERT_EQ(peer->Ask("open quit"), "0");
    // The helper says "waiting" for a get without the wait flag too, so the message is again on
    // the next line.
    EXPECT_EQ(peer->Ask("get 0 0"), "waiting");
    // The pending message is taken first so that the next get finds the queue empty and really has
    // to wait.
    EXPECT_EQ(peer->ReadLine(), "0 pending");
    ASSERT_EQ(peer->Ask("get 1 0"), "waiting"); // no time limit
    EXPECT_FALSE(MQIsQuitPending(q));
    MQPutQuitMsg(q);
    EXPECT_EQ(peer->ReadLine(), Status(ERR_MQ_QUITTING));
    EXPECT_TRUE(MQIsQuitPending(q));
    // From the quit on, the queue refuses new messages and also answers reads with the quit
    // status.
    EXPECT_EQ(Put(q, "late"), ERR_MQ_QUITTING);
    EXPECT_EQ(Take(q), "#" + Status(ERR_MQ_QUITTING));
}

TEST_F(MqTest, QuitReachesAWaitingThreadOfThisProcess) {
    MQHANDLE q = CreateAndOpen("quit-thread");
    std::string result;
    std::thread reader([&] { result = Take(q, MQ_WAIT_FOR_MSG, 0); });
    // No pause before the quit: whether the thread is already asleep or has not yet called MQGet,
    // it must end with the same status. A quit lost between check and sleep would hang the join.
    MQPutQuitMsg(q);
    reader.join();
    EXPECT_EQ(result, "#" + Status(ERR_MQ_QUITTING));
}

TEST_F(MqTest, TooSmallABufferLeavesTheMessageQueued) {
    MQHANDLE q = CreateAndOpen("small");
    ASSERT_EQ(Put(q, "0123456789"), NOERROR);
    char buffer[4];
    WORD length = 0;
    EXPECT_EQ(MQGet(q, buffer, sizeof buffer, 0, 0, &length), ERR_MQ_BFR_TOO_SMALL);
    EXPECT_EQ(MQGetCount(q), 1);
    // A buffer of exactly ten bytes is enough, so no room for a terminator is needed.
    EXPECT_EQ(Take(q, 0, 0, 10), "0123456789");
}

TEST_F(MqTest, LargeAndEmptyMessagesKeepTheirBytes) {
    MQHANDLE q = CreateAndOpen("sizes");
    std::string big(MQ_MAX_MSGSIZE, 'a');
    // A repeating alphabet instead of one letter, so that shifted or swapped parts of a message
    // would show up in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    for (int round = 0; round < 3; ++round) { // the area grows, then its blocks are reused
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(Put(q, big), NOERROR);
        // The empty message goes in last at the same priority and so must come out last, as a
        // successful read of length zero and not as an empty queue.
        ASSERT_EQ(Put(q, ""), NOERROR);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(Take(q, 0, 0, MQ_MAX_MSGSIZE), big);
        EXPECT_EQ(Take(q), "");
    }
    // This process starts and opens the queue after the growth, and then has to read a message of
    // the largest size.
    auto peer = Peer();
    ASSERT_EQ(peer->Ask("open sizes"), "0");
    ASSERT_EQ(Put(q, big), NOERROR);
    EXPECT_EQ(peer->Ask("get 0 0"), "waiting");
    EXPECT_EQ(peer->ReadLine(), "0 " + big) << "another process maps the grown area";
}

TEST_F(MqTest, NamesAndHandlesAreChecked) {
    // A name of exactly MQ_MAX_NAME characters is accepted; one more is too long for both create
    // and open.
    std::string longest(MQ_MAX_NAME, 'Q');
    EXPECT_EQ(MQCreate(longest.c_str(), 0, 0), NOERROR);
    EXPECT_EQ(MQCreate((longest + "Q").c_str(), 0, 0), ERR_MQ_NAME_TOO_LONG);
    MQHANDLE q = NULLHANDLE;
    EXPECT_EQ(MQOpen((longest + "Q").c_str(), 0, &q), ERR_MQ_NAME_TOO_LONG);
    EXPECT_EQ(MQOpen("missing", 0, &q), ERR_MQ_NOSUCH);
    // The failed opens must not have written a handle.
    EXPECT_EQ(q, NULLHANDLE);
    EXPECT_EQ(MQCreate("", 0, 0), ERR_BAD_PARAM);
    EXPECT_EQ(MQOpen("made on open", MQ_OPEN_CREATE, &q), NOERROR);
    EXPECT_EQ(MQClose(q, 0), NOERROR);
    // The first close ends the handle, so a second close, a put and a get with it all report a bad
    // handle.
    EXPECT_EQ(MQClose(q, 0), ERR_BAD_HANDLE);
    EXPECT_EQ(Put(q, "x"), ERR_BAD_HANDLE);
    EXPECT_EQ(Take(q), "#" + Status(ERR_BAD_HANDLE));
    // MQGetCount returns a plain count and no status, so a closed handle reads as 0.
    EXPECT_EQ(MQGetCount(q), 0);
}

TEST_F(MqTest, QueueLivesWhileItsCreatorLivesOrSomeoneHasItOpen) {
    auto creator = Peer();
    ASSERT_EQ(creator->Ask("create lifetime 0"), "0");
    MQHANDLE q = NULLHANDLE;
    ASSERT_EQ(MQOpen("lifetime", 0, &q), NOERROR);
    // Closing the last handle does not remove the queue while the process that called MQCreate is
    // alive, so the next open succeeds.
    ASSERT_EQ(MQClose(q, 0), NOERROR);
    ASSERT_EQ(MQOpen("lifetime", 0, &q), NOERROR) << "the creator still lives";
    ASSERT_EQ(Put(q, "kept"), NOERROR);
    // Now the handle in this process is what keeps the queue and its message.
    creator->Kill();
    EXPECT_EQ(Take(q), "kept") << "still open here";
    ASSERT_EQ(MQClose(q, 0), NOERROR);
    // The creator is dead and the last handle is closed, so the name is gone.
    EXPECT_EQ(MQOpen("lifetime", 0, &q), ERR_MQ_NOSUCH);

    MQHANDLE made = NULLHANDLE;
    // A queue made by MQOpen has no creator to keep it, so its last close removes it although this
    // process lives on.
    ASSERT_EQ(MQOpen("opened-only", MQ_OPEN_CREATE, &made), NOERROR);
    ASSERT_EQ(MQClose(made, 0), NOERROR);
    EXPECT_EQ(MQOpen("opened-only", 0, &made), ERR_MQ_NOSUCH) << "made on open, gone with its last close";
}

TEST_F(MqTest, AReaderKilledWhileWaitingDoesNotWedgeTheQueue) {
    MQHANDLE q = CreateAndOpen("wedge");
    for (int i = 0; i < 3; ++i) {
        auto dying = Peer();
        ASSERT_EQ(dying->Ask("open wedge"), "0");
        ASSERT_EQ(dying->Ask("get 1 0"), "waiting");
        // Killed in the middle of an unlimited wait, three times over, so the queue has to cope
        // with several waiters that will never wake up or sign off.
        dying->Kill();
    }
    auto reader = Peer();
    ASSERT_EQ(reader->Ask("open wedge"), "0");
    // The limit of 20 seconds turns a wake lost to a dead waiter into a time-out status instead of
    // an endless wait.
    ASSERT_EQ(reader->Ask("get 1 20000"), "waiting");
    ASSERT_EQ(Put(q, "after"), NOERROR);
    EXPECT_EQ(reader->ReadLine(), "0 after");
    ASSERT_EQ(Put(q, "again"), NOERROR);
    EXPECT_EQ(Take(q), "again");
}

TEST_F(MqTest, AnOwnerKilledHalfWayThroughAChangeLeavesAUsableQueue) {
    struct Case {
        const char* damage;
        std::string expected; // what the readers find afterwards
    } cases[] = {
        {"count", "one two "},                       // counts are rebuilt from the list
        {"cycle", "#" + Status(ERR_MQ_EMPTY) + " "}, // a list that cannot be trusted is dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        std::string name = std::string("damaged-") + c.damage;
        MQHANDLE q = CreateAndOpen(name.c_str());
        ASSERT_EQ(Put(q, "one"), NOERROR);
        ASSERT_EQ(Put(q, "two"), NOERROR);
        auto peer = Peer();
        // The helper damages the queue in the named way and is killed after it has answered
        // "seized", so it never gets to finish or undo the change.
        ASSERT_EQ(peer->Ask("seize " + name + " " + c.damage), "seized");
        peer->Kill();
        std::string found;
        // The count is read once and bounds the loop, so even a list that ran in a circle could
        // not keep it going.
        for (WORD n = MQGetCount(q); n > 0; --n)
            found += Take(q) + " ";
        // After "cycle" the count is 0 and the loop adds nothing; this one read then records the
        // empty status that the case expects. After "count" the loop has already collected "one
        // two ".
        if (found.empty())
            found = Take(q) + " ";
        EXPECT_EQ(found, c.expected);
        // Whatever was rebuilt or dropped, the queue must take and return a new message and end up
        // empty.
        ASSERT_EQ(Put(q, "after"), NOERROR);
        EXPECT_EQ(Take(q), "after");
        EXPECT_EQ(MQGetCount(q), 0);
    }
}

TEST_F(MqTest, ServerStartClearsQueuesOfDeadProcesses) {
    {
        auto peer = Peer();
        ASSERT_EQ(peer->Ask("create stale 0"), "0");
        ASSERT_EQ(peer->Ask("open stale"), "0");
        ASSERT_EQ(peer->Ask("put 1 old"), "0");
        peer->Kill();
    }
    ASSERT_EQ(OSClearStaleObjects(), NOERROR);
    MQHANDLE q = NULLHANDLE;
    EXPECT_EQ(MQOpen("stale", 0, &q), ERR_MQ_NOSUCH);
    EXPECT_EQ(MQCreate("stale", 0, 0), NOERROR) << "a new run starts from an empty queue";
    ASSERT_EQ(MQOpen("stale", 0, &q), NOERROR);
    opened_.push_back(q);
    // The old message must not turn up in the new queue of the same name.
    EXPECT_EQ(MQGetCount(q), 0);
}

} // namespace
