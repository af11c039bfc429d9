/*
 * Owns the anti-spam engine and publishes it to the workers as a plain pointer in the worker
 * context. Creating, deleting, reloading and reading the versions all run under m_Lock, which
 * guards the engine and its two version texts. An engine is published only after it is
 * initialised, and the pointer is cleared before the engine is destroyed.
 */
#include "CVH_OA_SpamEngine.h"
#include <chrono>
#include <thread>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "CVH_OA_Task.h"
#include "avengine/CVH_UT_EngineSettings.h"
#include "antispam/CVH_UT_ScanSpam.h"
#include "scantasks/common/worker/CVH_UT_ScanWorker.h"
#include "codes/VH_Codes.h"

CVH_OA_SpamEngine::CVH_OA_SpamEngine(SCANWORKER_CONTEXT* pContext, CVH_CM_Interface* pClient)
    : m_pContext(pContext), m_pClient(pClient) {}

CVH_OA_SpamEngine::~CVH_OA_SpamEngine() {
    // Writes to the worker context, which must therefore outlive this object.
    DeleteAntiSpamEngine();
}

STATUS CVH_OA_SpamEngine::UpdateExtensionChoices(CVH_UT_Corvane* pEngine, const CVH_UT_String& strServer) {
    // The leading :: is needed: without it the method would call itself without end.
    return ::UpdateExtensionChoices(pEngine, strServer);
}

STATUS CVH_OA_SpamEngine::ReportVersions(CVH_UT_MsgString*) {
    return NOERROR; // the auto-update task records the versions it installed
}

STATUS CVH_OA_SpamEngine::CreateAntiSpamEngine(CVH_UT_MsgString* pMessages,
                                               const CVH_UT_String& strEnginePath,
                                               CVH_UT_String* pstrEngineVersion,
                                               CVH_UT_String* pstrRulesVersion) {
    std::lock_guard guard(m_Lock);
    // Cleared first, so the context does not point to the old engine while it is destroyed and the
    // new one loads. If Initialise fails, it stays null.
    m_pContext->pSpam = nullptr;
    m_pSpam.reset();
    auto pSpam = std::make_unique<CVH_UT_ScanSpam>(pMessages);
    if (STATUS status = pSpam->Initialise(strEnginePath, FALSE); status != NOERROR)
        return status;
    m_pSpam = std::move(pSpam);
    // Without the server's anti-spam document the engine scans nothing until a reload brings it.
    ApplyServerDocument();
    m_pSpam->GetVersions(m_strEngineVersion, m_strRulesVersion, TRUE);
    *pstrEngineVersion = m_strEngineVersion;
    *pstrRulesVersion = m_strRulesVersion;
    // Published last, so that a worker finds the engine with its lists and versions already set.
    m_pContext->pSpam = m_pSpam.get();
    return NOERROR;
}

void CVH_OA_SpamEngine::DeleteAntiSpamEngine() {
    std::lock_guard guard(m_Lock);
    m_pContext->pSpam = nullptr;
    m_pSpam.reset();
    m_strEngineVersion = CVH_UT_String();
    m_strRulesVersion = CVH_UT_String();
}

STATUS CVH_OA_SpamEngine::ReloadSettings() {
    std::lock_guard guard(m_Lock);
    // Without an engine this is no error, as CreateAntiSpamEngine applies the document itself.
    return m_pSpam != nullptr ? ApplyServerDocument() : NOERROR;
}

void CVH_OA_SpamEngine::GetVersions(CVH_UT_String* pstrEngine, CVH_UT_String* pstrRules) {
    std::lock_guard guard(m_Lock);
    *pstrEngine = m_strEngineVersion;
    *pstrRules = m_strRulesVersion;
}

// Callers must hold m_Lock and have an engine in m_pSpam. It must not lock by itself, because
// std::mutex is not recursive. If the read fails, the document is deleted here and the engine's
// lists are not touched.
STATUS CVH_OA_SpamEngine::ApplyServerDocument() {
    CVH_CM_Config* pDoc = new (std::nothrow) CVH_CM_Config();
    if (pDoc == nullptr)
        return VHERR_OA_NO_MEMORY;
    if (STATUS status = m_pClient->GetServerDocConfig(pDoc); status != NOERROR) {
        delete pDoc;
        return status;
    }
    return m_pSpam->SetServerLists(pDoc);
}

// Polls every millisecond with no time limit, so it must not run on the thread that does the
// loading. Any end state other than serving gives the error.
STATUS OA_WaitForAntiSpamEngine(const std::atomic<STATUS>& rLoadState) {
    while (rLoadState.load() == THREADMGR_CONTROL_STARTING)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return rLoadState.load() == THREADMGR_CONTROL_SERVING ? NOERROR : VHERR_OA_NO_MEMORY;
}
