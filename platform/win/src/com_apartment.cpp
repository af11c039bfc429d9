// Thread queues and the apartment state of threads.
#include "com_apartment.h"
#include "wake_word.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace winrt::com {
namespace {

// Gives a thread that asks for one a queue of posted messages, calls, timers and a quit flag, and
// keeps the thread's COM model and initialisation count. Other threads find a queue through the
// map by thread id and post into it. The owning thread drains it with NextMessage or PumpUntil,
// and both run the waiting calls before they look at anything else. A queue's contents are guarded
// by its own lock, and new arrivals notify changed_. The map holds only weak pointers; the
// thread's own holder keeps the queue alive and removes the entry.
struct Queues {
    std::mutex lock;
    std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> byThread;
};

// Never deleted, so a thread that ends late in process exit still finds the map and its lock.
Queues& TheQueues() {
    static Queues* queues = new Queues;
    return *queues;
}

// Removes the thread's entry when the thread ends.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue)
            return;
        {
            // The entry goes before Close() runs, so QueueOf stops finding the queue first.
            // Whoever fetched it earlier still has a shared pointer, and its PostCall is refused
            // once the queue is closed.
            Queues& q = TheQueues();
            std::lock_guard guard(q.lock);
            q.byThread.erase(queue->threadId());
        }
        queue->Close();
    }
};

thread_local QueueHolder currentQueue;
thread_local Model currentModel = Model::None;
thread_local int initCount = 0;

bool InRange(UINT message, UINT first, UINT last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

} // namespace

bool ThreadQueue::PostMessage(const MSG& message) {
    std::lock_guard guard(lock_);
    if (messages_.size() >= 10000)
        return false; // the original platform's per-queue limit
    messages_.push_back(message);
    changed_.notify_all();
    winrt::WakeAll(); // a MsgWaitForMultipleObjects of the thread
    return true;
}

void ThreadQueue::PostQuit(int code) {
    std::lock_guard guard(lock_);
    // Quit is a flag and not an entry in messages_, so the queue limit does not apply to it. A
    // second quit before the first is taken only replaces the code.
    quit_ = true;
    quitCode_ = code;
    changed_.notify_all();
    winrt::WakeAll();
}

bool ThreadQueue::PostCall(std::function<void()> call) {
    std::lock_guard guard(lock_);
    if (closed_)
        return false;
    calls_.push_back(std::move(call));
    changed_.notify_all();
    winrt::WakeAll();
    return true;
}

void ThreadQueue::Close() {
    std::unique_lock held(lock_);
    // Set under the lock that PostCall takes: a call is either queued by now and runs below, or it
    // is refused. None is left behind unnoticed.
    closed_ = true;
    RunCalls(held);
}

void ThreadQueue::Wake() {
    std::lock_guard guard(lock_);
    changed_.notify_all();
}

// Needs held locked and returns with it locked. Each call leaves the queue before the unlock, so
// it may post to this queue or pump it again without deadlock and without being run twice.
void ThreadQueue::RunCalls(std::unique_lock<std::mutex>& held) {
    while (!calls_.empty()) {
        auto call = std::move(calls_.front());
        calls_.pop_front();
        held.unlock();
        call();
        held.lock();
    }
}

void ThreadQueue::PumpUntil(const std::function<bool()>& done) {
    std::unique_lock held(lock_);
    for (;;) {
        RunCalls(held);
        if (done())
            return;
        // The wait gives up the lock and sleeps in one step, so a change made under Lock() and
        // followed by Wake() cannot fall between the check and the sleep.
        changed_.wait(held);
    }
}

// The caller holds lock_. Posted messages come first, then quit, then timers; messages outside the
// range keep their place.
bool ThreadQueue::TakeMessage(MSG* message, UINT first, UINT last, bool remove) {
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (!InRange(it->message, first, last))
            continue;
        *message = *it;
        if (remove)
            messages_.erase(it);
        return true;
    }
    // WM_QUIT comes once the queue holds nothing else that was asked for.
    if (quit_ && InRange(WM_QUIT, first, last)) {
        *message = MSG{};
        message->message = WM_QUIT;
        message->wParam = static_cast<WPARAM>(quitCode_);
        if (remove)
            quit_ = false;
        return true;
    }
    DWORD ms = INFINITE;
    if (Timer* timer = InRange(WM_TIMER, first, last) ? DueTimer(ms) : nullptr) {
        *message = MSG{};
        message->message = WM_TIMER;
        message->wParam = timer->id;
        message->lParam = reinterpret_cast<LPARAM>(timer->procedure);
        // Counted from now, so missed intervals are not made up: with interval 10, due at 100 and
        // taken at 135, the next is due at 145. A mere look leaves the timer due.
        if (remove)
            timer->due = GetTickCount() + timer->interval;
        return true;
    }
    return false;
}

ThreadQueue::Timer* ThreadQueue::DueTimer(DWORD& ms) {
    DWORD now = GetTickCount();
    ms = INFINITE;
    for (Timer& timer : timers_) {
        // The signed difference survives the wrap: due 5 and now 0xFFFFFFFB give 10 ticks left.
        auto left = static_cast<int32_t>(timer.due - now); // tick counts wrap
        if (left <= 0) {
            ms = 0;
            return &timer;
        }
        ms = std::min<DWORD>(ms, static_cast<DWORD>(left));
    }
    return nullptr;
}

UINT_PTR ThreadQueue::AddTimer(UINT_PTR id, UINT interval, void* procedure) {
    std::lock_guard guard(lock_);
    interval = std::max(interval, 10u); // the original platform's least interval
    Timer* timer = nullptr;
    for (Timer& t : timers_)
        timer = t.id == id ? &t : timer;
    // Ids start at 1, so id 0 matches no timer. An unknown id is not kept either: the caller must
    // use the returned one.
    if (!timer) {
        timers_.push_back(Timer{nextTimer_++, 0, 0, nullptr});
        timer = &timers_.back();
    }
    timer->interval = interval;
    timer->due = GetTickCount() + interval;
    timer->procedure = procedure;
    // A wait under way was measured against the old timers; waking it makes it measure again.
    changed_.notify_all();
    return timer->id;
}

bool ThreadQueue::RemoveTimer(UINT_PTR id) {
    std::lock_guard guard(lock_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->id == id) {
            timers_.erase(it);
            return true;
        }
    }
    return false;
}

DWORD ThreadQueue::InputWait() {
    std::lock_guard guard(lock_);
    if (!messages_.empty() || !calls_.empty() || quit_)
        return 0;
    DWORD ms = INFINITE;
    DueTimer(ms);
    return ms;
}

bool ThreadQueue::NextMessage(MSG* message, UINT first, UINT last, bool remove, bool wait) {
    std::unique_lock held(lock_);
    for (;;) {
        RunCalls(held);
        if (TakeMessage(message, first, last, remove))
            return true;
        if (!wait)
            return false;
        DWORD ms = INFINITE;
        DueTimer(ms);
        // Nobody notifies when a timer falls due, so the wait is bounded by the nearest one and
        // the loop then looks again.
        if (ms == INFINITE)
            changed_.wait(held);
        else
            changed_.wait_for(held, std::chrono::milliseconds(ms));
    }
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!currentQueue.queue) {
        auto queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
        Queues& q = TheQueues();
        std::lock_guard guard(q.lock);
        q.byThread[queue->threadId()] = queue;
        currentQueue.queue = std::move(queue);
    }
    return currentQueue.queue;
}

std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId) {
    Queues& q = TheQueues();
    std::lock_guard guard(q.lock);
    auto it = q.byThread.find(threadId);
    return it == q.byThread.end() ? nullptr : it->second.lock();
}

Model CurrentModel() {
    return currentModel;
}

void SetCurrentModel(Model model, int count) {
    currentModel = model;
    initCount = count;
}

int CurrentInitCount() {
    return initCount;
}

// A thread that has not initialised COM also gets nullptr here.
std::shared_ptr<ThreadQueue> CurrentApartment() {
    return currentModel == Model::Apartment ? CurrentQueue() : nullptr;
}

} // namespace winrt::com
