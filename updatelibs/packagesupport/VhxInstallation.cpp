/*
 * Finds the installation through the registry and runs Notes sessions on it. ProductKey picks the
 * first product key that opens, and both NotesDataDirectory and CoordinationMode read below that
 * key, so they follow its choice. NotesSession::Start takes the directory from there, makes it
 * current and starts the runtime, switching to the server's ID when notes.ini names one; Stop puts
 * the setting back and ends the runtime. Registry lookups that find nothing answer "", false or 0
 * rather than an error. ProgramProductVersion stands apart and reads only the version records of
 * program files.
 */
#include "VhxInstallation.h"
#include "base/store/CVH_UT_DataDirSession.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>
#include "notesrt/init.h"
#include "notesrt/osenv.h"
#include "winrt/registry.h"
#include "winrt/version.h"

namespace vhx {

namespace {

// The order is the priority. ProductKey stops at the first key that opens, and NotesDataDirectory
// treats entry 0 as partitioned whatever its values say, so moving an entry changes both.
constexpr const char* kProductKeys[] = {"SOFTWARE\\Kelvara Group\\Vorholt for Lotus Domino",
                                        "SOFTWARE\\Kelvara Group\\Vorholt 5.2 for Lotus Domino",
                                        "SOFTWARE\\Kelvara Group\\Vorholt Domino 5.0"};

// Asks twice: the first call has no buffer and gives type and size, the second fetches the bytes.
// A missing value, one that is not REG_SZ and an empty one all come back as "".
std::string TextValue(HKEY hKey, const char* pszName) {
    DWORD dwType = 0;
    DWORD dwSize = 0;
    if (RegQueryValueExA(hKey, pszName, nullptr, &dwType, nullptr, &dwSize) != ERROR_SUCCESS ||
        dwType != REG_SZ || dwSize == 0)
        return {};
    // The extra zero byte ends the text even when the stored data has no terminator. dwSize still
    // holds the size without it, so the second call is not offered that byte.
    std::vector<char> buffer(dwSize + 1, '\0');
    if (RegQueryValueExA(hKey, pszName, nullptr, &dwType, reinterpret_cast<LPBYTE>(buffer.data()), &dwSize) !=
        ERROR_SUCCESS)
        return {};
    return std::string(buffer.data());
}

// Both texts must end together: "Yesterday" against "yes" leaves the loop at i = 3 with the left
// text unfinished, which gives false.
bool EqualNoCase(const std::string& strLeft, const char* pszRight) {
    size_t i = 0;
    for (; i < strLeft.size() && pszRight[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(strLeft[i])) !=
            std::tolower(static_cast<unsigned char>(pszRight[i])))
            return false;
    return i == strLeft.size() && pszRight[i] == '\0';
}

// Passing no data buffer asks for presence alone, so the value's type and content play no part.
bool ValueExists(HKEY hKey, const std::string& strName) {
    DWORD dwType = 0;
    DWORD dwSize = 0;
    return RegQueryValueExA(hKey, strName.c_str(), nullptr, &dwType, nullptr, &dwSize) == ERROR_SUCCESS;
}

// A notes.ini variable of the running session, "" when it is not set.
std::string IniValue(const char* pszName) {
    // The size passed leaves out the last byte, so the zero set here ends the text in any case.
    char szValue[MAXENVVALUE + 1] = {};
    if (!OSGetEnvironmentString(pszName, szValue, sizeof szValue - 1))
        return {};
    return szValue;
}

} // namespace

bool CoordinationMode() {
    const std::string strKey = ProductKey();
    HKEY hKey = nullptr;
    if (strKey.empty() || RegOpenKeyExA(HKEY_LOCAL_MACHINE, (strKey + "\\Features").c_str(), 0, KEY_READ,
                                        &hKey) != ERROR_SUCCESS)
        return false;
    BYTE value[16] = {};
    DWORD dwType = 0;
    DWORD dwSize = sizeof value;
    const LSTATUS status = RegQueryValueExA(hKey, "Partition Auto Update", nullptr, &dwType, value, &dwSize);
    RegCloseKey(hKey);
    return status == ERROR_SUCCESS && dwSize > 0 && (dwType == REG_BINARY || dwType == REG_DWORD) &&
           value[0] != 0;
}

// The first key that opens settles the count, even when it holds no partition; the second is tried
// only when the first does not open.
int RegisteredPartitions() {
    const struct {
        const char* pszKey;
        const char* pszPrefix;
    } lists[] = {{"SOFTWARE\\Lotus\\Notes\\VSERVER\\CLIENT", "CLIENT"},
                 {"SOFTWARE\\Lotus\\Domino\\5.0", "PARTITION"}};
    for (const auto& list : lists) {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, list.pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            continue;
        int iCount = 0;
        // Names count from 1, so iCount + 1 is the next one to look for. With PARTITION1, 2 and 4
        // present the loop ends at the missing 3 and iCount is 2.
        while (ValueExists(hKey, list.pszPrefix + std::to_string(iCount + 1)))
            ++iCount;
        RegCloseKey(hKey);
        return iCount;
    }
    return 0;
}

// Opening is the whole test, so a key without values still wins over a filled one later in the
// list. *pbFirst is written only when a key is found; the caller sets its starting value.
std::string ProductKey(bool* pbFirst) {
    for (const char* pszKey : kProductKeys) {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            continue;
        RegCloseKey(hKey);
        // Comparing pointers is enough here, because pszKey is copied from the array itself.
        if (pbFirst != nullptr)
            *pbFirst = pszKey == kProductKeys[0];
        return pszKey;
    }
    return {};
}

std::string NotesDataDirectory() {
    bool bFirst = false;
    const std::string strKey = ProductKey(&bFirst);
    HKEY hKey = nullptr;
    if (strKey.empty() ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, strKey.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return {};
    const bool bPartitioned = bFirst || EqualNoCase(TextValue(hKey, "Partition Install"), "yes");
    // There is no falling back between the two names: a partitioned installation without
    // PARTITION1 gives "" even when "Notes Data Directory" is set.
    std::string strDirectory = TextValue(hKey, bPartitioned ? "PARTITION1" : "Notes Data Directory");
    RegCloseKey(hKey);
    return strDirectory;
}

bool NotesSession::Start() {
    // Starts do not nest: a repeated Start changes nothing, and one Stop ends the session.
    if (m_bStarted)
        return true;
    const std::string strDirectory = NotesDataDirectory();
    // The current directory belongs to the whole process, and the change outlasts Stop.
    if (strDirectory.empty() || ::chdir(strDirectory.c_str()) != 0)
        return false;
    // The data directory's own notes.ini, whatever instance the host process may name.
    if (StartRuntimeOnDataDirectory(strDirectory, "VHXPlenum", false) != NOERROR)
        return false;
    // Work with the server's ID: the ID in use is the one KeyFileName names when the runtime starts.
    const std::string strServerKey = IniValue("ServerKeyFilename");
    // Without a server key file m_bSavedKey stays false, the first start is kept, and Stop leaves
    // KeyFileName alone.
    if (!strServerKey.empty()) {
        const std::string strKey = IniValue("KeyFilename");
        m_strSavedKey = strKey.empty() ? strServerKey : strKey;
        m_bSavedKey = true;
        OSSetEnvironmentVariable("KeyFileName", strServerKey.c_str());
        // The runtime already up has taken its ID, so it is ended and started again for the new
        // KeyFileName to count.
        NotesTerm();
        if (StartRuntimeOnDataDirectory(strDirectory, "VHXPlenum", false) != NOERROR) {
            m_bSavedKey = false;
            return false;
        }
    }
    m_bStarted = true;
    return true;
}

// The destructor calls this too, so a session already stopped must pass through without a second
// NotesTerm.
void NotesSession::Stop() {
    if (!m_bStarted)
        return;
    // Written back before NotesTerm, while the runtime on this notes.ini is still up.
    if (m_bSavedKey)
        OSSetEnvironmentVariable("KeyFileName", m_strSavedKey.c_str());
    m_bSavedKey = false;
    NotesTerm();
    m_bStarted = false;
}

// Reads through the runtime, so a session must be running. A variable set to nothing counts as not
// set and lets the second name answer.
std::string NotesSession::Variable(const char* pszFirst, const char* pszSecond) {
    for (const char* pszName : {pszFirst, pszSecond})
        if (std::string strValue = IniValue(pszName); !strValue.empty())
            return strValue;
    return {};
}

std::string ProgramProductVersion(const std::string& strProgramDirectory) {
    std::string strDirectory = strProgramDirectory;
    if (!strDirectory.empty() && strDirectory.back() != '/')
        strDirectory += '/';
    // Any step that fails moves on to the next program, so a file without a usable version record
    // does not end the search.
    for (const char* pszProgram : {"nTalvexConfig.exe", "nVhxConfig.exe"}) {
        const std::string strFile = strDirectory + pszProgram;
        DWORD dwHandle = 0;
        const DWORD dwSize = GetFileVersionInfoSizeA(strFile.c_str(), &dwHandle);
        if (dwSize == 0)
            continue;
        std::vector<BYTE> block(dwSize);
        if (!GetFileVersionInfoA(strFile.c_str(), dwHandle, dwSize, block.data()))
            continue;
        void* pTranslation = nullptr;
        UINT uLength = 0;
        // A translation entry is two WORDs, language and code page, so fewer than 4 bytes cannot
        // hold one. Only the first pair is used.
        if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &pTranslation, &uLength) ||
            uLength < 4)
            continue;
        const auto* pwPair = static_cast<const WORD*>(pTranslation);
        char szPath[80];
        // Language 0x0409 with code page 0x04b0 gives "\StringFileInfo\040904b0\ProductVersion".
        std::snprintf(szPath, sizeof szPath, "\\StringFileInfo\\%04x%04x\\%s", pwPair[0], pwPair[1],
                      "ProductVersion");
        void* pValue = nullptr;
        if (VerQueryValueA(block.data(), szPath, &pValue, &uLength) && uLength > 0)
            return std::string(static_cast<const char*>(pValue));
    }
    return {};
}

} // namespace vhx
