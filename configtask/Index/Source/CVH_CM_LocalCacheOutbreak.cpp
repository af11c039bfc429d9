// Server values under an outbreak: while the server-specific document counts outbreak reactions, the
// on-access and on-demand entries take that document's "OA_" and "OD_" values over their own.  The
// reactions write those values and the counter after marking the scan documents, and the view walk
// takes the scan documents before the server-specific one, so the entries are made again whenever
// the outbreak flag changes, or while it holds, whenever the server-specific document does.
#include <vector>
#include "configtask/Index/Include/CVH_CM_LocalCache.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

void CVH_CM_LocalCache::NoteOutbreakFlag(DWORD dwFlag) {
    if (dwFlag != m_dwOutbreakFlag || dwFlag != 0)
        m_bServerValuesStale = TRUE;
    m_dwOutbreakFlag = dwFlag;
}

STATUS CVH_CM_LocalCache::ApplyServerValues() {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::ApplyServerValues");
    if (!m_bServerValuesStale)
        return NOERROR;
    m_bServerValuesStale = FALSE;
    // Of the served and unserved entries of the anti-virus database, all but the server-specific
    // one are on-access and on-demand documents.
    std::vector<NOTEID> ids;
    for (const ConfigPtr& pConfig : m_Served)
        if (pConfig->GetKind() == CM_KIND_ANTIVIRUS && pConfig->GetNoteID() != m_ServerNoteID)
            ids.push_back(pConfig->GetNoteID());
    for (const auto& [key, pConfig] : m_Unserved)
        if (key.wKind == CM_KIND_ANTIVIRUS && key.NoteID != m_ServerNoteID)
            ids.push_back(key.NoteID);
    // The include records go with their entries and come back in the view's order.
    m_Dirs.clear();
    m_Files.clear();
    for (NOTEID id : ids)
        DeleteConfigFromMap(id, CM_KIND_ANTIVIRUS);
    m_dwRefresh = CM_REFRESH_SCAN_DOCUMENTS;
    STATUS status = WalkView(&m_AVDb, CM_KIND_ANTIVIRUS, "(AllForCM)", BuildConfigDocMap);
    m_dwRefresh = 0;
    // Said once the entries serve the new values, so that what follows the line meets them.
    if (status == NOERROR && m_dwOutbreakFlag != m_dwServedFlag)
        ConsoleLine(FormatMessage(m_dwOutbreakFlag ? VHMSG_CM_OUTBREAK_ON : VHMSG_CM_OUTBREAK_OFF,
                                  Message(VHMSG_PROGRAM_NAME)));
    if (status == NOERROR)
        m_dwServedFlag = m_dwOutbreakFlag;
    else
        m_bServerValuesStale = TRUE; // the next server-specific document tries again
    return status;
}
