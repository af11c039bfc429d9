// What the worker-thread manager's own files share: how it throws and how it reads thread states.
#pragma once
#include "notesrt/global.h"
#include "CVH_UT_ThreadMgrDefs.h"

namespace vh_threadmgr {

[[noreturn]] inline void Throw(STATUS status) {
    throw static_cast<DWORD>(status);
}

inline BOOL IsValidGroup(WORD wGroup) {
    return wGroup == THREADMGR_GROUP_WORKER || wGroup == THREADMGR_GROUP_REQUEST;
}

// Not started, or waiting for work: takes the next ticket.
inline BOOL IsFree(WORD wState) {
    return wState == THREADMGR_STATE_NOT_STARTED || wState == THREADMGR_STATE_IDLE;
}

// Started or working: its queue takes more work while it has room.
inline BOOL IsRunning(WORD wState) {
    return wState == THREADMGR_STATE_STARTED || wState == THREADMGR_STATE_BUSY;
}

// No thread behind the entry.
inline BOOL IsGone(WORD wState) {
    return wState == THREADMGR_STATE_NOT_STARTED || wState == THREADMGR_STATE_ENDED;
}

// Not working: a pause may go ahead.
inline BOOL IsAtRest(WORD wState) {
    return IsGone(wState) || wState == THREADMGR_STATE_IDLE;
}

} // namespace vh_threadmgr
