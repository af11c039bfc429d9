#include "CVH_UT_WipShared.h"
#include "base/diag/CVH_UT_Status.h"

STATUS CVH_UT_WipShared::Open(BOOL bHook) {
    CVH_UT_String strName;
    CVH_UT_SharedMemoryFile::BuildName(CVH_UT_String(WIP_NAME), &strName);
    void* pData = nullptr;
    BOOL bFirst = FALSE;
    const STATUS status = m_Block.Create(strName, sizeof(WipHeader), &pData, &bFirst);
    if (status != NOERROR)
        return status;
    m_pHeader = static_cast<WipHeader*>(pData);
    try {
        m_pMutex = std::make_unique<CVH_UT_Mutex>(CVH_UT_String(WIP_NAME), WIP_MUTEX_WAIT);
    } catch (DWORD dwError) {
        m_Block.Close();
        m_pHeader = nullptr;
        return static_cast<STATUS>(dwError);
    }
    if (bFirst) {
        m_pHeader->wGeneration = 1;
        if (bHook)
            m_pHeader->dwOARunning = 0;
    }
    return NOERROR;
}
