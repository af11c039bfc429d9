// The outbreak link a scanner task makes at its start and hands to its workers, whose sessions
// report detections through it; it is taken back and freed only once no worker can scan with it.
#pragma once
#include <memory>
#include "docscan/outbreaklink/CVH_UT_OutbreakLink.h"
#include "CVH_UT_ScanWorker.h"

class CVH_UT_WorkerOutbreakLink {
  public:
    CVH_UT_WorkerOutbreakLink() = default;
    ~CVH_UT_WorkerOutbreakLink() = default;
    CVH_UT_WorkerOutbreakLink(const CVH_UT_WorkerOutbreakLink&) = delete;
    CVH_UT_WorkerOutbreakLink& operator=(const CVH_UT_WorkerOutbreakLink&) = delete;

    // Makes the link (bound when the outbreak transport is installed, unbound otherwise: the
    // sessions then report nothing) and gives it to the workers.  Never fails.
    void Bind(SCANWORKER_CONTEXT* pContext);
    // After the workers have stopped: takes the link from their context and frees it.
    void Release(SCANWORKER_CONTEXT* pContext);
    const CVH_UT_OutbreakLink* Get() const { return m_pLink.get(); }

  private:
    std::unique_ptr<CVH_UT_OutbreakLink> m_pLink;
};
