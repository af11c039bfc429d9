// Entry and exit trace lines of one operation, written however the operation returns.
#pragma once
#include "vhDebug.h"

class CVH_UT_TraceScope {
  public:
    CVH_UT_TraceScope(WORD wCategory, const char* pszName) : m_wCategory(wCategory), m_pszName(pszName) {
        vhTrace(m_wCategory, DBG_IN, "%s", m_pszName);
    }
    ~CVH_UT_TraceScope() { vhTrace(m_wCategory, DBG_OUT, "%s", m_pszName); }
    CVH_UT_TraceScope(const CVH_UT_TraceScope&) = delete;
    CVH_UT_TraceScope& operator=(const CVH_UT_TraceScope&) = delete;

  private:
    WORD m_wCategory;
    const char* m_pszName;
};
