#include "configtask/Include/CVH_CM_Statistics.h"

#include <new>
#include "antispam/CVH_UT_SpamStats.h"

CVH_CM_Statistics::~CVH_CM_Statistics() {
    Stop();
    delete m_pStats;
}

BOOL CVH_CM_Statistics::SetUp() {
    // The shared counters must open, else the thread does not start.
    m_pStats = new (std::nothrow) CVH_UT_SpamStats;
    return m_pStats != nullptr && m_pStats->Open() == NOERROR;
}

void CVH_CM_Statistics::Turn() {
    try {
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

void CVH_CM_Statistics::TearDown() {
    if (m_pStats != nullptr)
        m_pStats->Close();
    delete m_pStats;
    m_pStats = nullptr;
}
