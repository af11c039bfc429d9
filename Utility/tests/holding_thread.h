// A test helper: holds a named mutex on a thread of its own until it is destroyed.
#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>
#include "CVH_UT_Mutex.h"
#include "CVH_UT_String.h"

// Runs a second thread that locks the mutex and then sleeps on a condition variable; two flags
// guarded by m_Lock carry the handshake between that thread and the owner.
class HoldingThread {
  public:
    explicit HoldingThread(const char* pszName) {
        m_Thread = std::thread([this, pszName] {
            CVH_UT_Mutex mutex(CVH_UT_String(pszName), 0);
            mutex.Lock();
            std::unique_lock lock(m_Lock);
            m_bHolding = true;
            m_Changed.notify_all();
            m_Changed.wait(lock, [this] { return m_bRelease; });
            mutex.Unlock();
        });
        std::unique_lock lock(m_Lock);
        // Waits until Lock() has returned over there, so the thread is also done with the caller's
        // pszName pointer.
        m_Changed.wait(lock, [this] { return m_bHolding; });
    }
    ~HoldingThread() {
        {
            std::lock_guard lock(m_Lock);
            m_bRelease = true;
        }
        m_Changed.notify_all();
        // The thread uses m_Lock and m_Changed until it ends, so it must finish before the members
        // are destroyed.
        m_Thread.join();
    }
    HoldingThread(const HoldingThread&) = delete;
    HoldingThread& operator=(const HoldingThread&) = delete;

  private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bHolding = false;
    bool m_bRelease = false;
    std::thread m_Thread;
};
