// The anti-spam check of one held message: its text scored by the engine binding, then deleted (kept
// in the repository first where so configured), marked, or given the result headers, and counted.
#include <cstdlib>
#include <cstring>
#include <new>
#include "CVH_NS_ContentNames.h"
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "antispam/CVH_NS_ScanSpamData.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "antispam/CVH_UT_ScanSpam.h"
#include "antispam/CVH_UT_SpamSettings.h"
#include "antispam/CVH_UT_SpamStats.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osmem.h"
#include "base/diag/vhDebug.h"
#include "winrt/kernel.h"
#include "codes/VH_Codes.h"

namespace {

// Opens one message, has the engine score its text, and carries out one of three outcomes:
// discard, mark, or add the result headers. ScanForSpam drives it all; the helpers work through
// session members, with m_pNote and m_Mail describing the message and m_hSpamRepository set only
// while one record is written. Whoever opens the repository closes it again right after that
// record. A changed message is saved before ClearSpamVariables closes the note and empties the
// shared members for the next one.
constexpr DWORD kSpamOpenFlags = 0x03000000;
constexpr WORD kSpamItems = VH_ITEMS_TEXT | VH_ITEMS_RICHTEXT | VH_ITEMS_ATTACHMENT;
constexpr WORD kTaskPrefix = 0x3765;
constexpr WORD kMsgSpamNotKept = 0x33D0;   // the copy could not be kept: marked and left held
constexpr WORD kMsgSpamNotLogged = 0x33D1; // a deleted message's log document could not be written

// The engine's settings copy, freed however the check ends.
class SettingsCopy {
  public:
    explicit SettingsCopy(CVH_UT_ScanSpam* pEngine) { pEngine->GetSettings(&m_pSettings); }
    ~SettingsCopy() { CVH_UT_ScanSpam::FreeSettings(&m_pSettings); }
    // A second copy would hold the same pointer, and both destructors would free it.
    SettingsCopy(const SettingsCopy&) = delete;
    SettingsCopy& operator=(const SettingsCopy&) = delete;
    const CVH_UT_SpamSettings* Get() const { return m_pSettings; }

  private:
    CVH_UT_SpamSettings* m_pSettings = nullptr;
};

} // namespace

// Takes the text up to the first CR or LF, so a folded continuation line is not read. The output
// is emptied first: a null pointer or an empty line leaves it empty. For "Hello\r\nTo: x" the
// length is 5 and only "Hello" is decoded.
void CVH_NS_ScanSession::ExtractMimeLine(char* pszLine, CVH_UT_String& strValue) {
    strValue.Empty();
    if (pszLine == nullptr)
        return;
    size_t uLength = std::strcspn(pszLine, "\r\n");
    if (uLength == 0)
        return;
    strValue = CVH_UT_String(VHDecodeHeaderText(pszLine, static_cast<DWORD>(uLength)).c_str());
}

// Runs after GetMailInfo and before any record is written, because LogSpamNote copies these m_Mail
// fields into the log document. "Sender: " is tried only when the text has no "From: ". The
// offsets 6, 8 and 9 are the lengths of the labels searched for, so the extracted value starts
// right behind its label.
void CVH_NS_ScanSession::SearchUnfilled(char* pszMessageText) {
    if (pszMessageText == nullptr)
        return;
    if (char* pszFrom = std::strstr(pszMessageText, "From: "); pszFrom != nullptr)
        ExtractMimeLine(pszFrom + 6, *m_Mail.pstrSender);
    else if (char* pszSender = std::strstr(pszMessageText, "Sender: "); pszSender != nullptr)
        ExtractMimeLine(pszSender + 8, *m_Mail.pstrSender);
    if (m_Mail.pstrSubject->IsEmpty())
        if (char* pszSubject = std::strstr(pszMessageText, "Subject: "); pszSubject != nullptr)
            ExtractMimeLine(pszSubject + 9, *m_Mail.pstrSubject);
    // The recipients come from the note's item, not from the text. A failure is only traced; the
    // check goes on without a list.
    if (m_Mail.hToList == NULLHANDLE && m_pNote != nullptr)
        if (STATUS status =
                BuildList(m_pNote->GetNoteHandle(), "Recipients", &m_Mail.hToList, &m_Mail.wToListSize);
            status != NOERROR)
            vhTraceStatus(CVH_NS_SCANSESSION, status);
}

// Call it only with no repository open: the handle is reset here without being closed. On success
// the caller must close the handle; on failure it is NULLHANDLE. A path that is missing or empty
// counts as an error, so callers need to test nothing but the status.
STATUS CVH_NS_ScanSession::OpenRepository() {
    CVH_UT_String strPath;
    m_hSpamRepository = NULLHANDLE;
    if (!GetProductDbPath(VH_PRODUCT_ANTISPAM, VH_DB_LOG, &strPath, FALSE) || strPath.IsEmpty())
        return VHERR_MISSING_ARGUMENT;
    STATUS status = NSFDbOpen(strPath.GetNative(), &m_hSpamRepository);
    if (status != NOERROR)
        m_hSpamRepository = NULLHANDLE;
    return status;
}

// The two strings are emptied but kept, since the session reuses them for the next message, while
// the note and the three lists are given up.
void CVH_NS_ScanSession::ClearSpamVariables() {
    if (m_pNote != nullptr) {
        m_pNote->Close();
        delete m_pNote;
        m_pNote = nullptr;
    }
    if (m_Mail.pstrSender != nullptr)
        m_Mail.pstrSender->Empty();
    if (m_Mail.pstrSubject != nullptr)
        m_Mail.pstrSubject->Empty();
    FreeList(&m_Mail.hToList, &m_Mail.wToListSize);
    FreeList(&m_Mail.hCcList, &m_Mail.wCcListSize);
    FreeList(&m_Mail.hBccList, &m_Mail.wBccListSize);
    // Only forgets the handle; the code that opened the repository must have closed it by now.
    m_hSpamRepository = NULLHANDLE;
}

// Counting must not disturb the handling of the message, so a DWORD thrown by CountScan ends here
// as a trace. Callers may pass null statistics.
void CVH_NS_ScanSession::CountSpamCheck(CVH_UT_SpamStats* pStatistics, WORD wKind, DWORD dwMilliseconds) {
    if (pStatistics == nullptr)
        return;
    try {
        pStatistics->CountScan(wKind, dwMilliseconds);
    } catch (DWORD dwStatus) {
        vhTraceStatus(CVH_NS_SCANSESSION, static_cast<STATUS>(dwStatus));
    }
}

// TRUE only when the repository opened and QuarantineSpamNote succeeded as a whole; ScanForSpam
// deletes on TRUE and marks on FALSE.
BOOL CVH_NS_ScanSession::KeepSpamCopy(CVH_NS_ScanSpamData& rData) {
    // The message goes only once its copy is saved: a repository that cannot be opened or a copy that
    // cannot be saved must never lose it.
    STATUS status = OpenRepository();
    if (status == NOERROR) {
        status = QuarantineSpamNote(2, rData);
        NSFDbClose(m_hSpamRepository);
        m_hSpamRepository = NULLHANDLE;
    }
    if (status == NOERROR)
        return TRUE;
    LogConsoleMessage(m_Task.pMessages, kTaskPrefix, kMsgSpamNotKept, status);
    return FALSE;
}

// Returns 1 only when the message was really deleted, otherwise 0, including on every failure.
// *piScanned becomes 1 as soon as the engine has scored the text, whatever happens to the message
// afterwards.
int CVH_NS_ScanSession::ScanForSpam(CVH_UT_ScanSpam* pEngine, CVH_UT_SpamStats* pStatistics, int* piScanned) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::ScanForSpam");
    CVH_NS_SettingsHold hold;
    int iScannedDummy = 0;
    // Lets the rest of the method write the result without testing for a null pointer each time.
    int& rScanned = piScanned != nullptr ? *piScanned : iScannedDummy;
    rScanned = 0;
    if (pEngine == nullptr)
        return 0;
    CVH_NS_ScanSpamData data;
    NOTEHANDLE hNote = NULLHANDLE;
    STATUS status = m_Task.pfnOpenNote != nullptr
                        ? m_Task.pfnOpenNote(m_hDb, m_NoteID, kSpamOpenFlags, &hNote)
                        : NSFNoteOpen(m_hDb, m_NoteID, 0, &hNote);
    if (status != NOERROR) {
        vhTraceStatus(CVH_NS_SCANSESSION, status);
        return 0;
    }
    delete m_pNote;
    try {
        m_pNote = new (std::nothrow) CVH_UT_Note(m_hDb, m_NoteID, hNote, 0, TRUE);
    } catch (const CVH_UT_Exception& e) {
        // The delete above left the old address in m_pNote, and a constructor that throws assigns
        // nothing. Without this line the test below would take the deleted note for a valid one.
        m_pNote = nullptr;
        vhTraceStatus(CVH_NS_SCANSESSION, e.GetStatus());
    }
    if (m_pNote == nullptr) {
        // No note object exists to look after the handle, so it is closed here.
        NSFNoteClose(hNote);
        return 0;
    }

    int iDeleted = 0;
    BOOL bChanged = FALSE; // a message the check leaves as it was is not written again
    // Starts as null so that the free at the end is harmless when BuildScanText was never reached.
    char* pszText = nullptr;
    SettingsCopy settings(pEngine);
    // The tests run left to right and stop at the first failure, so the text is built only for a
    // scan candidate whose items are loaded. Any failure leaves the message unchanged and reports
    // it as not scanned.
    if (GetMailInfo() == NOERROR && m_pNote->LoadItems(kSpamItems, CVH_UT_String()) == NOERROR &&
        pEngine->IsScanCandidate(hNote) && pEngine->BuildScanText(hNote, &pszText) == NOERROR &&
        settings.Get() != nullptr) {
        SearchUnfilled(pszText);
        if (m_Job.ptdJobTime != nullptr)
            data.m_tdTime = *m_Job.ptdJobTime; // else it stays the smallest time
        DWORD dwStart = GetTickCount();
        if (STATUS wScan = pEngine->ScanText(pszText, &data); wScan == NOERROR) {
            rScanned = 1;
            DWORD dwTime = TicksBetween(dwStart, GetTickCount());
            const CVH_UT_SpamSettings* pSettings = settings.Get();
            // A level of 0 switches its threshold off, and a score equal to the threshold counts
            // as reaching it. Discarding is tested first: with both levels on, discard at 10 and
            // mark at 5, a score of 10 is discarded, 5 is marked and 4.9 only gets the headers.
            if (pSettings->wDiscardLevel != 0 && data.m_dScore >= pSettings->dDiscardThreshold) {
                if (pSettings->wDiscardOption == 1) {
                    if (KeepSpamCopy(data)) {
                        CountSpamCheck(pStatistics, VH_SPAMSTATS_KIND_QUARANTINED, dwTime);
                        iDeleted = 1;
                    } else {
                        // Without a saved copy the message takes the marking course instead, and
                        // iDeleted stays 0.
                        bChanged = pEngine->MarkMessage(pSettings, hNote, &data);
                        CountSpamCheck(pStatistics, VH_SPAMSTATS_KIND_MARKED, dwTime);
                    }
                } else {
                    // Here no copy is asked for, only a log document. Failing to write it is
                    // reported on the console but does not stop the deletion, unlike a failed copy
                    // under option 1.
                    STATUS wLog = OpenRepository();
                    if (wLog == NOERROR) {
                        wLog = QuarantineSpamNote(4, data);
                        NSFDbClose(m_hSpamRepository);
                        m_hSpamRepository = NULLHANDLE;
                    }
                    if (wLog != NOERROR)
                        LogConsoleMessage(m_Task.pMessages, kTaskPrefix, kMsgSpamNotLogged, wLog);
                    CountSpamCheck(pStatistics, VH_SPAMSTATS_KIND_DISCARDED, dwTime);
                    iDeleted = 1;
                }
                if (iDeleted) {
                    if (STATUS wDelete = NSFNoteDelete(m_hDb, m_NoteID, 0); wDelete != NOERROR) {
                        // Still held: the virus scan that follows releases it; never reported as gone.
                        vhTraceStatus(CVH_NS_SCANSESSION, wDelete);
                        iDeleted = 0;
                    }
                }
            } else if (pSettings->wMarkLevel != 0 && data.m_dScore >= pSettings->dMarkThreshold) {
                // The log document is optional here: the message is marked even when the
                // repository cannot be opened or written.
                if (OpenRepository() == NOERROR) {
                    QuarantineSpamNote(3, data);
                    NSFDbClose(m_hSpamRepository);
                    m_hSpamRepository = NULLHANDLE;
                }
                bChanged = pEngine->MarkMessage(pSettings, hNote, &data);
                CountSpamCheck(pStatistics, VH_SPAMSTATS_KIND_MARKED, dwTime);
            } else {
                bChanged = pEngine->AddResultHeaders(pSettings, hNote, &data);
                CountSpamCheck(pStatistics, 0, dwTime);
            }
        } else {
            vhTraceStatus(CVH_NS_SCANSESSION, wScan);
        }
    }
    std::free(pszText);
    // A deleted note must not be written back, and the save needs hNote while the note is still
    // open.
    if (!iDeleted && bChanged)
        if (STATUS wSave = NSFNoteUpdate(hNote, 0); wSave != NOERROR)
            vhTraceStatus(CVH_NS_SCANSESSION, wSave);
    ClearSpamVariables();
    return iDeleted;
}
