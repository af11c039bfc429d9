// The MIME walks: HTML body parts, and RFC 822 texts and body parts that carry files (uuencoded blocks,
// parts with a file name), each scanned in memory.  A part with a finding cannot be cleaned: it leaves
// the note with a line in the alert text.  Bodies go to the engine byte for byte; it decodes them.
#include <cstring>
#include <string>
#include "CVH_NS_ScanSession.h"
#include "CVH_UT_Item.h"
#include "CVH_UT_Note.h"
#include "CVH_UT_NotesMemory.h"
#include "notesrt/nsfitem.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"

namespace {

constexpr BYTE kBodyPart = 2;
constexpr DWORD kBodyInAttachment = 0x04;
constexpr char kBase64Prefix[] = "Subject: \nMIME-Version: \n";

BOOL Contains(const char* pText, DWORD dwLength, const char* pszWhat) {
    if (pText == nullptr)
        return FALSE;
    std::string_view text(pText, dwLength);
    return text.find(pszWhat) != std::string_view::npos ? TRUE : FALSE;
}

BOOL IsScannedBodyPart(const CVH_UT_Item* pItem) {
    return pItem != nullptr && pItem->m_cMimePartType == kBodyPart &&
           (pItem->m_dwMimePartFlags & kBodyInAttachment) == 0;
}

} // namespace

void CVH_NS_ScanSession::ResetMimeObject(CVH_NS_ScanData& rObject) {
    rObject.Reset();
    rObject.m_bRepairRequested = 0;
    OSCurrentTIMEDATE(&rObject.m_tdScanTime);
    rObject.m_strSourceName = CVH_UT_String();
    rObject.m_strObjectName = CVH_UT_String();
}

void CVH_NS_ScanSession::KeepCleanedAsRemaining(CVH_NS_ScanData& rObject) {
    if (rObject.m_dwCleaned == 0)
        return;
    DWORD dwCleaned = rObject.m_dwCleaned;
    SCAN_STATISTICS stats = m_Statistics;
    m_Statistics.dwCleaned = stats.dwCleaned - (dwCleaned < stats.dwCleaned ? dwCleaned : stats.dwCleaned);
    m_Statistics.dwRemaining = stats.dwRemaining + 1;
    m_Statistics.dwDetections = stats.dwDetections - dwCleaned + 1;
    rObject.m_dwCleaned = 0;
    rObject.m_dwRemaining += 1;
}

WORD CVH_NS_ScanSession::ScanMemoryPart(CVH_NS_ScanData& rObject, MEMHANDLE hBlock, DWORD dwSize) {
    CVH_UT_String strPath(*m_pstrScanDirectory);
    strPath += "/dummy.com";
    strPath.ToBackslashes();
    rObject.m_strScanPath = strPath;
    m_pEngineIO->AttachMemory(rObject, dwSize, hBlock);
    WORD wScan = FindVirus(rObject);
    m_pEngineIO->Release(rObject);
    if (wScan != 0) {
        // Not read: never clean; decided by the unscannable action like any other object.
        rObject.m_dwNotScannedReason = VH_NOTSCANNED_UNSCANNABLE;
        ProcessUnScannableFile(rObject, VHERR_ENGINE_FAILED, m_bReportUnscannable, 0);
        rObject.m_dwScanStatus = VH_STATUS_NOT_SCANNED;
        return VHERR_ENGINE_FAILED;
    }
    m_Statistics.dwFilesScanned += 1;
    return 0;
}

BOOL CVH_NS_ScanSession::RemoveFoundPart(CVH_NS_ScanData& rObject, DWORD dwSize) {
    if (rObject.m_dwCleaned == 0 && rObject.m_dwRemaining == 0)
        return FALSE;
    KeepCleanedAsRemaining(rObject);
    ExposeIfWatched(
        CVH_UT_String(), static_cast<long>(dwSize),
        rObject.m_strFirstVirusName.IsEmpty() ? rObject.m_strVirusName : rObject.m_strFirstVirusName, 1, 0);
    return m_bAttachLogOnly ? FALSE : TRUE;
}

void CVH_NS_ScanSession::AddPartRemovedLine(const CVH_NS_ScanData& rObject, WORD wMessage) {
    m_pNote->m_bChanged = 1;
    CVH_UT_String strName(rObject.m_strFirstVirusName.IsEmpty() ? rObject.m_strVirusName
                                                                : rObject.m_strFirstVirusName);
    AddAlertLine(wMessage, strName, CVH_UT_String(), CVH_UT_String());
}

STATUS CVH_NS_ScanSession::ScanMimeForHtml(CVH_NS_ScanData& rObject) {
    if (m_pNote == nullptr)
        return NOERROR;
    for (WORD i = 0; i < m_pNote->m_numMimeFields; ++i) {
        CVH_UT_Item* pPart = m_pNote->m_pMimeFields[i];
        if (!IsScannedBodyPart(pPart) || !pPart->IsHtmlMimePart())
            continue;
        CVH_UT_String strText = pPart->GetText(VH_ITEM_ALL_ENTRIES);
        const char* pszText = strText.GetNative();
        size_t uLength = pszText != nullptr ? std::strlen(pszText) : 0;
        if (uLength == 0)
            continue;
        CVH_UT_NotesMemory block;
        if (block.Alloc(static_cast<DWORD>(uLength + 1)) != NOERROR || block.Get() == NULLHANDLE)
            continue;
        {
            CVH_UT_MemLock<char> bytes(block.Get());
            if (bytes.Get() == nullptr)
                continue;
            ResetMimeObject(rObject);
            std::memcpy(bytes.Get(), pszText, uLength);
        }
        if (ScanMemoryPart(rObject, block.Release(), static_cast<DWORD>(uLength)) != 0)
            return VHERR_ENGINE_FAILED;
        if (RemoveFoundPart(rObject, static_cast<DWORD>(uLength)) && m_pNote->DeleteMimePart(i) == NOERROR)
            AddPartRemovedLine(rObject, VHMSG_HTML_REMOVED);
    }
    return NOERROR;
}

void CVH_NS_ScanSession::ScanForEmbeddedFiles(CVH_NS_ScanData& rObject, CVH_UT_Item** ppItems, WORD wIndex) {
    CVH_UT_Item* pItem = ppItems[wIndex];
    DWORD dwHeaders = 0;
    DWORD dwBody = 0;
    char* pHeaders = nullptr;
    char* pBody = nullptr;
    if (!pItem->GetMimePartBody(&dwHeaders, &pHeaders, &dwBody, &pBody) || pBody == nullptr || dwBody == 0) {
        delete[] pHeaders;
        delete[] pBody;
        return;
    }
    BOOL bCarriesFile =
        Contains(pBody, dwBody, "begin") ||
        (dwHeaders > 0 && (Contains(pHeaders, dwHeaders, "file") || Contains(pHeaders, dwHeaders, "name")));
    BOOL bBase64 =
        !Contains(pHeaders, dwHeaders, "quoted-printable") && Contains(pHeaders, dwHeaders, "base64");
    DWORD dwPrefix = bBase64 ? static_cast<DWORD>(std::strlen(kBase64Prefix)) : 0;
    CVH_UT_NotesMemory block;
    DWORD dwSize = dwPrefix + dwHeaders + dwBody + 1;
    BOOL bMade = FALSE;
    if (bCarriesFile && block.Alloc(dwSize) == NOERROR && block.Get() != NULLHANDLE) {
        CVH_UT_MemLock<char> bytes(block.Get());
        if (bytes.Get() != nullptr) {
            std::memcpy(bytes.Get(), kBase64Prefix, dwPrefix);
            if (dwHeaders > 0)
                std::memcpy(bytes.Get() + dwPrefix, pHeaders, dwHeaders);
            std::memcpy(bytes.Get() + dwPrefix + dwHeaders, pBody, dwBody);
            bytes.Get()[dwSize - 1] = '\0';
            bMade = TRUE;
        }
    }
    delete[] pHeaders;
    delete[] pBody;
    if (!bMade || ScanMemoryPart(rObject, block.Release(), dwSize) != 0)
        return;
    if (!RemoveFoundPart(rObject, dwSize))
        return;
    STATUS status = pItem->m_wDataType == TYPE_MIME_PART
                        ? m_pNote->DeleteMimePart(wIndex)
                        : NSFItemDeleteByBLOCKID(pItem->m_hNote, pItem->m_bidItem);
    if (status == NOERROR)
        AddPartRemovedLine(rObject, VHMSG_EMBEDDED_REMOVED);
}

STATUS CVH_NS_ScanSession::ScanMimeForEmbeddedFiles(CVH_NS_ScanData& rObject) {
    if (m_pNote == nullptr)
        return NOERROR;
    for (WORD i = 0; i < m_pNote->m_numTextFields; ++i) {
        CVH_UT_Item* pItem = m_pNote->m_pTextFields[i];
        if (pItem == nullptr || pItem->m_wDataType != TYPE_RFC822_TEXT)
            continue;
        ResetMimeObject(rObject);
        ScanForEmbeddedFiles(rObject, m_pNote->m_pTextFields, i);
    }
    for (WORD i = 0; i < m_pNote->m_numMimeFields; ++i) {
        CVH_UT_Item* pPart = m_pNote->m_pMimeFields[i];
        if (!IsScannedBodyPart(pPart) || pPart->IsHtmlMimePart())
            continue;
        ResetMimeObject(rObject);
        ScanForEmbeddedFiles(rObject, m_pNote->m_pMimeFields, i);
    }
    return NOERROR;
}
