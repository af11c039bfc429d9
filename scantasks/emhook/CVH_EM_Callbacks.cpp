// The three Extension Manager callbacks: an opening waits for its scan, new router mail is held
// before its save, and a saved note goes to the on-access scanner or held mail that needs no scan is
// released.
#include <algorithm>
#include <chrono>
#include <thread>
#include "notesrt/addin.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostime.h"
#include "CVH_EM_Hook.h"
#include "CVH_EM_OwnNoteMark.h"
#include "mail/CVH_UT_MailBox.h"

#ifndef UPDATE_DELETED
#define UPDATE_DELETED 0x8000
#endif
#ifndef UPDATE_NOCOMMIT
#define UPDATE_NOCOMMIT 0x0004
#endif

// A callback's use of the hook: NULL when it has not started or has ended.  The hook is not ended
// while a callback holds it.
class CVH_EM_ActiveCall {
  public:
    // A hook that is already terminated counts as absent. The shared lock is kept until this
    // object goes out of scope, also when Get() gives NULL.
    CVH_EM_ActiveCall() : m_Lock(CVH_EM_Hook::StateLock()), m_pHook(CVH_EM_Hook::Current()) {
        if (m_pHook != nullptr && m_pHook->IsTerminated())
            m_pHook = nullptr;
    }
    CVH_EM_ActiveCall(const CVH_EM_ActiveCall&) = delete;
    CVH_EM_ActiveCall& operator=(const CVH_EM_ActiveCall&) = delete;
    CVH_EM_Hook* Get() const { return m_pHook; }

  private:
    // Must stay declared before m_pHook: members are initialised in declaration order, and the
    // pointer may only be read once the lock is held.
    std::shared_lock<std::shared_mutex> m_Lock;
    CVH_EM_Hook* m_pHook;
};

namespace {

void Pause(DWORD dwMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMs));
}

// Callers run this after IsExcludedNote, which gets the paths with their separators as Notes gave
// them. "mail\a.nsf" becomes "mail/a.nsf".
void Slashes(std::string* pstr) {
    std::replace(pstr->begin(), pstr->end(), '\\', '/');
}

BOOL IsMailBox(const std::string& strCanonical) {
    return CVH_UT_MailBox::IsMailBoxName(CVH_UT_String(strCanonical.c_str()));
}

BOOL IsStampNewerOrCurrent(WORD wResult) {
    return wResult == VH_STAMP_CURRENT || wResult == VH_STAMP_NEWER_ENGINE || wResult == VH_STAMP_NEWER_DAT;
}

WORD NameLength(const char* pszName) {
    return static_cast<WORD>(std::strlen(pszName));
}

} // namespace

BOOL CVH_EM_Hook::IsReady() const {
    return m_pSlots != nullptr && m_pSlots->header.bReady != 0;
}

BOOL CVH_EM_Hook::IsRunning() const {
    return m_Wip.Header() != nullptr && m_Wip.Header()->dwOARunning != 0;
}

BOOL CVH_EM_Hook::IsOnAccessExpected() const {
    return m_pSlots != nullptr && m_pSlots->header.bOnAccessLoadPending != 0;
}

// A pending load of the on-access task is enough by itself, so mail saved before the scanner runs
// is still held and sent to it.
BOOL CVH_EM_Hook::IsReachable() const {
    return (IsReady() && IsRunning()) || IsOnAccessExpected();
}

// Callbacks hold the hook lock only in shared mode and can run side by side, so the client is
// reset under its own mutex.
void CVH_EM_Hook::DropClientWhenNotReady() {
    if (IsReady())
        return;
    std::lock_guard lock(m_ClientMutex);
    m_pClient.reset();
}

// On failure both strings keep what they had, so callers must not use them after FALSE.
BOOL CVH_EM_Hook::GetPaths(DBHANDLE hDb, std::string* pstrCanonical, std::string* pstrExpanded) const {
    char szCanonical[MAXPATH] = {};
    char szExpanded[MAXPATH] = {};
    if (NSFDbPathGet(hDb, szCanonical, szExpanded) != NOERROR)
        return FALSE;
    *pstrCanonical = szCanonical;
    *pstrExpanded = szExpanded;
    return TRUE;
}

// Each path gives ERR_EM_CONTINUE, so an opening is delayed at most and goes on even when the scan
// handling fails. Exceptions end here because the caller is the Notes C runtime.
STATUS CVH_EM_Hook::OnNoteOpen(EMRECORD* pRecord) {
    CVH_EM_ActiveCall call;
    if (call.Get() == nullptr || pRecord == nullptr || pRecord->Ap == nullptr)
        return ERR_EM_CONTINUE;
    try {
        call.Get()->NoteOpen(pRecord);
    } catch (...) {
        AddInLogMessageText("%s", 0, "VHX Extension Manager Open Note - Exception Caught");
    }
    return ERR_EM_CONTINUE;
}

// Reduces the three forms of the open event to a database, a note id and flags, then either waits
// for a pending scan or opens the note itself to judge whether it needs one.
void CVH_EM_Hook::NoteOpen(EMRECORD* pRecord) {
    DBHANDLE hDb = NULLHANDLE;
    NOTEID NoteID = 0;
    DWORD dwFlags = 0;
    switch (pRecord->EId) {
    case EM_NSFNOTEOPEN: {
        auto* pArgs = EM_ARGS(pRecord, EMARGS_NSFNOTEOPEN);
        hDb = pArgs->hDB;
        NoteID = pArgs->NoteID;
        dwFlags = pArgs->OpenFlags;
        break;
    }
    case EM_NSFNOTEOPENBYUNID: {
        auto* pArgs = EM_ARGS(pRecord, EMARGS_NSFNOTEOPENBYUNID);
        hDb = pArgs->hDB;
        // The later steps and the table work with note ids, so a universal id is resolved first;
        // if that fails, the opening goes on without a wait.
        if (hDb == NULLHANDLE || pArgs->pUNID == nullptr ||
            NSFDbGetNoteInfoByUNID(hDb, pArgs->pUNID, &NoteID, nullptr, nullptr, nullptr) != NOERROR)
            return;
        dwFlags = pArgs->OpenFlags;
        break;
    }
    case EM_NSFNOTEOPENEXTENDED: {
        auto* pArgs = EM_ARGS(pRecord, EMARGS_NSFNOTEOPENEXTENDED);
        hDb = pArgs->hDB;
        NoteID = pArgs->NoteID;
        dwFlags = pArgs->OpenFlags;
        break;
    }
    default:
        return;
    }
    if (hDb == NULLHANDLE || NoteID == 0)
        return;
    if (!m_bScanOnOpen) {
        WaitWhileInTable(hDb, NoteID);
        return;
    }
    NOTEHANDLE hNote = NULLHANDLE;
    // NSFNoteOpen takes 16-bit flags, so the cast drops the upper half: 0x00010002 becomes 0x0002.
    // The extended function gets all 32 bits. The handle opened here passes to HandleNoteOpen,
    // which closes it.
    const STATUS status = pRecord->EId == EM_NSFNOTEOPENEXTENDED && m_pfnOpenExt != nullptr
                              ? m_pfnOpenExt(hDb, NoteID, dwFlags, &hNote)
                              : NSFNoteOpen(hDb, NoteID, static_cast<WORD>(dwFlags), &hNote);
    if (status == NOERROR && hNote != NULLHANDLE)
        HandleNoteOpen(hDb, NoteID, hNote);
}

void CVH_EM_Hook::WaitWhileInTable(DBHANDLE hDb, NOTEID NoteID) {
    DBID dbID{};
    if (NSFDbIDGet(hDb, &dbID) != NOERROR)
        return;
    // The pause comes before the check, so even a note with no pending entry costs one dwWaitMs.
    // With 10 waits of 200 ms the opening is held for about 2 seconds at most.
    for (DWORD i = 0; i < m_Limits.dwWaits; ++i) {
        Pause(m_Limits.dwWaitMs);
        if (!IsRunning() || !m_pTable->HasPendingDuplicate(&dbID, NoteID))
            return;
    }
}

void CVH_EM_Hook::HandleNoteOpen(DBHANDLE hDb, NOTEID NoteID, NOTEHANDLE hNote) {
    // Closes the note on every early return and on an exception. It refers to hNote itself and not
    // to a copy, so clearing hNote after the explicit close below prevents a second close.
    struct Closer {
        NOTEHANDLE& h;
        ~Closer() {
            if (h != NULLHANDLE)
                NSFNoteClose(h);
        }
    } closer{hNote};
    const WipHeader* pWip = m_Wip.Header();
    // Only both switches together end the work here. Which one applies is known once the path
    // shows whether this is a mailbox, and each branch below tests its own.
    if (!IsReady() || !IsRunning() || (pWip->dwOAVirusOff != 0 && pWip->dwOANotesOff != 0))
        return;
    std::string strCanonical, strExpanded;
    if (!GetPaths(hDb, &strCanonical, &strExpanded) ||
        IsExcludedNote(hDb, NoteID, hNote, strCanonical, strExpanded, EM_OP_OPEN))
        return;
    Slashes(&strCanonical);
    Slashes(&strExpanded);
    if (!IsDocumentNote(hDb, NoteID) || IsSignedMime(hNote) != NOERROR)
        return;
    const BOOL bMailBox = IsMailBox(strCanonical);
    WORD wStamp = 0;
    WORD wKind = 0;
    if (bMailBox) {
        if (pWip->dwOAVirusOff != 0)
            return;
        CVH_UT_MailBox mailbox(m_pAUComms.get(), &m_SlotFile);
        BOOL bMarker = FALSE;
        wStamp = mailbox.CheckStamp(hNote, &bMarker);
        if (wStamp == VH_STAMP_CURRENT && bMarker)
            return;
        wKind = 1;
    } else {
        // Notes outside a mailbox are not waited for while the on-access task is still loading;
        // mailbox notes have no such test.
        if (pWip->dwOANotesOff != 0 || IsOnAccessExpected() || !IsPageReadyForScan(hNote, FALSE))
            return;
    }
    NOTEID ConfigNoteID = 0;
    BOOL bScanAll = FALSE;
    if (!GetScanConfig(strCanonical, wKind, FALSE, &ConfigNoteID, &bScanAll))
        return;
    // Has to follow GetScanConfig, because a configuration that scans everything overrides a
    // current or newer stamp.
    if (bMailBox && !bScanAll && IsStampNewerOrCurrent(wStamp))
        return;
    DBID dbID{};
    if (NSFDbIDGet(hDb, &dbID) != NOERROR)
        return;
    WipTicket ticket{};
    if (m_pSender->SendRequest(MSG_OA_NOTE_OPENED, &dbID, NoteID, wKind, CVH_UT_String(strExpanded.c_str()),
                               ConfigNoteID, &ticket) != NOERROR)
        return;
    // The handle is given up before the wait, so this callback does not keep the note open through
    // the pauses.
    NSFNoteClose(hNote);
    hNote = NULLHANDLE;
    BOOL bDone = FALSE;
    // Ends as soon as the scanner has finished with the entry, or after dwWaits pauses: 3 waits of
    // 100 ms give up after about 300 ms.
    for (DWORD i = 0; i < m_Limits.dwWaits && !bDone; ++i) {
        Pause(m_Limits.dwWaitMs);
        if (!IsRunning())
            return; // the scanner went: the entry stays for its clean-up
        bDone = m_pTable->IsAwaitingRelease(&ticket);
    }
    if (!IsRunning())
        return;
    // A finished entry is completed by this waiter. After a timeout only the waiter is withdrawn,
    // and the opening goes on without the result.
    if (bDone)
        m_pTable->CompleteEntry(&ticket, TRUE);
    else
        m_pTable->ReleaseWaiter(&ticket);
}

STATUS CVH_EM_Hook::OnBeforeNoteUpdate(EMRECORD* pRecord) {
    CVH_EM_ActiveCall call;
    if (call.Get() == nullptr || pRecord == nullptr || pRecord->Ap == nullptr)
        return ERR_EM_CONTINUE;
    try {
        NOTEHANDLE hNote = NULLHANDLE;
        DWORD dwFlags = 0;
        if (pRecord->EId == EM_NSFNOTEUPDATE) {
            hNote = EM_ARGS(pRecord, EMARGS_NSFNOTEUPDATE)->hNote;
            dwFlags = EM_ARGS(pRecord, EMARGS_NSFNOTEUPDATE)->UpdateFlags;
        } else if (pRecord->EId == EM_NSFNOTEUPDATEXTENDED) {
            hNote = EM_ARGS(pRecord, EMARGS_NSFNOTEUPDATEXTENDED)->hNote;
            dwFlags = EM_ARGS(pRecord, EMARGS_NSFNOTEUPDATEXTENDED)->UpdateFlags;
        }
        // Events other than the two updates leave hNote null and stop here as well. A deletion has
        // no content to hold.
        if (hNote == NULLHANDLE || (dwFlags & UPDATE_DELETED) != 0)
            return ERR_EM_CONTINUE;
        DBHANDLE hDb = NULLHANDLE;
        NOTEID NoteID = 0;
        NSFNoteGetInfo(hNote, _NOTE_DB, &hDb);
        NSFNoteGetInfo(hNote, _NOTE_ID, &NoteID);
        // NoteID is not tested, since a new note has no id until its first save; OnAfterNoteUpdate
        // does require one.
        if (hDb != NULLHANDLE)
            call.Get()->HandleBeforeUpdate(hDb, NoteID, hNote);
    } catch (...) {
        AddInLogMessageText("%s", 0, "VHX Extension Manager Before Update Note - Exception Caught");
    }
    return ERR_EM_CONTINUE;
}

// Works on the open note before it is written, so a hold or a release made here goes to disk with
// the save already under way and needs no update of its own.
void CVH_EM_Hook::HandleBeforeUpdate(DBHANDLE hDb, NOTEID NoteID, NOTEHANDLE hNote) {
    const BOOL bMarked = NSFItemIsPresent(hNote, EM_ITEM_OWN_NOTE_MARK, NameLength(EM_ITEM_OWN_NOTE_MARK));
    // Without anti-spam and with mail scanning off, no scan would follow, so unmarked mail is not
    // held. A marked note still goes on to the check of its mark.
    if (!bMarked && IsAntivirusActive() && !IsAntispamActive() && m_Wip.Header()->dwOAVirusOff != 0)
        return;
    if (!IsReachable())
        return;
    std::string strCanonical, strExpanded;
    if (!GetPaths(hDb, &strCanonical, &strExpanded) ||
        IsExcludedNote(hDb, NoteID, hNote, strCanonical, strExpanded, EM_OP_BEFORE_UPDATE))
        return;
    Slashes(&strCanonical);
    Slashes(&strExpanded);
    if (!IsDocumentNote(hDb, NoteID) || IsSignedMime(hNote) != NOERROR)
        return;
    const BOOL bMailBox = IsMailBox(strCanonical);
    CVH_UT_MailBox mailbox(m_pAUComms.get(), &m_SlotFile);
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    // When the check of the mark gives zero, mailbox mail is stamped and released in this same
    // save instead of being held. A marked note for which it gives anything else is treated like
    // an unmarked one.
    if (bMarked && !CheckOwnNoteMark(hNote, now)) {
        if (bMailBox) {
            mailbox.StampNote(hNote, FALSE, FALSE);
            mailbox.ReleaseMail(hNote);
        }
        return;
    }
    if (bMailBox)
        mailbox.HoldMail(hNote);
}

STATUS CVH_EM_Hook::OnAfterNoteUpdate(EMRECORD* pRecord) {
    if (pRecord == nullptr)
        return NOERROR;
    const STATUS status = pRecord->Status;
    // A failed save has stored nothing to scan. The status that came in is handed back on every
    // path, so this callback does not change the outcome of the save.
    if ((pRecord->EId != EM_NSFNOTEUPDATE && pRecord->EId != EM_NSFNOTEUPDATEXTENDED) ||
        pRecord->Ap == nullptr || status != NOERROR)
        return status;
    CVH_EM_ActiveCall call;
    if (call.Get() == nullptr)
        return status;
    try {
        NOTEHANDLE hNote = NULLHANDLE;
        DWORD dwFlags = 0;
        if (pRecord->EId == EM_NSFNOTEUPDATE) {
            hNote = EM_ARGS(pRecord, EMARGS_NSFNOTEUPDATE)->hNote;
            dwFlags = EM_ARGS(pRecord, EMARGS_NSFNOTEUPDATE)->UpdateFlags;
        } else {
            hNote = EM_ARGS(pRecord, EMARGS_NSFNOTEUPDATEXTENDED)->hNote;
            dwFlags = EM_ARGS(pRecord, EMARGS_NSFNOTEUPDATEXTENDED)->UpdateFlags;
        }
        // Both values come from the update flags: 0x8000 makes it a deletion, and 0x0004 makes
        // bCommit FALSE, which leads ReleaseHeldMail to send the mail on instead of saving it
        // here.
        const WORD wKind = (dwFlags & UPDATE_DELETED) != 0 ? EM_OP_DELETE : EM_OP_UPDATE;
        const BOOL bCommit = (dwFlags & UPDATE_NOCOMMIT) == 0;
        DBHANDLE hDb = NULLHANDLE;
        NOTEID NoteID = 0;
        NSFNoteGetInfo(hNote, _NOTE_DB, &hDb);
        NSFNoteGetInfo(hNote, _NOTE_ID, &NoteID);
        if (hDb != NULLHANDLE && NoteID != 0)
            call.Get()->HandleAfterUpdate(hDb, NoteID, hNote, wKind, bCommit);
    } catch (...) {
        AddInLogMessageText("%s", 0, "VHX Extension Manager After Update Note - Exception Caught");
    }
    return status;
}

// Frees mail that needs no scan, either by saving it again here or through SendHeldMail. The
// second way is taken with other add-ins present, after an uncommitted save, and when the release
// or save here fails.
void CVH_EM_Hook::ReleaseHeldMail(NOTEID NoteID, NOTEHANDLE hNote, const std::string& strPath, BOOL bCommit) {
    if (m_bOtherAddins || !bCommit) {
        SendHeldMail(NoteID, hNote, strPath);
        return;
    }
    // Mail that is not dead was not held, so a second save is spared.
    if (!CVH_UT_MailBox::IsDead(hNote))
        return;
    CVH_UT_MailBox mailbox(m_pAUComms.get(), &m_SlotFile);
    if (mailbox.ReleaseMail(hNote) != NOERROR || NSFNoteUpdate(hNote, 0) != NOERROR)
        SendHeldMail(NoteID, hNote, strPath);
}

void CVH_EM_Hook::HandleAfterUpdate(DBHANDLE hDb, NOTEID NoteID, NOTEHANDLE hNote, WORD wKind, BOOL bCommit) {
    DropClientWhenNotReady();
    std::string strCanonical, strExpanded;
    if (!GetPaths(hDb, &strCanonical, &strExpanded) ||
        IsExcludedNote(hDb, NoteID, hNote, strCanonical, strExpanded, wKind))
        return;
    // Deletions come as far as the exclusion check, which is told their kind, and are not sent to
    // the scanner.
    if (!IsReachable() || wKind == EM_OP_DELETE)
        return;
    Slashes(&strCanonical);
    Slashes(&strExpanded);
    if (!IsDocumentNote(hDb, NoteID) || IsSignedMime(hNote) != NOERROR)
        return;
    // Marked notes were dealt with by HandleBeforeUpdate and are neither sent nor released here.
    if (NSFItemIsPresent(hNote, EM_ITEM_OWN_NOTE_MARK, NameLength(EM_ITEM_OWN_NOTE_MARK)))
        return;
    const WipHeader* pWip = m_Wip.Header();
    const BOOL bMailBox = IsMailBox(strCanonical);
    WORD wStamp = 0;
    WORD wConfigKind = 0;
    if (bMailBox) {
        if (m_bOtherAddins && m_pHookCheck->IsNoteHeldForEM(hNote))
            return;
        // With anti-spam alone the stamp is not read and no configuration is looked up: the
        // request goes out with configuration id 0.
        if (IsAntivirusActive()) {
            // This mail may have been held before its save, and with no scan to come it would stay
            // held if the method simply returned.
            if (!IsAntispamActive() && pWip->dwOAVirusOff != 0) {
                ReleaseHeldMail(NoteID, hNote, strExpanded, bCommit);
                return;
            }
            CVH_UT_MailBox mailbox(m_pAUComms.get(), &m_SlotFile);
            BOOL bMarker = FALSE;
            wStamp = mailbox.CheckStamp(hNote, &bMarker);
            if (wStamp == VH_STAMP_CURRENT && bMarker) {
                ReleaseHeldMail(NoteID, hNote, strExpanded, bCommit);
                return;
            }
        }
        wConfigKind = 1;
    } else {
        if (!IsAntivirusActive() || pWip->dwOANotesOff != 0 || IsOnAccessExpected() ||
            !IsPageReadyForScan(hNote, TRUE))
            return;
        // Sent or calendar mail outside a mailbox obeys the mail switch as well as the notes
        // switch, and goes out as kind 2; mailbox mail is kind 1 and other notes are kind 0.
        if (IsSentOrCalendarMail(hNote)) {
            if (pWip->dwOAVirusOff != 0)
                return;
            wConfigKind = 2;
        }
    }
    NOTEID ConfigNoteID = 0;
    if (IsAntivirusActive()) {
        BOOL bScanAll = FALSE;
        if (!GetScanConfig(strCanonical, wConfigKind, TRUE, &ConfigNoteID, &bScanAll))
            return;
        // A current or newer stamp spares the scan unless the configuration scans everything, and
        // the mail must then be released here because no scanner will do it.
        if (bMailBox && !bScanAll && IsStampNewerOrCurrent(wStamp)) {
            ReleaseHeldMail(NoteID, hNote, strExpanded, bCommit);
            return;
        }
    }
    DBID dbID{};
    if (NSFDbIDGet(hDb, &dbID) != NOERROR)
        return;
    WipTicket ticket{};
    // The save does not wait for the scan, so the ticket is not used again, unlike in
    // HandleNoteOpen.
    m_pSender->SendRequest(MSG_OA_NOTE_UPDATED, &dbID, NoteID, wConfigKind,
                           CVH_UT_String(strExpanded.c_str()), ConfigNoteID, &ticket);
}
