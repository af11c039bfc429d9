// The configuration manager's console commands: the scheduler and diagnostics switches, the two
// help texts and the version list of the components.
#include <algorithm>
#include <cstring>
#include <string>
#include "notesrt/addin.h"
#include "winrt/registry.h"
#include "configtask/Include/CVH_CM_DocMan.h"
#include "configtask/Include/CVH_CM_ManagerTask.h"
#include "base/fs/CVH_UT_FileVersion.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

// The limit handed to Format for the bad-parameter line, which repeats a word typed at the
// console.
inline constexpr WORD CM_BAD_PARAMETER_MAX = 256;

// Display name and file in the program directory; "X.exe" is our program X, "X.dll" is X.so.
struct Component {
    // The longest name sets the column in Versions: "Extension Manager" has 17 characters, so each
    // name is padded to 18.
    const char* pszName;
    // Appended to the program directory as it stands, so its spelling and any ".so" must match the
    // file on disk.
    const char* pszFile;
};
// Versions prints the components in the order of this table.
constexpr Component kComponents[] = {
    {"On-Access", "nTalvexOAScan"},   {"On-Demand", "nTalvexODScan"},
    {"Auto Update", "nTalvexUpdate"}, {"Config Manager", "nTalvexConfig"},
    {"Reporter", "nTalvexReport"},    {"Extension Manager", "nTalvexEm.so"},
    {"Notes Scanner", "DocSieve.so"}, {"Ctrules", "ctrules.so"},
};

// The text goes in as an argument of "%s", so a percent sign in a message or a version is printed
// and not read as a format.
void Line(const std::string& strLine) {
    AddInLogMessageText("%s", NOERROR, strLine.c_str());
}

// The format must take exactly one string, the patch number. If the key or the value is missing,
// or the value is not REG_SZ, nothing is printed.
void PatchLine(const char* pszKey, const char* pszFormat) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return;
    char szPatch[256] = {};
    DWORD dwType = 0;
    // One byte is held back for the terminator, because a registry string can be stored without
    // one. A value over 255 bytes fails the query and prints no line.
    DWORD dwSize = sizeof szPatch - 1;
    if (RegQueryValueExA(hKey, "PatchNumber", nullptr, &dwType, reinterpret_cast<BYTE*>(szPatch), &dwSize) ==
            ERROR_SUCCESS &&
        dwType == REG_SZ) {
        // The query has set dwSize to the bytes it returned. A stored "7" without its terminator
        // gives 1, and the zero goes right behind the digit.
        szPatch[std::min<DWORD>(dwSize, sizeof szPatch - 1)] = 0;
        char szLine[512];
        std::snprintf(szLine, sizeof szLine, pszFormat, szPatch);
        Line(szLine);
    }
    RegCloseKey(hKey);
}

} // namespace

// The numbers are the ids of the command table in CVH_CM_ManagerTask.cpp, so the two must be
// changed together. The result is NOERROR whatever happens; a wrong word is told on the console
// only.
STATUS CVH_CM_ManagerTask::OnCommand(WORD wCommand, CVH_UT_String* pWords) {
    switch (wCommand) {
    case 1:
        // Without a document manager the switch gets a null thread and answers with the
        // bad-parameter line, even for a correct word.
        Switch(m_pDocMan != nullptr ? &m_pDocMan->GetScheduler() : nullptr, VHMSG_CM_KEY_SCHEDULER, pWords);
        break;
    case 2:
        Switch(m_pDocMan != nullptr ? &m_pDocMan->GetDiagnostics() : nullptr, VHMSG_CM_KEY_DIAGNOSTICS,
               pWords);
        break;
    case 4:
        Help(VHMSG_CM_SHORT_FIRST, VHMSG_CM_SHORT_LAST, VHMSG_CM_SHORT_AV, VHMSG_CM_SHORT_AS);
        break;
    case 5:
        Versions();
        break;
    case 0xFFFF:
        Line(m_pMessages->GetMessage(VHMSG_UNKNOWN_COMMAND).GetNative());
        [[fallthrough]];
    case 3:
        Help(VHMSG_CM_HELP_FIRST, VHMSG_CM_HELP_LAST, VHMSG_CM_HELP_AV, VHMSG_CM_HELP_AS);
        break;
    default:
        break;
    }
    return NOERROR;
}

// Works with any class that has Start and Stop. The first word is read unchecked, so the command
// has to arrive with at least one.
template <class Thread>
void CVH_CM_ManagerTask::Switch(Thread* pThread, WORD wKeyword, CVH_UT_String* pWords) {
    // Only the copy is put in capitals; pWords[0] keeps the operator's spelling for the reply.
    CVH_UT_String strWord(pWords[0]);
    strWord.MakeUpper();
    if (pThread != nullptr && strWord == m_pMessages->GetMessage(VHMSG_WORD_ON)) {
        pThread->Start();
    } else if (pThread != nullptr && strWord == m_pMessages->GetMessage(VHMSG_WORD_OFF)) {
        pThread->Stop();
    } else {
        // The format comes from the message file, so it is used only if it takes exactly two
        // strings. Otherwise the three texts are joined with blanks and the operator still gets an
        // answer.
        const CVH_UT_String strFormat = m_pMessages->GetMessage(VHMSG_BAD_PARAMETER);
        const CVH_UT_String strKeyword = m_pMessages->GetMessage(wKeyword);
        CVH_UT_String strLine;
        if (vhFormatMatches(strFormat.GetWide(), "ss"))
            strLine.Format(CM_BAD_PARAMETER_MAX, strFormat.GetWide(), pWords[0].GetWide(),
                           strKeyword.GetWide());
        else
            strLine = strFormat + " " + pWords[0] + " " + strKeyword;
        Line(strLine.GetNative());
    }
}

// Prints every message from wFirst to wLast, both included, so the ids of one help text must
// follow each other without gaps.
void CVH_CM_ManagerTask::Help(WORD wFirst, WORD wLast, WORD wAntiVirusOnly, WORD wAntiSpamOnly) {
    const BOOL bAntiVirus = IsProductInstalled(VH_PRODUCT_ANTIVIRUS);
    const BOOL bAntiSpam = IsProductInstalled(VH_PRODUCT_ANTISPAM);
    for (WORD w = wFirst; w <= wLast; ++w) {
        // With both products the anti-virus line is shown and the anti-spam line left out; the
        // latter appears only where anti-spam is installed alone. With neither product both are
        // skipped.
        if ((w == wAntiVirusOnly && !bAntiVirus) || (w == wAntiSpamOnly && (!bAntiSpam || bAntiVirus)))
            continue;
        Line(m_pMessages->GetMessage(w).GetNative());
    }
}

void CVH_CM_ManagerTask::Versions() {
    CVH_UT_String strDir;
    // Without the program directory there are no files to look up, so not even the heading is
    // printed. The check for an empty text also makes the call of back() below valid.
    if (!CVH_UT_Settings::Text(TxSetting::DOMINO_PROGRAM_DIRECTORY, &strDir) || strDir.IsEmpty())
        return;
    std::string strPath = strDir.GetNative();
    if (strPath.back() != '/' && strPath.back() != '\\')
        strPath += '/';
    const char kDashes[] = "------------------------------------------";
    Line(" ");
    Line(kDashes);
    Line("  VHX/ZBX Product Versions:");
    Line(kDashes);
    size_t nWidth = 0;
    for (const Component& component : kComponents)
        nWidth = std::max(nWidth, std::strlen(component.pszName));
    CVH_UT_FileVersion reader;
    for (const Component& component : kComponents) {
        // Emptied for each component, since the result of GetValue is not looked at: if it writes
        // nothing, the line simply ends after the dash.
        char szVersion[128] = {};
        reader.GetValue((strPath + component.pszFile).c_str(), szVersion, sizeof szVersion, "ProductVersion");
        std::string strName = component.pszName;
        strName.resize(nWidth + 1, ' ');
        Line("  " + strName + " - " + szVersion);
    }
    LogPatchLevels();
    Line(kDashes);
}

// Called by Versions before its closing rule, so the patch lines stand inside the version block.
void CVH_CM_ManagerTask::LogPatchLevels() {
    if (IsProductInstalled(VH_PRODUCT_ANTIVIRUS))
        PatchLine("SOFTWARE\\Kelvara Group\\Vorholt for Lotus Domino\\Patch",
                  "*** Vorholt patched with patch %s ***");
    if (IsProductInstalled(VH_PRODUCT_ANTISPAM))
        PatchLine("SOFTWARE\\Kelvara Group\\Zembla for Lotus Domino\\Patch",
                  "*** Zembla patched with patch %s ***");
}
