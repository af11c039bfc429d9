// The database finder of an on-demand walk: a thread that turns the include places into database
// files, never the excluded ones or one twice, and queues their paths for the walk, keeping the
// queue near 20 paths ahead of it.  "<END>" closes the list.
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "base/fs/CVH_UT_DirTree.h"

inline constexpr const char OD_END_OF_DATABASES[] = "<END>";

class CVH_OD_Finder {
  public:
    using StopFn = std::function<BOOL()>;
    using SleepFn = std::function<void(DWORD)>;

    explicit CVH_OD_Finder(StopFn fnStopped);
    ~CVH_OD_Finder();
    CVH_OD_Finder(const CVH_OD_Finder&) = delete;
    CVH_OD_Finder& operator=(const CVH_OD_Finder&) = delete;

    // Tests shorten the throttle's wait.
    void SetSleep(SleepFn fnSleep) { m_fnSleep = std::move(fnSleep); }

    // Empties the queue and starts the thread over the include places; the exclusion tree gets every
    // database found (what keeps overlapping places from queueing one twice) and must outlive Wait.
    STATUS Start(std::vector<DIRTREE_PATH> includes, CVH_UT_DirTree* pExclusions, BOOL bDesign);
    // The next path, FALSE while none is queued.
    BOOL Take(std::string* pstrPath);
    // Returns once the thread has ended.
    void Wait();
    BOOL IsRunning() const { return m_bRunning.load(); }
    size_t Count() const;

    // What Start sets: the tree of excluded and already found databases, and whether templates count.
    void SetSearch(CVH_UT_DirTree* pExclusions, BOOL bDesign) {
        m_pExclusions = pExclusions;
        m_bDesign = bDesign;
    }
    // The search of one place, on the caller's thread (the finder's own, or a test's).
    void FindDatabases(std::string strPath, DWORD dwSubdirectories, DWORD dwKind);
    // TRUE when the scan stopped while it waited.
    BOOL Throttle();

  private:
    void Run(std::vector<DIRTREE_PATH> includes);
    void Queue(const std::string& strPath);
    // FALSE once the whole search is to end.
    BOOL Search(const std::string& strPath, DWORD dwSubdirectories, DWORD dwKind);

    StopFn m_fnStopped;
    SleepFn m_fnSleep;
    CVH_UT_DirTree* m_pExclusions = nullptr;
    BOOL m_bDesign = FALSE;
    mutable std::mutex m_Mutex;
    std::deque<std::string> m_Queue;
    std::thread m_Thread;
    std::atomic<BOOL> m_bRunning{FALSE};
};
