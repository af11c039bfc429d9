// The control thread's four transitions: pause the workers and let go of an engine before an
// update, take up the new engine and resume afterwards.  Each counts itself in the coordination
// block exactly once, and a request for the state already reached is only acknowledged.
#include <new>
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/diag/CVH_UT_Session.h"
#include "CVH_UT_ThreadMgr.h"
#include "CVH_UT_ThreadMgrControl.h"
#include "CVH_UT_ThreadMgrControlUtil.h"
#include "codes/VH_Codes.h"

using namespace vh_control;

namespace {

// Stops the workers around an engine update and starts them again, with one pause and resume pair
// for the AV engine and one for anti-spam. The caller's state word and result flag come in by
// pointer and go back changed: a call stores its target state even when it fails, and the flag
// tells whether that state was reached. Two predicates read both values to choose between real
// work and a mere acknowledgement. The manager's control values are shared by all four, and
// bPausedForUpdate among them is set by a pause that did its work and cleared by such a resume.
constexpr WORD kAVResumed = THREADMGR_AV_RESUMED;
constexpr WORD kAVPaused = THREADMGR_AV_PAUSED;
constexpr WORD kASResumed = THREADMGR_AS_RESUMED;
constexpr WORD kASPaused = THREADMGR_AS_PAUSED;

// Already paused, or the last resume failed so that nothing is loaded: only acknowledge.
BOOL OnlyAcknowledgePause(WORD wState, DWORD bResult, WORD wPaused, WORD wResumed) {
    // The state word alone cannot decide, because a failed transition stores its target too. With
    // (paused, FALSE), left by a failed pause, neither half holds and the pause is tried again.
    return (wState == wPaused && bResult) || (wState == wResumed && !bResult);
}

// Already resumed, or the pause failed so that the engine is still loaded: only acknowledge.
BOOL OnlyAcknowledgeResume(WORD wState, DWORD bResult, WORD wPaused, WORD wResumed) {
    // With (resumed, FALSE), left by a failed resume, neither half holds, so a repeated resume
    // request tries the load again.
    return (wState == wPaused && !bResult) || (wState == wResumed && bResult);
}

// The engine library in the directory of TALVEX_VHX_ENGINE_PATH; FALSE when it is not set.
BOOL EngineLibraryPath(CVH_UT_String* pstrPath) {
    // Built in a local string, so the caller's string stays untouched when the result is FALSE.
    CVH_UT_String strPath;
    if (!CVH_UT_Session::GetEnvironmentString(VH_ENGINE_PATH_VAR, &strPath) || strPath.IsEmpty())
        return FALSE;
    // With one kind of slash, a single comparison finds a trailing separator: "C:\vhx" becomes
    // "C:/vhx" and gets a "/", while "C:\vhx\" already ends in one.
    strPath.ToForwardSlashes();
    // The index GetLength() - 1 needs a non-empty string, which the test above ensures.
    if (strPath.GetWide()[strPath.GetLength() - 1] != u'/')
        strPath += "/";
    strPath += VH_ENGINE_LIBRARY_NAME;
    strPath.ToBackslashes();
    *pstrPath = strPath;
    return TRUE;
}

// The server's common name, empty when it is not known.
CVH_UT_String ServerCommonName() {
    CVH_UT_String strName;
    CVH_UT_String strShort;
    if (CVH_UT_Session::GetServerName(&strName) != NOERROR || strName.IsEmpty() ||
        CVH_UT_Session::AbbreviateName(strName, &strShort) != NOERROR)
        return CVH_UT_String();
    // For "Mail1/Sales" the slash is at 5 and Left(5) keeps "Mail1"; a name without a slash is
    // returned whole.
    int iSlash = strShort.Find(CVH_UT_String("/"));
    return iSlash >= 0 ? strShort.Left(static_cast<UINT>(iSlash)) : strShort;
}

} // namespace

void CVH_UT_ThreadMgr::PauseForAV(const THREADMGR_STARTBLOCK& rStart, CVH_UT_String& rstrText, WORD* pwState,
                                  DWORD* pbResult) {
    THREADMGR_CONTROL_VALUES* pValues = rStart.pManager->m_pControlValues;
    // The acknowledgement stores (paused, TRUE), so after a failed resume the next resume request
    // does the full load again instead of being acknowledged.
    if (OnlyAcknowledgePause(*pwState, *pbResult, kAVPaused, kAVResumed)) {
        ReportToBlock(pValues->pAUComm, Count::Paused);
        *pwState = kAVPaused;
        *pbResult = TRUE;
        return;
    }
    *pwState = kAVPaused;
    // The workers must stand still before the engine is unloaded under them, so Unload is not
    // tried when Pause fails. Having no engine object counts as success, as there is nothing to
    // let go of.
    if (rStart.pManager->Pause())
        *pbResult = pValues->pEngine == nullptr || pValues->pEngine->Unload() ? TRUE : FALSE;
    else
        *pbResult = FALSE;
    if (!*pbResult) {
        ReportToBlock(pValues->pAUComm, Count::Failed);
        return;
    }
    SetStatusLine(rstrText);
    pValues->bPausedForUpdate = TRUE;
    // Counted only now, when the engine is really let go; an earlier count would announce a pause
    // that could still fail.
    ReportToBlock(pValues->pAUComm, Count::Paused);
}

void CVH_UT_ThreadMgr::ResumeAfterAV(const THREADMGR_STARTBLOCK& rStart, CVH_UT_String& rstrText,
                                     WORD* pwState, DWORD* pbResult) {
    THREADMGR_CONTROL_VALUES* pValues = rStart.pManager->m_pControlValues;
    if (OnlyAcknowledgeResume(*pwState, *pbResult, kAVPaused, kAVResumed)) {
        ReportToBlock(pValues->pAUComm, Count::Resumed);
        *pwState = kAVResumed;
        *pbResult = TRUE;
        return;
    }
    *pwState = kAVResumed;
    CVH_UT_String strLibrary;
    // Unlike in the pause, a missing engine object is a failure here, since the workers would have
    // nothing to resume with.
    if (pValues->pEngine == nullptr || !EngineLibraryPath(&strLibrary) ||
        !pValues->pEngine->Initialise(strLibrary, nullptr, nullptr)) {
        // The engine stays unloaded and the workers paused until a resume succeeds.
        ReportToBlock(pValues->pAUComm, Count::Failed);
        *pbResult = FALSE;
        return;
    }
    CVH_UT_String strServer = ServerCommonName();
    // Done while the workers are still paused. Without a server name or services the step is
    // skipped and the resume goes on.
    if (!strServer.IsEmpty() && pValues->pServices != nullptr)
        pValues->pServices->UpdateExtensionChoices(pValues->pEngine, strServer);
    ReportToBlock(pValues->pAUComm, Count::Resumed);
    if (pValues->pAUComm != nullptr) {
        // A DWORD thrown here must not leave the method, or Resume below would be skipped and the
        // workers would stay paused with a loaded engine.
        try {
            pValues->pAUComm->UpdateEngineInfo(pValues->pEngine);
        } catch (DWORD) {
            // The versions stay as they were; the requester publishes its own after the resume.
        }
    }
    // The workers go on only after the engine is loaded and its extension choices are updated.
    rStart.pManager->Resume();
    SetStatusLine(rstrText);
    pValues->bPausedForUpdate = FALSE;
    *pbResult = TRUE;
}

void CVH_UT_ThreadMgr::PauseForAntiSpam(const THREADMGR_STARTBLOCK& rStart, CVH_UT_String& rstrText,
                                        WORD* pwState, DWORD* pbResult) {
    THREADMGR_CONTROL_VALUES* pValues = rStart.pManager->m_pControlValues;
    if (OnlyAcknowledgePause(*pwState, *pbResult, kASPaused, kASResumed)) {
        ReportToBlock(pValues->pAUComm, Count::Paused);
        *pwState = kASPaused;
        *pbResult = TRUE;
        return;
    }
    *pwState = kASPaused;
    *pbResult = rStart.pManager->Pause();
    // A failed pause leaves the anti-spam engine in place, because workers may still be using it.
    if (!*pbResult) {
        ReportToBlock(pValues->pAUComm, Count::Failed);
        return;
    }
    if (pValues->pServices != nullptr)
        pValues->pServices->DeleteAntiSpamEngine();
    SetStatusLine(rstrText);
    pValues->bPausedForUpdate = TRUE;
    ReportToBlock(pValues->pAUComm, Count::Paused);
}

void CVH_UT_ThreadMgr::ResumeAfterAntiSpam(const THREADMGR_STARTBLOCK& rStart, CVH_UT_String& rstrText,
                                           WORD* pwState, DWORD* pbResult) {
    THREADMGR_CONTROL_VALUES* pValues = rStart.pManager->m_pControlValues;
    if (OnlyAcknowledgeResume(*pwState, *pbResult, kASPaused, kASResumed)) {
        ReportToBlock(pValues->pAUComm, Count::Resumed);
        *pwState = kASResumed;
        *pbResult = TRUE;
        return;
    }
    *pwState = kASResumed;
    // The pause deleted the engine, so it is created anew here, without a console line. On failure
    // the workers stay paused and bPausedForUpdate stays set.
    if (rStart.pManager->LoadAntiSpamEngine(FALSE) != NOERROR) {
        ReportToBlock(pValues->pAUComm, Count::Failed);
        *pbResult = FALSE;
        return;
    }
    *pbResult = TRUE;
    ReportToBlock(pValues->pAUComm, Count::Resumed);
    rStart.pManager->Resume();
    SetStatusLine(rstrText);
    pValues->bPausedForUpdate = FALSE;
}

// Reads the path from the environment on each call, so a changed setting takes effect at the next
// resume. A failure status from CreateAntiSpamEngine is handed on unchanged.
STATUS CVH_UT_ThreadMgr::LoadAntiSpamEngine(BOOL bConsoleLine) {
    CVH_UT_String strPath;
    if (!CVH_UT_Session::GetEnvironmentString(VH_ANTISPAM_PATH_VAR, &strPath) || strPath.IsEmpty())
        return VHERR_TM_NO_ANTISPAM_PATH;
    strPath.ToBackslashes();
    if (m_pControlValues == nullptr || m_pControlValues->pServices == nullptr)
        return VHERR_TM_NO_MEMORY; // no anti-spam engine can be had
    CVH_UT_String strEngineVersion;
    CVH_UT_String strRulesVersion;
    STATUS status = m_pControlValues->pServices->CreateAntiSpamEngine(m_pMessages, strPath, &strEngineVersion,
                                                                      &strRulesVersion);
    if (status != NOERROR)
        return status;
    // The two version strings serve only this line; the resume passes FALSE and drops them.
    if (bConsoleLine) {
        CVH_UT_String strFormat = MessageText(m_pMessages, 0x33DD);
        CVH_UT_String strLine;
        strLine.Format(256, strFormat.GetWide(), strEngineVersion.GetWide(), strRulesVersion.GetWide());
        ConsoleLine(m_pMessages, strLine);
    }
    return NOERROR;
}

void CVH_UT_ThreadMgr::ReportVersions() {
    // Without control values or services there is nothing to report, and the call does nothing.
    if (m_pControlValues != nullptr && m_pControlValues->pServices != nullptr)
        m_pControlValues->pServices->ReportVersions(m_pMessages);
}
