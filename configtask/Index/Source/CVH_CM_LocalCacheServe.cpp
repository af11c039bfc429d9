// Hand-outs of configuration blocks: the served list in order of the latest request, the unserved
// map, the other three maps, and the budget of served blocks.
#include <algorithm>
#include <cstring>
#include "configtask/Index/Include/CVH_CM_LocalCache.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_TraceScope.h"

namespace {

MEMHANDLE Failed(STATUS status) {
    vhTrace(CVH_CM_LOCALCACHE, DBG_ERROR, "CVH_CM_LocalCache: no block (0x%X)", status);
    vhTraceStatus(CVH_CM_LOCALCACHE, status);
    return NULLHANDLE;
}

} // namespace

BOOL CVH_CM_LocalCache::IsKeyPresent(const CVH_CM_ConfigKey& key) const {
    if (m_Unserved.count(key) != 0)
        return TRUE;
    return std::any_of(m_Served.begin(), m_Served.end(), [&key](const ConfigPtr& pConfig) {
        return pConfig->GetNoteID() == key.NoteID && pConfig->GetKind() == key.wKind;
    });
}

BOOL CVH_CM_LocalCache::PutUnserved(ConfigPtr pEntry) {
    const CVH_CM_ConfigKey key{pEntry->GetNoteID(), pEntry->GetKind()};
    if (IsKeyPresent(key)) {
        vhTrace(CVH_CM_LOCALCACHE, DBG_INFO, "CVH_CM_LocalCache: note %X of kind %u is indexed already",
                key.NoteID, key.wKind);
        return FALSE;
    }
    m_Unserved.emplace(key, std::move(pEntry));
    return TRUE;
}

void CVH_CM_LocalCache::DropLFUDocFromNSM() {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::DropLFUDocFromNSM");
    if (m_Served.empty() || m_Served.size() < m_dwBudget)
        return;
    ConfigPtr pLast = std::move(m_Served.back());
    m_Served.pop_back();
    pLast->FreeNSM();
    // Keyed by note id and kind, the entry's own key is always free again.
    const CVH_CM_ConfigKey key{pLast->GetNoteID(), pLast->GetKind()};
    m_Unserved.emplace(key, std::move(pLast));
}

MEMHANDLE CVH_CM_LocalCache::ServeUnserved(std::map<CVH_CM_ConfigKey, ConfigPtr>::iterator it) {
    // Dropping may not take the entry itself: it is not in the served list.
    CVH_CM_LocConfig* pConfig = it->second.get();
    const CVH_CM_ConfigKey key = it->first;
    DropLFUDocFromNSM();
    if (STATUS status = pConfig->SaveToNSM(); status != NOERROR)
        return Failed(status);
    MEMHANDLE hBlock = pConfig->GetNSMHandle();
    auto found = m_Unserved.find(key);
    m_Served.push_front(std::move(found->second));
    m_Unserved.erase(found);
    return hBlock;
}

MEMHANDLE CVH_CM_LocalCache::HandOutServed(CVH_CM_LocConfig* pConfig) {
    // A changed entry gets a new block with its one reader; raising the old block's count as well
    // would leave a reader that nobody releases, and freeing that block would wait for it.
    if (pConfig->IsChanged())
        return pConfig->GetNSMHandle();
    pConfig->AddNSMReader();
    return pConfig->GetNSMHandle();
}

MEMHANDLE CVH_CM_LocalCache::GetConfigByNID(NOTEID NoteID, WORD wKind) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::GetConfigByNID");
    for (auto it = m_Served.begin(); it != m_Served.end(); ++it) {
        CVH_CM_LocConfig* pConfig = it->get();
        if (pConfig->GetNoteID() != NoteID || pConfig->GetKind() != wKind)
            continue;
        m_Served.splice(m_Served.begin(), m_Served, it);
        if (MEMHANDLE hBlock = HandOutServed(pConfig); hBlock != NULLHANDLE)
            return hBlock;
        break;
    }
    auto it = m_Unserved.find(CVH_CM_ConfigKey{NoteID, wKind});
    return it != m_Unserved.end() ? ServeUnserved(it) : NULLHANDLE;
}

MEMHANDLE CVH_CM_LocalCache::HandOutFromMap(CVH_CM_LocConfig* pConfig) {
    DropLFUDocFromNSM();
    if (pConfig->IsChanged() && pConfig->GetBlockHandle() != NULLHANDLE)
        return pConfig->GetNSMHandle(); // the new block carries the reader
    if (STATUS status = pConfig->SaveToNSM(); status != NOERROR)
        return Failed(status);
    return pConfig->GetNSMHandle();
}

MEMHANDLE CVH_CM_LocalCache::GetAlertDocMemHdl(DWORD dwKey) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::GetAlertDocMemHdl");
    auto it = m_Alerts.find(dwKey);
    return it != m_Alerts.end() ? HandOutFromMap(it->second.get()) : NULLHANDLE;
}

MEMHANDLE CVH_CM_LocalCache::GetConfigByUNID(const UNID* pUnid) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::GetConfigByUNID");
    if (pUnid == nullptr)
        return NULLHANDLE;
    for (auto& [id, pConfig] : m_ContentRules)
        if (std::memcmp(&pConfig->GetUNID(), pUnid, sizeof(UNID)) == 0)
            return HandOutFromMap(pConfig.get());
    return NULLHANDLE;
}

MEMHANDLE CVH_CM_LocalCache::GetAUDocMemHdl(NOTEID NoteID) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::GetAUDocMemHdl");
    auto it = m_AutoUpdates.find(NoteID);
    return it != m_AutoUpdates.end() ? HandOutFromMap(it->second.get()) : NULLHANDLE;
}
