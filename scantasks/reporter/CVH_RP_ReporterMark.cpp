// Claiming and giving back the reporter flag under the running mark.
#include "CVH_RP_ReporterMark.h"
#include "codes/VH_Codes.h"

STATUS CVH_RP_ReporterMark::Claim(volatile DWORD* pdwFlag, BOOL* pbTookOver) {
    *pbTookOver = FALSE;
    STATUS status = m_Mark.Take();
    if (status == VHERR_CM_MARK_HELD)
        return VHMSG_RP_ALREADY_RUNNING;
    if (status != NOERROR)
        return status;
    // Holding the mark, a set flag can only be a dead reporter's.
    *pbTookOver = __atomic_exchange_n(pdwFlag, 1, __ATOMIC_SEQ_CST) != 0 ? TRUE : FALSE;
    m_pdwFlag = pdwFlag;
    return NOERROR;
}

void CVH_RP_ReporterMark::Release() {
    if (!m_pdwFlag)
        return;
    __atomic_store_n(m_pdwFlag, 0, __ATOMIC_SEQ_CST);
    m_pdwFlag = nullptr;
    m_Mark.Release();
}
