// A named mark that a process holds while it lives: a robust named mutex owned by the thread that
// took it.  Once its owner is gone the mark reads free or abandoned, so a flag in shared memory that
// a dead process left set can be told from one a live process holds.
#pragma once
#include "notesrt/global.h"
#include "winrt/kernel.h"
#include "base/text/CVH_UT_String.h"

// Logical names of the marks (server part added as for every named object).
inline constexpr const char CM_MARK_MANAGER[] = "RM_CM";
inline constexpr const char CM_MARK_ONACCESS[] = "RM_OA";
inline constexpr const char CM_MARK_ONDEMAND[] = "RM_OD";
inline constexpr const char CM_MARK_UPDATE[] = "RM_AU";
inline constexpr const char CM_MARK_REPORTER[] = "RM_RP";

inline constexpr DWORD CM_MARK_TAKE_WAIT_MS = 250;

class CVH_CM_RunningMark {
  public:
    explicit CVH_CM_RunningMark(const char* pszLogicalName);
    ~CVH_CM_RunningMark();
    CVH_CM_RunningMark(const CVH_CM_RunningMark&) = delete;
    CVH_CM_RunningMark& operator=(const CVH_CM_RunningMark&) = delete;

    // Takes the mark for the calling thread, waiting at most CM_MARK_TAKE_WAIT_MS: 0, VHERR_CM_MARK_HELD
    // while another process holds it, VHERR_MUTEX_CREATE when the mutex cannot be had.  *pbAbandoned (may be
    // NULL) tells that the last holder died holding it.
    STATUS Take(BOOL* pbAbandoned = nullptr);
    // Gives the mark back; on the thread that took it.
    void Release();
    BOOL IsHeld() const { return m_bHeld; }

    // Whether no live process holds the mark (free, or abandoned by a dead holder).  A mark that an
    // object of this process holds is never gone; otherwise the probe takes and gives back the mark.
    static BOOL IsOwnerGone(const char* pszLogicalName);
    // The same probe through this object's own handle, kept open for the next one; on an object
    // that does not hold the mark.
    BOOL IsOwnerGone();

  private:
    HANDLE Open();

    CVH_UT_String m_strName;
    HANDLE m_hMutex = nullptr;
    BOOL m_bHeld = FALSE;
};
