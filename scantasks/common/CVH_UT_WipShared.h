// The named block "WP" and its mutex, as each process of the server opens them before it builds its
// work table over them.
#pragma once
#include <memory>
#include "base/ipc/CVH_UT_SharedMemoryFile.h"
#include "CVH_UT_WipTable.h"

class CVH_UT_WipShared {
  public:
    CVH_UT_WipShared() = default;
    CVH_UT_WipShared(const CVH_UT_WipShared&) = delete;
    CVH_UT_WipShared& operator=(const CVH_UT_WipShared&) = delete;

    // Creates or opens both; the first creator starts the generation at 1 (and, for the hook, marks
    // the on-access scanner as not running).  A failure status of the block or the mutex.
    STATUS Open(BOOL bHook);
    WipHeader* Header() const { return m_pHeader; }
    CVH_UT_Mutex* Mutex() const { return m_pMutex.get(); }

  private:
    CVH_UT_SharedMemoryFile m_Block;
    WipHeader* m_pHeader = nullptr;
    std::unique_ptr<CVH_UT_Mutex> m_pMutex;
};
