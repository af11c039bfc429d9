#include "logserver/queue_manager.h"

#include "logcommon/timing.h"
#include "logcommon/trace.h"
#include "logserver/retention.h"
#include "winrt/objbase.h"
#include "winrt/processthreads.h"
#include "winrt/synchapi.h"
#include "winrt/winuser.h"

#include <exception>

namespace logserver {

namespace {

constexpr UINT kWake = 0x0400; // WM_USER
constexpr size_t kTidyEvery = 100;

// The thread timer's procedure: a wake message to the thread itself.
void OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    PostThreadMessageW(GetCurrentThreadId(), kWake, 0, 0);
}

} // namespace

bool QueueManager::Start() {
    HANDLE thread = CreateThread(nullptr, 0, &QueueManager::Main, this, CREATE_SUSPENDED, &threadId_);
    if (!thread) {
        return false;
    }
    DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &thread_, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    CloseHandle(thread);
    app_.SetQueueThread(threadId_);
    ResumeThread(thread_);
    return true;
}

void QueueManager::Stop() {
    if (!thread_) {
        return;
    }
    // The thread's queue exists from its start; until then the message would be refused.
    while (!PostThreadMessageW(threadId_, WM_QUIT, 0, 0) &&
           WaitForSingleObject(thread_, 10) == WAIT_TIMEOUT) {
    }
    WaitForSingleObject(thread_, logcommon::kQueueThreadEndMs);
    CloseHandle(thread_);
    thread_ = nullptr;
}

DWORD QueueManager::Main(void* self) {
    static_cast<QueueManager*>(self)->Run();
    return 0;
}

void QueueManager::Run() {
    CoInitialize(nullptr);
    LOG_TRACE("Queue Manager initialized");
    Sleep(logcommon::ScaledWait(logcommon::kQueueStartMs));
    const UINT_PTR timer = SetTimer(nullptr, 0, logcommon::ScaledWait(logcommon::kQueueTimerMs), OnTimer);
    {
        DBManager manager(app_);
        OnIdle(manager); // records that arrived during the start wait
        MSG message;
        bool quit = false;
        while (!quit && GetMessageW(&message, nullptr, 0, 0) > 0) {
            // One idle pass once the messages that came meanwhile are taken.
            do {
                if (message.message == WM_QUIT) {
                    quit = true;
                    break;
                }
                DispatchMessageW(&message);
            } while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
            if (!quit) {
                OnIdle(manager);
            }
        }
        LOG_TRACE("Queue Manager Exiting");
    }
    KillTimer(nullptr, timer);
    CoUninitialize();
}

void QueueManager::OnIdle(DBManager& manager) {
    if (!app_.Locked()) {
        return; // nothing queued and no client
    }
    app_.LockApp();
    try {
        size_t done = 0;
        while (std::unique_ptr<QObject> object = app_.RemoveFromQueue()) {
            if (done++ % kTidyEvery == 0) {
                app_.FlushDone();
                manager.OnIdle();
                app_.QueueInformation();
                app_.DumpClients();
            }
            HRESULT hr = E_FAIL;
            CrashBeforeRowAdd();
            try {
                hr = object->Do(manager);
                if (hr == logcommon::kDatabaseFull) {
                    // DaoWriter moved the full database aside; the next call starts a new one under
                    // its name.  What the connections found in the old one is looked up again, and
                    // the record that met the full database goes into the new one.
                    LOG_TRACE("The log database is full: the record goes into a new one");
                    manager.ForgetDatabase();
                    hr = object->Do(manager);
                }
            } catch (const std::exception&) {
                LOG_TRACE("QueueManagaer::OnIdle - caught an exception in SQL");
            }
            if (IsWriterGone(hr)) {
                // Kept for the next pass, when the database manager's connection is made again.
                if (!writerGone_) {
                    LOG_TRACE("DaoWriter went away; the record waits for the next pass");
                }
                writerGone_ = true;
                app_.PutBack(std::move(object));
                break;
            }
            writerGone_ = false;
            if (FAILED(hr)) {
                LOG_TRACE("Detected failure with object");
            } else {
                CrashAfterRowAdd();
            }
            app_.Done(*object);
        }
        app_.FlushDone();
        if (app_.QueueLength() == 0) {
            Tidy(manager);
        }
        app_.QueueInformation();
        app_.DumpClients();
    } catch (const std::exception&) {
        LOG_TRACE("QueueManagaer::OnIdle - caught an exception, and bombed out");
    }
    app_.PostUnlock();
}

void QueueManager::Tidy(DBManager& manager) {
    try {
        const double today = NowDate();
        const double gate = logcommon::ScaledWait(logcommon::kExchangeRetentionMs) / 86400000.0;
        const bool exchangeDue = lastExchangeRetention_ == 0 || today - lastExchangeRetention_ >= gate;
        // The keep values are read again with each exchange-log retention, not at every empty queue.
        if (exchangeDue || !settingsRead_) {
            settings_ = ReadLogDbSettings();
            settingsRead_ = true;
        }
        const LogDbSettings& settings = settings_;
        const std::time_t now = std::time(nullptr);
        const uint32_t period =
            TraceRetentionPeriodSeconds(settings.debugKeepHours, settings.debugKeepMinutes);
        if (lastTraceRetention_ == 0 ||
            now - lastTraceRetention_ >
                static_cast<std::time_t>(logcommon::ScaledWait(period * 1000) / 1000)) {
            RunTraceRetention(manager, settings.debugKeepDays, settings.debugKeepHours,
                              settings.debugKeepMinutes, NowDate());
            lastTraceRetention_ = std::time(nullptr);
        }
        if (exchangeDue) {
            lastExchangeRetention_ = today;
            RunExchangeRetention(manager, settings.exchangeKeep, today);
        }
        app_.SweepExtents();
        manager.OnIdle();
    } catch (const std::exception&) {
        LOG_TRACE("Caught exception for DoTidy code");
    }
}

} // namespace logserver
