// CreateThread and thread handles: a detached thread that holds its object, which records the
// exit code and wakes the waiters at its end.
#include "handle_table.h"
#include "wake_word.h"
#include "waits.h"
#include "winrt/libloader.h"
#include "winrt/processthreads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Thrown by FreeLibraryAndExitThread and caught below the thread's start routine, so that the
// library is released only once no frame of its code is left on the stack.
struct ExitWithLibrary {
    HMODULE module;
    DWORD code;
};

// State shared by the running thread and its handles. lock_ guards all the fields, and changed_
// serves two waits: the creator's for tid_ and the new thread's for a suspendCount_ of zero.
class ThreadObject : public winrt::Waitable {
  public:
    explicit ThreadObject(bool suspended) : suspendCount_(suspended ? 1 : 0) {}

    void Run(LPTHREAD_START_ROUTINE start, void* parameter) {
        {
            std::unique_lock held(lock_);
            // The id is published before the suspension wait; otherwise CreateThread, which waits
            // for it, would hang on a thread created suspended.
            tid_ = GetCurrentThreadId();
            changed_.notify_all();
            // The predicate also covers a Resume that came before this wait began.
            changed_.wait(held, [&] { return suspendCount_ == 0; });
        }
        DWORD code = 0;
        HMODULE release = nullptr;
        try {
            code = start(parameter);
        } catch (const ExitWithLibrary& exit) {
            code = exit.code;
            release = exit.module;
        }
        if (release)
            FreeLibrary(release);
        {
            std::lock_guard guard(lock_);
            exitCode_ = code;
            // Set together with the exit code and before WakeAll, so a woken waiter that calls
            // TryTake finds the thread ended.
            ended_ = true;
        }
        winrt::WakeAll();
    }
    DWORD WaitForId() {
        std::unique_lock held(lock_);
        changed_.wait(held, [&] { return tid_ != 0; });
        return tid_;
    }
    // Returns the count from before the call: 1 for the call that starts a suspended thread, 0 if
    // it was already running.
    DWORD Resume() {
        std::lock_guard guard(lock_);
        DWORD before = suspendCount_;
        if (suspendCount_ > 0 && --suspendCount_ == 0)
            changed_.notify_all();
        return before;
    }
    DWORD Id() {
        std::lock_guard guard(lock_);
        return tid_;
    }
    DWORD ExitCode() {
        std::lock_guard guard(lock_);
        return ended_ ? exitCode_ : STILL_ACTIVE;
    }
    // Takes nothing away: once the thread has ended, each later wait succeeds too.
    DWORD TryTake() override {
        std::lock_guard guard(lock_);
        return ended_ ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    DWORD suspendCount_;
    DWORD tid_ = 0;
    DWORD exitCode_ = 0;
    bool ended_ = false;
};

} // namespace

HANDLE CreateThread(SECURITY_ATTRIBUTES*, size_t, LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                    DWORD* threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>((flags & CREATE_SUSPENDED) != 0);
    try {
        // The thread's own copy of the pointer keeps the object alive until Run returns, even if
        // the handle is closed earlier.
        std::thread([thread, start, parameter] { thread->Run(start, parameter); }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Returns once the new thread has stored its id, not when start has begun.
    DWORD id = thread->WaitForId();
    if (threadId)
        *threadId = id;
    return winrt::AddHandle(std::move(thread));
}

DWORD ResumeThread(HANDLE handle) {
    auto thread = winrt::FindHandleOf<ThreadObject>(handle);
    // -1 marks a failure, since 0 is a valid earlier count.
    return thread ? thread->Resume() : static_cast<DWORD>(-1);
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    auto thread = winrt::FindHandleOf<ThreadObject>(handle);
    if (!thread || !exitCode) {
        // Sets the error itself only for a null exitCode.
        if (thread)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = thread->ExitCode();
    return TRUE;
}

DWORD GetThreadId(HANDLE handle) {
    auto thread = winrt::FindHandleOf<ThreadObject>(handle);
    return thread ? thread->Id() : 0;
}

// Does not return. The exception unwinds the caller's frames, running their destructors, until Run
// catches it, so this must be called on a thread made by CreateThread, with no handler in between
// that swallows it.
void FreeLibraryAndExitThread(HMODULE module, DWORD exitCode) {
    throw ExitWithLibrary{module, exitCode};
}
