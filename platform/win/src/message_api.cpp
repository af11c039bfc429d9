// Thread message calls.
#include "com_apartment.h"
#include "waits.h"
#include "winrt/winuser.h"

namespace {

// Carries the thread message, timer and message wait calls over to per-thread queues. The W and A
// forms share one helper or forward to each other, because no text is converted on the way.
// Posting looks up the queue of the target thread, while reading, timers and waits use the queue
// of the calling thread. There are no window queues here, so a non-null window is refused with an
// error. A retrieval loop must tell -1 (bad arguments) from TRUE, since both are nonzero, and ends
// on the FALSE that WM_QUIT gives.
BOOL Get(LPMSG message, HWND window, UINT first, UINT last) {
    if (!message || window) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    winrt::com::CurrentQueue()->NextMessage(message, first, last, true, true);
    message->time = GetTickCount();
    return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL Peek(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
    if (!message || window) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Without PM_REMOVE the message stays queued, and the next Get or Peek can find it again.
    if (!winrt::com::CurrentQueue()->NextMessage(message, first, last, (remove & PM_REMOVE) != 0, false))
        return FALSE;
    message->time = GetTickCount();
    return TRUE;
}

BOOL Post(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    // A thread's own first message call makes its queue.
    auto queue =
        threadId == GetCurrentThreadId() ? winrt::com::CurrentQueue() : winrt::com::QueueOf(threadId);
    // Only another thread's id can fail here in the ordinary case, since that thread's queue is
    // looked up and not made.
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    MSG m{};
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    // A queue that refuses the message is reported as a quota error, and the message is not kept
    // for a retry.
    if (!queue->PostMessage(m)) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return TRUE;
}

} // namespace

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return Post(threadId, message, wParam, lParam);
}
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return Post(threadId, message, wParam, lParam);
}
void PostQuitMessage(int exitCode) {
    winrt::com::CurrentQueue()->PostQuit(exitCode);
}
BOOL GetMessageW(LPMSG message, HWND window, UINT first, UINT last) {
    return Get(message, window, first, last);
}
BOOL GetMessageA(LPMSG message, HWND window, UINT first, UINT last) {
    return Get(message, window, first, last);
}
BOOL PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
    return Peek(message, window, first, last, remove);
}
BOOL PeekMessageA(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
    return Peek(message, window, first, last, remove);
}
// FALSE tells the caller that no character message was produced; the message itself is left as it
// is.
BOOL TranslateMessage(const MSG*) {
    return FALSE;
}
LRESULT DispatchMessageW(const MSG* message) {
    // Only a timer message that carries a procedure has anything to run. The procedure gets a null
    // window, the timer id from wParam and the current tick count.
    if (message && message->message == WM_TIMER && message->lParam)
        reinterpret_cast<TIMERPROC>(message->lParam)(nullptr, WM_TIMER, message->wParam, GetTickCount());
    return 0;
}
LRESULT DispatchMessageA(const MSG* message) {
    return DispatchMessageW(message);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure) {
    if (window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return winrt::com::CurrentQueue()->AddTimer(id, milliseconds, reinterpret_cast<void*>(procedure));
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    if (window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!winrt::com::CurrentQueue()->RemoveTimer(id)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD) {
    // The shared pointers keep the objects alive during the wait, even if another thread closes a
    // handle meanwhile.
    std::vector<std::shared_ptr<winrt::KernelObject>> objects;
    if (!winrt::ObjectsOf(count, handles, waitAll != FALSE, objects))
        return WAIT_FAILED;
    // The lambda refers to this local, which stays in place until WaitObjects returns. The unnamed
    // last parameter is not used, so the caller's wake mask does not narrow which input ends the
    // wait.
    auto queue = winrt::com::CurrentQueue();
    return winrt::WaitObjects(objects, waitAll != FALSE, milliseconds, [&] { return queue->InputWait(); });
}
