/*
 * Takes a request from its message to a worker. ProcessMQEntry copies the memory block the message
 * names, opens the database, gets the configuration and calls DispatchRequest, which fills the
 * work table entry and hands it on through GiveToWorker. The work table is the shared state: an
 * entry that no worker accepts is parked there, and HandOutOlderWork picks it up in a later
 * dispatch. ReleaseHeldMail is the way out for mail that gets no scan, and ProcessMQEntry takes it
 * too when a mail's configuration cannot be had.
 */
#include "CVH_OA_ProcessNote.h"
#include <cstring>
#include <string>
#include "notesrt/addin.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osmem.h"
#include "scantasks/common/CVH_CM_ConfigCache.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "scantasks/common/OnAccessRequest.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

constexpr WORD kCleanUpEvery = 10;
constexpr DWORD kOpenExtFlags = 0x3000000;

// What the main thread takes from a block before it frees it.
struct RequestBlock {
    WORD wGeneration = 0;
    WipTicket Ticket{};
    NOTEID NoteID = 0;
    CVH_UT_String strPath;
};

// Locks the block named after the message id and copies what it names; 0x331C when it cannot be locked.
STATUS ReadBlock(const WORD* pMessage, MEMHANDLE* phBlock, RequestBlock* pOut) {
    OA_HANDLE_MSG msg;
    // Copied as bytes, because a WORD pointer does not promise the alignment that OA_HANDLE_MSG
    // may need.
    std::memcpy(&msg, pMessage, sizeof msg);
    *phBlock = msg.dwValue;
    // The lock lasts only to the end of this function, so that callers can free the block once it
    // has returned.
    CVH_UT_MemLock<OnAccessWorkEntry> lock(msg.dwValue);
    const OnAccessWorkEntry* pBlock = msg.dwValue == 0 ? nullptr : lock.Get();
    if (pBlock == nullptr)
        return VHERR_OA_BLOCK_LOCK;
    pOut->wGeneration = pBlock->wGeneration;
    pOut->Ticket = WipTicket{pBlock->hTicketBlock, pBlock->wTicketOffset};
    pOut->NoteID = pBlock->dwNoteID;
    pOut->strPath = CVH_OA_ProcessNote::RequestPath(*pBlock);
    return NOERROR;
}

} // namespace

CVH_OA_ProcessNote::CVH_OA_ProcessNote(CVH_CM_SlotFile* pSlotFile, BOOL bAntiVirus, CVH_UT_DbCache* pDbCache,
                                       CVH_CM_ConfigCache* pConfigCache, CVH_UT_WipTable* pTable,
                                       CVH_UT_ThreadMgr* pManager, CVH_UT_AUCommunication* pAUComms,
                                       CVH_OA_NoteOpenExt pfnOpenExt, CVH_UT_MsgString* pMessages)
    : m_pSlotFile(pSlotFile), m_bAntiVirus(bAntiVirus), m_pDbCache(pDbCache), m_pConfigCache(pConfigCache),
      m_pTable(pTable), m_pManager(pManager), m_pAUComms(pAUComms), m_pfnOpenExt(pfnOpenExt),
      m_pMessages(pMessages) {
    // The open function and the message texts may be null, as both have a fallback below. The cast
    // makes the thrown type STATUS, which a catch clause has to match exactly.
    if (pDbCache == nullptr || pConfigCache == nullptr || pTable == nullptr || pManager == nullptr)
        throw STATUS(VHERR_OA_INVALID_ARGUMENT);
}

CVH_UT_String CVH_OA_ProcessNote::RequestPath(const OnAccessWorkEntry& rBlock) {
    // One element longer than the longest copy: a length of OA_PATH_MAX + 5 is cut to OA_PATH_MAX
    // + 1, which leaves the last zero in place to end the text.
    WCHAR wszPath[OA_PATH_MAX + 2] = {};
    DWORD dwLength = 0;
    std::memcpy(&dwLength, reinterpret_cast<const BYTE*>(&rBlock) + offsetof(OnAccessWorkEntry, dwPathLength),
                sizeof dwLength);
    if (dwLength > OA_PATH_MAX + 1)
        dwLength = OA_PATH_MAX + 1;
    std::memcpy(wszPath, reinterpret_cast<const BYTE*>(&rBlock) + offsetof(OnAccessWorkEntry, wszPath),
                dwLength * sizeof(WCHAR));
    CVH_UT_String strPath(wszPath);
    // With one kind of separator, both spellings of a path reach the database cache as the same
    // text.
    strPath.Replace(CVH_Char('/'), CVH_Char('\\'));
    return strPath;
}

STATUS CVH_OA_ProcessNote::ProcessMQEntry(WORD* pMessage) {
    CVH_UT_TraceScope trace(CVH_OA_PROCESSNOTE, "CVH_OA_ProcessNote::ProcessMQEntry ()");
    if (pMessage == nullptr)
        return VHERR_OA_INVALID_ARGUMENT;
    MEMHANDLE hBlock = NULLHANDLE;
    RequestBlock request;
    if (STATUS status = ReadBlock(pMessage, &hBlock, &request); status != NOERROR)
        return status;
    if (!m_pTable->IsCurrentGeneration(request.wGeneration)) {
        // Written for a work table that has since been discarded.
        OSMemFree(hBlock);
        return NOERROR;
    }
    DBHANDLE hDb = NULLHANDLE;
    DWORD dwDbRef = 0;
    // Without the database there is nothing to scan: the entry leaves the table and the message
    // counts as handled.
    if (m_pDbCache->Open(request.strPath, &hDb, &dwDbRef) != NOERROR) {
        OSMemFree(hBlock);
        m_pTable->RemoveEntry(&request.Ticket, FALSE);
        return NOERROR;
    }
    DWORD dwConfigRef = 0;
    CM_CONFIG_LIST* pBans = nullptr;
    if (m_bAntiVirus) {
        CVH_CM_Config* pConfig = nullptr;
        // The block's note id selects the configuration here; the id of the note itself is read
        // from the table entry below.
        const STATUS status = m_pConfigCache->Get(request.NoteID, &dwConfigRef, &pConfig, &pBans);
        if (status != NOERROR) {
            m_pDbCache->Release(dwDbRef);
            // Mail is released, because no scan will follow that could do it; for other notes it
            // is enough to drop the block and the entry.
            if (m_pTable->IsMailEntry(&request.Ticket)) {
                WipEntry entry{};
                m_pTable->ReadEntry(&request.Ticket, &entry);
                ReportConfigFailure(request.strPath, entry.dwNoteID, status);
                {
                    // ReleaseHeldMail takes the block's id for the note to open, so the entry's id
                    // replaces the configuration's. The inner scope ends this lock before the
                    // block is locked again and freed there.
                    CVH_UT_MemLock<OnAccessWorkEntry> lock(hBlock);
                    if (lock.Get() != nullptr)
                        lock.Get()->dwNoteID = entry.dwNoteID;
                }
                // Shaped like a message from the queue. ReleaseHeldMail frees the block, hence no
                // OSMemFree in this branch, and it opens the database by itself, so the reference
                // could be given back above.
                OA_HANDLE_MSG release{MSG_OA_DEAD_MAIL, hBlock};
                ReleaseHeldMail(reinterpret_cast<WORD*>(&release));
            } else {
                OSMemFree(hBlock);
            }
            // Comes last, since the mail branch still reads the entry through this ticket.
            m_pTable->RemoveEntry(&request.Ticket, FALSE);
            return NOERROR;
        }
    }
    OSMemFree(hBlock);
    // The ban list came with the configuration and shares its cache reference: with a list both
    // arguments are the same number, without one the last is 0.
    return DispatchRequest(hDb, dwDbRef, dwConfigRef, pBans != nullptr ? dwConfigRef : 0, &request.Ticket);
}

void CVH_OA_ProcessNote::ReportConfigFailure(const CVH_UT_String& strPath, NOTEID noteId, STATUS status) {
    CVH_UT_String strLine =
        m_pMessages != nullptr ? m_pMessages->GetMessage(0x3765) : CVH_UT_String("On-access scanner:");
    strLine +=
        CVH_UT_String(" the configuration of a held message cannot be had: it is released unscanned (");
    strLine += strPath;
    strLine += CVH_UT_String(", note ");
    strLine += CVH_UT_String(std::to_string(noteId).c_str());
    strLine += CVH_UT_String(")");
    CVH_UT_String strNative(strLine);
    // The text goes in as an argument, so a percent sign in the path is not taken for a format.
    AddInLogMessageText("%s", status, strNative.GetNative());
}

STATUS CVH_OA_ProcessNote::DispatchRequest(DBHANDLE hDb, DWORD dwDbRef, DWORD dwConfigRef, DWORD dwBanRef,
                                           const WipTicket* pEntry) {
    // Calls without an entry count too, so completed entries are purged on every tenth call even
    // when no requests arrive.
    if (++m_wRequests >= kCleanUpEvery) {
        m_wRequests = 0;
        m_pTable->PurgeCompleted();
    }
    WORD wState = 0;
    if (hDb != NULLHANDLE && pEntry != nullptr) {
        if (m_bAntiVirus && dwConfigRef == 0)
            return VHERR_OA_NO_CONFIG_HANDLE;
        // Read before the entry is filled and perhaps completed, so the choice below rests on the
        // state it arrived with.
        wState = m_pTable->GetState(pEntry);
        // Without the anti-virus product the entry has no configuration: the anti-spam check needs none.
        if (m_bAntiVirus)
            m_pTable->FillRequest(pEntry, dwDbRef, hDb, dwConfigRef, dwConfigRef, dwBanRef);
        else
            m_pTable->FillRequest(pEntry, dwDbRef, hDb, 0, 0, 0);
        // Waiting behind a scan that has already settled it: its opener need not wait for a worker.
        m_pTable->CompleteIfSettled(pEntry);
    }
    BOOL bHandedOut = FALSE;
    // Older work gets the free workers first. A refusal does not end the call for a new entry:
    // GiveToWorker still tries it and parks it if need be.
    const STATUS canPost = HandOutOlderWork(&bHandedOut);
    // An idle call tells two cases apart: no worker was free (the manager's status), or workers
    // were free but no entry was waiting (VHERR_OA_NOTHING_TO_HAND_OUT).
    if (hDb == NULLHANDLE || pEntry == nullptr)
        return canPost == NOERROR && !bHandedOut ? VHERR_OA_NOTHING_TO_HAND_OUT : canPost;
    if (wState != WIP_ADDED)
        return VHERR_WIP_DUPLICATE; // it follows the scan it waits behind
    // Set before the post, because a worker may start on the entry as soon as it is posted.
    m_pTable->SetState(pEntry, WIP_TAKEN);
    return GiveToWorker(pEntry);
}

// Parked entries first, then the ready ones, while a worker is free.
STATUS CVH_OA_ProcessNote::HandOutOlderWork(BOOL* pbHandedOut) {
    for (;;) {
        const STATUS status = m_pManager->CanPost(THREADMGR_GROUP_WORKER);
        if (status != NOERROR)
            return status;
        WipTicket next{};
        m_pTable->TakeWaitingEntry(&next);
        if (CVH_UT_WipTable::IsNone(next))
            m_pTable->TakeReadyEntry(&next);
        if (CVH_UT_WipTable::IsNone(next))
            return NOERROR;
        *pbHandedOut = TRUE;
        // A failed post has parked the entry again, so the loop has to end; another round could
        // take out the same entry without end.
        if (GiveToWorker(&next) != NOERROR)
            return status;
    }
}

// A status other than NOERROR means delayed, not lost, since the entry is then parked. The ticket
// is copied byte for byte, so WipTicket must be at least as large as THREADMGR_TICKET and match
// its layout.
STATUS CVH_OA_ProcessNote::GiveToWorker(const WipTicket* pEntry) {
    THREADMGR_TICKET ticket;
    std::memcpy(&ticket, pEntry, sizeof ticket);
    const STATUS status = m_pManager->PostRequest(THREADMGR_GROUP_WORKER, &ticket);
    if (status != NOERROR) {
        vhTrace(CVH_OA_PROCESSNOTE, DBG_INFO, "Put on Resource Wait Queue");
        m_pTable->QueueWaitingEntry(pEntry);
    }
    return status;
}

STATUS CVH_OA_ProcessNote::ReleaseHeldMail(WORD* pMessage) {
    if (pMessage == nullptr)
        return VHERR_OA_INVALID_ARGUMENT;
    MEMHANDLE hBlock = NULLHANDLE;
    RequestBlock request;
    if (STATUS status = ReadBlock(pMessage, &hBlock, &request); status != NOERROR)
        return status;
    // All that is needed has been copied, so freeing the block here covers every return below.
    OSMemFree(hBlock);
    if (!m_pTable->IsCurrentGeneration(request.wGeneration))
        return NOERROR;
    DBHANDLE hDb = NULLHANDLE;
    DWORD dwDbRef = 0;
    if (STATUS status = m_pDbCache->Open(request.strPath, &hDb, &dwDbRef); status != NOERROR)
        return status;
    NOTEHANDLE hNote = NULLHANDLE;
    // The extended open is used when the constructor was given one, otherwise the plain
    // NSFNoteOpen with no flags.
    const STATUS status = m_pfnOpenExt != nullptr ? m_pfnOpenExt(hDb, request.NoteID, kOpenExtFlags, &hNote)
                                                  : NSFNoteOpen(hDb, request.NoteID, 0, &hNote);
    if (status == NOERROR) {
        // Only mail this suite held: the router's own dead mail stays as the router left it.
        CVH_UT_MailBox mailBox(m_pAUComms, m_pSlotFile);
        if (mailBox.IsMailHeld(hNote))
            NSFNoteUpdate(hNote, 0);
        NSFNoteClose(hNote);
    }
    m_pDbCache->Release(dwDbRef);
    return status;
}
