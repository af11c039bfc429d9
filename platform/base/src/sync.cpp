// Robust mutexes over pthreads and the futex-based condition variable.
#include "plshm/sync.h"

#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace plshm {
namespace {

// Turns pthread and futex results into LockResult for locks and waits shared between processes.
// Timed calls take a Deadline, an absolute CLOCK_MONOTONIC instant, so a retry loop can reuse it
// without stretching the limit. A condition wait reads the sequence number, releases the mutex,
// sleeps while the number is unchanged and takes the mutex again. A notifier raises the number
// before it wakes sleepers. Init must have run before another thread or process uses either
// object.
timespec Now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

uint32_t* Word(std::atomic<uint32_t>& atomic) {
    return reinterpret_cast<uint32_t*>(&atomic);
}

// Shared futex (not FUTEX_PRIVATE): the word lives in memory several processes map.
long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
    // The bitset form of wait takes an absolute timeout, where plain FUTEX_WAIT takes a relative
    // one. Matching any bit lets every wake reach every wait.
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
}

LockResult FromLockError(pthread_mutex_t* mutex, int rc) {
    switch (rc) {
    case 0:
        return LockResult::Acquired;
    // The caller does own the mutex here. Unlocking it without marking it consistent would make it
    // unusable for good.
    case EOWNERDEAD:
        pthread_mutex_consistent(mutex);
        return LockResult::Abandoned;
    case ETIMEDOUT:
    case EBUSY:
        return LockResult::TimedOut;
    default:
        return LockResult::Failed;
    }
}

} // namespace

Deadline Deadline::After(uint32_t milliseconds) {
    Deadline d;
    d.never_ = false;
    d.when_ = Now();
    d.when_.tv_sec += milliseconds / 1000;
    d.when_.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // With 700000000 ns on the clock, 1500 ms gives 1200000000 ns, carried over as one second and
    // 200000000 ns; the kernel rejects 1000000000 or more.
    if (d.when_.tv_nsec >= 1000000000L) {
        d.when_.tv_nsec -= 1000000000L;
        d.when_.tv_sec += 1;
    }
    return d;
}

// The exact instant already counts as passed.
bool Deadline::passed() const {
    return !never_ && !Before(Now(), when_);
}

bool SharedMutex::Init(bool recursive) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    // Robust makes an owner's death visible to the next locker. The error-checking type makes a
    // second lock by the owner fail instead of hanging.
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE
                                                         : PTHREAD_MUTEX_ERRORCHECK) == 0 &&
              pthread_mutex_init(&native, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

LockResult SharedMutex::Lock(const Deadline& deadline) {
    if (deadline.never())
        return FromLockError(&native, pthread_mutex_lock(&native));
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer has no hook for the clock-based lock; it is told of the lock by hand.
    __tsan_mutex_pre_lock(&native, __tsan_mutex_try_lock);
    int rc = pthread_mutex_clocklock(&native, CLOCK_MONOTONIC, &deadline.when());
    __tsan_mutex_post_lock(
        &native, rc == 0 || rc == EOWNERDEAD ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
    return FromLockError(&native, rc);
#else
    return FromLockError(&native, pthread_mutex_clocklock(&native, CLOCK_MONOTONIC, &deadline.when()));
#endif
}

LockResult SharedMutex::TryLock() {
    return FromLockError(&native, pthread_mutex_trylock(&native));
}

bool SharedMutex::Unlock() {
    return pthread_mutex_unlock(&native) == 0;
}

void SharedCond::Init() {
    sequence.store(0);
    waiters.store(0);
}

LockResult SharedCond::Wait(SharedMutex& mutex, const Deadline& deadline) {
    // Read while the caller still holds the mutex, so a change made under it after the unlock
    // cannot go unnoticed.
    uint32_t seen = sequence.load(std::memory_order_acquire);
    waiters.fetch_add(1, std::memory_order_acq_rel);
    mutex.Unlock();
    // An absolute monotonic deadline; a notification after `seen` was read makes the wait return at once.
    Futex(Word(sequence), FUTEX_WAIT_BITSET, seen, deadline.never() ? nullptr : &deadline.when());
    LockResult relock = mutex.Lock();
    waiters.fetch_sub(1, std::memory_order_acq_rel);
    // Tells only how the mutex was retaken, not why the wait ended, so callers test their
    // condition and deadline again.
    return relock;
}

void SharedCond::NotifyOne() {
    // Raised even with no waiters, for a thread about to sleep. A waiter that died stays counted,
    // which costs only a needless wake call.
    sequence.fetch_add(1, std::memory_order_acq_rel);
    if (waiters.load(std::memory_order_acquire) != 0)
        Futex(Word(sequence), FUTEX_WAKE_BITSET, 1, nullptr);
}

void SharedCond::NotifyAll() {
    sequence.fetch_add(1, std::memory_order_acq_rel);
    if (waiters.load(std::memory_order_acquire) != 0)
        Futex(Word(sequence), FUTEX_WAKE_BITSET, INT_MAX, nullptr);
}

} // namespace plshm
