// The file checks of the diagnostics: a product database that is missing is made from its template,
// a read-only one is made writable, and one that grows towards its size limit is warned about at half
// the limit and at each step after.
#pragma once
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_DiagReport;

inline constexpr WORD CM_DIAG_TEMPLATE_CLASSES = 0x7FFE; // every note class but documents

class CVH_CM_DiagFiles {
  public:
    explicit CVH_CM_DiagFiles(DWORD dwPercentStep) : m_dwPercentStep(dwPercentStep) {}

    // The databases of the installed products: the anti-virus log and quarantine, the anti-spam
    // repository.
    void CheckAll(BOOL bAntiVirus, BOOL bAntiSpam, CVH_CM_DiagReport& report);
    // One database by its product and kind (CVH_UT_ProductSettings).
    void Check(WORD wProduct, WORD wKind, CVH_CM_DiagReport& report);

    BOOL HasWarnedHalf() const { return m_bFirstWarning; }
    DWORD GetLevel() const { return m_dwLevel; }

  private:
    void CheckSize(const char* pszPath, const CVH_UT_String& strFile, CVH_CM_DiagReport& report);

    DWORD m_dwPercentStep;
    // Held across every database and check.
    BOOL m_bFirstWarning = FALSE;
    DWORD m_dwLevel = 1;
};
