#include "CVH_CM_Statistics.h"

#include "CVH_UT_SpamStats.h"

CVH_CM_Statistics::~CVH_CM_Statistics() {
    Stop();
    delete m_pStats;
}

void CVH_CM_Statistics::Turn() {
    try {
        if (m_pStats == nullptr) {
            m_pStats = new CVH_UT_SpamStats;
            if (m_pStats->Open() != NOERROR) {
                delete m_pStats;
                m_pStats = nullptr;
                return;
            }
        }
        VH_SPAMSTATS_COUNTERS* pCopy = nullptr;
        if (m_pStats->TakeCounters(&pCopy) == NOERROR && pCopy != nullptr) {
            if (pCopy->dwScanned != 0)
                m_pStats->UpdateHomeCounters(pCopy);
            delete pCopy;
        }
    } catch (DWORD) {
        // A mutex that fails this turn; the counts stay in the block for the next one.
    }
}
