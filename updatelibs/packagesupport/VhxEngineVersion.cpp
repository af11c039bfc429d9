// GetEngineVersion: the installed engine's version as the running tasks know it, in coordination
// mode the text that the update coordination block holds, otherwise the one this server's
// document in the configuration database records.
#include "VHXPlenum.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include "base/text/CVH_UT_String.h"
#include "base/store/CVH_UT_ViewFolder.h"
#include "VhxConnections.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "base/diag/CVH_UT_SettingsTable.h"

namespace {

// The caller's output holds at least this many bytes.
constexpr size_t kOutputSize = 256;

void CopyOut(const std::string& strText, char* pszOut) {
    const size_t uLength = std::min(strText.size(), kOutputSize - 1);
    std::memcpy(pszOut, strText.data(), uLength);
    pszOut[uLength] = '\0';
}

int FromBlock(char* pszOut) {
    vhx::Connections connections(true);
    if (!connections.Open())
        return 1;
    CVH_UT_String strEngine, strDat, strExtra;
    connections.Block()->GetEngineInfo(&strEngine, &strDat, &strExtra);
    const char* pszEngine = strEngine.GetNative();
    CopyOut(pszEngine != nullptr ? pszEngine : "", pszOut);
    return 0;
}

std::string Ini(const char* pszName) {
    return vhx::NotesSession::Variable(pszName, pszName);
}

// The configuration database: in the product's database directory, the one that
// TALVEX_VHX_CONFIGDB names ("VHX53_Config.nsf" when it names none), else "VHXCONFIG.nsf" in the
// older installation directory; "" when neither directory is set.
std::string ConfigurationDatabase() {
    std::string strDirectory = Ini(TxSettingName(TxSetting::DBDIRECTORY));
    std::string strName;
    if (!strDirectory.empty()) {
        strName = Ini(TxSettingName(TxSetting::VHX_CONFIGDB));
        if (strName.empty())
            strName = "VHX53_Config.nsf";
    } else {
        strDirectory = Ini("VHX_INSTALL_DIRECTORY");
        strName = "VHXCONFIG.nsf";
    }
    if (strDirectory.empty())
        return {};
    if (strDirectory.back() != '/' && strDirectory.back() != '\\')
        strDirectory += '/';
    return strDirectory + strName;
}

// The common name of a canonical name, in lower case: the text after "CN=" up to the first "/";
// "" for a name that is not canonical or has no "/".
std::string CommonName(const std::string& strName) {
    const size_t uSlash = strName.find('/');
    if (strName.compare(0, 3, "CN=") != 0 || uSlash == std::string::npos)
        return {};
    std::string strCommon = strName.substr(3, uSlash - 3);
    for (char& ch : strCommon)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return strCommon;
}

int FromConfiguration(char* pszOut) {
    vhx::NotesSession notes;
    if (!notes.Start())
        return 1;
    const std::string strDatabase = ConfigurationDatabase();
    DBHANDLE hDb = NULLHANDLE;
    if (strDatabase.empty() || NSFDbOpen(strDatabase.c_str(), &hDb) != NOERROR)
        return 2;
    int iResult = 0;
    {
        CVH_UT_ViewFolder view;
        NOTEID noteId = 0;
        const std::string strServer = vhx::ServerName();
        if (view.Open(hDb, CVH_UT_String("(ServerSpecific)"), 0) != NOERROR)
            iResult = 3;
        else if (strServer.empty())
            iResult = 4;
        else if (view.FindDoc(CVH_UT_String(CommonName(strServer).c_str()), &noteId) != NOERROR ||
                 noteId == 0)
            iResult = 5;
        NOTEHANDLE hNote = NULLHANDLE;
        if (iResult == 0 && NSFNoteOpen(hDb, noteId, 0, &hNote) == NOERROR) {
            char szVersion[kOutputSize] = {};
            const WORD wLength = NSFItemGetText(hNote, "SS_CurrentEngineVersion", szVersion,
                                                static_cast<WORD>(sizeof szVersion));
            if (NSFItemIsPresent(hNote, "SS_CurrentEngineVersion", 23))
                CopyOut(std::string(szVersion, wLength), pszOut);
            NSFNoteClose(hNote);
        }
    }
    NSFDbClose(hDb);
    return iResult;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int GetEngineVersion(char* pszOut) {
    try {
        if (pszOut == nullptr)
            return 1;
        return vhx::CoordinationMode() ? FromBlock(pszOut) : FromConfiguration(pszOut);
    } catch (...) {
        return 1;
    }
}

} // extern "C"
