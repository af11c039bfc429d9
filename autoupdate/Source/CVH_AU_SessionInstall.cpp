// The session's installation steps: the package unpacked through the archive libraries, the files
// copied into the engine directory between the scanners' pause and resume, the versions recorded.
#include "autoupdate/Include/CVH_AU_Session.h"
#include "CVH_AU_SessionPackageSteps.h"

#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_InstallCopy.h"
#include "autoupdate/Include/CVH_AU_InstallPass.h"
#include "autoupdate/Include/CVH_AU_PackageStore.h"
#include "autoupdate/Include/CVH_AU_Placeholder.h"
#include "autoupdate/Include/CVH_AU_ScannerPause.h"
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "autoupdate/Include/CVH_AU_Transfer.h"
#include "updatelibs/coord/CVH_CM_AUInterface.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "avengine/CVH_UT_ArchiveLib.h"
#include "updatelibs/coord/CVH_UT_EngineVersion.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osprog.h"
#include <string>
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

constexpr WORD AU_OWN_PLATFORM_NUMBER = 1;

} // namespace

// Ties the session to AU_RunInstallPass: the pass decides the order of the steps, and each
// override hands its step to the session or its members. The settings are held by reference
// through PackageSteps, so they must outlive the object; the package name is a copy.
class CVH_AU_Session::InstallSteps : public PackageSteps<CVH_AU_InstallSteps> {
  public:
    InstallSteps(CVH_AU_Session* pSession, const CVH_AU_UpdateSettings& rSettings, WORD wPlatform,
                 const CVH_UT_String& strName)
        : PackageSteps(pSession, rSettings, strName), m_wPlatform(wPlatform) {}

    STATUS Pause() override { return m_pSession->m_pPause->PauseForAntiVirus(); }
    // The settings' destination is where the transfer put the package, so for this copy it is the
    // source; the target is the engine directory.
    STATUS Install(const CVH_UT_String& strFiles) override {
        return m_pSession->InstallAntiVirusFiles(m_rSettings, m_wPlatform, m_rSettings.strDestination,
                                                 strFiles);
    }
    STATUS Resume(DWORD dwMode) override { return m_pSession->m_pPause->ResumeAfterAntiVirus(dwMode); }
    // The program starts only on the call whose argument matches the setting: with bRunAfterResume
    // 1, the call with false does nothing and the call with true starts it. The result is not
    // passed on, so a program that fails to start is logged but does not fail the pass.
    void RunProgram(bool bAfterResume) override {
        if (m_rSettings.bRunProgram && (m_rSettings.bRunAfterResume != 0) == bAfterResume)
            m_pSession->RunProgramAfterUpdate(m_rSettings);
    }
    STATUS RecordVersions() override {
        CVH_UT_EngineVersion versions;
        return versions.UpdateVersions(m_pSession->m_pClient);
    }
    void RequestQuarantineRescan() override {
        try {
            CVH_UT_MessageQ queue(CVH_UT_String(AU_OD_QUEUE), 0);
            WORD wMsgId = MSG_OD_QUARANTINE_RESCAN;
            // The message consists of its identifier alone, hence the size of one WORD.
            queue.MQSendStructMsg(&wMsgId, sizeof wMsgId, 0xFFFF);
        } catch (WORD) {
            // No on-demand scanner queue: there is nobody to rescan.
        }
    }
    // A session without a stop flag counts as not stopped.
    bool Stopped() override { return m_pSession->m_pdwStop != nullptr && m_pSession->m_pdwStop->load() != 0; }
    // Starts a nested install pass for the stored package of the current version, after the
    // installation of the new one has gone wrong.
    STATUS Rollback() override { return m_pSession->ReinstallCurrentPackage(m_rSettings); }

  private:
    WORD m_wPlatform;
};

// Copies the listed files from strSource into the engine directory. Both paths get a trailing "/",
// and the request points to these local strings, which stay alive until the copy returns.
STATUS CVH_AU_Session::InstallAntiVirusFiles(const CVH_AU_UpdateSettings& rSettings, WORD wPlatform,
                                             const CVH_UT_String& strSource, const CVH_UT_String& strFiles) {
    CVH_UT_String strEngine;
    if (!CVH_UT_Settings::Text(TxSetting::VHX_ENGINE_PATH, &strEngine) || strEngine.IsEmpty())
        return VHERR_AU_NO_ENGINE_PATH;
    const CVH_UT_String strTarget = AU_NormalisePath(strEngine, TRUE);
    const CVH_UT_String strFrom = AU_NormalisePath(strSource, TRUE);
    CVH_AU_InstallRequest request;
    request.wKind = rSettings.wUpdateKind;
    request.wPlatform = wPlatform;
    request.pstrSource = &strFrom;
    request.pstrTarget = &strTarget;
    request.pstrFiles = &strFiles;
    return AU_InstallFiles(m_pLog.get(), request);
}

// The setting is one text that is split at its first blank: "update.sh -q now" gives the program
// "update.sh" and the arguments "-q now". The program's own name therefore must not contain a
// blank. The engine directory is passed along with it.
STATUS CVH_AU_Session::RunProgramAfterUpdate(const CVH_AU_UpdateSettings& rSettings) {
    CVH_UT_String strEngine;
    if (!CVH_UT_Settings::Text(TxSetting::VHX_ENGINE_PATH, &strEngine) || strEngine.IsEmpty())
        return VHERR_AU_NO_ENGINE_PATH;
    const std::string strDirectory = AU_Native(AU_NormalisePath(strEngine, FALSE));
    const std::string strText = AU_Native(rSettings.strProgram);
    const size_t nBlank = strText.find(' ');
    // Without a blank nBlank is npos, and substr then takes the whole text as the program.
    const std::string strProgram = strText.substr(0, nBlank);
    const std::string strArgs = nBlank == std::string::npos ? std::string() : strText.substr(nBlank + 1);
    m_pLog->SetStatus(VHMSG_AU_STARTING_PROGRAM);
    if (OSLoadProgram(strProgram.c_str(), strDirectory.c_str(), strArgs.empty() ? nullptr : strArgs.c_str(),
                      0) != NOERROR) {
        m_pLog->SetStatus(VHERR_AU_PROGRAM_NOT_STARTED);
        return VHERR_AU_PROGRAM_NOT_STARTED;
    }
    return NOERROR;
}

STATUS CVH_AU_Session::InstallFetchedPackage(WORD wKind, WORD wPlatform,
                                             const CVH_AU_UpdateSettings& rSettings,
                                             const CVH_UT_String& strName) {
    InstallSteps steps(this, rSettings, wPlatform, strName);
    // A rescan of the quarantine is asked for only after the two update jobs, and only if the
    // session has it switched on; installing a stored package does not cause one.
    const bool bRescan =
        m_bRescanQuarantine != 0 && (wKind == AU_JOB_PROFILE_UPDATE || wKind == AU_JOB_UPDATE);
    // The last argument is false for stored packages, the kind of job ReinstallCurrentPackage
    // starts from the Rollback step. The pass can thus tell such an installation from one of a
    // newly fetched package.
    return AU_RunInstallPass(steps, bRescan, wKind != AU_JOB_INSTALL_STORED_PACKAGE);
}

// Brings back the installed version: its stored package is looked up by version, extracted to the
// destination and sent through InstallFetchedPackage. If no such package is found, the lookup's
// status is returned and nothing is installed.
STATUS CVH_AU_Session::ReinstallCurrentPackage(const CVH_AU_UpdateSettings& rSettings) {
    const WORD wKind = rSettings.wUpdateKind == AU_KIND_ENGINE ? AU_KIND_ENGINE : AU_KIND_SIGNATURES;
    const CVH_UT_String& strCurrent = wKind == AU_KIND_ENGINE ? m_strEngineVersion : m_strSignatureVersion;
    NOTEID NoteID = 0;
    STATUS status = AU_FindStoredPackage(m_hUpdateDb, AU_SEARCH_CURRENT, wKind, AU_OWN_PLATFORM_NUMBER,
                                         strCurrent, &NoteID, nullptr);
    if (status != NOERROR)
        return status;
    CVH_UT_String strName;
    status = AU_ExtractPlaceholder(m_hUpdateDb, NoteID, wKind, AU_OWN_PLATFORM_NUMBER,
                                   AU_NormalisePath(rSettings.strDestination, TRUE), &strName);
    if (status != NOERROR)
        return status;
    // Changes go into a copy because the caller's settings are still in use by the outer pass.
    // With bRunProgram 0 the RunProgram step does nothing, so a rollback does not start the user's
    // program.
    CVH_AU_UpdateSettings settings = rSettings;
    settings.wUpdateKind = wKind;
    settings.bRunProgram = 0;
    return InstallFetchedPackage(AU_JOB_INSTALL_STORED_PACKAGE, AU_OWN_PLATFORM_NUMBER, settings, strName);
}

// Extracts a stored package into the destination. A job that installs a stored package uses the
// note it was given; the other jobs look for the newest package of the kind and platform.
STATUS CVH_AU_Session::TakeStoredPackage(WORD wKind, NOTEID NoteID, WORD wPlatform,
                                         const CVH_AU_UpdateSettings& rSettings, CVH_UT_String* pstrName) {
    const WORD wUpdateKind = rSettings.wUpdateKind == AU_KIND_ENGINE ? AU_KIND_ENGINE : AU_KIND_SIGNATURES;
    NOTEID StoredID = NoteID;
    if (wKind != AU_JOB_INSTALL_STORED_PACKAGE) {
        CVH_UT_String strFound;
        const STATUS status = AU_FindStoredPackage(m_hUpdateDb, AU_SEARCH_NEWEST, wUpdateKind, wPlatform,
                                                   CVH_UT_String(), &StoredID, &strFound);
        if (status != NOERROR)
            return status;
        const CVH_UT_String& strCurrent =
            wUpdateKind == AU_KIND_ENGINE ? m_strEngineVersion : m_strSignatureVersion;
        // The comparison matters only if the package would be installed here at once. A package
        // for another platform, or one that is only transferred, is extracted whatever its
        // version. Equal versions also count as nothing newer, since the installed one is then not
        // less than the one found.
        if (!strFound.IsEmpty() && (wKind == AU_JOB_PROFILE_UPDATE || wKind == AU_JOB_UPDATE) &&
            rSettings.bInstallAfterTransfer && wPlatform == AU_OWN_PLATFORM_NUMBER &&
            !(strCurrent < strFound))
            return VHERR_AU_NOTHING_NEWER;
    }
    m_pLog->SetStatus(VHMSG_AU_EXTRACTING_STORED);
    return AU_ExtractPlaceholder(m_hUpdateDb, StoredID, wUpdateKind, wPlatform,
                                 AU_NormalisePath(rSettings.strDestination, TRUE), pstrName);
}

// Installs one chosen stored package without an update document: the kind comes from the note, the
// directories from the environment settings, and the rest is set here.
STATUS CVH_AU_Session::InstallStoredPackage(NOTEID NoteID) {
    NOTEHANDLE hNote = NULLHANDLE;
    if (m_hUpdateDb == NULLHANDLE || NSFNoteOpen(m_hUpdateDb, NoteID, 0, &hNote) != NOERROR)
        return VHERR_AU_PLACEHOLDER_NOT_EXTRACTED;
    char szKind[8] = {};
    NSFItemGetText(hNote, "AU_DatOrEngine", szKind, sizeof szKind);
    // Closed as soon as the text is read, so none of the later returns has to release the handle.
    NSFNoteClose(hNote);
    CVH_AU_UpdateSettings settings;
    CVH_UT_String strEngine;
    STATUS status = AU_ReadEnvironmentSettings(&settings, &strEngine);
    if (status != NOERROR)
        return status;
    CVH_UT_String strTemp;
    // The result needs no check: AU_ReadEnvironmentSettings has already failed if this setting is
    // absent or empty.
    CVH_UT_Settings::Text(TxSetting::TEMP_DIRECTORY, &strTemp);
    settings.strDestination = AU_NormalisePath(strTemp, TRUE);
    settings.wTransferMethod = AU_METHOD_STORED;
    // Only "E" means an engine package; any other text, or a note without the item, is taken as
    // signatures.
    settings.wUpdateKind = std::string(szKind) == "E" ? AU_KIND_ENGINE : AU_KIND_SIGNATURES;
    settings.wPlatforms[0] = AU_OWN_PLATFORM_NUMBER;
    settings.bInstallAfterTransfer = 1;
    // Comes before the run because a rollback finds its package by the current version.
    status = LoadCurrentVersions(AU_OWN_PLATFORM_NUMBER);
    if (status != NOERROR)
        return status;
    return RunAntiVirusUpdate(AU_JOB_INSTALL_STORED_PACKAGE, AU_OWN_PLATFORM_NUMBER, &settings, NoteID);
}
