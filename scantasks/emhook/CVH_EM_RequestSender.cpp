/*
 * Turns a note event into a request that another process picks up. SendRequest takes a block, then
 * a work entry, fills the block with the entry's position and last puts a message that carries the
 * block's handle; when a later step fails, what was already taken is given back. Both allocations
 * retry with a pause on the calling thread, and once the tries are used up they share one
 * throttled console report.
 */
#include "CVH_EM_RequestSender.h"
#include <chrono>
#include <thread>
#include "notesrt/addin.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "base/diag/CVH_UT_Status.h"
#include "codes/VH_Codes.h"

namespace {
constexpr const char kSharedShortage[] = "Run out of shared memory - load too high - Dead Mail will result";
constexpr const char kShortage[] = "Run out of non-shared memory - load too high - Dead Mail will result";
} // namespace

// Table and queue are borrowed and must outlive the sender; the limits are copied.
CVH_EM_RequestSender::CVH_EM_RequestSender(CVH_UT_WipTable* pTable, CVH_UT_MessageQ* pQueue,
                                           const CVH_EM_Limits& limits)
    : m_pTable(pTable), m_pQueue(pQueue), m_Limits(limits), m_fnClock(OSCurrentTIMEDATE) {}

void CVH_EM_RequestSender::Pause() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(m_Limits.dwRetryMs));
}

void CVH_EM_RequestSender::ReportShortage(BOOL bShared) {
    TIMEDATE now;
    m_fnClock(&now);
    // Both shortage texts share one period. With lShortageSeconds at 60, a report at 12:00:00
    // silences those before 12:01:00; the first shortage is logged whatever the clock says.
    if (m_bReported && TimeDateCompare(&now, &m_tdNextReport) < 0)
        return;
    AddInLogMessageText("%s", 0, bShared ? kSharedShortage : kShortage);
    m_bReported = TRUE;
    m_tdNextReport = now;
    TimeDateAdjust(&m_tdNextReport, m_Limits.lShortageSeconds);
}

STATUS CVH_EM_RequestSender::AllocRequestBlock(WORD wFlags, DWORD dwSize, MEMHANDLE* phBlock) {
    *phBlock = NULLHANDLE;
    // dwRetries counts tries, not repeats: 3 gives three tries with two pauses, 0 gives no try and
    // goes straight to the report.
    for (DWORD i = 0; i < m_Limits.dwRetries; ++i) {
        if (i > 0)
            Pause();
        if (OSMemAlloc(wFlags, dwSize, phBlock) == NOERROR && *phBlock != NULLHANDLE)
            return NOERROR;
        *phBlock = NULLHANDLE;
    }
    const BOOL bShared = (wFlags & MEM_SHARE) != 0;
    ReportShortage(bShared);
    return bShared ? VHERR_EM_NO_SHARED_MEMORY : VHERR_EM_NO_MEMORY;
}

STATUS CVH_EM_RequestSender::AddWorkEntry(WORD wType, const void* pDbID, NOTEID NoteID, WORD wConfigKind,
                                          WipTicket* pTicket) {
    *pTicket = WipTicket{};
    const WORD wSubKind = wConfigKind == 1 ? WIP_SUBKIND_MAIL : WIP_SUBKIND_NOTE;
    for (DWORD i = 0; i < m_Limits.dwRetries; ++i) {
        if (i > 0)
            Pause();
        const STATUS status = m_pTable->AddEntry(wType, pDbID, NoteID, wSubKind, pTicket);
        // Only a full table is worth waiting for. Other results return at once, and a success
        // without a block in the ticket becomes VHERR_WIP_NO_SLOT, so NOERROR implies a filled
        // ticket.
        if (status != VHERR_WIP_NO_SLOT && pTicket->hBlock != 0)
            return status;
        if (status != VHERR_WIP_NO_SLOT)
            return status == NOERROR ? VHERR_WIP_NO_SLOT : status;
    }
    ReportShortage(TRUE);
    return VHERR_WIP_NO_SLOT;
}

STATUS CVH_EM_RequestSender::SendRequest(WORD wMessage, const void* pDbID, NOTEID NoteID, WORD wConfigKind,
                                         const CVH_UT_String& strPath, DWORD dwConfigNoteID,
                                         WipTicket* pTicket) {
    *pTicket = WipTicket{};
    if (strPath.GetLength() > OA_PATH_MAX)
        return VHERR_MISSING_ARGUMENT;
    MEMHANDLE hBlock = NULLHANDLE;
    if (STATUS status = AllocRequestBlock(MEM_SHARE, sizeof(OnAccessWorkEntry), &hBlock); status != NOERROR)
        return status;
    const WORD wType = wMessage == MSG_OA_NOTE_OPENED ? WIP_NOTE_OPENED : WIP_NOTE_UPDATED;
    STATUS status = AddWorkEntry(wType, pDbID, NoteID, wConfigKind, pTicket);
    // A duplicate is no failure: the request still goes out, with the ticket as AddEntry left it.
    if (status != NOERROR && status != VHERR_WIP_DUPLICATE) {
        OSMemFree(hBlock);
        return status;
    }
    {
        CVH_UT_MemLock<OnAccessWorkEntry> lock(hBlock);
        if (lock.Get() == nullptr || !OAFillRequest(lock.Get(), m_pTable->GetGeneration(), pTicket->hBlock,
                                                    pTicket->wOffset, strPath, dwConfigNoteID)) {
            m_pTable->RemoveEntry(pTicket, TRUE);
            OSMemFree(hBlock);
            return VHERR_EM_NO_SHARED_MEMORY;
        }
    }
    // The lock's scope has ended, so the block is unlocked before the scanner can learn its
    // handle.
    const OA_HANDLE_MSG msg{wMessage, hBlock};
    status = m_pQueue->MQSendStructMsg(&msg, sizeof msg, OA_PRIORITY_REQUEST);
    if (status != NOERROR) {
        m_pTable->RemoveEntry(pTicket, TRUE);
        OSMemFree(hBlock);
        *pTicket = WipTicket{};
        return status;
    }
    return NOERROR;
}
