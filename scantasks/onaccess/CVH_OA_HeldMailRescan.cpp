/*
 * Finds messages in the router mailboxes that still wait for a check and feeds them to the
 * on-access request processing within the same task. Run gets the configuration's note id, lists
 * the mailboxes and walks them; WalkMailBox collects the matching note ids, narrows them down and
 * calls Request for those left. Request builds a work entry and a request block and calls
 * ProcessMQEntry directly instead of using the queue. Notes that got no entry are kept in
 * m_Skipped under their mailbox path, and RetrySkipped walks those again later. FetchConfigNoteID
 * has to come before a walk, because the id is copied into the blocks.
 */
#include "CVH_OA_HeldMailRescan.h"
#include <algorithm>
#include <cstring>
#include "notesrt/nsfdb.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"
#include "scantasks/common/CVH_CM_OAInterface.h"
#include "CVH_OA_ProcessNote.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "scantasks/common/CVH_UT_WipTable.h"
#include "scantasks/common/OnAccessRequest.h"
#include "codes/VH_Codes.h"

namespace {

constexpr DWORD kMaxSummaryItems = 100;

// Called by the search for each directory entry. An entry with no summary, or one of more than
// kMaxSummaryItems items, is passed over with NOERROR, since an error returned here would end the
// whole search.
STATUS CollectMailBox(void* pParameter, SEARCH_MATCH*, ITEM_TABLE* pSummary) {
    if (pSummary == nullptr || pSummary->Items > kMaxSummaryItems)
        return NOERROR;
    char szPath[OA_PATH_MAX + 1] = {};
    if (NSFGetSummaryValue(pSummary, "$Path", szPath, sizeof szPath) &&
        CVH_UT_MailBox::IsMailBoxName(CVH_UT_String(szPath)))
        static_cast<std::vector<std::string>*>(pParameter)->push_back(szPath);
    return NOERROR;
}

STATUS CollectNote(void* pParameter, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    // A search can also report notes that do not match the formula, so the flag decides.
    if (pMatch->SERetFlags & SE_FMATCH)
        static_cast<std::vector<NOTEID>*>(pParameter)->push_back(pMatch->ID.NoteID);
    return NOERROR;
}

// Held for its check by this suite: "DEAD" with one of its waiting reasons or the hold mark.
bool IsHeldDead(DBHANDLE hDb, NOTEID noteId) {
    NOTEHANDLE hNote = NULLHANDLE;
    // A note that cannot be opened counts as not held, so a walk for held mail alone leaves it
    // out.
    if (NSFNoteOpen(hDb, noteId, 0, &hNote) != NOERROR)
        return false;
    const bool bHeld = CVH_UT_MailBox::IsHeldDead(hNote) != FALSE;
    NSFNoteClose(hNote);
    return bHeld;
}

} // namespace

// m_bHeldOnly needs the anti-spam bit set and the anti-virus bit clear: both are masked out
// together and compared with anti-spam alone, so an installation with both products gets FALSE. A
// constructor that throws leaves no object behind, so the other methods use the pointers without
// testing them.
CVH_OA_HeldMailRescan::CVH_OA_HeldMailRescan(CVH_UT_MailBox* pMailBox, CVH_CM_SlotFile* pSlotFile,
                                             WORD wProducts, CVH_OA_ProcessNote* pProcess,
                                             CVH_UT_WipTable* pTable, CVH_CM_OAInterface* pClient)
    : m_pMailBox(pMailBox), m_pSlotFile(pSlotFile), m_bAntiVirus((wProducts & VH_PRODUCT_ANTIVIRUS) != 0),
      m_bHeldOnly((wProducts & (VH_PRODUCT_ANTIVIRUS | VH_PRODUCT_ANTISPAM)) == VH_PRODUCT_ANTISPAM),
      m_pProcess(pProcess), m_pTable(pTable), m_pClient(pClient) {
    if (pMailBox == nullptr || pSlotFile == nullptr || pProcess == nullptr || pTable == nullptr ||
        pClient == nullptr)
        throw STATUS(VHERR_OA_INVALID_ARGUMENT);
}

STATUS CVH_OA_HeldMailRescan::FindMailBoxes(const std::string& strDirectory,
                                            std::vector<std::string>* pNames) {
    DBHANDLE hDir = NULLHANDLE;
    if (NSFDbOpen(strDirectory.c_str(), &hDir) != NOERROR)
        return VHERR_OA_NO_DIRECTORY;
    // The directory is opened like a database and its files are searched like notes.
    // SEARCH_SUMMARY is required, because CollectMailBox reads the file name from the summary.
    const STATUS status = NSFSearch(hDir, NULLHANDLE, nullptr, SEARCH_SUMMARY, FILE_DBANY, nullptr,
                                    CollectMailBox, pNames, nullptr);
    NSFDbClose(hDir);
    return status == NOERROR ? NOERROR : STATUS(VHERR_OA_NO_DIRECTORY);
}

STATUS CVH_OA_HeldMailRescan::FetchConfigNoteID() {
    // Without the anti-virus product no configuration is asked for and the id stays 0, which is
    // then what the request blocks carry.
    if (!m_bAntiVirus)
        return NOERROR;
    CVH_CM_Config config;
    if (m_pClient->GetEmailConfig(&config) != NOERROR)
        return VHERR_OA_NO_EMAIL_CONFIG;
    m_ConfigNoteID = config.GetNoteID();
    return NOERROR;
}

size_t CVH_OA_HeldMailRescan::SkippedCount() const {
    size_t count = 0;
    for (const auto& [strPath, ids] : m_Skipped)
        count += ids.size();
    return count;
}

STATUS CVH_OA_HeldMailRescan::RetrySkipped() {
    if (m_Skipped.empty())
        return NOERROR;
    CVH_UT_Session session;
    if (STATUS status = FetchConfigNoteID(); status != NOERROR)
        return status;
    std::map<std::string, std::vector<NOTEID>> skipped;
    // WalkMailBox adds to m_Skipped while it runs, so the loop goes over a map of its own. The
    // swap comes after the configuration has been fetched: if that fails, the remembered notes are
    // still in place.
    skipped.swap(m_Skipped);
    STATUS result = NOERROR;
    // A mailbox that fails does not keep the others from being tried; the status of the last
    // failure is returned.
    for (const auto& [strPath, ids] : skipped)
        if (STATUS status = WalkMailBox(strPath, &ids); status != NOERROR) {
            // All kept for the next try (the mailbox may open then); one handed on already is
            // only scanned once more.
            m_Skipped[strPath] = ids;
            result = status;
        }
    return result;
}

STATUS CVH_OA_HeldMailRescan::Run() {
    CVH_UT_Session session;
    if (STATUS status = FetchConfigNoteID(); status != NOERROR)
        return status;
    CVH_UT_String strDirectory;
    if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String("Directory"), &strDirectory) ||
        strDirectory.IsEmpty())
        return VHERR_OA_NO_DATA_DIRECTORY;
    strDirectory.ToForwardSlashes();
    std::string strDir = strDirectory.GetNative();
    // The mailbox name is joined with a slash below, so /data// is cut to /data. The size test
    // keeps a lone / from becoming empty.
    while (strDir.size() > 1 && strDir.back() == '/')
        strDir.pop_back();
    std::vector<std::string> names;
    if (STATUS status = FindMailBoxes(strDir, &names); status != NOERROR)
        return status;
    // Unlike RetrySkipped, the first mailbox that fails ends the walk, and its status is returned.
    for (const std::string& strName : names)
        if (STATUS status = WalkMailBox(strDir + "/" + strName); status != NOERROR)
            return status;
    return NOERROR;
}

STATUS CVH_OA_HeldMailRescan::WalkMailBox(const std::string& strPath, const std::vector<NOTEID>* pOnly) {
    // The file is opened by the path with forward slashes, while the request carries it with
    // backslashes: /data/mail.box is sent as \data\mail.box.
    CVH_UT_String strRequestPath(strPath.c_str());
    strRequestPath.ToBackslashes();
    DBHANDLE hDb = NULLHANDLE;
    if (STATUS status = NSFDbOpen(strPath.c_str(), &hDb); status != NOERROR)
        return status;
    FORMULAHANDLE hFormula = NULLHANDLE;
    // The length leaves out the terminator of the formula text. If compiling fails, the search is
    // skipped and the list stays empty, so the code below falls through to the clean-up and
    // returns the status.
    STATUS status = NSFFormulaCompile(nullptr, 0, OA_RESCAN_FORMULA, sizeof OA_RESCAN_FORMULA - 1, &hFormula,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::vector<NOTEID> notes;
    if (status == NOERROR)
        status =
            NSFSearch(hDb, hFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectNote, &notes, nullptr);
    // Released or gone since it was skipped: not sent again.
    if (pOnly != nullptr)
        notes.erase(std::remove_if(notes.begin(), notes.end(),
                                   [pOnly](NOTEID id) {
                                       return std::find(pOnly->begin(), pOnly->end(), id) == pOnly->end();
                                   }),
                    notes.end());
    // Without the anti-virus product nothing is ever stamped, and the check releases what it passes:
    // only the mail this suite holds still waits for it.  Released mail not yet routed and the
    // router's own dead mail are left alone (checked again, a marked subject would be marked twice).
    if (m_bHeldOnly)
        notes.erase(
            std::remove_if(notes.begin(), notes.end(), [hDb](NOTEID id) { return !IsHeldDead(hDb, id); }),
            notes.end());
    // A note without an entry does not stop the loop: if the second of three gets none, it is
    // remembered and the third is still requested. Other results of Request neither go into
    // m_Skipped nor change the status returned.
    for (NOTEID noteId : notes)
        if (Request(hDb, noteId, strRequestPath) == VHERR_WIP_NO_SLOT)
            m_Skipped[strPath].push_back(noteId); // held until a later try gets it an entry
    if (hFormula != NULLHANDLE)
        OSMemFree(hFormula);
    NSFDbClose(hDb);
    return status;
}

STATUS CVH_OA_HeldMailRescan::Request(DBHANDLE hDb, NOTEID noteId, const CVH_UT_String& strPath) {
    DBID dbId{};
    NSFDbIDGet(hDb, &dbId);
    MEMHANDLE hBlock = NULLHANDLE;
    // The block is allocated before the work entry is added, so a failure here leaves no entry to
    // take back.
    if (OSMemAlloc(0, sizeof(OnAccessWorkEntry), &hBlock) != NOERROR)
        return VHERR_WIP_NO_SLOT;
    WipTicket ticket{};
    STATUS status = VHERR_WIP_NO_SLOT;
    // AddEntry can throw a bare STATUS. It is caught here so that the block is still freed below
    // and the walk goes on with the next note.
    try {
        status = m_pTable->AddEntry(WIP_NOTE_UPDATED, &dbId, noteId, WIP_SUBKIND_MAIL, &ticket);
    } catch (STATUS thrown) {
        status = thrown;
    }
    // A duplicate is accepted as long as a ticket came with it. Any other failure is returned as
    // VHERR_WIP_NO_SLOT whatever its cause, the one value that makes WalkMailBox remember the
    // note.
    if ((status != NOERROR && status != VHERR_WIP_DUPLICATE) || CVH_UT_WipTable::IsNone(ticket)) {
        OSMemFree(hBlock);
        return VHERR_WIP_NO_SLOT;
    }
    {
        // The inner scope ends the lock before the block is handed on.
        CVH_UT_MemLock<OnAccessWorkEntry> lock(hBlock);
        OnAccessWorkEntry* pBlock = lock.Get();
        if (pBlock == nullptr) {
            m_pTable->RemoveEntry(&ticket, FALSE);
            OSMemFree(hBlock);
            return VHERR_WIP_NO_SLOT;
        }
        // Clears the part of the path that is not written below, so that no leftover memory is
        // passed on.
        std::memset(pBlock, 0, sizeof *pBlock);
        pBlock->wGeneration = m_pTable->GetGeneration();
        pBlock->hTicketBlock = ticket.hBlock;
        pBlock->wTicketOffset = ticket.wOffset;
        // The length without a terminator, none written: the reader takes exactly that many.
        const UINT uLength = strPath.GetLength() > OA_PATH_MAX + 1 ? OA_PATH_MAX + 1 : strPath.GetLength();
        // The cap of OA_PATH_MAX + 1 characters is the size of wszPath, so the copy below cannot
        // run into the note id behind it. For \data\mail.box the length is 14 and 28 bytes are
        // copied.
        pBlock->dwPathLength = uLength;
        std::memcpy(pBlock->wszPath, strPath.GetWide(), uLength * sizeof(WCHAR));
        // This is the id of the configuration document, not of the message. The message's own id
        // went into the work entry, which the ticket in the block names.
        pBlock->dwNoteID = m_ConfigNoteID;
    }
    // Same layout as a message read from the queue: the id first, then the block's handle. The
    // block is neither touched nor freed here after the call, as it now belongs to the receiver.
    OA_HANDLE_MSG msg{MSG_OA_NOTE_UPDATED, hBlock};
    return m_pProcess->ProcessMQEntry(reinterpret_cast<WORD*>(&msg));
}
