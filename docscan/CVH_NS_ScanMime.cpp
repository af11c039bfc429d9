// The MIME walks: HTML body parts read as the text they show, and every other body part and the RFC 822
// texts that carry a uuencoded block handed to the engine as small mail messages it decodes (each
// leaf of a nested multipart on its own).  A part with a finding cannot be cleaned: it leaves the
// note with a line in the alert text.
#include <cstring>
#include <string>
#include "CVH_NS_MimeObjects.h"
#include "CVH_NS_ScanSession.h"
#include "base/store/CVH_UT_Item.h"
#include "base/mime/CVH_UT_MimeInternal.h"
#include "base/store/CVH_UT_Note.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "notesrt/nsfitem.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "codes/VH_Codes.h"

namespace {

// The part type that holds content; parts of another type are passed by in both MIME walks.
constexpr BYTE kBodyPart = 2;
constexpr DWORD kBodyInAttachment = 0x04;

// A null entry in the note's field array is allowed and counts as nothing to scan. Parts flagged
// with kBodyInAttachment are left out as well.
BOOL IsScannedBodyPart(const CVH_UT_Item* pItem) {
    return pItem != nullptr && pItem->m_cMimePartType == kBodyPart &&
           (pItem->m_dwMimePartFlags & kBodyInAttachment) == 0;
}

BOOL HasFinding(const CVH_NS_ScanData& rObject) {
    return rObject.m_dwCleaned != 0 || rObject.m_dwRemaining != 0;
}

// A part whose finding is made, removed or only logged: a later walk passes it by.
void MarkDealtWith(CVH_UT_Item* pItem) {
    pItem->m_dwUserData2 = 1;
}

} // namespace

// One object serves a whole walk, so what the previous part left behind has to go first, or its
// finding would be counted again for the next part. No repair is requested, since a part with a
// finding is removed as a whole.
void CVH_NS_ScanSession::ResetMimeObject(CVH_NS_ScanData& rObject) {
    rObject.Reset();
    rObject.m_bRepairRequested = 0;
    OSCurrentTIMEDATE(&rObject.m_tdScanTime);
    rObject.m_strSourceName = CVH_UT_String();
    rObject.m_strObjectName = CVH_UT_String();
}

// Moves a part's cleaned detections to the remaining side, because the engine worked on a copy in
// memory and the note still holds the original. However many were cleaned, they become one
// remaining: with 3 cleaned, dwCleaned falls by 3, dwRemaining rises by 1 and dwDetections falls
// by 2.
void CVH_NS_ScanSession::KeepCleanedAsRemaining(CVH_NS_ScanData& rObject) {
    if (rObject.m_dwCleaned == 0)
        return;
    DWORD dwCleaned = rObject.m_dwCleaned;
    SCAN_STATISTICS stats = m_Statistics;
    // Subtracts no more than is there, so the count stops at 0 instead of wrapping.
    m_Statistics.dwCleaned = stats.dwCleaned - (dwCleaned < stats.dwCleaned ? dwCleaned : stats.dwCleaned);
    m_Statistics.dwRemaining = stats.dwRemaining + 1;
    m_Statistics.dwDetections = stats.dwDetections - dwCleaned + 1;
    rObject.m_dwCleaned = 0;
    rObject.m_dwRemaining += 1;
}

// Scans a block of memory under a made-up file name in the scan directory, since the part has no
// file of its own. The scan directory must be set. The part is counted in dwFilesScanned only when
// the engine got through it.
WORD CVH_NS_ScanSession::ScanMemoryPart(CVH_NS_ScanData& rObject, MEMHANDLE hBlock, DWORD dwSize) {
    CVH_UT_String strPath(*m_Paths.pstrScanDirectory);
    strPath += "/dummy.com";
    strPath.ToBackslashes();
    rObject.m_strScanPath = strPath;
    m_Engine.pEngineIO->AttachMemory(rObject, dwSize, hBlock);
    WORD wScan = FindVirus(rObject);
    // Detaches the block whatever the scan returned, so that the object can take the next one.
    m_Engine.pEngineIO->Release(rObject);
    if (wScan != 0) {
        ReportPartNotScanned(rObject, VHERR_ENGINE_FAILED);
        return VHERR_ENGINE_FAILED;
    }
    m_Statistics.dwFilesScanned += 1;
    return 0;
}

// The reason is set before the report is made. The status is set after it, so that "not scanned"
// stands whatever the report leaves in the object.
void CVH_NS_ScanSession::ReportPartNotScanned(CVH_NS_ScanData& rObject, WORD wStatus) {
    rObject.m_dwNotScannedReason = VH_NOTSCANNED_UNSCANNABLE;
    ProcessUnScannableFile(rObject, wStatus, m_Course.bReportUnscannable, 0);
    rObject.m_dwScanStatus = VH_STATUS_NOT_SCANNED;
}

// Copies the bytes into a Notes memory block, because ScanMemoryPart works from a handle. Lack of
// memory is reported as a part not scanned; the walks then go on with the next one.
WORD CVH_NS_ScanSession::ScanMimeBytes(CVH_NS_ScanData& rObject, const char* pBytes, DWORD dwLength) {
    CVH_UT_NotesMemory block;
    if (block.Alloc(dwLength) != NOERROR || block.Get() == NULLHANDLE) {
        ReportPartNotScanned(rObject, VHERR_NO_MEMORY);
        return VHERR_NO_MEMORY;
    }
    {
        // The lock lives in this inner scope, so it ends before the block is handed to the
        // engine's I/O.
        CVH_UT_MemLock<char> bytes(block.Get());
        if (bytes.Get() == nullptr) {
            ReportPartNotScanned(rObject, VHERR_NO_MEMORY);
            return VHERR_NO_MEMORY;
        }
        std::memcpy(bytes.Get(), pBytes, dwLength);
    }
    return ScanMemoryPart(rObject, block.Release(), dwLength);
}

// Answers whether the caller should take the part out of the note. With a finding the counts are
// corrected and ExposeIfWatched is called in either mode, but log only answers FALSE, so the part
// stays.
BOOL CVH_NS_ScanSession::RemoveFoundPart(CVH_NS_ScanData& rObject, DWORD dwSize) {
    if (rObject.m_dwCleaned == 0 && rObject.m_dwRemaining == 0)
        return FALSE;
    KeepCleanedAsRemaining(rObject);
    ExposeIfWatched(
        CVH_UT_String(), static_cast<long>(dwSize),
        rObject.m_strFirstVirusName.IsEmpty() ? rObject.m_strVirusName : rObject.m_strFirstVirusName, 1, 0);
    return m_Course.bAttachLogOnly ? FALSE : TRUE;
}

// To be called once the part is really deleted: it marks the note as changed and tells the reader
// what was taken out.
void CVH_NS_ScanSession::AddPartRemovedLine(const CVH_NS_ScanData& rObject, WORD wMessage) {
    m_pNote->m_bChanged = 1;
    CVH_UT_String strName(rObject.m_strFirstVirusName.IsEmpty() ? rObject.m_strVirusName
                                                                : rObject.m_strFirstVirusName);
    AddAlertLine(wMessage, strName, CVH_UT_String(), CVH_UT_String());
}

// An engine failure ends the walk, as further parts would meet the same engine. A part that failed
// for lack of memory is skipped.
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
        ResetMimeObject(rObject);
        WORD wScan = ScanMimeBytes(rObject, pszText, static_cast<DWORD>(uLength));
        if (wScan == VHERR_ENGINE_FAILED)
            return VHERR_ENGINE_FAILED;
        if (wScan != 0 || !HasFinding(rObject))
            continue;
        // Marked before the removal is tried. A part that stays, through log only or a failed
        // deletion, is then not scanned and reported again by ScanMimeForEmbeddedFiles.
        MarkDealtWith(pPart);
        if (RemoveFoundPart(rObject, static_cast<DWORD>(uLength)) && m_pNote->DeleteMimePart(i) == NOERROR)
            AddPartRemovedLine(rObject, VHMSG_HTML_REMOVED);
    }
    return NOERROR;
}

// Splits one item into the objects it carries and scans them one by one until a finding removes
// the item. The caller has already chosen a suitable item.
void CVH_NS_ScanSession::ScanForEmbeddedFiles(CVH_NS_ScanData& rObject, CVH_UT_Item** ppItems, WORD wIndex) {
    CVH_UT_Item* pItem = ppItems[wIndex];
    DWORD dwHeaders = 0;
    DWORD dwBody = 0;
    char* pHeaders = nullptr;
    char* pBody = nullptr;
    const BOOL bRead = pItem->GetMimePartBody(&dwHeaders, &pHeaders, &dwBody, &pBody);
    // Built with explicit lengths, since a body may contain zero bytes. The raw buffers can then
    // be freed at once, ahead of every return below.
    const std::string strHeaders(pHeaders != nullptr ? pHeaders : "", pHeaders != nullptr ? dwHeaders : 0);
    const std::string strBody(pBody != nullptr ? pBody : "", pBody != nullptr ? dwBody : 0);
    delete[] pHeaders;
    delete[] pBody;
    if (!bRead || strBody.empty())
        return;
    const BOOL bText = pItem->m_wDataType == TYPE_RFC822_TEXT;
    // A header's text carries a file only as a uuencoded block.
    if (bText && vhmime::FindNoCase(strBody, "begin") == std::string::npos)
        return;
    // An RFC 822 item has no part headers of its own, so its text is split with an empty header
    // block.
    for (const VH_MIME_OBJECT& object : VHMimePartObjects(bText ? std::string() : strHeaders, strBody)) {
        ResetMimeObject(rObject);
        // A finding names the file as the sender named it, not the walk's scratch object.
        if (!object.strFileName.empty())
            rObject.m_strObjectName = rObject.m_strSourceName = CVH_UT_String(object.strFileName.c_str());
        const DWORD dwSize = static_cast<DWORD>(object.strBytes.size());
        // The failure was already reported inside the call, so the other leaves still get their
        // turn.
        if (ScanMimeBytes(rObject, object.strBytes.data(), dwSize) != 0)
            continue;
        if (!HasFinding(rObject)) {
            // Nothing found in what could not be decoded: not read, so not clean either.
            if (object.bUnread && rObject.m_dwScanStatus != VH_STATUS_NOT_SCANNED)
                ReportPartNotScanned(rObject, 0);
            continue;
        }
        MarkDealtWith(pItem);
        // The item stays in the note, so its remaining leaves are scanned too.
        if (!RemoveFoundPart(rObject, dwSize))
            continue;
        // A MIME part is deleted through the note object by its index, an RFC 822 item directly by
        // its block id.
        STATUS status = pItem->m_wDataType == TYPE_MIME_PART
                            ? m_pNote->DeleteMimePart(wIndex)
                            : NSFItemDeleteByBLOCKID(pItem->m_hNote, pItem->m_bidItem);
        if (status == NOERROR)
            AddPartRemovedLine(rObject, VHMSG_EMBEDDED_REMOVED);
        return; // the part is gone with the rest of its leaves
    }
}

// Makes two passes: the RFC 822 texts among the text fields, then the MIME body parts that
// ScanMimeForHtml has not marked. It should therefore run after that walk.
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
        // HTML parts too: read here as sent, beside the text the HTML walk read.
        if (!IsScannedBodyPart(pPart) || pPart->m_dwUserData2 != 0)
            continue;
        ResetMimeObject(rObject);
        ScanForEmbeddedFiles(rObject, m_pNote->m_pMimeFields, i);
    }
    return NOERROR;
}
