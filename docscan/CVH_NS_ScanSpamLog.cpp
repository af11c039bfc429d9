// The records of the anti-spam check in the repository: the log document of a checked message, the
// copy of a quarantined one as its response, and the export that prepares the Rule documents.
#include <cstdio>
#include <cstring>
#include <string>
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "antispam/CVH_NS_ScanSpamData.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/store/CVH_UT_Note.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "antispam/CVH_UT_ScanSpam.h"
#include "antispam/CVH_UT_ScanSpamHeaders.h"
#include "base/diag/CVH_UT_Session.h"
#include "antispam/CVH_UT_SpamMark.h"
#include "antispam/CVH_UT_SpamRuleDocs.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

// Writes what the anti-spam check leaves in the repository, and separately updates the rule
// documents for a list of servers. QuarantineSpamNote is the entry for each record: it has
// LogSpamNote create the log document and, for a quarantined message, adds the copy and links the
// two. Both need m_hSpamRepository open and leave closing it to the caller. SetupSpamRules uses no
// session state and runs on its own engine object.
#define VH_ITEM_SPAMCOPYMARK "KVG101610"

namespace {

constexpr WORD kSpamQuarantine = 2;
constexpr WORD kSpamMark = 3;

// Any action other than 2 or 3 gives "D"; ScanForSpam passes 4 for it. The result must stay one
// character long, as the callers write it with a fixed length of 1.
const char* ActionText(WORD wAction) {
    return wAction == kSpamQuarantine ? "Q" : wAction == kSpamMark ? "M" : "D";
}

STATUS SetText(NOTEHANDLE hNote, const char* pszItem, const CVH_UT_String& strValue) {
    CVH_UT_LMBCSText text(strValue);
    return NSFItemSetText(hNote, pszItem, text.c_str(), text.length());
}

// TRUE allows duplicates, so two rules with the same text both keep their line in the list.
void AppendEntry(NOTEHANDLE hNote, const char* pszItem, const std::string& strNative) {
    CVH_UT_LMBCSText text{CVH_UT_String(strNative.c_str())};
    NSFItemAppendTextList(hNote, pszItem, text.c_str(), text.length(), TRUE);
}

// Building a std::string from a null pointer is undefined, so a missing object or missing text
// becomes an empty string here.
std::string Native(CVH_UT_String* pText) {
    if (pText == nullptr)
        return std::string();
    const char* psz = pText->GetNative();
    return psz != nullptr ? psz : "";
}

// Removes spaces only, not tabs. In "  ab " the first other character is at 2 and the last at 3,
// so 3 - 2 + 1 = 2 characters are kept. Text of spaces alone gives an empty string.
std::string Trimmed(const std::string& strText) {
    size_t uStart = strText.find_first_not_of(' ');
    if (uStart == std::string::npos)
        return std::string();
    return strText.substr(uStart, strText.find_last_not_of(' ') - uStart + 1);
}

// An ORIGINATORID begins with the same two fields that make up a UNID, so copying only the UNID's
// size leaves out the sequence data.
UNID UnidOf(const ORIGINATORID& oid) {
    UNID unid{};
    std::memcpy(&unid, &oid, sizeof unid);
    return unid;
}

} // namespace

// Creates, fills and saves one log document. Only for a quarantine does it hand the open note
// back, and the caller must then close it; otherwise, and on failure, *phLogNote is NULLHANDLE.
// Empty mail fields are left out instead of being written as empty items.
STATUS CVH_NS_ScanSession::LogSpamNote(WORD wAction, CVH_NS_ScanSpamData& rData, NOTEHANDLE* phLogNote) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::LogSpamNote");
    *phLogNote = NULLHANDLE;
    NOTEHANDLE hLog = NULLHANDLE;
    if (STATUS status = NSFNoteCreate(m_hSpamRepository, &hLog); status != NOERROR)
        return status;
    NSFItemSetTime(hLog, "LG_DateTime", &rData.m_tdTime);
    CVH_UT_String strServer;
    if (CVH_UT_Session::GetUsername(&strServer) == NOERROR && !strServer.IsEmpty())
        SetText(hLog, "LG_ServerName", strServer);
    NSFItemSetText(hLog, "LG_ActionTaken", ActionText(wAction), 1);
    if (m_Mail.pstrSubject != nullptr && !m_Mail.pstrSubject->IsEmpty())
        SetText(hLog, "LG_Subject", *m_Mail.pstrSubject);
    if (m_Mail.pstrSender != nullptr && !m_Mail.pstrSender->IsEmpty())
        SetText(hLog, "LG_Sender", *m_Mail.pstrSender);
    // A text list starts with a two-byte entry count, so a size of 2 or less holds no recipients.
    // The 13 is the length of the item name.
    if (m_Mail.wToListSize > 2 && m_Mail.hToList != NULLHANDLE) {
        CVH_UT_MemLock<const BYTE> list(m_Mail.hToList);
        if (list.Get() != nullptr)
            NSFItemAppend(hLog, ITEM_SUMMARY, "LG_Recipients", 13, TYPE_TEXT_LIST, list.Get(),
                          m_Mail.wToListSize);
    }
    NSFItemSetNumber(hLog, "LG_SpamScore", &rData.m_dScore);
    if (rData.m_wRuleCount > 0) {
        std::string strHeading = CVH_UT_ScanSpamHeaders(m_Task.pMessages).CountLine(rData.m_wRuleCount);
        AppendEntry(hLog, "LG_AbbreviatedRules", strHeading);
        std::string strSummary = Native(&rData.m_strRuleSummary);
        // Splits the summary at each bar. "A | B" gives "A" and "B". The test is <= so that the
        // end position is still visited: "A|" gives "A" and an empty entry, and an empty summary
        // gives one empty entry.
        for (size_t uStart = 0; uStart <= strSummary.size();) {
            size_t uBar = strSummary.find('|', uStart);
            std::string strEntry =
                strSummary.substr(uStart, uBar == std::string::npos ? std::string::npos : uBar - uStart);
            AppendEntry(hLog, "LG_AbbreviatedRules", Trimmed(strEntry));
            if (uBar == std::string::npos)
                break;
            uStart = uBar + 1;
        }
        AppendEntry(hLog, "LG_VerboseRules", strHeading);
        for (WORD i = 0; i < rData.m_wRuleCount && rData.m_ppRuleDetails != nullptr; ++i) {
            // Each rule has three consecutive pointers, so rule 2 starts at index 6. The first two
            // share a line and the third follows on an indented line of its own.
            CVH_UT_String* const* ppRule = rData.m_ppRuleDetails + 3 * DWORD(i);
            AppendEntry(hLog, "LG_VerboseRules", Native(ppRule[0]) + " " + Native(ppRule[1]));
            AppendEntry(hLog, "LG_VerboseRules", "      " + Native(ppRule[2]));
        }
    }
    // MAXWORD makes Notes take the length from the terminating zero.
    NSFItemSetText(hLog, "UnprocessedRecord", "(LogEntry)", MAXWORD);
    NSFItemSetText(hLog, "LG_DisplayRules", "A", 1);
    if (STATUS status = NSFNoteUpdate(hLog, 0); status != NOERROR) {
        NSFNoteClose(hLog);
        return status;
    }
    if (wAction == kSpamQuarantine)
        *phLogNote = hLog;
    else
        NSFNoteClose(hLog);
    return NOERROR;
}

// For a quarantine the order matters: the log document is saved first, the copy is made as its
// response, and then the log document is saved again with the copy's UNID. Other actions end after
// the log document.
STATUS CVH_NS_ScanSession::QuarantineSpamNote(WORD wAction, CVH_NS_ScanSpamData& rData) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::QuarantineSpamNote");
    NOTEHANDLE hLog = NULLHANDLE;
    STATUS status = LogSpamNote(wAction, rData, &hLog);
    if (status != NOERROR || wAction != kSpamQuarantine)
        return status;
    ORIGINATORID logId{};
    NSFNoteGetInfo(hLog, _NOTE_OID, &logId);
    // The quarantine helpers write the readers and form items into the document the session holds.
    NOTEHANDLE hHeld = m_Quarantine.hQuarantineCopy;
    m_Quarantine.hQuarantineCopy = hLog;
    NOTEHANDLE hCopy = NULLHANDLE;
    status = WriteNoteCopy(m_hSpamRepository, UnidOf(logId), VH_ITEM_SPAMCOPYMARK, FALSE, &hCopy);
    // Restored before the status is tested, so that success and failure both leave the session
    // with its own handle.
    m_Quarantine.hQuarantineCopy = hHeld;
    if (status != NOERROR) {
        // No "Q" without its copy: the message stays and is marked, and so says its document.
        NSFItemSetText(hLog, "LG_ActionTaken", ActionText(kSpamMark), 1);
        // The item may already have been written to the log document while the copy was attempted,
        // and it must not stay on a document without a copy.
        if (NSFItemIsPresent(hLog, "QN_HadStoredForm", 16))
            NSFItemDelete(hLog, "QN_HadStoredForm", 16);
        NSFNoteUpdate(hLog, 0);
        NSFNoteClose(hLog);
        // Returns the copy's failure, not the result of the update above, so that KeepSpamCopy
        // answers FALSE and the message is not deleted.
        return status;
    }
    ORIGINATORID copyId{};
    NSFNoteGetInfo(hCopy, _NOTE_OID, &copyId);
    NSFNoteClose(hCopy);
    SetText(hLog, "LG_UNIDQNote", UNIDText(UnidOf(copyId)));
    status = NSFNoteUpdate(hLog, 0);
    NSFNoteClose(hLog);
    return status;
}

// Reads the engine's rules once and applies them to every named server; null names are skipped.
// With bContinueOnError the last failure is returned: if servers 1 and 3 of 3 fail, the result is
// the status of server 3. Without it the loop stops at server 1 and returns that status.
WORD SetupSpamRules(DBHANDLE hRulesDb, const char* pszEngineDir, char** ppszServerNames, int iCount,
                    BYTE bContinueOnError) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "SetupSpamRules");
    // A call without its arguments is an error, never a success that changed nothing.
    if (hRulesDb == NULLHANDLE || pszEngineDir == nullptr || ppszServerNames == nullptr || iCount < 1)
        return VHERR_MISSING_ARGUMENT;
    CVH_UT_String strDir(pszEngineDir);
    strDir.ToBackslashes();
    CVH_UT_ScanSpam engine(nullptr);
    STATUS status = engine.Initialise(strDir, TRUE);
    if (status == NOERROR)
        status = engine.LoadRulesText();
    if (status != NOERROR)
        return status;
    CVH_UT_SpamRuleDocs docs(CVH_UT_SpamRuleDocs::ReadRules(engine));
    STATUS wResult = NOERROR;
    for (int i = 0; i < iCount; ++i) {
        if (ppszServerNames[i] == nullptr)
            continue;
        if (STATUS wUpdate = docs.UpdateRuleDocs(hRulesDb, CVH_UT_String(ppszServerNames[i]));
            wUpdate != NOERROR) {
            wResult = wUpdate;
            if (!bContinueOnError)
                break;
        }
    }
    return wResult;
}
