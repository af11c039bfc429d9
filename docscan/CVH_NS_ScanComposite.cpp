// The rich-text walk: the attachments behind file hotspots, the code of buttons, hotspots and action
// records, stored forms' LotusScript, and the rewrite of an item without the records of removed objects.
// Every length a record states is checked against the record; the rewrite never grows past the largest
// value an item can have, and an item whose rewrite would not fit is left as it is.
#include <algorithm>
#include <cstring>
#include <vector>
#include "CVH_NS_Internal.h"
#include "CVH_NS_RecordWalk.h"
#include "CVH_NS_ScanSession.h"
#include "base/store/CVH_UT_Item.h"
#include "base/store/CVH_UT_Note.h"
#include "notesrt/nsfitem.h"
#include "notesrt/ods.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "base/diag/vhDebug.h"

namespace {

constexpr DWORD kRewriteBlock = 0xFF7E; // the largest value of one rich-text item
constexpr STATUS kNoMemory = 0x3303;
constexpr WORD kHotspotButton = 3;
constexpr WORD kHotspotFile = 4;
constexpr DWORD kFlagAction = 0x10;
constexpr DWORD kFlagActionBuffer = 0x80;
constexpr DWORD kFlagLotusScript = 0x100;
constexpr WORD kActionFormula = 1;
constexpr WORD kActionScript = 2;
constexpr size_t kMaxName = 257;
constexpr WORD kNameBuffer = 256;

WORD Word(const char* p) {
    WORD w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The walk of one item: its object, the session, and the rewritten value.
struct CVH_NS_CompositeContext {
    CVH_NS_ScanData* pObject;
    CVH_NS_ScanSession* pSession;
    std::vector<char>* pOutput;
    BOOL bOverflow;
};

// Tells whether the current record goes into the rewrite: outside of blocks it does, inside one
// the innermost entry decides.
BOOL CopyCurrent(const CVH_NS_ScanData& rObject) {
    return rObject.m_wStackDepth == 0 || rObject.m_pStack[rObject.m_wStackDepth - 1].dwCopy != 0;
}

// 1 when the record ends the outermost removed block.
int EndBlock(CVH_NS_ScanData& rObject, WORD wSignature) {
    // Only the innermost open block can be ended, and only by the signature stored when it was
    // pushed. Other end records pass through as ordinary ones.
    if (rObject.m_wStackDepth == 0 || rObject.m_pStack[rObject.m_wStackDepth - 1].wEndSignature != wSignature)
        return 0;
    // The entry is cleared as it is popped. The result is 1 only when the stack becomes empty,
    // which tells ProcessCompositeRecord to drop this end record as well.
    rObject.m_pStack[--rObject.m_wStackDepth] = CVH_NS_BlockEntry{0, 1};
    return rObject.m_wStackDepth == 0 ? 1 : 0;
}

// A NUL-terminated text inside [p, end), at most kMaxName bytes; the cursor moves past it.
CVH_UT_String TakeString(const char*& p, const char* pEnd) {
    // The search stops at pEnd, so a text without its NUL runs to the end of the data and the next
    // call returns an empty string. From "ATT1\0a.doc\0" two calls give "ATT1" and "a.doc".
    const char* pNul = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(pEnd - p)));
    const char* pStop = pNul != nullptr ? pNul : pEnd;
    std::string strText(p, std::min<size_t>(static_cast<size_t>(pStop - p), kMaxName));
    // The cursor passes the whole text even when the returned copy was cut at kMaxName, so the
    // next text is still read from its own start.
    p = pNul != nullptr ? pNul + 1 : pEnd;
    return CVH_UT_String(strText.c_str());
}

} // namespace

// Applied to both sides of the attachment comparison, so ".a.txt" and "a.txt" count as the same
// name.
void CVH_NS_ScanSession::RemoveLeadingDots(CVH_UT_String& rText) {
    while (!rText.IsEmpty() && rText.GetAt(0) == u'.')
        rText = rText.Mid(1);
}

WORD CVH_NS_ScanSession::ProcessActionRecord(char* pRecord, WORD wSignature, DWORD dwLength) {
    char* pCode = nullptr;
    DWORD dwCode = 0;
    // A record without code is passed over. The result is 0 here as after a hit, so neither ends
    // the walk over the other actions.
    if (!ActionCode(pRecord, wSignature, dwLength, &pCode, &dwCode) || dwCode == 0)
        return 0;
    if (wSignature == VH_SIG_ACTION_LOTUSSCRIPT) {
        if (m_Course.bScanScripts)
            ScanScript(pCode, dwCode);
    } else if (m_Course.bScanFormulas && ScanFormula(pCode, static_cast<WORD>(dwCode))) {
        ++m_Statistics.dwFormulaHits;
    }
    return 0;
}

WORD CVH_NS_ScanSession::EnumActionRecords(char* pBuffer, DWORD dwLength) {
    // The lambda captures nothing, so it can be passed as a plain callback; the session reaches it
    // through the context pointer.
    return static_cast<WORD>(WalkRecords(
        pBuffer, dwLength,
        [](char* pRecord, WORD wSignature, DWORD dwRecord, void* pContext) -> STATUS {
            return static_cast<CVH_NS_ScanSession*>(pContext)->ProcessActionRecord(pRecord, wSignature,
                                                                                   dwRecord);
        },
        this));
}

WORD CVH_NS_ScanSession::PROC_SIG_CD_HOTSPOTBEGIN_BUTTON(CVH_NS_ScanData& /*rObject*/, DWORD dwFlags,
                                                         char* pData, DWORD dwLength) {
    if (dwLength == 0 || (!m_Course.bScanScripts && !m_Course.bScanFormulas))
        return 0;
    // The order of the tests matters: data flagged as an action buffer is walked as records even
    // if the LotusScript flag is set too, and data with neither flag is taken as a formula. The
    // buffer's records begin after a leading WORD, so a buffer no longer than that holds nothing
    // to walk.
    if (dwFlags & kFlagActionBuffer) {
        if (dwLength > sizeof(WORD))
            EnumActionRecords(pData + sizeof(WORD), dwLength - sizeof(WORD));
    } else if (dwFlags & kFlagLotusScript) {
        if (m_Course.bScanScripts)
            ScanScript(pData, dwLength);
    } else if (m_Course.bScanFormulas &&
               ScanFormula(pData, static_cast<WORD>(std::min<DWORD>(dwLength, MAXWORD)))) {
        ++m_Statistics.dwFormulaHits;
    }
    return 0;
}

// Links a file hotspot to the attachment it shows, has that attachment scanned, and opens a
// removed block if it could not be cleaned. The data holds two texts: the first is compared with
// the names of the note's attachments, the second supplies the extension.
WORD CVH_NS_ScanSession::PROC_SIG_CD_HOTSPOTBEGIN_FILE(CVH_NS_ScanData& rObject, char* pData, DWORD dwLength,
                                                       WORD wEndSignature) {
    const char* p = pData;
    const char* pEnd = pData + dwLength;
    rObject.m_strSourceName = TakeString(p, pEnd);
    rObject.m_strObjectName = TakeString(p, pEnd);
    BOOL bHasExtension = FALSE;
    CVH_UT_String strExtension = ExtensionOf(rObject.m_strObjectName, &bHasExtension);
    BOOL bScan = TRUE;
    // A name without an extension gets this fixed one and skips ProcessThisExtension, so bScan
    // stays TRUE and the file is extracted.
    if (!bHasExtension) {
        strExtension = CVH_UT_String("473");
    } else {
        strExtension.MakeLower();
        strExtension = ReturnValidExtension(strExtension);
        bScan = ProcessThisExtension(strExtension);
    }
    // Counted before the lookup, so a hotspot whose attachment is not found, or is marked already,
    // still adds to the number.
    ++m_Statistics.dwAttachments;
    CVH_UT_String strStored(rObject.m_strSourceName);
    RemoveLeadingDots(strStored);
    CVH_UT_Item* pAttachment = nullptr;
    for (WORD i = 0; m_pNote != nullptr && i < m_pNote->m_numAttachments && pAttachment == nullptr; ++i) {
        CVH_UT_Item* pItem = m_pNote->m_pAttachments[i];
        // m_dwUserData1 marks an attachment that needs no further look. Passing over marked ones
        // lets a second hotspot with the same stored name reach the next unmarked item.
        if (pItem == nullptr || pItem->m_dwUserData1)
            continue;
        CVH_UT_String strName(pItem->m_sTextValue);
        RemoveLeadingDots(strName);
        if (strName == strStored)
            pAttachment = pItem;
    }
    if (pAttachment == nullptr)
        return 0;
    // An excluded extension is still offered to ExposeIfWatched by name and size. The mark keeps
    // later hotspots from choosing the item again.
    if (!bScan) {
        pAttachment->m_dwUserData1 = 1;
        ExposeIfWatched(rObject.m_strObjectName, static_cast<long>(pAttachment->m_dwObjectFileSize),
                        CVH_UT_String(), 0, 0);
        return 0;
    }
    // A file of 0, 1 or 2 bytes is marked as done without being extracted; 3 bytes is the smallest
    // size that is scanned.
    if (pAttachment->m_dwObjectFileSize < 3) {
        pAttachment->m_dwUserData1 = 1;
        return 0;
    }
    WORD wStatus = 0;
    // When nothing was extracted, wStatus decides: 0 lets the walk go on with the next record,
    // another value is handed up as an error.
    if (!DecideMemOrDiskAndExtract(rObject, pAttachment, strExtension, &wStatus)) {
        pAttachment->m_dwUserData1 = 1;
        return wStatus;
    }
    if (WORD wScan = ScanOneFile(rObject, pAttachment); wScan != 0)
        return wScan;
    // The block is pushed before ProcessCompositeRecord asks CopyCurrent, so the hotspot's begin
    // record is left out together with what follows it, up to the end signature.
    // m_bRichTextChanged is what later makes ScanCompositeItems use the rewritten value.
    if (m_pNote->m_bChanged && rObject.m_dwScanStatus == VH_STATUS_NOT_CLEANED) {
        if (!rObject.PushBlock(wEndSignature, 0))
            return kNoMemory;
        rObject.m_bRichTextChanged = 1;
    } else if (rObject.m_wStackDepth > 0 && !rObject.PushBlock(wEndSignature, 1)) {
        return kNoMemory;
    }
    return 0;
}

// Handles an embedded object whose file was dealt with elsewhere: it looks up the object's info
// item by name and, if that item is marked as removed, drops the records up to SIG_CD_OLEEND.
WORD CVH_NS_ScanSession::PROC_SIG_CD_OLEBEGIN(CVH_NS_ScanData& rObject, char* pRecord, DWORD dwLength) {
    const DWORD dwFixed = ODSLength(_CDOLEBEGIN);
    if (dwLength < dwFixed)
        return 0;
    CDOLEBEGIN begin{};
    void* pRead = pRecord;
    ODSReadMemory(&pRead, _CDOLEBEGIN, &begin, 1);
    // The stated name length is capped at what the record holds after its fixed part. With 10
    // bytes left and a stated length of 40, 10 are read.
    DWORD dwName = std::min<DWORD>(begin.AttachNameLength, dwLength - dwFixed);
    rObject.m_strOLEObjectName = CVH_UT_String(std::string(pRecord + dwFixed, dwName).c_str());
    for (WORD i = 0; m_pNote != nullptr && i < m_pNote->m_numRichTextFields; ++i) {
        CVH_UT_Item* pItem = m_pNote->m_pRichTextFields[i];
        if (pItem == nullptr || pItem->m_wRichTextKind != VH_RICHTEXT_OLEOBJINFO ||
            !(pItem->m_sTextValue == rObject.m_strOLEObjectName))
            continue;
        if (pItem->m_dwUserData2) { // removed by the OLE walk
            if (!rObject.PushBlock(SIG_CD_OLEEND, 0))
                return kNoMemory;
            rObject.m_bRichTextChanged = 1;
            rObject.m_dwScanStatus = VH_STATUS_NOT_CLEANED;
        }
        // The first info item with this name decides, whether it was removed or not.
        break;
    }
    // rObject serves the whole walk, so the name is cleared once the lookup is over and does not
    // stay on the object for later records.
    rObject.m_strOLEObjectName = CVH_UT_String();
    return 0;
}

// Runs for each record of a rich-text value in three steps: close a block that ends here, scan
// what the record carries, then copy the record to the rewrite. The scan must come before the copy
// because it may open a removed block that starts with this very record.
STATUS CVH_NS_ScanSession::ProcessCompositeRecord(char* pRecord, WORD wSignature, DWORD dwLength,
                                                  void* pContext) {
    auto* pWalk = static_cast<CVH_NS_CompositeContext*>(pContext);
    CVH_NS_ScanData& rObject = *pWalk->pObject;
    CVH_NS_ScanSession* pSession = pWalk->pSession;
    if (EndBlock(rObject, wSignature))
        return NOERROR; // the end of the outermost removed block goes with it
    STATUS status = NOERROR;
    if (wSignature == SIG_CD_OLEBEGIN) {
        status = pSession->PROC_SIG_CD_OLEBEGIN(rObject, pRecord, dwLength);
    } else if ((wSignature == SIG_CD_HOTSPOTBEGIN || wSignature == SIG_CD_V4HOTSPOTBEGIN) &&
               dwLength >= ODSLength(_CDHOTSPOTBEGIN)) {
        CDHOTSPOTBEGIN begin{};
        void* pRead = pRecord;
        ODSReadMemory(&pRead, _CDHOTSPOTBEGIN, &begin, 1);
        WORD wType = begin.Type;
        DWORD dwFlags = begin.Flags;
        // The stated data length is capped at the bytes after the fixed part. The length test
        // above keeps this subtraction from wrapping.
        DWORD dwData = std::min<DWORD>(begin.DataLength, dwLength - ODSLength(_CDHOTSPOTBEGIN));
        char* pData = pRecord + ODSLength(_CDHOTSPOTBEGIN);
        BOOL bV4 = wSignature == SIG_CD_V4HOTSPOTBEGIN;
        // Type 3 is a button whatever its flags. The other types need a flag, and some count in
        // one signature only: a V4 record of type 2 with flags 0x100 is accepted and its data goes
        // to ScanScript, while the same type in the newer record is not.
        BOOL bButton = wType == kHotspotButton || (wType == 1 && (dwFlags & kFlagAction)) ||
                       (!bV4 && wType == 22 && (dwFlags & kFlagAction)) ||
                       (bV4 && wType == 2 && (dwFlags & (kFlagLotusScript | kFlagAction)));
        if (wType == kHotspotFile && pSession->m_Course.bScanAttachments)
            status = pSession->PROC_SIG_CD_HOTSPOTBEGIN_FILE(rObject, pData, dwData,
                                                             bV4 ? SIG_CD_V4HOTSPOTEND : SIG_CD_HOTSPOTEND);
        else if (bButton)
            status = pSession->PROC_SIG_CD_HOTSPOTBEGIN_BUTTON(rObject, dwFlags, pData, dwData);
    } else if (wSignature == SIG_CD_ACTION && dwLength >= ODSLength(_CDACTION)) {
        CDACTION action{};
        void* pRead = pRecord;
        ODSReadMemory(&pRead, _CDACTION, &action, 1);
        WORD wKind = action.Type;
        DWORD dwTitle = action.TitleLength;
        // The code starts on an even offset after the title, so an odd title length is rounded up.
        dwTitle += dwTitle & 1;
        DWORD dwInside = dwLength - ODSLength(_CDACTION);
        // A title that fills the record leaves no code. Otherwise the stated length is capped:
        // with 50 bytes inside, a title of 5 padded to 6 and a stated length of 100, 44 bytes are
        // scanned.
        DWORD dwCode = dwTitle < dwInside ? std::min<DWORD>(action.FormulaLength, dwInside - dwTitle) : 0;
        char* pCode = pRecord + ODSLength(_CDACTION) + dwTitle;
        if (dwCode != 0 && wKind == kActionScript && pSession->m_Course.bScanScripts)
            pSession->ScanScript(pCode, dwCode);
        else if (dwCode != 0 && wKind == kActionFormula && pSession->m_Course.bScanFormulas &&
                 pSession->ScanFormula(pCode, static_cast<WORD>(dwCode)))
            ++pSession->m_Statistics.dwFormulaHits;
    }
    // An error is handed to the walk before the record is copied; ScanCompositeItems then leaves
    // without using the output.
    if (status != NOERROR)
        return status;
    if (CopyCurrent(rObject) && !pWalk->bOverflow) {
        std::vector<char>& rOutput = *pWalk->pOutput;
        DWORD dwPadded = dwLength + (dwLength & 1);
        // The output starts with 2 bytes and does not grow past kRewriteBlock, so the subtraction
        // cannot wrap. With 65392 of 65406 bytes used, a record of 13 bytes is padded to 14 and
        // fits; one of 15 needs 16 and sets bOverflow, after which nothing more is copied.
        if (dwPadded > kRewriteBlock - rOutput.size()) {
            pWalk->bOverflow = TRUE;
        } else {
            rOutput.insert(rOutput.end(), pRecord, pRecord + dwLength);
            if (dwLength & 1)
                rOutput.push_back('\0');
        }
    }
    return NOERROR;
}

STATUS CVH_NS_ScanSession::ScanStoredFormScripts() {
    NOTEHANDLE hNote = m_pNote->GetNoteHandle();
    BLOCKID bidItem{};
    WORD wType = 0;
    BLOCKID bidValue{};
    DWORD dwValue = 0;
    // A null name asks for the note's first item, and NSFItemInfoNext steps on from there. A
    // status other than NOERROR, which is also how the end of the items shows, ends the loop.
    STATUS status = NSFItemInfo(hNote, nullptr, 0, &bidItem, &wType, &bidValue, &dwValue);
    while (status == NOERROR) {
        // A text value begins with its type word, so one of two bytes or less holds no script.
        if (wType == TYPE_TEXT && dwValue > sizeof(WORD)) {
            char szName[kNameBuffer] = {};
            WORD wName = 0;
            NSFItemQuery(hNote, bidItem, szName, sizeof szName, &wName, nullptr, nullptr, nullptr, nullptr);
            std::string strName(szName, wName);
            // Lowering the ASCII letters makes the test ignore case: "$$Main_StoredForm" becomes
            // "$$main_storedform" and is accepted.
            for (char& c : strName)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if (strName.rfind("$$", 0) == 0 && strName.find("_storedform") != std::string::npos) {
                std::vector<char> text(dwValue - sizeof(WORD));
                char* pValue = OSLockBlock(char, bidValue);
                if (pValue != nullptr) {
                    std::memcpy(text.data(), pValue + sizeof(WORD), text.size());
                    // The text has been copied, so the block is unlocked before the scan, which
                    // may quarantine and log.
                    OSUnlockBlock(bidValue);
                    ScanScript(text.data(), static_cast<DWORD>(text.size()));
                }
            }
        }
        status = NSFItemInfoNext(hNote, bidItem, nullptr, 0, &bidItem, &wType, &bidValue, &dwValue);
    }
    return NOERROR;
}

// Walks the plain rich-text items one after another, building a rewritten value for each as it
// goes, since a removal may show only late in the item. The value replaces the item only when
// something was removed, it fits, and the note's signature allows it.
STATUS CVH_NS_ScanSession::ScanCompositeItems(CVH_NS_ScanData& rObject, DHANDLE** pphLocked, WORD* pwLocked) {
    // The rewritten values are copied into the note, so nothing stays for the caller to free.
    *pphLocked = nullptr;
    *pwLocked = 0;
    if (m_pNote == nullptr)
        return NOERROR;
    NOTEHANDLE hNote = m_pNote->GetNoteHandle();
    if (m_Course.bScanScripts && NSFItemIsPresent(hNote, "$Info", 5))
        ScanStoredFormScripts();
    BOOL bRewritten = FALSE;
    for (WORD i = 0; i < m_pNote->m_numRichTextFields; ++i) {
        CVH_UT_Item* pItem = m_pNote->m_pRichTextFields[i];
        if (pItem == nullptr)
            continue;
        vhTrace(CVH_NS_SCANSESSION, DBG_INFO, "Scanning %s %lu", pItem->m_sFieldName.GetNative(),
                static_cast<unsigned long>(pItem->m_dwValueLength));
        if (pItem->m_wRichTextKind != VH_RICHTEXT_PLAIN)
            continue;
        OSCurrentTIMEDATE(&rObject.m_tdScanTime);
        rObject.ResetBlockStack();
        std::vector<char> output;
        output.reserve(kRewriteBlock);
        // The type word in front counts toward the size limit. It is left off when the item is
        // appended, because NSFItemAppend takes the type as an argument.
        const WORD wType = TYPE_COMPOSITE;
        output.insert(output.end(), reinterpret_cast<const char*>(&wType),
                      reinterpret_cast<const char*>(&wType) + sizeof wType);
        CVH_NS_CompositeContext context{&rObject, this, &output, FALSE};
        // A copy is walked: scanning a hotspot's attachment may change the note's items.  The checked
        // walk ends at a record that does not fit as at the value's end.
        std::vector<char> value;
        if (char* pValue = OSLockBlock(char, pItem->m_bidValue); pValue != nullptr) {
            value.assign(pValue, pValue + pItem->m_dwValueLength);
            OSUnlockBlock(pItem->m_bidValue);
        }
        STATUS wWalk = NOERROR;
        // A value that could not be locked stays empty and is not walked, nor is one that does not
        // begin with the composite type.
        if (value.size() > sizeof(WORD) && Word(value.data()) == TYPE_COMPOSITE)
            wWalk = WalkRecords(value.data() + sizeof(WORD), static_cast<DWORD>(value.size() - sizeof(WORD)),
                                ProcessCompositeRecord, &context);
        if (wWalk != NOERROR) {
            rObject.m_bRichTextChanged = 0;
            return wWalk;
        }
        // After one item was rewritten, the later ones are rewritten too, even if nothing was
        // removed from them. An appended item goes behind those already there, so this keeps the
        // order: with a removal in the second of three items, the second and third are both
        // appended anew.
        BOOL bChange = rObject.m_bRichTextChanged || bRewritten;
        if (bChange && context.bOverflow) {
            vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "The rewrite of %s does not fit its item: left unchanged",
                    pItem->m_sFieldName.GetNative());
        } else if (bChange && (!m_NoteState.bSigned || m_Settings.bCanBreakSignatures)) {
            bRewritten = TRUE;
            CVH_UT_String strName(pItem->m_sFieldName);
            const char* pszName = strName.GetNative();
            if (STATUS status = NSFItemDeleteByBLOCKID(hNote, pItem->m_bidItem); status != NOERROR)
                return status;
            if (STATUS status =
                    NSFItemAppend(hNote, 0, pszName, static_cast<WORD>(std::strlen(pszName)), TYPE_COMPOSITE,
                                  output.data() + sizeof(WORD), output.size() - sizeof(WORD));
                status != NOERROR)
                return status;
            NSFItemInfo(hNote, pszName, 0, &pItem->m_bidItem, nullptr, &pItem->m_bidValue,
                        &pItem->m_dwValueLength);
            m_pNote->m_bChanged = 1;
        }
        // The flag belongs to one item; left set, it would make the next item look as if it had
        // lost records.
        rObject.m_bRichTextChanged = 0;
    }
    if (bRewritten)
        AddExtraBody();
    return NOERROR;
}
