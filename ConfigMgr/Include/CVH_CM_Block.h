// The configuration block in shared runtime memory, and the named mutex "C<handle>" under which its
// usage count is read and written and under which a reader copies it.
#pragma once
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "winrt/kernel.h"
#include "base/text/CVH_UT_String.h"

#pragma pack(push, 1)
// Offset 0 of the block; the UTF-16 name of n characters follows.
struct CM_CONFIG_BLOCK_HEAD {
    DWORD dwUsageCount;
    DWORD dwNameLength;
};
// After the name; the item records follow.
struct CM_CONFIG_BLOCK_TAIL {
    NOTEID NoteID;
    UNID Unid;
    WORD wItemCount;
};
// The fixed parts of one item record: the name length, the name, then these.
struct CM_ITEM_RECORD_TAIL {
    WORD wType;
    WORD wCount;
};
#pragma pack(pop)
static_assert(sizeof(CM_CONFIG_BLOCK_HEAD) == 8, "configuration blocks cross processes");
static_assert(sizeof(CM_CONFIG_BLOCK_TAIL) == 22, "configuration blocks cross processes");
static_assert(sizeof(CM_ITEM_RECORD_TAIL) == 4, "item records cross processes");

inline constexpr DWORD CM_BLOCK_MUTEX_WAIT = 10000;

// One lock of a block's mutex.  The mutex is robust: when the last holder died while holding it (a
// reader that died while copying), Lock says so, and the caller gives back that reader's share.
class CVH_CM_BlockMutex {
  public:
    // A wait limit of 0 waits without limit.  Throws VHERR_MUTEX_CREATE as a bare DWORD when the
    // mutex cannot be had.
    explicit CVH_CM_BlockMutex(MEMHANDLE hBlock, DWORD dwWaitLimit = CM_BLOCK_MUTEX_WAIT);
    ~CVH_CM_BlockMutex();
    CVH_CM_BlockMutex(const CVH_CM_BlockMutex&) = delete;
    CVH_CM_BlockMutex& operator=(const CVH_CM_BlockMutex&) = delete;

    // TRUE when the former holder died holding it.  Throws VHERR_MUTEX_TIMEOUT or VHERR_MUTEX_WAIT
    // as a bare DWORD.
    BOOL Lock();
    void Unlock();

    // "C" and the handle in decimal.
    static CVH_UT_String LogicalName(MEMHANDLE hBlock);

  private:
    HANDLE m_hMutex = nullptr;
    DWORD m_dwWaitLimit;
    BOOL m_bLocked = FALSE;
};

// Gives back one share of the block under its mutex (and the share of a reader that died holding the
// mutex).  Used by readers that did not copy the block and by the manager.
void CM_ReleaseBlockShare(MEMHANDLE hBlock, DWORD dwShares);
