// The binding's mail operations: which notes it scores, their scan text, and the verdict written
// back into the mail, each with the binding's own state.
#include "CVH_UT_ScanSpam.h"
#include "CVH_UT_ScanSpamHeaders.h"
#include "CVH_UT_ScanSpamText.h"

BOOL CVH_UT_ScanSpam::IsScanCandidate(NOTEHANDLE hNote) {
    return CVH_UT_ScanSpamText::IsScanCandidate(hNote, m_dwPrefsApplied, IsEnabled());
}

STATUS CVH_UT_ScanSpam::BuildScanText(NOTEHANDLE hNote, char** ppszText) {
    return CVH_UT_ScanSpamText::BuildScanText(hNote, m_dwMaxMsgSize, ppszText);
}

BOOL CVH_UT_ScanSpam::AddResultHeaders(const CVH_UT_SpamSettings* pSettings, NOTEHANDLE hNote,
                                       const CVH_NS_ScanSpamData* pResult) {
    return CVH_UT_ScanSpamHeaders(m_pMessages).AddResultHeaders(pSettings, hNote, pResult);
}

BOOL CVH_UT_ScanSpam::MarkMessage(const CVH_UT_SpamSettings* pSettings, NOTEHANDLE hNote,
                                  const CVH_NS_ScanSpamData* pResult) {
    return CVH_UT_ScanSpamHeaders(m_pMessages).MarkMessage(pSettings, hNote, pResult);
}
