// Serving the slot file: the queue walk, the lookups and their replies, the notices, and the
// requests their clients gave up.
#include <cstring>
#include "notesrt/mq.h"
#include "notesrt/osmem.h"
#include "ConfigMgr/Include/CVH_CM_Block.h"
#include "configtask/Include/CVH_CM_DocMan.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

template <typename T> T ParamAt(const BYTE* params, size_t offset) {
    T value{};
    std::memcpy(&value, params + offset, sizeof value);
    return value;
}

BOOL IsLookup(WORD wCode) {
    return wCode >= CMREQ_CONFIG_BY_NOTEID && wCode <= CMREQ_SPAM_SERVER_CONFIG;
}

BOOL IsNotice(WORD wCode) {
    return wCode == CMREQ_OA_RESCAN_TO_OD || wCode == CMREQ_SET_OA_CLEAN_DATE ||
           wCode == CMREQ_SET_OD_SCAN_START ||
           (wCode >= CMREQ_SET_ENGINE_VERSION && wCode <= CMREQ_SET_EXTRADAT_LIST);
}

BOOL IsEntryNumber(WORD wEntry) {
    return wEntry >= 1 && wEntry <= MAX_NUM_SLOTS;
}

} // namespace

CVH_UT_String CM_TakeTextBlock(MEMHANDLE hBlock) {
    CVH_UT_String strText;
    if (hBlock == NULLHANDLE)
        return strText;
    DWORD dwSize = 0;
    if (OSMemGetSize(hBlock, &dwSize) == NOERROR) {
        CVH_UT_MemLock<WCHAR> lock(hBlock);
        if (const WCHAR* pwsz = lock.Get(); pwsz != nullptr) {
            // Another process wrote it: never past the block, terminated or not.
            const DWORD dwChars = dwSize / sizeof(WCHAR);
            DWORD dwLength = 0;
            while (dwLength < dwChars && pwsz[dwLength] != 0)
                ++dwLength;
            strText = CVH_UT_String(std::u16string(pwsz, dwLength).c_str());
        }
    }
    OSMemFree(hBlock);
    return strText;
}

BOOL CVH_CM_DocMan::TakeNext(Taken* pTaken) {
    ConfigSlotFileHeader& header = m_pHeader->header;
    m_pMutex->Lock();
    const WORD wEntry = header.wQueueHead;
    if (wEntry == 0) {
        m_pMutex->Unlock();
        return FALSE;
    }
    if (!IsEntryNumber(wEntry)) {
        m_pMutex->Unlock();
        vhTrace(CVH_CM_DOCMAN, DBG_ERROR, "Request queue head %u is no entry: the pass ends", wEntry);
        return FALSE;
    }
    ConfigRequestSlot& slot = m_pSlots[wEntry - 1];
    const WORD wNext = slot.wNextIndex;
    if (wNext != 0 && !IsEntryNumber(wNext)) {
        m_pMutex->Unlock();
        vhTrace(CVH_CM_DOCMAN, DBG_ERROR, "Entry %u links to %u, no entry: the pass ends", wEntry, wNext);
        return FALSE;
    }
    header.wQueueHead = wNext;
    slot.wNextIndex = 0;
    if (header.wQueueHead == 0)
        header.wQueueTail = 0;
    pTaken->wSlot = wEntry;
    pTaken->wCode = slot.wCode;
    std::memcpy(pTaken->params, slot.params, sizeof pTaken->params);
    // A request given up before it was taken is cleared and served nothing; a notice is taken
    // here, which is the client's acknowledgement.
    if (slot.wCode == CMREQ_ABANDONED || IsNotice(slot.wCode))
        slot.wCode = 0;
    m_pMutex->Unlock();
    return TRUE;
}

void CVH_CM_DocMan::ClearAbandonedUnanswered() {
    if (m_Unanswered.empty())
        return;
    m_pMutex->Lock();
    for (auto it = m_Unanswered.begin(); it != m_Unanswered.end();) {
        ConfigRequestSlot& slot = m_pSlots[*it - 1];
        if (slot.wCode == CMREQ_ABANDONED) {
            slot.wCode = 0;
            it = m_Unanswered.erase(it);
        } else {
            ++it;
        }
    }
    m_pMutex->Unlock();
}

void CVH_CM_DocMan::ScanSlots() {
    CVH_UT_TraceScope trace(CVH_CM_DOCMAN, "CVH_CM_DocMan::ScanSlots");
    if (m_pHeader == nullptr)
        return;
    ClearAbandonedUnanswered();
    Taken taken;
    while (TakeNext(&taken))
        Serve(taken);
}

void CVH_CM_DocMan::Serve(const Taken& taken) {
    if (taken.wCode == CMREQ_ABANDONED) {
        // The block of a path request it had not taken yet is the manager's to free.
        if (ParamAt<WORD>(taken.params, CM_ABANDONED_CODE_OFFSET) == CMREQ_CONFIG_BY_DBPATH)
            OSMemFree(ParamAt<DWORD>(taken.params, 0));
        return;
    }
    if (IsLookup(taken.wCode)) {
        Reply(taken, Lookup(taken));
        return;
    }
    if (IsNotice(taken.wCode)) {
        Notice(taken);
        return;
    }
    // No reply: the client times out and marks the entry given up, which clears it.
    vhTrace(CVH_CM_DOCMAN, DBG_INFO, "Request code 0x%X of entry %u is not known", taken.wCode, taken.wSlot);
    m_Unanswered.insert(taken.wSlot);
}

// A document saved just before a client asks for it is told of by a notice that the slow turn of the
// queue may not have taken yet: the notices waiting are applied before the answer is "not found".
MEMHANDLE CVH_CM_DocMan::ConfigByNoteID(NOTEID NoteID, WORD wKind) {
    if (MEMHANDLE hBlock = GetConfigByNID(NoteID, wKind); hBlock != NULLHANDLE)
        return hBlock;
    BOOL bEmpty = FALSE;
    for (WORD wNotice = 0; wNotice < CM_QUEUED_NOTICES_MAX && !bEmpty; ++wNotice)
        if (ScanInternalMQ(&bEmpty) == ERR_MQ_QUITTING)
            return NULLHANDLE;
    return GetConfigByNID(NoteID, wKind);
}

MEMHANDLE CVH_CM_DocMan::Lookup(const Taken& taken) {
    const BYTE* params = taken.params;
    switch (taken.wCode) {
    case CMREQ_CONFIG_BY_NOTEID: {
        const NOTEID NoteID = ParamAt<NOTEID>(params, 0);
        vhTrace(CVH_CM_DOCMAN, DBG_INFO, "Processing request for config by NoteID (%X) ...", NoteID);
        return ConfigByNoteID(NoteID, ParamAt<WORD>(params, 4));
    }
    case CMREQ_CONFIG_BY_DBPATH: {
        // The block is the manager's once the request is taken.
        CVH_UT_String strPath = CM_TakeTextBlock(ParamAt<DWORD>(params, 0));
        vhTrace(CVH_CM_DOCMAN, DBG_INFO, "Processing request for config by DbPath (%s) ...",
                strPath.GetNative());
        return GetConfigByDbPath(&strPath);
    }
    case CMREQ_SERVER_CONFIG:
        vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s", "Processing request for Server Specific config ...");
        return GetConfigByNID(GetServerConfigNoteID(), CM_KIND_ANTIVIRUS);
    case CMREQ_EMAIL_CONFIG:
        vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s", "Processing request for Email doc ...");
        return GetConfigByNID(GetMailConfigNoteID(), CM_KIND_ANTIVIRUS);
    case CMREQ_ALERT_CONFIG: {
        const DWORD dwKey = ParamAt<DWORD>(params, 0);
        vhTrace(CVH_CM_DOCMAN, DBG_INFO, "Processing request for Alert config (Key=%lu) ...",
                static_cast<unsigned long>(dwKey));
        return GetAlertDocMemHdl(dwKey);
    }
    case CMREQ_CONFIG_BY_UNID: {
        const UNID unid = ParamAt<UNID>(params, 0);
        return GetConfigByUNID(&unid);
    }
    case CMREQ_AU_CONFIG: {
        const NOTEID NoteID = ParamAt<NOTEID>(params, 0);
        vhTrace(CVH_CM_DOCMAN, DBG_INFO, "Processing request for Auto-Update doc (NoteID=%lu) ...",
                static_cast<unsigned long>(NoteID));
        return GetAUDocMemHdl(NoteID);
    }
    case CMREQ_SPAM_SERVER_CONFIG:
        return GetConfigByNID(GetSpamServerNoteID(), CM_KIND_ANTISPAM);
    default:
        return NULLHANDLE;
    }
}

void CVH_CM_DocMan::Reply(const Taken& taken, MEMHANDLE hBlock) {
    m_pMutex->Lock();
    ConfigRequestSlot& slot = m_pSlots[taken.wSlot - 1];
    if (slot.wCode != taken.wCode) {
        // Given up while it was served: the mark is cleared and the reader counted for the reply
        // goes back.  The reply is never written into whatever the entry holds now.
        if (slot.wCode == CMREQ_ABANDONED)
            slot.wCode = 0;
        m_pMutex->Unlock();
        if (hBlock != NULLHANDLE)
            CM_ReleaseBlockShare(hBlock, 1);
        return;
    }
    std::memset(slot.params, 0, sizeof slot.params);
    if (hBlock != NULLHANDLE) {
        std::memcpy(slot.params, &hBlock, sizeof(DWORD));
        slot.wCode = CMREPLY_DONE;
    } else {
        const WORD wStatus = VHERR_CM_DOC_NOT_FOUND;
        std::memcpy(slot.params, &wStatus, sizeof wStatus);
        slot.wCode = CMREPLY_FAILED;
    }
    m_pMutex->Unlock();
    if (hBlock != NULLHANDLE)
        vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s", "Config found OK.");
    else
        vhTraceStatus(CVH_CM_DOCMAN, VHERR_CM_DOC_NOT_FOUND);
}
