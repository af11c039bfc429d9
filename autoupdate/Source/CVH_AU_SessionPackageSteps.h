// The session's steps on a fetched package that both install passes take: the package verified and
// unpacked from the settings' destination, failures reported and the log and status kept by the
// session, the package directory cleaned.
#pragma once
#include "autoupdate/Include/CVH_AU_InstallCopy.h"
#include "autoupdate/Include/CVH_AU_PackageSteps.h"
#include "autoupdate/Include/CVH_AU_ScannerPause.h"
#include "autoupdate/Include/CVH_AU_Session.h"
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "autoupdate/Include/CVH_AU_Transfer.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "avengine/CVH_UT_ArchiveLib.h"

template <class Steps> class CVH_AU_Session::PackageSteps : public Steps {
  public:
    PackageSteps(CVH_AU_Session* pSession, const CVH_AU_UpdateSettings& rSettings,
                 const CVH_UT_String& strName)
        : m_pSession(pSession), m_rSettings(rSettings), m_strName(strName) {}

    STATUS VerifyPackage() override {
        return m_pSession->CheckFetchedPackage(m_rSettings.strDestination, m_strName);
    }
    STATUS Unpack(CVH_UT_String* pstrFiles) override {
        CVH_UT_ArchiveLib archive;
        STATUS status = archive.Load();
        if (status == NOERROR)
            status =
                archive.ExtractAll(AU_NormalisePath(m_rSettings.strDestination, TRUE) + m_strName, pstrFiles);
        archive.Unload();
        return status;
    }
    void CloseControlQueues() override { m_pSession->m_pPause->CloseControlQueues(); }
    void ReportFailure(STATUS wMessage) override { m_pSession->ReportUpdateFailure(wMessage); }
    void CleanPackageDirectory() override { AU_CleanPackageDirectory(m_rSettings.strDestination); }
    void SetLogStatus(WORD wMessage) override { m_pSession->m_pLog->SetStatus(wMessage); }
    void SetStatusText(WORD wMessage) override { m_pSession->SetStatusText(wMessage); }

  protected:
    CVH_AU_Session* m_pSession;
    const CVH_AU_UpdateSettings& m_rSettings;
    CVH_UT_String m_strName;
};
