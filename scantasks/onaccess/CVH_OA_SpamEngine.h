// The on-access task's anti-spam engine: the thread manager's control thread loads it in the background
// (and again after an anti-spam update); the workers' sessions reach it through the worker context.
#pragma once
#include <memory>
#include <mutex>
#include "base/text/CVH_UT_String.h"
#include "taskservices/CVH_UT_ThreadMgrControl.h"

class CVH_CM_Interface;
class CVH_UT_ScanSpam;
struct SCANWORKER_CONTEXT;

class CVH_OA_SpamEngine : public CVH_UT_ControlServices {
  public:
    CVH_OA_SpamEngine(SCANWORKER_CONTEXT* pContext, CVH_CM_Interface* pClient);
    ~CVH_OA_SpamEngine() override;
    CVH_OA_SpamEngine(const CVH_OA_SpamEngine&) = delete;
    CVH_OA_SpamEngine& operator=(const CVH_OA_SpamEngine&) = delete;

    STATUS UpdateExtensionChoices(CVH_UT_Corvane* pEngine, const CVH_UT_String& strServer) override;
    STATUS ReportVersions(CVH_UT_MsgString* pMessages) override;
    STATUS CreateAntiSpamEngine(CVH_UT_MsgString* pMessages, const CVH_UT_String& strEnginePath,
                                CVH_UT_String* pstrEngineVersion, CVH_UT_String* pstrRulesVersion) override;
    void DeleteAntiSpamEngine() override;

    // Reads the anti-spam server document again and hands it to the engine; nothing without an engine.
    STATUS ReloadSettings();
    // The loaded engine's two version texts; both empty while none is loaded.
    void GetVersions(CVH_UT_String* pstrEngine, CVH_UT_String* pstrRules);

  private:
    STATUS ApplyServerDocument();

    SCANWORKER_CONTEXT* m_pContext; // borrowed
    CVH_CM_Interface* m_pClient;    // borrowed
    std::mutex m_Lock;
    std::unique_ptr<CVH_UT_ScanSpam> m_pSpam;
    CVH_UT_String m_strEngineVersion;
    CVH_UT_String m_strRulesVersion;
};

// Waits while the control thread still loads the anti-spam engine; 0x3303 when the load failed.
STATUS OA_WaitForAntiSpamEngine(const std::atomic<STATUS>& rLoadState);
