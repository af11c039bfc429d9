/*
 * Answers an outside update package through C functions that return plain result codes. The
 * reading exports start a Notes session, look up a variable and copy the text into the caller's
 * buffer. VHXUpdatePossible builds on GetProductVersion, and UpdateVersion passes new version
 * texts to the configuration manager through its slot file. Every export turns exceptions into a
 * result code, since none may cross into a C caller.
 */
#include "VHXPlenum.h"

#include <cstring>
#include <memory>
#include <string>
#include "updatelibs/coord/CVH_CM_AUInterface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "base/text/CVH_UT_String.h"
#include "VhxInstallation.h"
#include "VhxProcesses.h"
#include "VhxRules.h"
#include "base/diag/CVH_UT_SettingsTable.h"

namespace {

constexpr int kNotesFailed = -1;

// Cuts the text to iSize - 1 bytes and always terminates it: "5.2.9" with iSize 4 becomes "5.2". A
// null buffer or a size below 1 is left alone.
void Copy(const std::string& strValue, char* pszOut, int iSize) {
    if (pszOut == nullptr || iSize <= 0)
        return;
    const size_t uLength = std::min(strValue.size(), static_cast<size_t>(iSize) - 1);
    std::memcpy(pszOut, strValue.data(), uLength);
    pszOut[uLength] = '\0';
}

// The second name is the older fallback for the first. An exception gives the same 1 as a variable
// that is not set.
int ReadVariable(const char* pszFirst, const char* pszSecond, char* pszOut, int iSize) {
    try {
        vhx::NotesSession notes;
        if (!notes.Start())
            return kNotesFailed;
        const std::string strValue = vhx::NotesSession::Variable(pszFirst, pszSecond);
        if (strValue.empty())
            return 1;
        Copy(strValue, pszOut, iSize);
        return 0;
    } catch (...) {
        return 1;
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int GetEngineDATLocation(char* pszOut, int iSize) {
    return ReadVariable(TxSettingName(TxSetting::VHX_ENGINE_PATH), "VHX_CORVANE_ENGINE_PATH", pszOut, iSize);
}

__attribute__((visibility("default"))) int GetProductInstallDirectory(char* pszOut, int iSize) {
    return ReadVariable(TxSettingName(TxSetting::DBDIRECTORY), "VHX_INSTALL_DIRECTORY", pszOut, iSize);
}

__attribute__((visibility("default"))) int GetProductVersion(char* pszOut, int iSize) {
    try {
        // Declared outside the block so that the directory outlives the session, which ends before
        // the program's version is read.
        std::string strDirectory;
        {
            vhx::NotesSession notes;
            if (!notes.Start())
                return 1;
            strDirectory = vhx::NotesSession::Variable(TxSettingName(TxSetting::DOMINO_PROGRAM_DIRECTORY),
                                                       "VHX_PROGRAM_DIRECTORY");
        }
        if (strDirectory.empty())
            return 1;
        const std::string strVersion = vhx::ProgramProductVersion(strDirectory);
        if (strVersion.empty())
            return 2;
        Copy(strVersion, pszOut, iSize);
        return 0;
    } catch (...) {
        return 1;
    }
}

__attribute__((visibility("default"))) int VHXUpdatePossible() {
    try {
        char szVersion[50] = {};
        if (GetProductVersion(szVersion, sizeof szVersion) != 0)
            return 1;
        // The running process matters only for versions where this rule says so; for the others
        // the update is possible at once.
        if (!vhx::ServiceProcessDecides(szVersion))
            return 0;
        // An unreadable process list has no value and counts as running, the cautious answer.
        return vhx::InstanceProcessRuns("nservice").value_or(true) ? 1 : 0;
    } catch (...) {
        return 1;
    }
}

__attribute__((visibility("default"))) int UpdateVersion(const char* pszEngine, const char* pszSignatures,
                                                         const char* pszExtra) {
    try {
        vhx::NotesSession notes;
        if (!notes.Start())
            return -1;
        // Declared after the session and before the client, so the client goes first, then the
        // file, then Notes.
        CVH_CM_SlotFile file;
        if (file.Open() != NOERROR || file.GetView() == nullptr)
            return -1;
        if (file.GetView()->header.bReady == 0)
            return 7;
        int iResult = 0;
        {
            CVH_CM_AUInterface client(&file);
            if (client.Logon(PROGID_DYNAMIC) != NOERROR)
                return -1;
            using Request = STATUS (CVH_CM_AUInterface::*)(const CVH_UT_String&);
            // The position in this table fixes the result code, index plus one, so the rows must
            // keep the order of the parameters.
            const std::pair<Request, const char*> requests[] = {
                {&CVH_CM_AUInterface::SetEngineVersion, pszEngine},
                {&CVH_CM_AUInterface::SetDATVersion, pszSignatures},
                {&CVH_CM_AUInterface::SetExtraDATViruses, pszExtra}};
            // A failed request does not stop the later ones. If the first and third fail, iResult
            // goes from 1 to 3 and 3 is returned.
            for (int i = 0; i < 3; ++i) {
                if (requests[i].second == nullptr)
                    continue;
                STATUS status = NOERROR;
                try {
                    status = (client.*requests[i].first)(CVH_UT_String(requests[i].second));
                } catch (...) {
                    status = 1; // an empty text is refused by the client
                }
                if (status != NOERROR)
                    iResult = i + 1;
            }
        } // logged off: the client's entry is free again
        return iResult;
    } catch (...) {
        return 1;
    }
}

} // extern "C"
