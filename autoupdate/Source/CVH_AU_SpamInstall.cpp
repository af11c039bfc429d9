/*
 * Installs a package's spam engine libraries and rules in the target directory, or puts the last
 * backup back when asked to restore. An installation first backs up the present libraries and
 * rules, unregisters the COM server if the package brings one, empties the rules directory, copies
 * each file to the place its name calls for and registers the server again. A restore takes its
 * files from the backup and neither makes a backup nor unregisters. File lists travel as one
 * string with "/" after each name.
 */
#include "autoupdate/Include/CVH_AU_SpamInstall.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "autoupdate/Include/CVH_AU_Transfer.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "base/diag/CVH_UT_Session.h"
#include "winrt/fileapi.h"
#include "winrt/libloader.h"
#include "winrt/objbase.h"
#include "winrt/profile.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace fs = std::filesystem;

namespace {

constexpr char kBackup[] = "aubackup";
// What the engine reads ("-C <engine>Rules").
constexpr char kRules[] = "Rules";
// The installed libraries a backup keeps, in this platform's file names.
const char* const kBackedUpLibraries[] = {"spamdhost.so", "libspamassassin.so"};

std::string Upper(std::string strText) {
    std::transform(strText.begin(), strText.end(), strText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return strText;
}

bool IsComServer(const std::string& strName) {
    return strName == "spamdhost.dll" || strName == "spamdhost.so";
}

// The regular files of a directory, each name followed by "/".
std::string ListFiles(const fs::path& directory) {
    std::string strList;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        std::error_code fileError;
        if (entry.is_regular_file(fileError))
            strList += entry.path().filename().string() + "/";
    }
    return strList;
}

// A name counts only when "/" follows it, and empty names drop out: "a.cf//b.so/c" gives "a.cf"
// and "b.so", but not "c".
std::vector<std::string> Names(const std::string& strList) {
    std::vector<std::string> names;
    size_t nStart = 0;
    for (size_t nEnd = strList.find('/'); nEnd != std::string::npos;
         nStart = nEnd + 1, nEnd = strList.find('/', nStart))
        if (nEnd > nStart)
            names.push_back(strList.substr(nStart, nEnd - nStart));
    return names;
}

// The engine directory's rules directory: the one there whose name is "rules" without regard to
// case (Windows names never differed in case), else the one the engine reads.
fs::path RulesDirectory(const fs::path& engine) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(engine, error)) {
        std::error_code fileError;
        if (entry.is_directory(fileError) && Upper(entry.path().filename().string()) == "RULES")
            return entry.path();
    }
    return engine / kRules;
}

void EmptyDirectory(const fs::path& directory) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        std::error_code fileError;
        if (!entry.is_directory(fileError))
            fs::remove(entry.path(), fileError);
    }
}

// The libraries and rules copied into a fresh directory, every copy checked, then put in the
// place of the old backup: the old backup stays until the new one is whole.
bool MakeBackup(const fs::path& engine) {
    const fs::path backup = engine / kBackup;
    const fs::path fresh = engine / (std::string(kBackup) + ".new");
    const fs::path old = engine / (std::string(kBackup) + ".old");
    std::error_code error;
    // Leftovers of a broken-off backup must go first, because create_directory returns false for a
    // directory that already exists.
    fs::remove_all(fresh, error);
    if (!fs::create_directory(fresh, error))
        return false;
    bool bWhole = true;
    // A library that is not installed is no failure. After one failed copy bWhole stays false and
    // && skips the remaining copies.
    for (const char* pszName : kBackedUpLibraries)
        if (fs::exists(engine / pszName, error))
            bWhole = bWhole && AU_ReplaceFile((engine / pszName).string(), (fresh / pszName).string());
    // Rules land flat beside the libraries; a restore sorts them apart again by
    // AU_SpamFileDestination.
    const fs::path rules = RulesDirectory(engine);
    for (const std::string& strName : Names(ListFiles(rules)))
        bWhole = bWhole && AU_ReplaceFile((rules / strName).string(), (fresh / strName).string());
    if (!bWhole) {
        fs::remove_all(fresh, error);
        return false;
    }
    // rename() cannot replace a directory that has files in it, so the name must be free before
    // the present backup moves there.
    fs::remove_all(old, error);
    if (fs::exists(backup, error)) {
        fs::rename(backup, old, error);
        if (error) {
            fs::remove_all(fresh, error);
            return false;
        }
    }
    // Between the two renames no directory bears the backup's name; if this one fails, the old
    // backup is moved back so that a restore can still find it.
    fs::rename(fresh, backup, error);
    if (error) {
        std::error_code ignored;
        fs::rename(old, backup, ignored);
        fs::remove_all(fresh, ignored);
        return false;
    }
    fs::remove_all(old, error);
    return true;
}

} // namespace

// Decides by the last extension, in either case: "local.CF" and "notes.dll.txt" go to the rules,
// "x.so" to the engine directory, "v1.pre" nowhere. The two whole names, "regression_tests.cf" and
// "languages", must match in exact case.
AU_SpamDestination AU_SpamFileDestination(const std::string& strName) {
    if (strName == "regression_tests.cf")
        return AU_SpamDestination::None;
    const size_t nDot = strName.rfind('.');
    if (nDot == std::string::npos)
        return strName == "languages" ? AU_SpamDestination::Rules : AU_SpamDestination::None;
    const std::string strExtension = Upper(strName.substr(nDot));
    if (strExtension == ".DLL" || strExtension == ".SO")
        return AU_SpamDestination::Engine;
    if (strExtension == ".CF" || strExtension == ".TEMPLATE" || strExtension == ".TXT")
        return AU_SpamDestination::Rules;
    return AU_SpamDestination::None;
}

// TRUE only when the library loads, has the entry point and that returns exactly S_OK; S_FALSE
// counts as failure too.
BOOL AU_RegisterComServer(const std::string& strWorkDirectory, const std::string& strLibrary,
                          BOOL bRegister) {
    // The current directory belongs to the whole process, so the caller's is remembered and set
    // back at the end, unless getcwd could not read it.
    char szPrevious[4096] = {};
    const bool bHavePrevious = ::getcwd(szPrevious, sizeof szPrevious) != nullptr;
    SetCurrentDirectoryA(strWorkDirectory.c_str());
    const HRESULT hrInit = CoInitialize(nullptr);
    BOOL bDone = FALSE;
    // The server's own directory first for what it needs, as it ships its dependencies beside it.
    if (HMODULE hModule = LoadLibraryExA(strLibrary.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        hModule != nullptr) {
        typedef HRESULT (*SELFREGISTER)();
        const auto pfnEntry = reinterpret_cast<SELFREGISTER>(
            GetProcAddress(hModule, bRegister ? "DllRegisterServer" : "DllUnregisterServer"));
        bDone = pfnEntry != nullptr && pfnEntry() == S_OK ? TRUE : FALSE;
        FreeLibrary(hModule);
    }
    // Each successful CoInitialize needs its own CoUninitialize, S_FALSE included; a failed one
    // must not be balanced.
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    if (bHavePrevious)
        SetCurrentDirectoryA(szPrevious);
    return bDone;
}

STATUS AU_InstallSpamRules(CVH_UT_AULog* pLog, const CVH_AU_InstallRequest& rRequest, WORD wRestore) {
    if (rRequest.pstrSource == nullptr || rRequest.pstrTarget == nullptr || rRequest.pstrFiles == nullptr)
        return VHERR_AU_COPY_FAILED;
    CVH_UT_String strEngineSetting;
    if (!CVH_UT_Settings::Text(TxSetting::ZBX_ENGINE_PATH, &strEngineSetting) || strEngineSetting.IsEmpty())
        return VHERR_AU_NO_SPAM_ENGINE_PATH;
    const fs::path engine = AU_Native(AU_NormalisePath(strEngineSetting, FALSE));
    char szSystem[257] = {};
    // GetSystemDirectoryA returns the length without the terminator, or the size needed when the
    // buffer is too small: 1 to 256 means a usable path here, 0 and 257 upwards leave strSystem
    // empty.
    const UINT uSystem = GetSystemDirectoryA(szSystem, sizeof szSystem);
    const std::string strSystem = uSystem > 0 && uSystem < sizeof szSystem
                                      ? AU_Native(AU_NormalisePath(CVH_UT_String(szSystem), FALSE))
                                      : "";

    std::string strSource = AU_Native(AU_NormalisePath(*rRequest.pstrSource, TRUE));
    std::string strList = AU_Native(*rRequest.pstrFiles);
    if (wRestore != 0) {
        strSource = (engine / kBackup).string() + "/";
        strList = ListFiles(engine / kBackup);
    } else if (!MakeBackup(engine)) {
        // Nothing in the target has been touched yet, and this status of its own lets a caller
        // tell that apart from a half-done installation.
        return VHERR_AU_SPAM_BACKUP_FAILED;
    }
    const std::vector<std::string> names = Names(strList);
    const std::string strTarget = AU_Native(AU_NormalisePath(*rRequest.pstrTarget, TRUE));
    const bool bComServer = std::any_of(names.begin(), names.end(), IsComServer);
    const std::string strServer = strTarget + "spamdhost.dll";
    // A restore registers what it brings back without unregistering first.
    if (bComServer && wRestore == 0) {
        if (pLog != nullptr)
            pLog->SetStatus(VHMSG_AU_UNREGISTERING);
        if (!AU_RegisterComServer(strSystem, strServer, FALSE))
            return VHERR_AU_NOT_UNREGISTERED;
    }
    const fs::path rules = RulesDirectory(fs::path(strTarget));
    // Rules missing from the new list would otherwise stay and be read along with the new ones.
    EmptyDirectory(rules);
    if (pLog != nullptr)
        pLog->SetStatus(VHMSG_AU_INSTALLING_FILES);
    std::error_code error;
    fs::create_directories(rules, error);
    // The first failed copy ends the run with earlier files already replaced and the rules
    // emptied; putting things back is left to a later call with wRestore set.
    for (const std::string& strName : names) {
        const AU_SpamDestination destination = AU_SpamFileDestination(strName);
        if (destination == AU_SpamDestination::None)
            continue;
        const fs::path target =
            (destination == AU_SpamDestination::Rules ? rules : fs::path(strTarget)) / strName;
        // rename() replaces a read-only file as well: the directory's rights decide.
        if (!AU_ReplaceFile(strSource + strName, target.string()))
            return VHERR_AU_COPY_FAILED;
    }
    // A failed copy returns above without getting here, which can leave the server unregistered
    // until a restore registers it.
    if (bComServer) {
        if (pLog != nullptr)
            pLog->SetStatus(VHMSG_AU_REGISTERING);
        if (!AU_RegisterComServer(strSystem, strServer, TRUE))
            return VHERR_AU_NOT_REGISTERED;
    }
    return NOERROR;
}
