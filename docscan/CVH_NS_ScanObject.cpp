// One note from open to verdict: its mail fields, the items to examine, signed and sealed notes, the
// attachment blocks, the scans in their fixed order, and the decision that the action step carries out.
#include <cstring>
#include <memory>
#include <new>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Item.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/mime/CVH_UT_Mime.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "notesrt/attach.h"
#include "notesrt/mail.h"
#include "notesrt/names.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "base/diag/vhDebug.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

// Bounds a plain text item; a header kept as RFC 822 text is converted in full.
constexpr WORD kSenderMax = 256;
// The largest WORD, so adding one for a terminator has to be done in a wider type.
constexpr WORD kSubjectMax = 65535;
// The longest part of the rescan setting that is read; the rest is cut off.
constexpr size_t kRescanIgnoreMax = 511;
// A 64-bit constant, so that a limit multiplied by it does not overflow: 4096 megabytes is already
// 2^32 bytes.
constexpr unsigned long long kMegabyte = 1ULL << 20;

// The text of a mail's item as its reader sees it: a text item's LMBCS (at most wMax bytes of it), or
// the header an internet mail keeps as an RFC 822 text, its encoded words decoded.  FALSE when there is
// no memory for it.
BOOL MailItemText(NOTEHANDLE hNote, const char* pszItem, WORD wMax, CVH_UT_String* pstrText) {
    // Emptied first, so an absent item gives an empty text and counts as success. FALSE is kept
    // for lack of memory.
    pstrText->Empty();
    WORD wType = 0;
    BLOCKID bidValue = NULLBLOCKID;
    DWORD dwLength = 0;
    if (NSFItemInfo(hNote, pszItem, static_cast<WORD>(std::strlen(pszItem)), nullptr, &wType, &bidValue,
                    &dwLength) != NOERROR)
        return TRUE;
    if (wType == TYPE_RFC822_TEXT) {
        CVH_UT_Mime::ValueToText(OSLockBlock(const BYTE, bidValue), dwLength, pstrText);
        OSUnlockBlock(bidValue);
        // The line break that ends the header is no part of its text (read as blanks).
        pstrText->Trim(FALSE, TRUE);
        return TRUE;
    }
    // The nothrow form turns lack of memory into the FALSE that GetMailInfo expects, not an
    // exception. The sum is made in size_t because 65535 + 1 would be 0 in a WORD.
    std::unique_ptr<char[]> pszText(new (std::nothrow) char[static_cast<size_t>(wMax) + 1]);
    if (!pszText)
        return FALSE;
    // The buffer's length counts the terminator.
    const WORD wBuffer = wMax < 0xFFFF ? static_cast<WORD>(wMax + 1) : wMax;
    // For a limit of 256 the length passed is 257. For 65535 the extra byte does not fit a WORD,
    // so 65535 is passed and the text can be at most 65534 bytes.
    const WORD wText = NSFItemGetText(hNote, pszItem, pszText.get(), wBuffer);
    if (wText == 0)
        return TRUE;
    // NSFItemGetText delivers LMBCS, so the bytes go in through the string's LMBCS buffer. Taken
    // as native text, characters outside ASCII could be misread.
    char* pszBuffer = pstrText->GetLMBCSBuffer(wText);
    if (pszBuffer == nullptr)
        return FALSE;
    std::memcpy(pszBuffer, pszText.get(), wText);
    pszBuffer[wText] = '\0';
    pstrText->ReleaseLMBCSBuffer();
    return TRUE;
}

} // namespace

// Collects the entries of a text item into a new Notes list that the caller owns and gives back
// with FreeList. The outputs are overwritten without being freed, so they must not hold a list on
// entry. An absent item, or one with empty entries alone, gives NULLHANDLE, size 0 and NOERROR.
STATUS BuildList(NOTEHANDLE hNote, const char* pszItem, DHANDLE* phList, WORD* pwSize) {
    *phList = NULLHANDLE;
    *pwSize = 0;
    WORD wEntries = NSFItemGetTextListEntries(hNote, pszItem);
    MEMHANDLE hList = NULLHANDLE;
    WORD wAdded = 0;
    for (WORD i = 0; i < wEntries; ++i) {
        char szEntry[MAXWORD]; // only its first wLength bytes are read: not cleared, 64 KiB per entry
        WORD wLength = NSFItemGetTextListEntry(hNote, pszItem, i, szEntry, sizeof szEntry - 1);
        if (wLength == 0)
            continue;
        // The list is allocated at the first entry that has text, so no empty list is ever handed
        // out.
        if (hList == NULLHANDLE) {
            void* pList = nullptr;
            if (STATUS status = ListAllocate(0, 0, FALSE, &hList, &pList, pwSize); status != NOERROR)
                return status == ERR_MEMORY ? VHERR_NO_MEMORY : status;
            // ListAllocate returns the list locked, while ListAddEntry works on the handle and may
            // have to resize the block, so the lock has to go first.
            OSUnlock(hList);
        }
        // The position is wAdded, not i, because skipped entries leave no gap: of "a", "" and "b",
        // the last goes in at position 1.
        if (STATUS status = ListAddEntry(hList, FALSE, pwSize, wAdded, szEntry, wLength); status != NOERROR) {
            // The caller's handle is still NULLHANDLE at this point, so the half-built list has to
            // be freed here.
            OSMemFree(hList);
            *pwSize = 0;
            return status;
        }
        ++wAdded;
    }
    *phList = hList;
    return NOERROR;
}

void FreeList(DHANDLE* phList, WORD* pwSize) {
    // Works on an empty list too, and resetting both values makes a second call harmless.
    if (*phList != NULLHANDLE)
        OSMemFree(*phList);
    *phList = NULLHANDLE;
    *pwSize = 0;
}

// Turns the findings into one of three decisions. Macros that were all deleted matter only when
// everything passed, nothing is left uncleaned and attachments are not log only. With findings
// from Findings(), an uncleaned object outside log only fails the attachments and so leads to
// action.
CVH_NS_NoteDecision CombineFindings(const CVH_NS_NoteFindings& rFindings, BOOL bAttachLogOnly) {
    BOOL bAllPassed = rFindings.bAttachmentsPassed && rFindings.bScriptsPassed && rFindings.bFormulasPassed &&
                      rFindings.bContentPassed;
    if (bAttachLogOnly || rFindings.bUncleaned)
        return bAllPassed ? VH_DECIDE_NO_ACTION : VH_DECIDE_ACTION;
    if (!bAllPassed)
        return VH_DECIDE_ACTION;
    if (rFindings.bMacrosAllDeleted)
        return VH_DECIDE_CLEANED_MACROS;
    return VH_DECIDE_NO_ACTION;
}

BOOL TrustEntryMatches(CVH_UT_String strEntry, CVH_UT_String strSigner) {
    strEntry.MakeLower();
    strSigner.MakeLower();
    // Without this, an empty entry and an empty signer would compare as equal.
    if (strEntry.IsEmpty() || strSigner.IsEmpty())
        return FALSE;
    if (strEntry.GetLength() >= 2 && strEntry.Left(2) == CVH_UT_String("*/")) {
        CVH_UT_String strRest = strEntry.Mid(2);
        return strRest.GetLength() < strSigner.GetLength() &&
                       strSigner.Mid(strSigner.GetLength() - strRest.GetLength()) == strRest
                   ? TRUE
                   : FALSE;
    }
    return strEntry == strSigner ? TRUE : FALSE;
}

// Condenses the note's counts into flags for CombineFindings and the action step. Log only lets
// attachments pass in spite of detections, but not in spite of a block. Outside log only, a single
// detection fails them even if it was cleaned, so the action step still runs.
CVH_NS_NoteFindings CVH_NS_ScanSession::Findings() const {
    SCAN_STATISTICS stats = m_Statistics;
    CVH_NS_NoteFindings findings{};
    findings.bUncleaned = stats.dwRemaining + stats.dwOLERemaining > 0;
    findings.bBlocked = stats.dwBlockHits > 0;
    // An object that was left uncleaned (a detection, or one that was not read in full and is reported)
    // never lets the attachments pass, even when the engine named no detection.
    findings.bAttachmentsPassed =
        !findings.bBlocked && (m_Course.bAttachLogOnly ||
                               (stats.dwDetections + stats.dwOLEDetections == 0 && !findings.bUncleaned));
    // In log only mode hits stay in the counts but do not fail the check; formulas and content
    // follow the same pattern.
    findings.bScriptsPassed = m_Settings.bScriptLogOnly || stats.dwScriptHits == 0;
    findings.bFormulasPassed = m_Settings.bFormulaLogOnly || stats.dwFormulaHits == 0;
    findings.bContentPassed = m_Settings.bContentLogOnly || stats.dwContentHits == 0;
    // Finding no macros is not the same as deleting them all, hence the first test. With 3 found
    // and 2 deleted the flag stays FALSE.
    findings.bMacrosAllDeleted = stats.dwMacrosFound > 0 && stats.dwMacrosFound == stats.dwMacrosDeleted;
    return findings;
}

// Runs before any scan, because the log document takes its sender, subject and recipient lists
// from m_Mail. The first failure ends it.
STATUS CVH_NS_ScanSession::GetMailInfo() {
    NOTEHANDLE hNote = m_pNote->GetNoteHandle();
    if (!MailItemText(hNote, "From", kSenderMax, m_Mail.pstrSender) ||
        !MailItemText(hNote, "Subject", kSubjectMax, m_Mail.pstrSubject))
        return VHERR_NO_MEMORY;
    // The lists of an earlier note go first, since BuildList overwrites the handles and their
    // memory would be lost.
    FreeList(&m_Mail.hToList, &m_Mail.wToListSize);
    FreeList(&m_Mail.hCcList, &m_Mail.wCcListSize);
    FreeList(&m_Mail.hBccList, &m_Mail.wBccListSize);
    if (STATUS status = BuildList(hNote, "SendTo", &m_Mail.hToList, &m_Mail.wToListSize); status != NOERROR)
        return status;
    if (STATUS status = BuildList(hNote, "CopyTo", &m_Mail.hCcList, &m_Mail.wCcListSize); status != NOERROR)
        return status;
    return BuildList(hNote, "BlindCopyTo", &m_Mail.hBccList, &m_Mail.wBccListSize);
}

// Records both states for the later steps and answers whether either holds. Decompose needs them
// apart, because a sealed note cannot be read while a signed one can.
int CVH_NS_ScanSession::IsNoteEncryptedOrSigned() {
    BOOL bSigned = FALSE, bSealed = FALSE;
    NOTEHANDLE hNote = m_pNote->GetNoteHandle();
    NSFNoteIsSignedOrSealed(hNote, &bSigned, &bSealed);
    // A note that carries the $Info item counts as signed even when the runtime did not say so.
    if (!bSigned && NSFItemIsPresent(hNote, "$Info", 5))
        bSigned = TRUE;
    m_NoteState.bSigned = bSigned ? 1 : 0;
    m_NoteState.bSealed = bSealed ? 1 : 0;
    return bSigned || bSealed;
}

// Settles how this note will be treated and loads its items. A sealed note returns before anything
// is loaded, with VHERR_NOTE_ENCRYPTED, which ScanObject handles by scan type.
STATUS CVH_NS_ScanSession::Decompose() {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::Decompose");
    m_NoteState.NoteUNID = m_pNote->GetUNID();
    if (IsNoteEncryptedOrSigned()) {
        if (m_NoteState.bSealed)
            return VHERR_NOTE_ENCRYPTED;
        // Changing a signed note would break its signature. Unless that is permitted, the
        // attachments are scanned for the log alone, with cleaning off and both actions at 0.
        if (!m_Settings.bCanBreakSignatures) {
            vhTrace(CVH_NS_SCANSESSION, DBG_INFO, "Note is Signed. Break Digital Signature is off");
            m_Course.bAttachLogOnly = 1;
            m_Course.bClean = 0;
            m_Course.wPrimaryAction = 0;
            m_Course.wSecondaryAction = 0;
        }
    }
    // The settings are added to what the course already asks for and switch nothing off.
    // SetQuarantineRescanIgnore must come later, or these lines would bring back what it turned
    // off.
    m_Course.bScanAttachments |= m_Settings.bWantAttachments;
    m_Course.bScanScripts |= m_Settings.bWantScripts;
    m_Course.bScanFormulas |= m_Settings.bWantFormulas;
    m_Course.bScanContent |= m_Settings.bWantContent;
    // Widened in a local, so the setting stays as it is for the notes that follow.
    WORD wKinds = m_Settings.wItemKinds;
    if (m_Job.ScanType == 2)
        wKinds |= VH_ITEMS_ACTION;
    STATUS status = m_pNote->LoadItems(wKinds, CVH_UT_String());
    vhTrace(CVH_NS_SCANSESSION, DBG_INFO, "Found %u Composite Fields...", m_pNote->m_numRichTextFields);
    vhTrace(CVH_NS_SCANSESSION, DBG_INFO, "Found %u Text Fields...", m_pNote->m_numTextFields);
    vhTrace(CVH_NS_SCANSESSION, DBG_INFO, "Found %u File Attachments...", m_pNote->m_numAttachments);
    return status;
}

// Decides whether sealed mail may pass unread. "1" trusts every sender and "S" the signers on the
// list; another value trusts nobody. Each failure on the way answers FALSE, so that in doubt the
// mail goes to quarantine.
int CVH_NS_ScanSession::WhoToTrust() {
    if (m_Job.ScanType != 4 && m_Job.ScanType != 5)
        return FALSE;
    CVH_UT_String strValue;
    if (!ConfigText(m_pConfig, "WhoToTrust", strValue))
        return FALSE;
    if (strValue == CVH_UT_String("1"))
        return TRUE;
    if (!(strValue == CVH_UT_String("S")))
        return FALSE;
    CVH_CM_Item* pList = nullptr;
    if (m_pConfig == nullptr || m_pConfig->GetItem(CVH_UT_String("WhoToTrustSpecific"), &pList) != NOERROR ||
        pList == nullptr)
        return FALSE;
    // The sender writes From himself: only a signature that holds names whom to trust.
    char szSigner[MAXUSERNAME + 1] = {}, szCertifier[MAXUSERNAME + 1] = {};
    TIMEDATE tdSigned{};
    // A signature that verifies but yields no signer name is refused as well, as there would be
    // nothing to compare with the list.
    if (STATUS status =
            NSFNoteVerifySignature(m_pNote->GetNoteHandle(), nullptr, &tdSigned, szSigner, szCertifier);
        status != NOERROR || szSigner[0] == '\0') {
        vhTraceStatus(CVH_NS_SCANSESSION, status);
        return FALSE;
    }
    char szAbbreviated[MAXUSERNAME + 1] = {};
    WORD wLength = 0;
    // The signature gives the canonical name, such as "CN=User/O=Org", while the entries are
    // compared with the short form "User/Org".
    if (DNAbbreviate(0, nullptr, szSigner, szAbbreviated, sizeof szAbbreviated, &wLength) != NOERROR)
        return FALSE;
    CVH_UT_String strSigner(szAbbreviated);
    for (WORD i = 0; i < pList->GetCount(); ++i) {
        CVH_UT_String* pEntry = pList->GetTextValue(i);
        if (pEntry != nullptr && TrustEntryMatches(*pEntry, strSigner))
            return TRUE;
    }
    return FALSE;
}

// Tries at most once per note, so a database that cannot be opened costs one attempt. ScanObject
// clears the flag at the start of a note. Failure is kept in m_Quarantine and as the note's last
// status, not returned.
void CVH_NS_ScanSession::OpenQuarantineDb() {
    if (m_Quarantine.bQuarantineDbTried)
        return;
    m_Quarantine.bQuarantineDbTried = 1;
    if (STATUS status =
            m_Paths.pstrQuarantineDbPath != nullptr
                ? NSFDbOpen(m_Paths.pstrQuarantineDbPath->GetNative(), &m_Quarantine.hQuarantineDb)
                : STATUS(VHERR_NO_QUARANTINE_DB);
        status != NOERROR) {
        vhTraceStatus(CVH_NS_SCANSESSION, status);
        m_Quarantine.hQuarantineDb = NULLHANDLE;
        m_Quarantine.bQuarantineUnavailable = 1;
        m_Quarantine.wQuarantineStatus = status;
        m_NoteState.wLastStatus = status;
    } else {
        // The configured path is replaced by the full path the runtime reports, so that later
        // uses, such as the log document, show where the database really lies.
        char szCanonical[MAXPATH] = {}, szExpanded[MAXPATH] = {};
        if (NSFDbPathGet(m_Quarantine.hQuarantineDb, szCanonical, szExpanded) == NOERROR)
            *m_Paths.pstrQuarantineDbPath = szExpanded;
    }
}

// Asking has a side effect: the first call for a note opens the database. It also answers TRUE
// after ForceQuarantine failed to make a copy.
BOOL CVH_NS_ScanSession::QuarantineUnavailable() {
    OpenQuarantineDb();
    return m_Quarantine.bQuarantineUnavailable ? TRUE : FALSE;
}

// Returns nothing: a failure is kept in the session's state, and the callers go on to log the
// finding either way.
void CVH_NS_ScanSession::ForceQuarantine(CVH_NS_ScanData& rObject) {
    m_Course.bCleanWithoutCopy = 0;
    if (STATUS status = QuarantineOneNote(rObject); status != NOERROR) {
        m_Quarantine.bQuarantineUnavailable = 1;
        m_Quarantine.wQuarantineStatus = status;
        m_NoteState.wLastStatus = status;
    }
}

// For sealed mail whose signer is not trusted. Nothing inside could be scanned, so an object is
// made up here to carry the time, the status and the kind of exception into the quarantine copy
// and the log.
void CVH_NS_ScanSession::QuarantineMail() {
    m_Course.wPrimaryAction = 1;
    m_Course.wSecondaryAction = 1;
    CVH_NS_ScanData object(VH_OBJ_ENCRYPTED_MAIL);
    OSCurrentTIMEDATE(&object.m_tdScanTime);
    object.m_dwScanStatus = VH_STATUS_QUARANTINED;
    object.m_dwExceptionKind = VH_EXC_ENCRYPTED;
    ForceQuarantine(object);
    if (LogEncryptedMailExceptionData(object) != NOERROR)
        m_Log.bLogFailed = 1;
}

// The block concerns the note as a whole, so it counts as one hit however many attachments there
// are. That hit makes Findings() report the note as blocked, which leads to the action step.
void CVH_NS_ScanSession::BlockAttachByNumber() {
    CVH_NS_ScanData object(VH_OBJ_BLOCKED);
    OSCurrentTIMEDATE(&object.m_tdScanTime);
    object.m_dwScanStatus = VH_STATUS_NOT_CLEANED;
    object.m_dwExceptionKind = VH_EXC_NUMBER;
    m_Statistics.dwBlockHits += 1;
    m_Statistics.dwAttachments = m_pNote->m_numAttachments;
    m_Course.wPrimaryAction = 1;
    m_Course.wSecondaryAction = 1;
    ForceQuarantine(object);
    // The log receives the number found and the number allowed.
    if (LogBlockExceptionData(object, m_pNote->m_numAttachments, m_Settings.dwMaxAttachmentNumber,
                              VH_EXC_NUMBER) != NOERROR)
        m_Log.bLogFailed = 1;
}

// Works like the block by number, but on the total size. The limit is set in megabytes and logged
// in bytes, like the total beside it: 10 becomes 10485760.
void CVH_NS_ScanSession::BlockAttachBySize(unsigned long long ullTotalBytes) {
    CVH_NS_ScanData object(VH_OBJ_BLOCKED);
    OSCurrentTIMEDATE(&object.m_tdScanTime);
    object.m_dwScanStatus = VH_STATUS_NOT_CLEANED;
    object.m_dwExceptionKind = VH_EXC_SIZE;
    m_Statistics.dwBlockHits += 1;
    m_Statistics.dwAttachments = m_pNote->m_numAttachments;
    m_Course.wPrimaryAction = 1;
    m_Course.wSecondaryAction = 1;
    ForceQuarantine(object);
    if (LogBlockExceptionData(object, ullTotalBytes, m_Settings.dwMaxAttachmentSize * kMegabyte,
                              VH_EXC_SIZE) != NOERROR)
        m_Log.bLogFailed = 1;
}

// The limit itself is still allowed: with 10 megabytes, 10485760 bytes pass and 10485761 exceed
// it. With a limit of 0, a single byte is too much.
BOOL CVH_NS_ScanSession::ExceedsSizeLimit(unsigned long long ullTotalBytes, DWORD dwMaxMegabytes) {
    return ullTotalBytes > dwMaxMegabytes * kMegabyte ? TRUE : FALSE;
}

// Added up in 64 bits, as several large attachments together can go past what a DWORD holds. Needs
// the items that Decompose loaded.
unsigned long long CVH_NS_ScanSession::AttachmentBytes() const {
    unsigned long long ullTotal = 0;
    for (WORD i = 0; i < m_pNote->m_numAttachments; ++i)
        ullTotal += m_pNote->m_pAttachments[i]->m_dwObjectFileSize;
    return ullTotal;
}

// Used for rescans of quarantined notes: turns off the checks named in a comma-separated setting.
// Case does not matter, but a word must fill the space between its commas exactly. "Size,script"
// clears bBlockBySize, then bScanScripts. Without the setting nothing changes.
void CVH_NS_ScanSession::SetQuarantineRescanIgnore() {
    CVH_UT_String strValue;
    if (!CVH_UT_Settings::Text(TxSetting::VHX_QUARANTINE_RESCAN_IGNORE, &strValue))
        return;
    if (strValue.GetLength() > kRescanIgnoreMax)
        strValue = strValue.Left(kRescanIgnoreMax);
    strValue.MakeLower();
    std::string strList(strValue.GetNative());
    size_t uStart = 0;
    // The comparison includes the end, so a closing comma is handled: for "size," the second round
    // starts at 5, the length, takes an empty word that matches nothing, and leaves the loop.
    while (uStart <= strList.size()) {
        size_t uComma = strList.find(',', uStart);
        std::string strWord =
            strList.substr(uStart, uComma == std::string::npos ? std::string::npos : uComma - uStart);
        if (strWord == "password")
            m_Course.bReportPassword = 0;
        else if (strWord == "unscannable")
            m_Course.bReportUnscannable = 0;
        else if (strWord == "suspicious")
            m_Course.bReportSuspicious = 0;
        else if (strWord == "size")
            m_Course.bBlockBySize = 0;
        else if (strWord == "number")
            m_Course.bBlockByNumber = 0;
        else if (strWord == "content")
            m_Course.bScanContent = 0;
        else if (strWord == "formula")
            m_Course.bScanFormulas = 0;
        else if (strWord == "script")
            m_Course.bScanScripts = 0;
        else if (strWord == "encrypted")
            m_Course.bIgnoreEncryption = 1;
        if (uComma == std::string::npos)
            break;
        uStart = uComma + 1;
    }
}

// Must follow Decompose, since the last flag depends on the MIME parts it loaded.
void CVH_NS_ScanSession::MimeSituations(NOTEHANDLE hNote) {
    char szValue[4] = {};
    WORD wLength = NSFItemGetText(hNote, "$NoteHasNativeMIME", szValue, sizeof szValue);
    // Either sign is enough: the marker item with exactly the text "1", or the presence of a
    // MIME_Version item.
    if ((wLength == 1 && szValue[0] == '1') || NSFItemIsPresent(hNote, "MIME_Version", 12))
        m_NoteState.bMimeNote = 1;
    // For scan types 0 and 1 a published note is treated as MIME even without those signs.
    if ((m_Job.ScanType == 0 || m_Job.ScanType == 1) && NSFItemIsPresent(hNote, "h_IsPublished", 13)) {
        m_NoteState.bMimeNote = 1;
        m_NoteState.bPublished = 1;
    }
    // Kept apart from bMimeNote: this flag says whether there are parts to walk, and ScanObject
    // runs the MIME walks by it.
    m_NoteState.bHasMimeParts = m_pNote->m_numMimeFields > 0 ? 1 : 0;
}

// The ending for a note whose findings ask for nothing. Type 4 mail still has to be stamped and
// released so that it can travel on; the types other than 3 and 4 need no step here.
void CVH_NS_ScanSession::FinishWithoutAction() {
    if (m_Job.ScanType == 3) {
        // A rescan always takes the action step, which decides between release and stay.
        CVH_NS_NoteFindings findings = Findings();
        PrimaryAndSecondaryAction(findings.bUncleaned, findings.bFormulasPassed, findings.bScriptsPassed,
                                  findings.bContentPassed, !findings.bBlocked);
        return;
    }
    if (m_Job.ScanType == 4)
        StampAndRelease();
}

// Opens the note, reads its mail fields, loads its items, runs the scans and carries out the
// decision. A finding that settles the matter sets bStop, which skips the scans after it. Each
// return goes through EndOfNote, which a new exit must do too, or handles, the log document and
// the progress report would be left hanging.
STATUS CVH_NS_ScanSession::ScanObject() {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::ScanObject");
    CVH_NS_SettingsHold settings; // one note is scanned under one reading of the settings
    CVH_NS_ScanData oleObject(VH_OBJ_OLE), richText(VH_OBJ_RICHTEXT), files(VH_OBJ_FILE),
        content(VH_OBJ_CONTENT), design(VH_OBJ_DESIGN), mimeHtml(VH_OBJ_MIME_HTML),
        mimeFiles(VH_OBJ_MIME_FILE);
    // The session is used for one note after another, so counts and flags must not carry over.
    std::memset(&m_Statistics, 0, sizeof m_Statistics);
    m_NoteState.bActionStep = 0;
    m_NoteState.bNotScanned = 0;
    m_NoteState.bKeepNoteAsIs = 0;
    m_NoteState.bReleaseDue = 0;
    m_NoteState.wNoteSaveStatus = NOERROR;
    STATUS wResult = NOERROR;
    DHANDLE* phLocked = nullptr;
    WORD wLocked = 0;

    // The quarantine database is opened when the note first needs it: most notes never do.
    m_Quarantine.bQuarantineUnavailable = 0;
    m_Quarantine.wQuarantineStatus = 0;
    m_Quarantine.bQuarantineDbTried = 0;

    NOTEHANDLE hNote = NULLHANDLE;
    // Without an open note there is nothing to examine, but the failure still reaches the progress
    // callback through EndOfNote.
    STATUS status = OpenNote(&hNote);
    if (status != NOERROR) {
        vhTraceStatus(CVH_NS_SCANSESSION, status);
        m_NoteState.bNotScanned = 1;
        wResult = status;
        EndOfNote(&wResult);
        return wResult;
    }
    delete m_pNote;
    // Lack of memory and an exception from the constructor both end as a null m_pNote, so one
    // check below covers them.
    try {
        m_pNote = new (std::nothrow) CVH_UT_Note(m_hDb, m_NoteID, hNote, 0, TRUE);
    } catch (const CVH_UT_Exception& e) {
        m_pNote = nullptr;
        vhTraceStatus(CVH_NS_SCANSESSION, e.GetStatus());
    }
    if (m_pNote == nullptr) {
        // No note object took over the handle, and EndOfNote closes notes through m_pNote alone,
        // so it is closed here.
        NSFNoteClose(hNote);
        m_NoteState.bNotScanned = 1;
        wResult = VHERR_NO_MEMORY;
        EndOfNote(&wResult);
        return wResult;
    }
    if (status = GetMailInfo(); status != NOERROR) {
        m_NoteState.bNotScanned = 1;
        wResult = status;
        EndOfNote(&wResult);
        return wResult;
    }

    STATUS wDecompose = Decompose();
    // Comes after Decompose, which has just switched the wanted scans on, and before any flag is
    // used.
    if (m_Job.ScanType == 3)
        SetQuarantineRescanIgnore();
    if (wDecompose != NOERROR) {
        if (wDecompose == VHERR_NOTE_ENCRYPTED && (m_Job.ScanType == 4 || m_Job.ScanType == 5)) {
            // Sealed mail cannot be read, so the choice is between passing it on trust and
            // quarantining it.
            if (WhoToTrust()) {
                FinishWithoutAction();
            } else {
                QuarantineMail();
                PrimaryAndSecondaryAction(FALSE, FALSE, FALSE, FALSE, TRUE);
            }
        } else if (wDecompose == VHERR_NOTE_ENCRYPTED && m_Job.ScanType == 3) {
            // A sealed note in a rescan counts as uncleaned and so stays a finding, unless the
            // ignore setting lists "encrypted".
            PrimaryAndSecondaryAction(!m_Course.bIgnoreEncryption, TRUE, TRUE, TRUE, TRUE);
        } else if (wDecompose == VHERR_NOTE_ENCRYPTED && (m_Job.ScanType == 1 || m_Job.ScanType == 2)) {
            // Left as it is, but never counted as scanned nor left out of the log.
            m_NoteState.bNotScanned = 1;
            CVH_NS_ScanData object(VH_OBJ_ENCRYPTED_MAIL);
            OSCurrentTIMEDATE(&object.m_tdScanTime);
            object.m_dwScanStatus = VH_STATUS_NOT_SCANNED;
            object.m_dwNotScannedReason = VH_NOTSCANNED_UNSCANNABLE;
            if (LogCorruptFileData(object, VHERR_NOTE_ENCRYPTED) != NOERROR)
                m_Log.bLogFailed = 1;
        } else {
            NoteNotDecomposed(wDecompose);
        }
        // The caller gets the reason even when the note was dealt with above.
        wResult = wDecompose;
        EndOfNote(&wResult);
        return wResult;
    }

    MimeSituations(hNote);
    BOOL bMarker = FALSE;
    // Mail (types 4 and 5) is mail whatever its stamp says, and only type 1 skips on a stamp: the
    // keyed digest over the attachments is not worked out where its answer changes nothing.
    WORD wStamp = m_pMailBox != nullptr && m_Job.ScanType != 4 && m_Job.ScanType != 5
                      ? m_pMailBox->CheckStamp(hNote, &bMarker)
                      : WORD(VH_STAMP_NONE);
    if (m_Job.ScanType == 4 || m_Job.ScanType == 5 || wStamp != VH_STAMP_NONE)
        m_NoteState.bMailNote = 1;
    // A current stamp spares a type 1 scan the work, but the stamp speaks for the attachments, so
    // a note due for a content scan goes on.
    if (m_Job.ScanType == 1 && wStamp == VH_STAMP_CURRENT && !m_Course.bScanContent) {
        EndOfNote(&wResult);
        return wResult;
    }

    if (m_Job.ScanType == 2 && (m_Course.bScanScripts || m_Course.bScanFormulas)) {
        if (status = ScanDesign(design); status != NOERROR)
            vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "ScanDesign failed %u", status);
        wResult = status;
    }
    // A local copy, so a block can stop the attachment scans of this note without altering the
    // course.
    BOOL bScanAttachments = m_Course.bScanAttachments;
    BOOL bStop = FALSE;
    if (bScanAttachments) {
        unsigned long long ullBytes = AttachmentBytes();
        // The number is tested first, and a note over both limits is blocked and logged once, for
        // its number.
        if (m_Course.bBlockByNumber && m_pNote->m_numAttachments > m_Settings.dwMaxAttachmentNumber) {
            BlockAttachByNumber();
            bScanAttachments = FALSE;
            bStop = TRUE;
        } else if (m_Course.bBlockBySize && ExceedsSizeLimit(ullBytes, m_Settings.dwMaxAttachmentSize)) {
            BlockAttachBySize(ullBytes);
            bScanAttachments = FALSE;
            bStop = TRUE;
        }
    }
    if (!bStop && m_Course.bScanContent) {
        if (status = ScanContent(content); status != NOERROR)
            vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "The Content Scan has failed");
        wResult = status;
        SCAN_STATISTICS stats = m_Statistics;
        // Content that breaks a rule decides the note's fate, so the remaining scans are skipped.
        // In log only mode they go on.
        if (stats.dwContentHits > 0 && !m_Settings.bContentLogOnly)
            bStop = TRUE;
    }
    if (!bStop && bScanAttachments && m_Settings.bScanOLE) {
        if (ScanOLEItems(oleObject) != NOERROR)
            vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "The scan of OLE items has failed");
    }
    if (!bStop) {
        if (status = ScanCompositeItems(richText, &phLocked, &wLocked); status != NOERROR)
            vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "The scan of Composite items has failed");
        wResult = status;
        SCAN_STATISTICS stats = m_Statistics;
        if ((stats.dwScriptHits > 0 && !m_Settings.bScriptLogOnly) ||
            (stats.dwFormulaHits > 0 && !m_Settings.bFormulaLogOnly)) {
            // A script or formula hit that is not log only sets both actions to 1 before the
            // action step reads them, whatever the configuration chose.
            m_Course.wPrimaryAction = 1;
            m_Course.wSecondaryAction = 1;
            bStop = TRUE;
        }
    }
    if (!bStop && m_NoteState.bHasMimeParts) {
        // The HTML walk comes before the walk for embedded files, which relies on the marks it
        // leaves.
        if (status = ScanMimeForHtml(mimeHtml); status != NOERROR)
            vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "The scan of Mime text items has failed");
        wResult = status;
    }
    if (!bStop && bScanAttachments) {
        if (status = ScanFileItems(files); status != NOERROR)
            vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "The scan of $FILE items has failed");
        wResult = status;
        if (m_Course.bScanAttachments && m_NoteState.bHasMimeParts) {
            if (status = ScanMimeForEmbeddedFiles(mimeFiles); status != NOERROR)
                vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "The scan of embedded Mime files has failed");
            wResult = status;
        }
    }

    // Taken after the last scan, so that the counts are complete. Both the decision and the action
    // step work from this one set.
    CVH_NS_NoteFindings findings = Findings();
    CVH_NS_NoteDecision decision = CombineFindings(findings, m_Course.bAttachLogOnly);
    // Everything passed and the macros are already gone, so the configured actions are replaced by
    // 3, with no second action to fall back on.
    if (decision == VH_DECIDE_CLEANED_MACROS) {
        m_Course.wPrimaryAction = 3;
        m_Course.wSecondaryAction = 0;
    }
    if (decision == VH_DECIDE_NO_ACTION)
        FinishWithoutAction();
    else
        PrimaryAndSecondaryAction(findings.bUncleaned, findings.bFormulasPassed, findings.bScriptsPassed,
                                  findings.bContentPassed, !findings.bBlocked);

    // The blocks that ScanCompositeItems locked stay locked through the action step. Each is
    // unlocked before it is freed; with none, the loop does not run.
    for (WORD i = 0; i < wLocked && phLocked != nullptr; ++i) {
        OSUnlock(phLocked[i]);
        OSMemFree(phLocked[i]);
    }
    delete[] phLocked;
    EndOfNote(&wResult);
    // A status from the scans comes first; otherwise the caller learns whether saving the note
    // worked.
    return wResult != NOERROR ? wResult : m_NoteState.wNoteSaveStatus;
}

// Ends each note, including one that never opened, so every handle is tested before use. The order
// matters: the action is settled before the callback and the log receive it, the quarantine copy
// is closed before its database, and the note object goes last.
void CVH_NS_ScanSession::EndOfNote(STATUS* pwResult) {
    // A note that finished without action and has a log document was left as it is; "0" belongs to a
    // quarantine rescan that released the note.
    if (m_Log.bLogBegun && !m_NoteState.bActionStep && m_Job.ScanType != 3)
        m_Statistics.dwAction = 3;
    // Tells the progress callback, through the statistics, that the note was not scanned.
    m_Statistics.wReserved = m_NoteState.bNotScanned ? 1 : 0;
    if (m_Task.pfnProgress != nullptr)
        m_Task.pfnProgress(5, &m_Statistics, m_Task.pCallbackContext);
    if (m_Quarantine.hQuarantineCopy != NULLHANDLE) {
        // A copy that was opened but not flagged for saving is closed without being written.
        if (m_Quarantine.bSaveQuarantineCopy)
            *pwResult = NSFNoteUpdate(m_Quarantine.hQuarantineCopy, 0);
        NSFNoteClose(m_Quarantine.hQuarantineCopy);
        m_Quarantine.hQuarantineCopy = NULLHANDLE;
        m_Quarantine.bSaveQuarantineCopy = 0;
    }
    if (m_Quarantine.hQuarantineDb != NULLHANDLE) {
        *pwResult = NSFDbClose(m_Quarantine.hQuarantineDb);
        m_Quarantine.hQuarantineDb = NULLHANDLE;
    }
    // Set although the database is closed now: a later call for this note would otherwise open it
    // again with nobody left to close it.
    m_Quarantine.bQuarantineDbTried = 1;
    if (m_Log.bLogBegun && m_Log.hLogNote != NULLHANDLE) {
        // Saves and closes the log document with the final action. Clearing bLogBegun afterwards
        // lets the next note begin its own.
        LogFinishException(m_Statistics.dwAction);
        m_Log.bLogBegun = 0;
    }
    // Runs once the log and the quarantine database are closed, but while the note object still
    // exists.
    ReleaseDueMail();
    if (m_pNote != nullptr) {
        m_pNote->Close();
        delete m_pNote;
        m_pNote = nullptr;
    }
}
