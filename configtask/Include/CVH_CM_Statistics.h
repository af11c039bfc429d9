// The statistics thread of the anti-spam product: the counters other processes add in shared memory
// go into the anti-spam Home document every refresh interval.
#pragma once
#include "CVH_CM_ServiceThread.h"

class CVH_UT_SpamStats;

class CVH_CM_Statistics : public CVH_CM_ServiceThread {
  public:
    explicit CVH_CM_Statistics(DWORD dwRefreshMs) : CVH_CM_ServiceThread(dwRefreshMs) {}
    ~CVH_CM_Statistics() override;

  protected:
    BOOL SetUp() override;
    void Turn() override;
    void TearDown() override;

  private:
    CVH_UT_SpamStats* m_pStats = nullptr;
};
