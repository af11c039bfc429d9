// The wake word lives in <root>/wake (outside the objects' name space); without an instance root a
// process-local word serves.
#include "wake_word.h"

#include "keep_forever.h"
#include "plshm/segment.h"
#include "root.h"
#include "winrt/kernel.h"

#include <atomic>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <memory>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace winrt {
namespace {

struct WakeLayout {
    std::atomic<uint32_t> sequence;
    std::atomic<uint32_t> waiters;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

struct Word {
    std::unique_ptr<plshm::Segment> segment;
    plshm::Mapping mapping;
    WakeLayout local{};
    WakeLayout* layout = &local;
    std::string root;
};

// One per root this process has used (tests move the root between cases).
WakeLayout* Current() {
    static std::mutex lock;
    static Word* word = nullptr;
    // Outside any instance only this process can signal: nothing is made on disk for it.
    std::string root = HasInstanceRoot() ? Root() : std::string();
    std::lock_guard guard(lock);
    if (word && word->root == root)
        return word->layout;
    auto* next = new Word;
    next->root = root;
    if (!root.empty()) {
        plshm::SegmentRequest request;
        request.dir = root + "/wake";
        request.name = "word";
        request.size = 4096;
        request.lifetime = plshm::Lifetime::UntilRemoved;
        int error = 0;
        next->segment = plshm::Segment::Open(request, error);
        if (next->segment) {
            next->mapping = next->segment->Map(0, 4096, true, error);
            if (next->mapping)
                next->layout = next->mapping.as<WakeLayout>();
        }
    }
    // Earlier words stay mapped: a thread may still sleep on one.
    word = winrt::KeepForever(next);
    return word->layout;
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

} // namespace

uint32_t WakeSnapshot() {
    return Current()->sequence.load(std::memory_order_acquire);
}

void WakeWait(uint32_t seen, uint32_t milliseconds) {
    WakeLayout* w = Current();
    w->waiters.fetch_add(1, std::memory_order_acq_rel);
    if (w->sequence.load(std::memory_order_acquire) == seen) {
        timespec limit{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
        Futex(&w->sequence, FUTEX_WAIT, seen, milliseconds == INFINITE ? nullptr : &limit);
    }
    w->waiters.fetch_sub(1, std::memory_order_acq_rel);
}

void WakeAll() {
    WakeLayout* w = Current();
    w->sequence.fetch_add(1, std::memory_order_acq_rel);
    if (w->waiters.load(std::memory_order_acquire) != 0)
        Futex(&w->sequence, FUTEX_WAKE, INT_MAX, nullptr);
}

} // namespace winrt
