/*
 * Makes the outbreak link once; release clears the workers' pointer before freeing the link it
 * points to.
 */
#include "CVH_UT_WorkerOutbreakLink.h"

void CVH_UT_WorkerOutbreakLink::Bind(SCANWORKER_CONTEXT* pContext) {
    if (m_pLink == nullptr)
        m_pLink = std::make_unique<CVH_UT_OutbreakLink>();
    pContext->pOutbreakLink = m_pLink.get();
}

void CVH_UT_WorkerOutbreakLink::Release(SCANWORKER_CONTEXT* pContext) {
    pContext->pOutbreakLink = nullptr;
    m_pLink.reset();
}
