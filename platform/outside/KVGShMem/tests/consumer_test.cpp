// The consumer: records come in submission order, each once, and leave the queue only at their
// release; one consumer per root, and a consumer killed before its release leaves the record queued.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include "KVGShMem.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace {

class ConsumerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The root is taken once per process.
        static testsupport::TempDir root("kvgconsumer");
        ::setenv("TALVEX_WINROOT", root.Path().c_str(), 1);
        // Creates the queue directory, so a test can submit before any consumer has started.
        ASSERT_NE(PP_Initialize(), 0);
    }
    // The tests share one root, so each must leave it clean: the consumer lock is given up and
    // leftover records are drained, or the next test would receive them.
    void TearDown() override {
        Svc_Uninitialize();
        std::string drained(1 << 16, '\0');
        while (KVGTakeNextData(drained.data(), drained.size()) > 0) {
        }
    }
    // The submit call frees the block, so nothing is released here. A failed assertion leaves only
    // this helper, not the calling test.
    static void Submit(const std::string& bytes) {
        KVGHANDLE block = KVGMemAlloc(0, bytes.size());
        ASSERT_NE(block, 0u);
        std::memcpy(KVGMemLock(block), bytes.data(), bytes.size());
        KVGMemUnlock(block);
        ASSERT_EQ(PP_SubmitNewData(block), 0);
    }
    struct Taken {
        std::string bytes;
        unsigned int token = 0;
    };
    // Returns as soon as a record arrives; the timeout only bounds a failing run. The bytes are
    // copied because the consumer's buffer lasts only until the release or Svc_Uninitialize. On a
    // timeout the text is empty and the token 0.
    static Taken Take(unsigned int timeoutMs = 5000) {
        void* data = nullptr;
        unsigned int size = 0;
        Taken taken;
        if (Svc_Wait4NewData(timeoutMs, &data, &size, &taken.token) != 0)
            taken.bytes.assign(static_cast<const char*>(data), size);
        return taken;
    }
};

TEST_F(ConsumerTest, RecordsComeInOrderOnceAndLeaveTheQueueAtTheirRelease) {
    for (const char* text : {"first", "second record", "third"})
        Submit(text);
    ASSERT_NE(Svc_Initialize(), 0);
    Taken first = Take();
    Taken second = Take();
    EXPECT_EQ(first.bytes, "first");
    EXPECT_EQ(second.bytes, "second record");
    EXPECT_NE(first.token, second.token);
    EXPECT_EQ(Svc_ReleaseData(first.token), 1);
    EXPECT_EQ(Svc_ReleaseData(first.token), 0) << "a token is released once";
    // A new consumer gets what the last one had not released, and nothing it had.
    Svc_Uninitialize();
    ASSERT_NE(Svc_Initialize(), 0);
    // "second record" was delivered but not released and "third" was not taken at all; both are
    // due again, in the old order.
    for (const char* text : {"second record", "third"}) {
        Taken taken = Take();
        EXPECT_EQ(taken.bytes, text);
        Svc_ReleaseData(taken.token);
    }
    EXPECT_EQ(Take(0).bytes, "");
    // Take gives empty text for a timeout and for an empty record alike, so the return value is
    // checked directly.
    void* data = nullptr;
    unsigned int size = 0, token = 0;
    EXPECT_EQ(Svc_Wait4NewData(0, &data, &size, &token), 0);
}

TEST_F(ConsumerTest, OneConsumerPerRootAndAKilledConsumerLeavesItsRecordQueued) {
    testsupport::ChildProcess child([] {
        if (Svc_Initialize() == 0)
            return 2;
        // std::endl flushes, so the parent reads the line while the child is still running. It is
        // printed after the lock is held, which makes the refusal below certain rather than a
        // race.
        std::cout << "consumer" << std::endl;
        Taken taken = Take(20000);
        std::cout << "took " << taken.bytes << std::endl;
        std::string line;
        std::getline(std::cin, line); // killed here, before any release
        return 0;
    });
    ASSERT_EQ(child.ReadLine(), "consumer");
    EXPECT_EQ(Svc_Initialize(), 0) << "the root has its consumer";
    Submit("the record");
    // Waiting for this line puts the kill between delivery and release, the case under test.
    EXPECT_EQ(child.ReadLine(), "took the record");
    child.Kill();
    // The system closes a dead process's descriptors, which drops its flock and lets this process
    // in.
    ASSERT_NE(Svc_Initialize(), 0);
    Taken again = Take();
    EXPECT_EQ(again.bytes, "the record");
    EXPECT_EQ(Svc_ReleaseData(again.token), 1);
    EXPECT_EQ(Take(0).bytes, "");
}

} // namespace
