// The content message adapter: what a note shows the content rules.  It reads only what the note has
// loaded and changes nothing in it.
#include "CVH_NS_ContentMsg.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include "CVH_NS_ContentNames.h"
#include "base/store/CVH_UT_Item.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/text/CVH_UT_NotesText.h"
#include "notesrt/compound.h"
#include "notesrt/nsferr.h"
#include "base/diag/vhDebug.h"

namespace {

// Gathers a note's attachment names, subject and body texts into memory the adapter owns, and
// hands them to the rules as plain char pointers by index. The constructor reads hotspots, then
// MIME parts, then file items, and this order matters because the file pass adds only names that
// the earlier two did not show. Body texts come in afterwards through AddBody. Returned pointers
// belong to the adapter: they end with it, and a subject pointer also ends when AppendToSubject
// replaces the text.
struct NameWalk {
    CVH_NS_ContentMsg* pMessage;
    void (*pfnAdd)(CVH_NS_ContentMsg*, const CVH_UT_String&);
    std::vector<CVH_UT_String>* pShown; // the internal names of the attachments the hotspots show
};

// Called for each record of a rich-text item. It returns NOERROR for records it skips as well, so
// that the walk goes on to later hotspots.
STATUS CollectHotspotName(char* pRecord, WORD wSignature, DWORD dwLength, void* pContext) {
    std::string strName, strInternal;
    if (wSignature == SIG_CD_HOTSPOTBEGIN && VHHotspotFileName(pRecord, dwLength, &strName, &strInternal)) {
        auto* pWalk = static_cast<NameWalk*>(pContext);
        pWalk->pfnAdd(pWalk->pMessage, vhStringFromLMBCS(strName.data(), static_cast<DWORD>(strName.size())));
        pWalk->pShown->push_back(
            vhStringFromLMBCS(strInternal.data(), static_cast<DWORD>(strInternal.size())));
    }
    return NOERROR;
}

// The cast only meets the char* return type of the message interface; the string keeps ownership
// of the text.
char* NativeOf(CVH_UT_String* pText) {
    return pText != nullptr ? const_cast<char*>(pText->GetNative()) : nullptr;
}

} // namespace

CVH_NS_ContentMsg::CVH_NS_ContentMsg(CVH_UT_Note* pNote) : m_pNote(pNote) {
    // With no note the object stays valid but empty: both counts are 0 and the subject is null.
    if (m_pNote == nullptr)
        return;
    std::vector<CVH_UT_String> shown;
    ReadHotspotNames(&shown);
    ReadMimeNames();
    ReadFileNames(shown);
    ReadSubject();
}

CVH_NS_ContentMsg::~CVH_NS_ContentMsg() {
    // The strings come from new and the arrays from realloc, so each needs its own release, and
    // the strings must go before the arrays that point to them.
    for (DWORD i = 0; i < m_dwBodyCount; ++i)
        delete m_ppBodies[i];
    for (WORD i = 0; i < m_wNameCount; ++i)
        delete m_ppNames[i];
    std::free(m_ppBodies);
    std::free(m_ppNames);
    delete[] m_pszSubject;
}

// Grows the array by one slot; realloc on a null array acts as a first allocation. On failure the
// old array is untouched and the caller still owns pText. The caller also raises its own count,
// and only after success.
BOOL CVH_NS_ContentMsg::Append(CVH_UT_String*** pppArray, DWORD dwCount, CVH_UT_String* pText) {
    auto** ppGrown =
        static_cast<CVH_UT_String**>(std::realloc(*pppArray, (dwCount + 1) * sizeof(CVH_UT_String*)));
    if (ppGrown == nullptr)
        return FALSE;
    ppGrown[dwCount] = pText;
    *pppArray = ppGrown;
    return TRUE;
}

void CVH_NS_ContentMsg::AddName(const CVH_UT_String& strName) {
    // One more name would wrap the WORD count to 0 and lose sight of the names already stored.
    if (m_wNameCount == MAXWORD)
        return;
    auto* pName = new (std::nothrow) CVH_UT_String(strName);
    if (pName == nullptr || !Append(&m_ppNames, m_wNameCount, pName)) {
        // Covers both failures: deleting null does nothing, and a string that Append refused is
        // still owned here.
        delete pName;
        vhTrace(CVH_NS_CONTENTMSG, DBG_ERROR, "No memory for an attachment name");
        return;
    }
    ++m_wNameCount;
}

void CVH_NS_ContentMsg::ReadHotspotNames(std::vector<CVH_UT_String>* pShown) {
    // The lambda is written inside a member so that it may call the private AddName, which the
    // free callback cannot. It captures nothing, so it converts to the plain function pointer.
    NameWalk walk{this, [](CVH_NS_ContentMsg* p, const CVH_UT_String& s) { p->AddName(s); }, pShown};
    for (WORD i = 0; i < m_pNote->m_numRichTextFields; ++i) {
        CVH_UT_Item* pItem = m_pNote->m_pRichTextFields[i];
        if (pItem == nullptr || pItem->m_wRichTextKind != VH_RICHTEXT_PLAIN)
            continue;
        // A record that does not fit ends that item's walk; the names before it are kept.
        if (STATUS status =
                EnumCompositeBuffer(pItem->m_bidValue, pItem->m_dwValueLength, &CollectHotspotName, &walk);
            status != NOERROR)
            vhTraceStatus(CVH_NS_CONTENTMSG, status);
    }
}

void CVH_NS_ContentMsg::ReadMimeNames() {
    for (WORD i = 0; i < m_pNote->m_numMimeFields; ++i) {
        CVH_UT_Item* pPart = m_pNote->m_pMimeFields[i];
        if (pPart == nullptr || (pPart->m_dwMimePartFlags & MIME_PART_BODY_IN_DBOBJECT) == 0)
            continue;
        CVH_UT_String strName = pPart->GetText(VH_ITEM_ALL_ENTRIES);
        strName.Trim();
        if (!strName.IsEmpty())
            AddName(strName);
    }
    // A second pass over the same parts, so names of parts kept in attachments come before all
    // uuencoded ones.
    for (WORD i = 0; i < m_pNote->m_numMimeFields; ++i) {
        CVH_UT_Item* pPart = m_pNote->m_pMimeFields[i];
        if (pPart == nullptr)
            continue;
        // Only parts whose content is held in the item itself can qualify here by part type; HTML
        // parts are left out.
        BOOL bCandidate =
            pPart->m_wDataType == TYPE_RFC822_TEXT ||
            (pPart->m_cMimePartType == 2 && (pPart->m_dwMimePartFlags & MIME_PART_BODY_IN_DBOBJECT) == 0 &&
             !pPart->IsHtmlMimePart());
        CVH_UT_String strName;
        if (bCandidate && GetUuencodedName(m_pNote->m_pMimeFields, i, strName) && !strName.IsEmpty())
            AddName(strName);
    }
}

// An attachment that neither a hotspot nor a MIME part shows (attached by a program, or left out of
// the body by its sender) is named by its file item, so that no attachment escapes the name rules.
void CVH_NS_ContentMsg::ReadFileNames(const std::vector<CVH_UT_String>& shown) {
    // Freezes the count before this pass adds names. Two file items with the same name, shown
    // nowhere else, are therefore both listed.
    const WORD wNamed = m_wNameCount;
    for (WORD i = 0; i < m_pNote->m_numAttachments; ++i) {
        CVH_UT_Item* pFile = m_pNote->m_pAttachments[i];
        if (pFile == nullptr || pFile->m_sTextValue.IsEmpty())
            continue;
        const CVH_UT_String& strName = pFile->m_sTextValue;
        // Hotspots are matched by internal name, since the name a hotspot displays can differ from
        // the one its file item carries.
        BOOL bShown = std::any_of(shown.begin(), shown.end(), [&](const CVH_UT_String& strShown) {
            return strShown.Equals(strName, TRUE);
        });
        // A MIME part names its attachment in any case.
        for (WORD j = 0; j < wNamed && !bShown; ++j)
            bShown = m_ppNames[j]->Equals(strName, FALSE);
        if (!bShown)
            AddName(strName);
    }
}

void CVH_NS_ContentMsg::ReadSubject() {
    CVH_UT_Item* pSubject = nullptr;
    // The outer loop runs over spellings, so "Subject" anywhere in the note wins over an earlier
    // "SUBJECT" field.
    for (const char* pszName : {"Subject", "SUBJECT"}) {
        for (WORD i = 0; i < m_pNote->m_numTextFields && pSubject == nullptr; ++i) {
            CVH_UT_Item* pItem = m_pNote->m_pTextFields[i];
            if (pItem != nullptr && pItem->m_sFieldName.Equals(CVH_UT_String(pszName), TRUE))
                pSubject = pItem;
        }
        if (pSubject != nullptr)
            break;
    }
    // The subject stays null here, whereas a field that exists but is empty gives an empty string.
    if (pSubject == nullptr) {
        vhTraceStatus(CVH_NS_CONTENTMSG, ERR_ITEM_NOT_FOUND);
        return;
    }
    CVH_UT_String strSubject = pSubject->GetText(VH_ITEM_ALL_ENTRIES);
    const char* pszNative = strSubject.GetNative();
    size_t uLength = pszNative != nullptr ? std::strlen(pszNative) : 0;
    m_pszSubject = new (std::nothrow) char[uLength + 1];
    if (m_pszSubject == nullptr)
        return;
    if (uLength > 0)
        std::memcpy(m_pszSubject, pszNative, uLength);
    m_pszSubject[uLength] = '\0';
}

int CVH_NS_ContentMsg::GetUuencodedName(CVH_UT_Item** ppParts, WORD wIndex, CVH_UT_String& strName) {
    if (ppParts == nullptr || ppParts[wIndex] == nullptr)
        return 0;
    DWORD dwHeaders = 0, dwBody = 0;
    char* pszHeaders = nullptr;
    char* pszBody = nullptr;
    if (!ppParts[wIndex]->GetMimePartBody(&dwHeaders, &pszHeaders, &dwBody, &pszBody))
        return 0;
    std::string strFound;
    BOOL bFound = VHParseUuencodeName(pszBody, dwBody, &strFound);
    // Both buffers are released whether or not a name was found; strFound holds its own copy by
    // then.
    delete[] pszHeaders;
    delete[] pszBody;
    if (!bFound)
        return 0;
    strName = CVH_UT_String(strFound.c_str());
    return 1;
}

CMessageStream* CVH_NS_ContentMsg::GetAttachmentStream(int /*iIndex*/) {
    return nullptr;
}

void CVH_NS_ContentMsg::ReleaseStream(CMessageStream* /*pStream*/) {}

char* CVH_NS_ContentMsg::GetSubject() {
    return m_pszSubject;
}

int CVH_NS_ContentMsg::GetBodyCount() {
    return static_cast<int>(m_dwBodyCount);
}

char* CVH_NS_ContentMsg::GetBody(int iIndex) {
    // The sign is tested before the cast, as a negative index would turn into a large DWORD.
    if (m_ppBodies == nullptr || iIndex < 0 || static_cast<DWORD>(iIndex) >= m_dwBodyCount)
        return nullptr;
    return NativeOf(m_ppBodies[iIndex]);
}

int CVH_NS_ContentMsg::GetAttachmentCount() {
    return m_wNameCount;
}

char* CVH_NS_ContentMsg::GetAttachmentName(int iIndex) {
    if (m_ppNames == nullptr || iIndex < 0 || iIndex >= m_wNameCount)
        return nullptr;
    return NativeOf(m_ppNames[iIndex]);
}

int CVH_NS_ContentMsg::AddBody(const CVH_UT_String& strText) {
    auto* pBody = new (std::nothrow) CVH_UT_String(strText);
    // A lack of memory drops this one text with a trace, and the return value does not tell the
    // caller.
    if (pBody == nullptr) {
        vhTrace(CVH_NS_CONTENTMSG, DBG_ERROR, "No memory for a body text");
        return 1;
    }
    pBody->MakeLower();
    if (!Append(&m_ppBodies, m_dwBodyCount, pBody)) {
        delete pBody;
        vhTrace(CVH_NS_CONTENTMSG, DBG_ERROR, "No memory for a body text");
        return 1;
    }
    ++m_dwBodyCount;
    return 1;
}

void CVH_NS_ContentMsg::AppendToSubject(CVH_UT_String strText) {
    std::string strSubject = m_pszSubject != nullptr ? std::string(m_pszSubject) + " " : std::string();
    const char* pszNative = strText.GetNative();
    strSubject += pszNative != nullptr ? pszNative : "";
    // The new text is complete before the old one is freed, so a failed allocation leaves the
    // subject as it was. "Hi" with "there" gives "Hi there"; an empty but present subject still
    // contributes the space.
    char* pszNew = new (std::nothrow) char[strSubject.size() + 1];
    if (pszNew == nullptr)
        return;
    std::memcpy(pszNew, strSubject.c_str(), strSubject.size() + 1);
    delete[] m_pszSubject;
    m_pszSubject = pszNew;
}
