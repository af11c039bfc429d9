// The configuration requests of every client, and the ban-content documents of a scan configuration.
#include <cstring>
#include <new>
#include "notesrt/osmem.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

#pragma pack(push, 1)
// Turns each kind of configuration lookup into a request code with a small parameter block and
// passes both to Request together with the caller's CVH_CM_Config. Ids and numbers travel by value
// inside the parameters, while a database path travels as a shared memory block that changes owner
// once the request is queued. The ban-content list is built on top of this: UNID texts are read
// from a scan configuration, parsed, and looked up one request at a time. A list handed out that
// way belongs to the caller and goes back through FreeConfigList.
struct CM_NOTEID_PARAMS {
    NOTEID NoteID;
    WORD wKind;
};
#pragma pack(pop)
// Four bytes of note id and two of kind; without the packing above, alignment would pad the struct
// to 8 bytes.
static_assert(sizeof(CM_NOTEID_PARAMS) == 6, "request parameters cross processes");

STATUS CVH_CM_Interface::GetConfigByNoteID(NOTEID NoteID, CVH_CM_Config* pConfig, WORD wKind) {
    CVH_UT_TraceScope trace(CVH_CM_INTERFACE, "CVH_CM_Interface::GetConfigByNoteID");
    const CM_NOTEID_PARAMS params{NoteID, wKind};
    return Request(CMREQ_CONFIG_BY_NOTEID, &params, sizeof params, pConfig);
}

STATUS CVH_CM_Interface::GetConfigByDbPath(const CVH_UT_String& strPath, CVH_CM_Config* pConfig) {
    CVH_UT_TraceScope trace(CVH_CM_INTERFACE, "CVH_CM_Interface::GetConfigByDbPath");
    // Both checks come before the path is copied, so a client that cannot be served allocates no
    // shared block.
    CheckLoggedOn();
    if (!IsServing())
        return VHERR_CM_NOT_RUNNING;
    CVH_UT_NotesMemory path;
    if (STATUS status = CM_AllocTextBlock(strPath, path.Out()); status != NOERROR)
        return status;
    MEMHANDLE hPath = path.Get();
    // The status alone does not tell who owns the block, so Request reports separately whether the
    // request, and the handle in it, reached the queue.
    BOOL bQueued = FALSE;
    STATUS status = Request(CMREQ_CONFIG_BY_DBPATH, &hPath, sizeof hPath, pConfig, &bQueued);
    // Not queued: the block is still ours.  Once queued it is the manager's.
    if (bQueued)
        path.Release();
    return status;
}

STATUS CVH_CM_Interface::GetServerSpecificConfig(CVH_CM_Config* pConfig) {
    CVH_UT_TraceScope trace(CVH_CM_INTERFACE, "CVH_CM_Interface::GetServerSpecificConfig");
    return Request(CMREQ_SERVER_CONFIG, nullptr, 0, pConfig);
}

STATUS CVH_CM_Interface::GetAlertConfig(const CVH_UT_String& strKey, CVH_CM_Config* pConfig) {
    CVH_UT_TraceScope trace(CVH_CM_INTERFACE, "CVH_CM_Interface::GetAlertConfig");
    const DWORD dwKey = AlertKey(strKey);
    return Request(CMREQ_ALERT_CONFIG, &dwKey, sizeof dwKey, pConfig);
}

STATUS CVH_CM_Interface::GetConfigByUNID(const UNID* pUNID, CVH_CM_Config* pConfig) {
    CVH_UT_TraceScope trace(CVH_CM_INTERFACE, "CVH_CM_Interface::GetConfigByUNID");
    // A null id throws instead of returning a status, because Request is given the pointer with a
    // size of a full UNID to read.
    if (pUNID == nullptr)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    return Request(CMREQ_CONFIG_BY_UNID, pUNID, sizeof *pUNID, pConfig);
}

STATUS CVH_CM_Interface::GetServerDocConfig(CVH_CM_Config* pConfig) {
    CVH_UT_TraceScope trace(CVH_CM_INTERFACE, "CVH_CM_Interface::GetServerDocConfig");
    return Request(CMREQ_SPAM_SERVER_CONFIG, nullptr, 0, pConfig);
}

// Skips leading white space, then reads decimal digits up to the first other character, so "
// 42abc" gives 42. There is no sign handling: "-5", like an empty or purely alphabetic key, gives
// 0. Values beyond 32 bits wrap, so "4294967296" also gives 0.
DWORD CVH_CM_Interface::AlertKey(const CVH_UT_String& strKey) {
    const WCHAR* p = strKey.GetWide();
    while (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r' || *p == u'\v' || *p == u'\f')
        ++p;
    DWORD dwKey = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p)
        dwKey = dwKey * 10 + static_cast<DWORD>(*p - u'0');
    return dwKey;
}

// Accepts exactly 32 hexadecimal digits in either case, with no separators. On FALSE, *pUNID is
// left untouched, since the digits are gathered in a local array first.
BOOL CVH_CM_Interface::UNIDFromText(const CVH_UT_String& strText, UNID* pUNID) {
    if (strText.GetLength() != 32)
        return FALSE;
    DWORD parts[4] = {};
    const WCHAR* p = strText.GetWide();
    for (int i = 0; i < 32; ++i) {
        const WCHAR ch = p[i];
        DWORD dwDigit;
        if (ch >= u'0' && ch <= u'9')
            dwDigit = ch - u'0';
        else if (ch >= u'a' && ch <= u'f')
            dwDigit = ch - u'a' + 10;
        else if (ch >= u'A' && ch <= u'F')
            dwDigit = ch - u'A' + 10;
        else
            return FALSE;
        // Each run of eight digits fills one DWORD, highest digit first: "0000001F" ends as 1 * 16
        // + 15 = 31.
        parts[i / 8] = parts[i / 8] * 16 + dwDigit;
    }
    // The text puts the high half of each pair first, while Innards[0] is the low half, so the
    // parts are stored crosswise.
    pUNID->File.Innards[0] = parts[1];
    pUNID->File.Innards[1] = parts[0];
    pUNID->Note.Innards[0] = parts[3];
    pUNID->Note.Innards[1] = parts[2];
    return TRUE;
}

// NOERROR with a null list means there is nothing to ban: no "B" among the WhatToScan values, no
// usable UNID item, or no document that could be loaded. Only a failed allocation is reported as
// an error.
STATUS CVH_CM_Interface::GetBanContentConfigs(CVH_CM_Config& rScanConfig, CM_CONFIG_LIST** ppList) {
    CVH_UT_TraceScope trace(CVH_CM_INTERFACE, "CVH_CM_Interface::GetBanContentConfigs");
    *ppList = nullptr;
    CVH_CM_Item* pWhat = nullptr;
    if (rScanConfig.GetItem(CVH_UT_String("WhatToScan"), &pWhat) != NOERROR)
        return NOERROR;
    BOOL bBan = FALSE;
    // The type is tested first because GetTextValue casts the value array without looking at it.
    if (pWhat->GetType() == CM_ITEM_TEXT || pWhat->GetType() == CM_ITEM_TEXTLIST)
        for (WORD i = 0; i < pWhat->GetCount() && !bBan; ++i)
            bBan = *pWhat->GetTextValue(i) == "B";
    if (!bBan)
        return NOERROR;
    CVH_CM_Item* pUNIDs = nullptr;
    if (rScanConfig.GetItem(CVH_UT_String("BanContentListUNID"), &pUNIDs) != NOERROR ||
        pUNIDs->GetCount() == 0 ||
        (pUNIDs->GetType() != CM_ITEM_TEXT && pUNIDs->GetType() != CM_ITEM_TEXTLIST))
        return NOERROR;

    const WORD wValues = pUNIDs->GetCount();
    auto* pList = static_cast<CM_CONFIG_LIST*>(
        ::operator new(sizeof(WORD) + sizeof(CVH_CM_Config*) * wValues, std::nothrow));
    if (pList == nullptr)
        return VHERR_CMD_WORD_ALLOC;
    // Raised only after a configuration has been stored, so FreeConfigList can run at any point of
    // the loop and deletes just the filled places.
    pList->wCount = 0;
    for (WORD i = 0; i < wValues; ++i) {
        auto* pConfig = new (std::nothrow) CVH_CM_Config;
        if (pConfig == nullptr) {
            FreeConfigList(&pList);
            return VHERR_CMD_WORD_ALLOC;
        }
        UNID unid{};
        // A text that does not parse sends no request, and a document that cannot be fetched is
        // dropped; neither stops the others, so wCount may end below wValues.
        if (UNIDFromText(*pUNIDs->GetTextValue(i), &unid) && GetConfigByUNID(&unid, pConfig) == NOERROR)
            pList->pConfigs[pList->wCount++] = pConfig;
        else
            delete pConfig;
    }
    // An empty list is freed, so that a caller has only the null pointer to test for.
    if (pList->wCount == 0) {
        FreeConfigList(&pList);
        return NOERROR;
    }
    *ppList = pList;
    return NOERROR;
}

// Deletes the configurations, then the list itself with the plain operator delete that matches its
// allocation. The caller's pointer is cleared, which makes a second call harmless.
void CVH_CM_Interface::FreeConfigList(CM_CONFIG_LIST** ppList) {
    if (ppList == nullptr || *ppList == nullptr)
        return;
    for (WORD i = 0; i < (*ppList)->wCount; ++i)
        delete (*ppList)->pConfigs[i];
    ::operator delete(*ppList);
    *ppList = nullptr;
}

// Copies the text with its terminator into a new shared block: "ab" takes (2 + 1) * 2 = 6 bytes.
// On success the caller owns the handle.
STATUS CM_AllocTextBlock(const CVH_UT_String& strText, MEMHANDLE* phBlock) {
    const DWORD dwBytes = (strText.GetLength() + 1) * sizeof(WCHAR);
    if (STATUS status = OSMemAlloc(MEM_SHARE, dwBytes, phBlock); status != NOERROR)
        return status;
    CVH_UT_MemLock<WCHAR> lock(*phBlock);
    if (WCHAR* pwsz = lock.Get(); pwsz != nullptr) {
        std::memcpy(pwsz, strText.GetWide(), strText.GetLength() * sizeof(WCHAR));
        pwsz[strText.GetLength()] = 0;
    }
    return NOERROR;
}
