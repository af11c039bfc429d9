// Robust mutexes and the futex condition variable, within a process and across processes.
#include "testsupport/child_process.h"
#include "plshm/segment.h"
#include "plshm/sync.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <thread>

using plshm::Deadline;
using plshm::LockResult;

namespace {

// Checks ownership, take-over and waiting on a mutex and condition variable that live in a mapped
// segment. The fixture creates and initialises the segment, then children started from this path
// open the same one and act as the other process. Tests steer a child by its answers: once it has
// said "waiting", taking the mutex here proves that it has released it inside its wait.
const std::string kChild = std::string(TALVEX_TEST_BIN_DIR) + "/plshm_child_holder";

// The layout the child program uses.
struct TestLayout {
    plshm::SharedMutex mutex;
    plshm::SharedCond cond;
    char pad[16];
    char data[64];
};

class SyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plshm::SegmentRequest r;
        r.dir = dir_.Path();
        r.name = "sync";
        r.size = 4096;
        // Runs as part of creating the segment, so both objects are ready before a child can open
        // it.
        r.initialise = [](plshm::Segment& s) {
            int e = 0;
            auto m = s.Map(0, 4096, true, e);
            m.as<TestLayout>()->cond.Init();
            return m.as<TestLayout>()->mutex.Init(false);
        };
        int error = 0;
        segment_ = plshm::Segment::Open(r, error);
        ASSERT_TRUE(segment_) << error;
        map_ = segment_->Map(0, 4096, true, error);
        ASSERT_TRUE(map_);
    }
    TestLayout* shared() { return map_.as<TestLayout>(); }
    std::unique_ptr<testsupport::ChildProcess> Child() {
        auto child = std::make_unique<testsupport::ChildProcess>(kChild, std::vector<std::string>{});
        // "opened" proves that the child joined this segment and did not create one of its own.
        EXPECT_EQ(child->Ask("open " + dir_.Path() + " sync 4096"), "opened");
        return child;
    }

    testsupport::TempDir dir_;
    std::unique_ptr<plshm::Segment> segment_;
    plshm::Mapping map_;
};

TEST_F(SyncTest, MutexOfAKilledOwnerProcessIsTakenAsAbandoned) {
    auto child = Child();
    ASSERT_EQ(child->Ask("lock"), "acquired");
    // The short deadline shows that the child's lock holds in this process too, without hanging
    // the test.
    EXPECT_EQ(shared()->mutex.Lock(Deadline::After(20)), LockResult::TimedOut);
    child->Kill();
    EXPECT_EQ(shared()->mutex.Lock(), LockResult::Abandoned);
    EXPECT_TRUE(shared()->mutex.Unlock());
    // Would fail if the take-over had not marked the mutex consistent before the unlock.
    EXPECT_EQ(shared()->mutex.TryLock(), LockResult::Acquired) << "consistent again after the take-over";
    EXPECT_TRUE(shared()->mutex.Unlock());
}

TEST_F(SyncTest, MutexOfAnEndedOwnerThreadIsTakenAsAbandoned) {
    // The thread ends while owning the mutex; join makes sure it is gone before the next lock.
    std::thread([&] { EXPECT_EQ(shared()->mutex.Lock(), LockResult::Acquired); }).join();
    EXPECT_EQ(shared()->mutex.Lock(), LockResult::Abandoned);
    EXPECT_TRUE(shared()->mutex.Unlock());
}

TEST_F(SyncTest, UnlockByANonOwnerFails) {
    // Nobody owns the mutex here; further down another process does. Both cases must be refused.
    EXPECT_FALSE(shared()->mutex.Unlock());
    auto child = Child();
    ASSERT_EQ(child->Ask("lock"), "acquired");
    EXPECT_FALSE(shared()->mutex.Unlock());
    EXPECT_EQ(child->Ask("unlock"), "ok");
}

TEST(SharedMutexRecursive, OwnerMayLockAgainAndNeedsAsManyUnlocks) {
    plshm::SharedMutex m;
    ASSERT_TRUE(m.Init(true));
    EXPECT_EQ(m.Lock(), LockResult::Acquired);
    EXPECT_EQ(m.Lock(Deadline::After(10)), LockResult::Acquired);
    EXPECT_TRUE(m.Unlock());
    // Tried from another thread, since the owner itself would succeed. One of two locks is still
    // open, and a busy mutex is reported as TimedOut.
    std::thread([&] { EXPECT_EQ(m.TryLock(), LockResult::TimedOut); }).join();
    EXPECT_TRUE(m.Unlock());
    std::thread([&] {
        EXPECT_EQ(m.TryLock(), LockResult::Acquired);
        m.Unlock();
    }).join();
    EXPECT_FALSE(m.Unlock());
}

TEST_F(SyncTest, WaiterInAnotherProcessWakesOnNotify) {
    auto child = Child();
    ASSERT_TRUE(child->Send("waitfor 20000"));
    ASSERT_EQ(child->ReadLine(), "waiting");
    ASSERT_EQ(shared()->mutex.Lock(), LockResult::Acquired);
    shared()->data[0] = 1;
    shared()->mutex.Unlock();
    // Notifying after the unlock is enough: data[0] was changed under the mutex, and the child
    // checks it again on waking.
    shared()->cond.NotifyAll();
    EXPECT_EQ(child->ReadLine(), "woken");
}

TEST_F(SyncTest, WaitEndsAtItsDeadline) {
    auto child = Child();
    EXPECT_EQ(child->Ask("waitfor 30"), "waiting");
    EXPECT_EQ(child->ReadLine(), "timeout");
    ASSERT_EQ(shared()->mutex.Lock(), LockResult::Acquired);
    auto deadline = Deadline::After(10);
    // A wait may end early, hence the loop. Even at the deadline it returns Acquired, since the
    // result describes the retaken mutex.
    while (!deadline.passed())
        EXPECT_EQ(shared()->cond.Wait(shared()->mutex, deadline), LockResult::Acquired);
    shared()->mutex.Unlock();
}

TEST_F(SyncTest, AWaiterKilledWhileWaitingDoesNotBlockTheOthers) {
    auto dying = Child();
    ASSERT_TRUE(dying->Send("waitfor 20000"));
    ASSERT_EQ(dying->ReadLine(), "waiting");
    // The dead child never lowers the waiter count, so later notifications must work with a count
    // that is too high.
    dying->Kill();

    auto waiter = Child();
    ASSERT_TRUE(waiter->Send("waitfor 20000"));
    ASSERT_EQ(waiter->ReadLine(), "waiting");
    LockResult r = shared()->mutex.Lock();
    // The killed child may have died with the mutex still held, so a take-over is allowed; either
    // result means this thread owns it.
    EXPECT_TRUE(r == LockResult::Acquired || r == LockResult::Abandoned);
    shared()->data[0] = 1;
    // Wakes a single sleeper, which must be the living one. It goes on only after the unlock
    // below, as it needs the mutex back.
    shared()->cond.NotifyOne();
    shared()->mutex.Unlock();
    EXPECT_EQ(waiter->ReadLine(), "woken");
}

} // namespace
