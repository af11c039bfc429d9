// Thread queues: the posted messages of a thread and the COM calls for its apartment.
#pragma once
#include "winrt/winuser.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace winrt::com {

class ThreadQueue {
  public:
    explicit ThreadQueue(DWORD threadId) : threadId_(threadId) {}
    DWORD threadId() const { return threadId_; }

    bool PostMessage(const MSG& message);
    void PostQuit(int code);
    // A call for this thread's apartment; it runs when the thread pumps.  false once the thread
    // has ended.
    bool PostCall(std::function<void()> call);
    // The thread ends: calls that came too late run now, later ones are refused.
    void Close();
    // Wakes the thread so that it checks what it waits for (a reply arrived).
    void Wake();

    // Runs the apartment's calls until done() holds (checked under the queue's lock, so whoever
    // makes it true must do so under Lock() and then Wake()).
    void PumpUntil(const std::function<bool()>& done);
    // Runs the calls; then takes the first message in [first, last] (0, 0: all) into *message,
    // removing it when remove.  wait: blocks until there is one.  false when there is none.
    bool NextMessage(MSG* message, UINT first, UINT last, bool remove, bool wait);

    std::mutex& Lock() { return lock_; }

    // Thread timers: a due timer gives WM_TIMER (wParam its id, lParam its procedure) once the queue
    // holds nothing else that was asked for, and is due again an interval after it was taken.
    // id 0 or one not in use: a new id.
    UINT_PTR AddTimer(UINT_PTR id, UINT interval, void* procedure);
    bool RemoveTimer(UINT_PTR id);
    // 0 when a message, a call or a due timer is there; else how long until the next timer is due.
    DWORD InputWait();

  private:
    struct Timer {
        UINT_PTR id;
        UINT interval;
        DWORD due; // tick count
        void* procedure;
    };
    // The first due timer, or nullptr; ms: the time until the next (INFINITE: none).
    Timer* DueTimer(DWORD& ms);

    bool TakeMessage(MSG* message, UINT first, UINT last, bool remove);
    void RunCalls(std::unique_lock<std::mutex>& held);

    const DWORD threadId_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<MSG> messages_;
    std::deque<std::function<void()>> calls_;
    std::vector<Timer> timers_;
    UINT_PTR nextTimer_ = 1;
    bool quit_ = false;
    int quitCode_ = 0;
    bool closed_ = false;
};

// The calling thread's queue (made on first use).
std::shared_ptr<ThreadQueue> CurrentQueue();
// The queue of a thread of this process, nullptr when it has none.
std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId);

// The calling thread's COM state.
enum class Model { None, Apartment, Multithreaded };
Model CurrentModel();
void SetCurrentModel(Model model, int initCount);
int CurrentInitCount();
// The apartment that objects handed out by this thread belong to: its queue when it is an
// apartment thread, nullptr for the multithreaded apartment.
std::shared_ptr<ThreadQueue> CurrentApartment();

} // namespace winrt::com
