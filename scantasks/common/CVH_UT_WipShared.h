// The named block "WP" and the table's lock in it, as each process of the server opens them before it
// builds its work table over them.
#pragma once
#include <memory>
#include "base/ipc/CVH_UT_SharedMemoryFile.h"
#include "CVH_UT_WipLock.h"
#include "CVH_UT_WipTable.h"

class CVH_UT_WipShared {
  public:
    CVH_UT_WipShared() = default;
    CVH_UT_WipShared(const CVH_UT_WipShared&) = delete;
    CVH_UT_WipShared& operator=(const CVH_UT_WipShared&) = delete;

    // Creates or opens the block; the first creator starts the generation at 1 (and, for the hook,
    // marks the on-access scanner as not running).  The lock is made ready under the named mutex
    // "WP" by whoever finds it new.  A failure status of the block or the mutex.
    STATUS Open(BOOL bHook);
    WipHeader* Header() const { return m_pHeader; }
    CVH_UT_WipLock* Mutex() const { return m_pLock.get(); }

  private:
    CVH_UT_SharedMemoryFile m_Block;
    WipHeader* m_pHeader = nullptr;
    std::unique_ptr<CVH_UT_WipLock> m_pLock;
};
