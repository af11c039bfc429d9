// The OLE walk: every object that a "$OLEOBJINFO" item describes is taken out of the note to disk and
// scanned; an infected one that cannot be repaired leaves the note, and the rich-text walk then drops
// its records from the text.
#include <algorithm>
#include <cstring>
#include <string>
#include "CVH_NS_ScanSession.h"
#include "base/store/CVH_UT_Item.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "notesrt/attach.h"
#include "notesrt/compound.h"
#include "notesrt/nsferr.h"
#include "notesrt/ods.h"
#include "notesrt/ostime.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// Carries the object and the session through the single untyped pointer that EnumCompositeBuffer
// hands to its callback. ScanOLEItems keeps one on its stack per item, so both pointers are
// borrowed and hold only while that enumeration runs.
struct CVH_NS_OleContext {
    CVH_NS_ScanData* pObject;
    CVH_NS_ScanSession* pSession;
};

// The names in a record are counted, not terminated. The detour through std::string supplies the
// terminating zero, and a zero byte inside the counted range ends the text early.
CVH_UT_String Text(const char* p, size_t uLength) {
    return CVH_UT_String(std::string(p, uLength).c_str());
}

} // namespace

// Callback for one record. A status other than NOERROR ends the enumeration and reaches
// ScanOLEItems, so records that are merely skipped return NOERROR.
STATUS CVH_NS_ScanSession::ProcessOLECDRecords(char* pRecord, WORD wSignature, DWORD dwLength,
                                               void* pContext) {
    auto* pOle = static_cast<CVH_NS_OleContext*>(pContext);
    CVH_NS_ScanData& rObject = *pOle->pObject;
    CVH_NS_ScanSession* pSession = pOle->pSession;
    // The length test has to come before the copy below, which reads the whole fixed part of the
    // record.
    if (wSignature != SIG_CD_OLEOBJ_INFO || dwLength < sizeof(CDOLEOBJ_INFO)) {
        rObject.m_dwScanStatus = VH_STATUS_NOTHING;
        return NOERROR;
    }
    CDOLEOBJ_INFO info{};
    std::memcpy(&info, pRecord, sizeof info);
    // The names as far as they lie inside the record.
    const char* p = pRecord + sizeof info;
    size_t uLeft = dwLength - sizeof info;
    // Each length is cut to what the earlier names left over, so the subtractions cannot wrap.
    // With 10 bytes left and stated lengths 6, 8 and 5, the names get 6, 4 and 0 bytes.
    size_t uObject = std::min<size_t>(info.FileObjNameLength, uLeft);
    size_t uDescription = std::min<size_t>(info.DescriptionNameLength, uLeft - uObject);
    size_t uField = std::min<size_t>(info.FieldNameLength, uLeft - uObject - uDescription);
    rObject.m_strOLEObjectName = Text(p, uObject);
    if (uDescription != 0)
        rObject.m_strOLEDescription = Text(p + uObject, uDescription);
    rObject.m_strOLEFieldName = Text(p + uObject + uDescription, uField);
    vhTrace(CVH_NS_SCANSESSION, DBG_SCAN, "About to scan: %s %s ", rObject.m_strOLEObjectName.GetNative(),
            rObject.m_strOLEDescription.GetNative());
    // Counted before the checks below, so objects that are then skipped are included; dwOLEScanned
    // counts only finished scans.
    pSession->m_Statistics.dwOLEObjects += 1;
    if (!pSession->m_pNote->IsItemPresent(rObject.m_strOLEFieldName)) {
        rObject.m_dwScanStatus = VH_STATUS_NOTHING;
        return NOERROR;
    }
    // The object's storage must be among the note's attachments under the object's name. The loop
    // stops at the first match and passes over null entries.
    BOOL bStorage = FALSE;
    for (WORD i = 0; i < pSession->m_pNote->m_numAttachments && !bStorage; ++i) {
        CVH_UT_Item* pItem = pSession->m_pNote->m_pAttachments[i];
        bStorage = pItem != nullptr && pItem->m_sTextValue == rObject.m_strOLEObjectName;
    }
    if (!bStorage) {
        rObject.m_dwScanStatus = VH_STATUS_NOTHING;
        return NOERROR;
    }
    WORD wStatus = 0;
    if (!pSession->DecideMemOrDiskAndExtract(rObject, nullptr, CVH_UT_String("tmp"), &wStatus)) {
        rObject.m_dwScanStatus = VH_STATUS_NOT_SCANNED;
        return wStatus;
    }
    // Nonzero means the scan failed. PostScanAction, which otherwise releases the engine's
    // storage, is not reached from here, so the release happens on the spot.
    if (pSession->FindVirus(rObject) != 0) {
        pSession->m_Engine.pEngineIO->Release(rObject);
        rObject.m_dwScanStatus = VH_STATUS_NOT_SCANNED;
        return VHERR_ENGINE_FAILED;
    }
    pSession->m_Statistics.dwOLEScanned += 1;
    if (!pSession->PostScanAction(rObject, nullptr, &info, &wStatus))
        return wStatus;
    // Only VH_STATUS_NOT_CLEANED survives, because ScanOLEItems reads it after the enumeration; a
    // cleaned object ends as VH_STATUS_NOTHING.
    if (rObject.m_dwScanStatus != VH_STATUS_NOT_CLEANED)
        rObject.m_dwScanStatus = VH_STATUS_NOTHING;
    return NOERROR;
}

STATUS CVH_NS_ScanSession::ScanOLEItems(CVH_NS_ScanData& rObject) {
    if (m_pNote == nullptr)
        return NOERROR;
    for (WORD i = 0; i < m_pNote->m_numRichTextFields; ++i) {
        CVH_UT_Item* pItem = m_pNote->m_pRichTextFields[i];
        if (pItem == nullptr)
            continue;
        vhTrace(CVH_NS_SCANSESSION, DBG_INFO, "%s %lu", pItem->m_sFieldName.GetNative(),
                static_cast<unsigned long>(pItem->m_dwValueLength));
        if (pItem->m_wRichTextKind != VH_RICHTEXT_OLEOBJINFO)
            continue;
        // One rObject serves all items, so its block stack and scan time are set afresh for each.
        rObject.ResetBlockStack();
        OSCurrentTIMEDATE(&rObject.m_tdScanTime);
        CVH_NS_OleContext context{&rObject, this};
        // The first failing item ends the walk, and the items after it are not visited.
        if (STATUS status =
                EnumCompositeBuffer(pItem->m_bidValue, pItem->m_dwValueLength, ProcessOLECDRecords, &context);
            status != NOERROR) {
            vhTraceStatus(CVH_NS_SCANSESSION, status);
            return status;
        }
        // A log-only course also yields VH_STATUS_NOT_CLEANED without removing anything, so the
        // status alone does not justify dropping records.
        if (m_pNote->m_bChanged && rObject.m_dwScanStatus == VH_STATUS_NOT_CLEANED)
            pItem->m_dwUserData2 = 1; // removed: the rich-text walk drops the object's records
    }
    return NOERROR;
}
