/*
 * Caches answers under one stamp at a time. A lookup with a different stamp empties the cache and
 * adopts that stamp, and storing is refused unless the stamp still matches, so a caller takes the
 * stamp and looks up before it asks and stores. One mutex covers the stamp and the map.
 */
#include "CVH_EM_ScanDecisions.h"
#include <cstring>
#include "notesrt/ostime.h"

namespace {

bool SameStamp(const CVH_EM_ScanDecisions::Stamp& a, const CVH_EM_ScanDecisions::Stamp& b) {
    return a.dwChanges == b.dwChanges && TimeDateCompare(&a.StartTime, &b.StartTime) == 0;
}

} // namespace

CVH_EM_ScanDecisions::Stamp CVH_EM_ScanDecisions::StampOf(const ConfigSlotFileHeader& header) {
    Stamp stamp;
    stamp.dwChanges = CM_ConfigChanges(header);
    std::memcpy(&stamp.StartTime, &header.StartTime, sizeof stamp.StartTime);
    return stamp;
}

std::string CVH_EM_ScanDecisions::Key(const std::string& strPath, WORD wKind, BOOL bForWrite) {
    const char cActivity = bForWrite ? 'W' : 'R';
    // Mail shares MW and MR whatever the path; reading mail/a.nsf as a database gives
    // DRmail/a.nsf.
    return wKind == 1 || wKind == 2 ? std::string{'M', cActivity} : std::string{'D', cActivity} + strPath;
}

BOOL CVH_EM_ScanDecisions::Find(const Stamp& stamp, const std::string& strKey, EMScanDecision* pDecision) {
    std::lock_guard lock(m_Mutex);
    if (!SameStamp(stamp, m_Stamp)) {
        m_Kept.clear();
        m_Stamp = stamp;
        return FALSE;
    }
    const auto it = m_Kept.find(strKey);
    if (it == m_Kept.end())
        return FALSE;
    *pDecision = it->second;
    return TRUE;
}

void CVH_EM_ScanDecisions::Keep(const Stamp& stamp, const std::string& strKey,
                                const EMScanDecision& decision) {
    std::lock_guard lock(m_Mutex);
    if (!SameStamp(stamp, m_Stamp))
        return; // asked before a change that another caller has seen since
    // A full map is emptied whole, which costs only repeated questions.
    if (m_Kept.size() >= kMaxKept)
        m_Kept.clear();
    m_Kept[strKey] = decision;
}
