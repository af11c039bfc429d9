// The export call, the frame's start and the worker thread of a Domino console plug-in.
#include "consoleplugins/frame/StvPluginFrame.h"

#include "consoleplugins/frame/StvDebugLog.h"
#include "consoleplugins/frame/StvPluginKey.h"
#include "consoleplugins/frame/StvWaits.h"
#include "winrt/processthreads.h"
#include "winrt/synchapi.h"

#include <chrono>
#include <cstdarg>
#include <string>
#include <unistd.h>
#include <vector>

// Passes export calls to one worker thread through a single slot. Call takes the named mutex;
// CallHoldingMutex starts the frame if needed, puts a Pending in slot_, signals the event for its
// kind and waits for the completion. On the other side WorkerLoop wakes, and RunPending marks the
// Pending as taken, runs it, empties the slot and signals back. The mutex keeps callers in single
// file and so also covers what StartFrame sets up; slotLock_ covers only the slot and the taken
// flag. The uninstall event ends the loop.
struct StvPluginFrame::Pending {
    explicit Pending(StvRequest r)
        : request(std::move(r)), completion(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~Pending() {
        if (completion)
            CloseHandle(completion);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    const StvRequest request;
    const HANDLE completion; // unnamed: only this request's caller, or the caller after it, waits on it
    bool taken = false;      // by the worker, under the slot's lock
};

namespace {

using Clock = std::chrono::steady_clock;

// A passed deadline gives 0, a mere check of the handle. Without the test a difference of -1 would
// become 4294967295 as a DWORD, which is INFINITE.
DWORD Remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

// The request events of one process: another process's worker must never take this one's request.
std::string ProcessEventName(const char* name) {
    return std::string(name) + "." + std::to_string(getpid());
}

} // namespace

void StvPluginFrame::Trace(const char* format, ...) const {
    StvDebugLog* log = log_.load();
    if (!log)
        return;
    va_list values;
    va_start(values, format);
    char text[StvDebugLog::kEntryBuffer];
    std::vsnprintf(text, sizeof(text), format, values);
    va_end(values);
    // The finished text goes in as an argument, so its percent signs are not read again and
    // Write's format limit does not apply to it.
    log->Stamped("%s", text);
}

BOOL StvPluginFrame::Call(const char* exportName, StvRequest request) {
    Trace("IN - %s()", exportName);
    const DWORD wait = CurrentStvWaits().request;
    HANDLE mutex = CreateMutexA(nullptr, TRUE, names_.mutex);
    // Initial ownership is granted only to the creator of the mutex; when it already exists it has
    // to be waited for. WAIT_ABANDONED also grants ownership, so a holder that died does not block
    // later callers.
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        DWORD taken = WaitForSingleObject(mutex, wait);
        if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
            CloseHandle(mutex);
            mutex = nullptr;
        }
    }
    if (!mutex) {
        Trace("%s() - Couldn't lock mutex. Exiting...", exportName);
        return FALSE;
    }
    BOOL result = CallHoldingMutex(exportName, std::move(request), wait);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    Trace("OUT - %s()", exportName);
    return result;
}

BOOL StvPluginFrame::CallHoldingMutex(const char* exportName, StvRequest request, DWORD wait) {
    // The clock starts after the mutex was won, and both waits below draw on it: with a wait of
    // 1000 ms and 300 ms spent on an earlier request, 700 ms remain for this one.
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait);
    if (!StartFrame()) {
        Trace("ERROR - %s - Failed to initialise events and/or VHX Stv thread!", exportName);
        return FALSE;
    }
    if (workerEnded_.load()) {
        Trace("ERROR - %s - The worker thread has ended.", exportName);
        return FALSE;
    }
    HANDLE event = RequestEvent(request.kind);
    if (!event) {
        Trace("ERROR - %s - %s", exportName,
              request.kind == StvRequestKind::Properties ? "Get poperties event is NULL!"
                                                         : "Enforce poperties event is NULL!");
        return FALSE;
    }
    // Shared with the slot and the worker, so the request and its event outlive a caller that
    // returns on timeout.
    auto pending = std::make_shared<Pending>(std::move(request));
    if (!pending->completion) {
        Trace("ERROR - %s - Failed to create wait on task event", exportName);
        return FALSE;
    }
    std::shared_ptr<Pending> earlier;
    {
        std::lock_guard guard(slotLock_);
        earlier = slot_;
    }
    // A caller before us gave up on its request; it still runs, so it finishes before ours is handed over.
    if (earlier) {
        Trace("INFO - %s - Waiting for an earlier request that is still running.", exportName);
        if (WaitForSingleObject(earlier->completion, Remaining(deadline)) != WAIT_OBJECT_0) {
            Trace("ERROR - %s - Timeout occured while waiting for an earlier request to complete.",
                  exportName);
            return FALSE;
        }
    }
    {
        std::lock_guard guard(slotLock_);
        slot_ = pending;
    }
    SetEvent(event);
    DWORD done = WaitForSingleObject(pending->completion, Remaining(deadline));
    if (done == WAIT_TIMEOUT) {
        Trace("ERROR - %s - Timeout occured while waiting for task to complete.", exportName);
        return FALSE;
    }
    if (done != WAIT_OBJECT_0)
        return FALSE;
    Trace("INFO - %s - Task complete successfully.", exportName);
    return TRUE;
}

bool StvPluginFrame::StartFrame() {
    // Whatever was made stays for the next call, which fills only the gaps after a partial
    // failure.
    if (!eventsMade_) {
        if (!self_) {
            StvPluginKey key = ReadStvPluginKey(names_.softwareId);
            self_ = LoadLibraryA(key.pluginPath.empty() ? names_.defaultLibrary : key.pluginPath.c_str());
        }
        if (!uninstall_)
            uninstall_ = CreateEventA(nullptr, FALSE, FALSE, names_.uninstall);
        const char* names[3] = {names_.getProperties, names_.enforcePolicy, names_.enforceTask};
        for (int i = 0; i < 3; ++i)
            if (!requests_[i])
                requests_[i] = CreateEventA(nullptr, FALSE, FALSE, ProcessEventName(names[i]).c_str());
        // Without its own reference the library could be unloaded under the worker.
        eventsMade_ = self_ && uninstall_ && requests_[0] && requests_[1] && requests_[2];
        if (!eventsMade_)
            return false;
    }
    if (thread_ == INVALID_HANDLE_VALUE) {
        HANDLE thread = CreateThread(nullptr, 0, &StvPluginFrame::WorkerMain, this, 0, nullptr);
        if (!thread)
            return false;
        thread_ = thread;
    }
    return true;
}

HANDLE StvPluginFrame::RequestEvent(StvRequestKind kind) const {
    switch (kind) {
    case StvRequestKind::Properties:
        return requests_[0];
    case StvRequestKind::Policy:
        return requests_[1];
    case StvRequestKind::Task:
        return requests_[2];
    }
    return nullptr;
}

DWORD StvPluginFrame::WorkerMain(void* parameter) {
    auto* frame = static_cast<StvPluginFrame*>(parameter);
    frame->WorkerLoop();
    frame->EndWorker();
    // Read before the library goes. FreeLibraryAndExitThread is needed because a plain return
    // after freeing would go back into code that may be unloaded.
    HMODULE self = frame->self_;
    if (self)
        FreeLibraryAndExitThread(self, 0);
    return 0;
}

void StvPluginFrame::WorkerLoop() {
    if (!uninstall_ || !worker_.BeginThread())
        return;
    const HANDLE handles[4] = {requests_[0], requests_[1], requests_[2], uninstall_};
    const DWORD poll = CurrentStvWaits().poll;
    for (;;) {
        DWORD which = WaitForMultipleObjects(4, handles, FALSE, poll);
        if (which == WAIT_OBJECT_0 + 3)
            break;
        // A timeout is above this range and just starts the next wait. Whichever request event
        // fired, the work comes from the slot, and its kind is in the request.
        if (which <= WAIT_OBJECT_0 + 2) {
            ResetEvent(handles[which - WAIT_OBJECT_0]);
            RunPending();
        }
    }
    worker_.EndThread();
}

void StvPluginFrame::RunPending() {
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard guard(slotLock_);
        if (!slot_ || slot_->taken)
            return;
        pending = slot_;
        pending->taken = true;
    }
    // An exception must not get past here, or the completion would stay unsignalled and the caller
    // would wait out its time.
    try {
        worker_.Run(pending->request);
    } catch (...) {
        Trace("ERROR - The request ended with an exception.");
    }
    {
        // Emptied before the completion is signalled. In the other order the next caller could
        // still find this request, whose auto-reset event its own caller has already used up, and
        // wait in vain.
        std::lock_guard guard(slotLock_);
        if (slot_ == pending)
            slot_.reset();
    }
    SetEvent(pending->completion);
}

void StvPluginFrame::EndWorker() {
    // Set first, so calls that come later stop at the check in CallHoldingMutex before asking for
    // an event.
    workerEnded_.store(true);
    for (HANDLE& event : requests_) {
        if (event)
            CloseHandle(event);
        event = nullptr;
    }
    if (uninstall_)
        CloseHandle(uninstall_);
    uninstall_ = nullptr;
    if (HANDLE notice = OpenEventA(EVENT_MODIFY_STATE, FALSE, names_.unloadWait)) {
        SetEvent(notice);
        CloseHandle(notice);
    }
}
