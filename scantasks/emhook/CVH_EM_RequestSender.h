// Writes scan requests for the on-access scanner: a request block in shared memory, the note's work
// entry and a message on the scanner's queue.  From the put on, the block belongs to the scanner.
#pragma once
#include "notesrt/global.h"
#include "CVH_EM_Limits.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "scantasks/common/CVH_UT_WipTable.h"
#include "scantasks/common/OnAccessRequest.h"

class CVH_EM_RequestSender {
  public:
    using ClockFn = void (*)(TIMEDATE*);

    CVH_EM_RequestSender(CVH_UT_WipTable* pTable, CVH_UT_MessageQ* pQueue, const CVH_EM_Limits& limits);

    // Allocates runtime memory, retrying; 0x3302 (shared) or 0x3303 once every try failed.
    STATUS AllocRequestBlock(WORD wFlags, DWORD dwSize, MEMHANDLE* phBlock);
    // A work entry, retrying while the table is full.  Configuration kind 1 (router mail) gives the
    // mail sub-kind, every other kind the note sub-kind.
    STATUS AddWorkEntry(WORD wType, const void* pDbID, NOTEID NoteID, WORD wConfigKind, WipTicket* pTicket);
    // A 0x0A (update) or 0x0B (open) request; *pTicket receives the entry.  Nothing is sent, and no
    // entry is left, on any failure, also for a path the block cannot carry.
    STATUS SendRequest(WORD wMessage, const void* pDbID, NOTEID NoteID, WORD wConfigKind,
                       const CVH_UT_String& strPath, DWORD dwConfigNoteID, WipTicket* pTicket);

    void SetClock(ClockFn fnClock) { m_fnClock = fnClock; }

  private:
    void ReportShortage(BOOL bShared);
    void Pause() const;

    CVH_UT_WipTable* m_pTable;
    CVH_UT_MessageQ* m_pQueue;
    CVH_EM_Limits m_Limits;
    ClockFn m_fnClock;
    TIMEDATE m_tdNextReport{};
    BOOL m_bReported = FALSE;
};
