// The content-filter step of a note: its readable text gathered into the content message, then every
// content-rule document of the session matched against it, each match a finding of its own.
#include <cstring>
#include <string>
#include "docscan/ctrules/CRule.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "CVH_NS_ContentMsg.h"
#include "CVH_NS_ContentNames.h"
#include "CVH_NS_ContentRules.h"
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "base/store/CVH_UT_Item.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "notesrt/compound.h"
#include "notesrt/ostime.h"
#include "base/diag/vhDebug.h"

namespace {

// Each text-bearing record becomes a body text of its own, so a phrase never spans two runs.
STATUS CollectRecordText(char* pRecord, WORD wSignature, DWORD dwLength, void* pContext) {
    auto* pMessage = static_cast<CVH_NS_ContentMsg*>(pContext);
    const char* pText = nullptr;
    DWORD dwText = 0;
    // A record is passed over when it has no text behind its fixed part. The callback returns
    // NOERROR in that case too, so the enumeration goes on.
    if (wSignature == SIG_CD_TEXT || wSignature == VH_SIG_CD_TEXT2) {
        // Both carry their text after a fixed part of a text run's size.
        if (dwLength > sizeof(CDTEXT)) {
            pText = pRecord + sizeof(CDTEXT);
            dwText = dwLength - sizeof(CDTEXT);
        }
    } else if (wSignature == SIG_CD_HOTSPOTBEGIN && dwLength >= sizeof(VH_HOTSPOTBEGIN)) {
        VH_HOTSPOTBEGIN begin{};
        std::memcpy(&begin, pRecord, sizeof begin);
        // The stated length must fit in the record, or the hotspot adds no text. The subtraction
        // cannot wrap because the record was found to be at least as long as the structure.
        if (begin.wType == VH_HOTSPOT_TEXT && begin.wDataLength > 0 &&
            begin.wDataLength <= dwLength - sizeof begin) {
            pText = pRecord + sizeof begin;
            dwText = begin.wDataLength;
        }
    }
    if (pText != nullptr && dwText > 0)
        pMessage->AddBody(vhStringFromLMBCS(pText, dwText));
    return NOERROR;
}

// The part after the last "." and the part before it (empty when the "." comes first); without a
// "." the whole text is the one or the other, as the caller says.
void SplitAtLastDot(const CVH_UT_String& strText, BOOL bWholeIsBase, CVH_UT_String* pBase,
                    CVH_UT_String* pExtension) {
    // Searching from the end keeps earlier dots in the base: "report.final.doc" gives
    // "report.final" and "doc".
    int iDot = strText.ReverseFind(CVH_UT_String("."));
    // A file name such as "README" is a base without extension, while a pattern such as "ex*" is
    // taken as an extension pattern with an empty base.
    if (iDot < 0) {
        *pBase = bWholeIsBase ? strText : CVH_UT_String();
        *pExtension = bWholeIsBase ? CVH_UT_String() : strText;
        return;
    }
    *pBase = strText.Left(static_cast<UINT>(iDot));
    *pExtension = strText.Mid(static_cast<UINT>(iDot) + 1);
}

// The trimmed text values of a list item.
CVH_UT_String TrimmedValue(CVH_CM_Item* pItem, WORD wIndex) {
    // A missing value comes back as an empty string, which MatchPhrases treats like a blank entry.
    CVH_UT_String* pValue = pItem->GetTextValue(wIndex);
    CVH_UT_String strValue = pValue != nullptr ? *pValue : CVH_UT_String();
    strValue.Trim();
    return strValue;
}

} // namespace

// Returns 1 at the first attachment whose name fits. An empty base pattern accepts any base, so
// "ex*" matches "setup.exe", while "plan*.do?" tests both parts and matches "plan2.doc".
int CVH_NS_ScanSession::MatchOnWildCardFile(CVH_NS_ContentMsg& rMessage, CVH_UT_String strPattern,
                                            char* pszName) {
    CVH_UT_String strBasePattern, strExtensionPattern;
    SplitAtLastDot(strPattern, FALSE, &strBasePattern, &strExtensionPattern);
    for (int i = 0; i < rMessage.GetAttachmentCount(); ++i) {
        const char* pszCandidate = rMessage.GetAttachmentName(i);
        if (pszCandidate == nullptr)
            continue;
        // The name is copied before the test, so after a match the buffer holds the matching name,
        // and without one it holds the last candidate. GetRuleSettings reads the buffer only after
        // a rule has matched, so such a leftover is not reported.
        CRuleCopyName(pszName, pszCandidate);
        CVH_UT_String strBase, strExtension;
        SplitAtLastDot(CVH_UT_String(pszCandidate), TRUE, &strBase, &strExtension);
        if (WildCardMatch(strExtensionPattern, strExtension) &&
            (strBasePattern.IsEmpty() || WildCardMatch(strBasePattern, strBase)))
            return 1;
    }
    return 0;
}

// Returns 1 while the rule is still undecided and 0 once its outcome is settled, which may be a
// match or a miss; the caller tells them apart by the two counters. It adds to these counters and
// does not reset them, so the body and subject passes build on each other.
int CVH_NS_ScanSession::MatchPhrases(CVH_CM_Item* pPhrases, BOOL bAllMode, unsigned short wFlag, int iMode,
                                     const CVH_UT_String& strDescription, CVH_NS_ContentMsg& rMessage,
                                     WORD* pwHits, WORD* pwExpected) {
    WORD wCount = pPhrases->GetCount();
    // The whole count is added up front and blank entries are taken off as they are met. An early
    // return therefore leaves fewer hits than expected. With "a", "b" and a blank, the expectation
    // goes from 3 to 2, and two hits satisfy it.
    if (bAllMode)
        *pwExpected = static_cast<WORD>(*pwExpected + wCount);
    CVH_UT_String strDescriptionCopy(strDescription);
    for (WORD i = 0; i < wCount; ++i) {
        CVH_UT_String strPhrase = TrimmedValue(pPhrases, i);
        if (strPhrase.IsEmpty()) {
            if (bAllMode)
                *pwExpected = static_cast<WORD>(*pwExpected - 1);
            continue;
        }
        CRule rule;
        rule.Initialise(iMode);
        rule.SetDescription(strDescriptionCopy.GetNative());
        rule.SetRule(strPhrase.GetNative(), "", 0, 0, wFlag, 1, 0);
        if (rule.CheckMessage(&rMessage, nullptr)) {
            *pwHits = static_cast<WORD>(*pwHits + 1);
            if (!bAllMode)
                return 0; // one phrase decides in any mode
        } else if (bAllMode) {
            // The hits stay below the expectation here, so GetRuleSettings sees a miss and skips
            // the remaining checks.
            return 0; // one missing phrase decides in all mode
        }
    }
    return 1;
}

// Tests one rule in the order body, subject, attachment name, and records a finding if it matched.
// iOpen carries the state between the steps: once a step has settled the outcome, the later ones
// are skipped.
void CVH_NS_ScanSession::GetRuleSettings(CVH_CM_Config& rRule, CVH_NS_ContentMsg& rMessage,
                                         CVH_NS_ScanData& rData) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::GetRuleSettings");
    int iMode = GetLanguageMode() == 1 ? 0 : 1;
    BOOL bBody = ConfigCheckBox(&rRule, CVH_UT_String("FilterBodyFlag"));
    BOOL bAttachment = ConfigCheckBox(&rRule, CVH_UT_String("FilterAttachmentFlag"));
    BOOL bSubject = ConfigCheckBox(&rRule, CVH_UT_String("FilterSubjectFlag"));
    BOOL bAllMode = ConfigCheckBox(&rRule, CVH_UT_String("AllAnyWord"));
    CVH_UT_String strDescription;
    ConfigText(&rRule, CVH_UT_String("Description"), strDescription);
    CVH_CM_Item* pPhrases = nullptr;
    if (rRule.GetItem(CVH_UT_String("Phrase1"), &pPhrases) != NOERROR)
        pPhrases = nullptr;

    WORD wHits = 0, wExpected = 0;
    int iOpen = 1;
    char szName[CRULE_NAME_BUFFER] = {};
    // In all mode the phrases must be found in each part that is switched on: two phrases with
    // body and subject both set expect four hits.
    if (bBody && pPhrases != nullptr)
        iOpen = MatchPhrases(pPhrases, bAllMode, CRULE_SEARCH_BODIES, iMode, strDescription, rMessage, &wHits,
                             &wExpected);
    if (bSubject && iOpen && pPhrases != nullptr)
        iOpen = MatchPhrases(pPhrases, bAllMode, CRULE_SEARCH_SUBJECT, iMode, strDescription, rMessage,
                             &wHits, &wExpected);
    CVH_UT_String strPattern;
    if (bAttachment && iOpen && ConfigText(&rRule, CVH_UT_String("AttachmentName"), strPattern)) {
        strPattern.Trim();
        if (!strPattern.IsEmpty()) {
            // The name pattern counts as one more condition in all mode. In any mode this step is
            // reached only with no hit so far, so the name alone decides.
            if (bAllMode)
                wExpected = static_cast<WORD>(wExpected + 1);
            std::memset(szName, 0, sizeof szName);
            int iMatch = 0;
            // Only a pattern with "*" or "?" is matched by base and extension; a plain text goes
            // through CRule like a phrase, but on the attachment names.
            if (strPattern.Find(CVH_UT_String("*")) >= 0 || strPattern.Find(CVH_UT_String("?")) >= 0) {
                iMatch = MatchOnWildCardFile(rMessage, strPattern, szName);
            } else {
                CRule rule;
                rule.Initialise(iMode);
                rule.SetDescription(strDescription.GetNative());
                rule.SetRule(strPattern.GetNative(), "", 0, 0, CRULE_SEARCH_NAMES, 1, 0);
                iMatch = rule.CheckMessage(&rMessage, szName);
            }
            if (iMatch)
                wHits = static_cast<WORD>(wHits + 1);
        }
    }

    // The first test also covers a rule with nothing to look for: if its phrases are all blank,
    // both counters are 0 and the second test alone would let it through as a match.
    if (wHits == 0 || (bAllMode && wHits < wExpected))
        return;
    OSCurrentTIMEDATE(&rData.m_tdScanTime);
    rData.m_strVirusName = strDescription;
    // The buffer is still empty when the body or subject settled the rule, and the inner path is
    // then not set from it.
    if (szName[0] != '\0')
        rData.m_strInnerPath = CVH_UT_String(szName);
    rData.m_dwExceptionKind = VH_EXC_CONTENT;
    m_Statistics.dwContentHits += 1;
    if (!m_Settings.bContentLogOnly) {
        m_Course.wPrimaryAction = 1;
        m_Course.wSecondaryAction = 1;
        rData.m_dwScanStatus = VH_STATUS_QUARANTINED;
        ForceQuarantine(rData);
    } else {
        rData.m_dwScanStatus = VH_STATUS_REPORTED;
    }
    // After the quarantine, so that a log document this finding begins links to the quarantine document.
    if (LogContentExceptionData(rData) != NOERROR)
        m_Log.bLogFailed = 1;
}

// Fills the message from three sources: plain rich text, MIME parts, and the text items of notes
// that are not mail. An item that fails or holds no text is passed over, so the rules still see
// what the others gave.
void CVH_NS_ScanSession::GatherContentText(CVH_NS_ContentMsg& rMessage) {
    for (WORD i = 0; i < m_pNote->m_numRichTextFields; ++i) {
        CVH_UT_Item* pItem = m_pNote->m_pRichTextFields[i];
        if (pItem == nullptr || pItem->m_wRichTextKind != VH_RICHTEXT_PLAIN)
            continue;
        if (STATUS status =
                EnumCompositeBuffer(pItem->m_bidValue, pItem->m_dwValueLength, &CollectRecordText, &rMessage);
            status != NOERROR)
            vhTraceStatus(CVH_NS_SCANSESSION, status);
    }
    for (WORD i = 0; i < m_pNote->m_numMimeFields; ++i) {
        CVH_UT_Item* pPart = m_pNote->m_pMimeFields[i];
        // A part whose body lies in a database object is skipped, since the item itself does not
        // hold that text.
        if (pPart == nullptr || pPart->m_cMimePartType != 2 ||
            (pPart->m_dwMimePartFlags & MIME_PART_BODY_IN_DBOBJECT) != 0)
            continue;
        CVH_UT_String strName = pPart->GetFieldName();
        // Lowering the name first makes the search ignore case, so an item called "Body" is
        // accepted.
        strName.MakeLower();
        if (strName.Find(CVH_UT_String("body")) < 0)
            continue;
        CVH_UT_String strText = pPart->GetText(VH_ITEM_ALL_ENTRIES);
        if (!strText.IsEmpty())
            rMessage.AddBody(strText);
    }
    if (m_NoteState.bMailNote)
        return;
    for (WORD i = 0; i < m_pNote->m_numTextFields; ++i) {
        CVH_UT_Item* pItem = m_pNote->m_pTextFields[i];
        if (pItem == nullptr)
            continue;
        CVH_UT_String strText = pItem->GetText(VH_ITEM_ALL_ENTRIES);
        if (strText.IsEmpty())
            continue;
        strText.Replace(CVH_Char(u'|'), CVH_Char(u','));
        CVH_UT_String strName = pItem->GetFieldName();
        strName.MakeLower();
        // Text from an item with "subject" in its name is not added to the bodies, so a rule
        // limited to the body does not match on it through this path.
        if (strName.Find(CVH_UT_String("subject")) >= 0)
            continue;
        // Categories join the subject, so they are covered by a rule's subject check and not by
        // its body check.
        if (strName.Find(CVH_UT_String("categories")) >= 0)
            rMessage.AppendToSubject(strText);
        else
            rMessage.AddBody(strText);
    }
}

// The text is gathered once, before the first rule, and the same message then serves all of them.
STATUS CVH_NS_ScanSession::ScanContent(CVH_NS_ScanData& rData) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::ScanContent");
    CVH_NS_ContentMsg message(m_pNote);
    WORD wRules = VHContentRuleCount(m_pContentRules);
    // Without rules or a note the step is switched off for the session's current course, and that
    // is not an error.
    if (wRules == 0 || m_pNote == nullptr) {
        m_Course.bScanContent = 0;
        return NOERROR;
    }
    GatherContentText(message);
    for (WORD i = 0; i < wRules; ++i) {
        CVH_CM_Config* pRule = VHContentRuleAt(m_pContentRules, i);
        // A match does not end the loop, so one note can bring several findings. They share rData,
        // where a later match overwrites the time, description and status of the one before;
        // GetRuleSettings therefore logs its finding before it returns.
        if (pRule != nullptr)
            GetRuleSettings(*pRule, message, rData);
    }
    return NOERROR;
}
