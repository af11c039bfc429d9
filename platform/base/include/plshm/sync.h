// A robust process-shared mutex and a condition variable that live inside a shared segment.  A holder
// that dies (thread or process) leaves the mutex abandoned: the next locker owns it and is told so.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <pthread.h>

namespace plshm {

enum class LockResult {
    Acquired,
    Abandoned, // acquired; the previous owner ended while owning it
    TimedOut,
    Failed,
};

// A point on the monotonic clock, or no limit.
class Deadline {
  public:
    static Deadline Never() { return Deadline(); }
    static Deadline After(uint32_t milliseconds);
    bool never() const { return never_; }
    bool passed() const;
    const timespec& when() const { return when_; }

  private:
    Deadline() = default;
    bool never_ = true;
    timespec when_{};
};

// The pthread mutex of a segment.  Layout is the C library's, the same in every process of the build.
struct SharedMutex {
    // Once, by the segment's creator, before anyone else can see it.  A recursive mutex may be locked
    // again by its owning thread and needs as many unlocks.
    bool Init(bool recursive);
    LockResult Lock(const Deadline& deadline = Deadline::Never());
    LockResult TryLock();
    // false when the calling thread does not own it.
    bool Unlock();

    pthread_mutex_t native;
};
static_assert(sizeof(SharedMutex) == 40);

// A condition variable on a futex word.  A waiter that dies leaves nothing behind that could block
// the others (the reason for not using the C library's process-shared condition variable).
struct SharedCond {
    void Init();
    // Called with mutex held once (not recursively).  Releases it, sleeps until a notification or the
    // deadline, and takes it again; the result is that of taking it again.  Wake-ups may be spurious:
    // the caller re-checks its condition and the deadline.
    LockResult Wait(SharedMutex& mutex, const Deadline& deadline);
    // Called after the state change was made under the mutex; the mutex may be held or released.
    void NotifyOne();
    void NotifyAll();

    std::atomic<uint32_t> sequence;
    std::atomic<uint32_t> waiters;
};
static_assert(sizeof(SharedCond) == 8);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

} // namespace plshm
