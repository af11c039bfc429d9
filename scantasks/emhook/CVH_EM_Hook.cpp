/*
 * Starts the hook in a process and ends it again. MainEntry reads the settings, opens the shared
 * objects and queues, registers the callbacks and only then publishes the object through g_pHook.
 * TerminateUsage takes the pointer back under the exclusive lock, which waits for callbacks
 * holding it shared, and then shuts the object down. Startup must come before RegisterHooks, and
 * Shutdown also clears up after a start that failed halfway.
 */
#include "CVH_EM_Hook.h"
#include "ConfigMgr/Include/CVH_CM_QueueNames.h"
#include <new>
#include <strings.h>
#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstring>
#include <fstream>
#include <vector>
#include "notesrt/addin.h"
#include "notesrt/names.h"
#include "notesrt/osenv.h"
#include "CVH_EM_ProcessFilter.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/vhDebug.h"
#include "base/diag/CVH_UT_SettingsTable.h"

namespace {

// The process's hook, from its start to its end; callbacks hold the lock shared while they use it.
CVH_EM_Hook* g_pHook = nullptr;

// pbSet tells a variable that is missing from one that is set but empty; the returned string is
// empty in both cases.
std::string Env(const char* pszName, bool* pbSet = nullptr) {
    std::vector<char> value(MAXENVVALUE + 1);
    const bool bSet = OSGetEnvironmentString(pszName, value.data(), static_cast<WORD>(value.size()));
    if (pbSet != nullptr)
        *pbSet = bSet;
    return bSet ? std::string(value.data()) : std::string();
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// "\" as separator, a final one, upper case.
std::string DirectoryForm(std::string text) {
    // Going to "/" first lets one test find a final separator of either kind: "/local/data" and
    // "/local/data/" both end as "\LOCAL\DATA\".
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty() || text.back() != '/')
        text += '/';
    std::replace(text.begin(), text.end(), '/', '\\');
    return Upper(text);
}

// One callback to register. If bOptional is set, a refused registration does not fail the start.
struct RegistrationRow {
    EID eid;
    DWORD dwFlags;
    EMHANDLER handler;
    bool bOptional;
};

} // namespace

CVH_EM_Hook* CVH_EM_Hook::Current() {
    return g_pHook;
}

std::shared_mutex& CVH_EM_Hook::StateLock() {
    // Never destroyed: a callback of another thread may still take it while the process ends.  It
    // lives in the library's own storage, so unloading the library leaves nothing behind.
    alignas(std::shared_mutex) static unsigned char storage[sizeof(std::shared_mutex)];
    // Initialisation of a local static is thread-safe, so threads arriving together get the same,
    // fully built mutex.
    static std::shared_mutex& lock = *::new (storage) std::shared_mutex;
    return lock;
}

void CVH_EM_Hook::MainEntry(const char* pszProgramPath) {
    if (g_pHook != nullptr)
        return;
    InitLanguageMode();
    CVH_UT_Session session;
    session.InitNotesThreadSession();
    std::setlocale(LC_CTYPE, "");
    auto pHook = std::make_unique<CVH_EM_Hook>();
    pHook->m_strProcessName = EMProgramName(pszProgramPath != nullptr ? pszProgramPath : "");
    if (pHook->m_strProcessName.empty()) {
        AddInLogMessageText("%s", 0, EM_START_FAILED);
        return;
    }
    vhTrace(VH_HK_HOOKS, DBG_INFO, "Launched Appln %s", pHook->m_strProcessName.c_str());
    // The object is dropped here without a message; its destructor finds m_bStarted unset and does
    // nothing.
    if (IsExcludedProcess(pHook->m_strProcessName))
        return;
    pHook->ReadSettings();
    BOOL bStarted = FALSE;
    try {
        bStarted = pHook->Startup();
        if (bStarted) {
            pHook->ResolveNoteOpenExt();
            bStarted = pHook->RegisterHooks();
        }
    } catch (...) {
        bStarted = FALSE; // an object that could not be had: the hook ends below
    }
    // Covers a refused step as well as an exception. Shutdown releases whatever was opened, and
    // the call from the destructor then returns at once because m_bTerminated is set.
    if (!bStarted) {
        AddInLogMessageText("%s", 0, EM_START_FAILED);
        pHook->Shutdown();
        return;
    }
    // Callbacks can fire from the moment they are registered; until this store, Current() gives
    // them null.
    std::unique_lock lock(StateLock());
    g_pHook = pHook.release();
}

void CVH_EM_Hook::TerminateUsage() {
    CVH_EM_Hook* pHook = nullptr;
    {
        // Waits for the callbacks under way; none finds the hook after this.
        std::unique_lock lock(StateLock());
        pHook = g_pHook;
        g_pHook = nullptr;
    }
    if (pHook == nullptr)
        return;
    // The lock is already released here, and Current() no longer leads to the object, so this
    // thread alone takes it apart.
    pHook->Shutdown();
    delete pHook;
}

void CVH_EM_Hook::SetLimits(const CVH_EM_Limits& limits) {
    m_Limits = limits;
    // The sender is given its limits when it is built, so an existing one is replaced. Before
    // Startup there is none, and Startup passes m_Limits itself.
    if (m_pSender)
        m_pSender = std::make_unique<CVH_EM_RequestSender>(m_pTable.get(), m_pQueueOA.get(), m_Limits);
}

void CVH_EM_Hook::ReadSettings() {
    m_wProducts = GetInstalledProducts();
    // Without antivirus both scans are off and the variables below are not consulted.
    if (!IsAntivirusActive()) {
        m_bScanOnOpen = m_bScanSentItems = FALSE;
        return;
    }
    bool bSet = false;
    std::string strReads = Env(TxSettingName(TxSetting::VHX_EXCLUDE_READS), &bSet);
    std::transform(strReads.begin(), strReads.end(), strReads.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // An unset variable or another value leaves scanning on open at its default, TRUE.
    if (bSet && (strReads == "1" || strReads == "y"))
        m_bScanOnOpen = FALSE;
    if (OSGetEnvironmentLong(TxSettingName(TxSetting::VHX_EXCLUDE_SENT_ITEMS)) != 0)
        m_bScanSentItems = FALSE;
    if (OSGetEnvironmentLong(TxSettingName(TxSetting::VHX_ADDITIONAL_SENT)) != 0)
        m_bAdditionalSent = TRUE;
}

void CVH_EM_Hook::ReadSharedMailStore() {
    // In other modes the store name stays empty, and IsExcludedNote then skips its comparison.
    const std::string strMode = Env(VH_INI_SHARED_MAIL);
    if (strMode != "1" && strMode != "2")
        return;
    char szData[MAXPATH] = {};
    OSGetDataDirectory(szData);
    std::ifstream link(std::string(szData) + "/mailobj.nsf", std::ios::binary);
    if (!link)
        return;
    char buffer[257] = {};
    link.read(buffer, 256);
    std::string strText = Upper(std::string(buffer, static_cast<size_t>(link.gcount())));
    strText.erase(std::find(strText.begin(), strText.end(), '\0'), strText.end());
    std::replace(strText.begin(), strText.end(), '/', '\\');
    // Needs m_strDataDir, so Startup sets that first. With "\LOCAL\DATA\", the text
    // "/local/data/mail1.nsf" and a line break gives "MAIL1.NSF" once the trailing white space is
    // stripped below.
    if (const size_t at = strText.find(m_strDataDir); at != std::string::npos)
        m_strSharedMailStore = strText.substr(at + m_strDataDir.size());
    while (!m_strSharedMailStore.empty() &&
           std::isspace(static_cast<unsigned char>(m_strSharedMailStore.back())))
        m_strSharedMailStore.pop_back();
}

void CVH_EM_Hook::PresetSlotFileHeader() {
    m_pSlots->header.bReady = 0;
    // The leading :: selects the free function; the class has a member of the same name without
    // parameters.
    m_pSlots->header.bOnAccessLoadPending = ::IsOnAccessExpected(Env("ServerTasks")) ? 1 : 0;
}

BOOL CVH_EM_Hook::Startup() {
    // Set before anything can fail, because Shutdown does nothing for a hook that was not started.
    m_bStarted = TRUE;
    CVH_UT_String strDbDir;
    if (!GetProductDbDirectory(&strDbDir, FALSE))
        return FALSE;
    bool bSet = false;
    std::string strData = Env("Directory", &bSet);
    if (!bSet)
        return FALSE;
    if (!strData.empty() && strData[0] != '/') {
        // The runtime knows the data directory as an absolute path; paths are compared with it.
        char szData[MAXPATH] = {};
        OSGetDataDirectory(szData);
        strData = szData;
    }
    m_strDataDir = DirectoryForm(strData);
    // Expanded paths are absolute: a product directory below the data directory is taken there.
    std::string strProductDir = strDbDir.GetNative();
    // For example "kv" with the data directory "/local/data" becomes "/local/data/kv", stored as
    // "\LOCAL\DATA\KV\".
    if (strProductDir.empty() || (strProductDir[0] != '/' && strProductDir[0] != '\\'))
        strProductDir = strData + "/" + strProductDir;
    m_strProductDbDir = DirectoryForm(strProductDir);
    char szUser[MAXUSERNAME + 1] = {};
    SECKFMGetUserName(szUser);
    std::string strServer = szUser;
    // Keeps only the common name: "CN=Mail1/O=Org" loses "CN=", then everything from the slash,
    // and is stored as "MAIL1".
    if (const size_t eq = strServer.find('='); eq != std::string::npos)
        strServer.erase(0, eq + 1);
    if (const size_t slash = strServer.find('/'); slash != std::string::npos)
        strServer.erase(slash);
    m_strServerName = Upper(strServer);
    vhTrace(VH_HK_HOOKS, DBG_INFO, "Server Name is %s", m_strServerName.c_str());
    m_strMimeNames = "smime.p7m";
    if (const std::string strExtra = Env(TxSettingName(TxSetting::MIME_EXTRA)); !strExtra.empty())
        m_strMimeNames += "," + strExtra;
    vhTrace(VH_HK_HOOKS, DBG_INFO, "MIME Filenames: %s", m_strMimeNames.c_str());
    ReadSharedMailStore();

    m_pAUComms = std::make_unique<CVH_UT_AUCommunication>();
    if (m_pAUComms->Create() != NOERROR)
        return FALSE;
    if (m_Wip.Open(TRUE) != NOERROR)
        return FALSE;
    BOOL bFirstSlotFile = FALSE;
    if (m_SlotFile.Open(&bFirstSlotFile) != NOERROR || m_SlotFile.GetView() == nullptr)
        return FALSE;
    m_pSlots = m_SlotFile.GetView();
    // Only the process that Open reports as first presets the header; a later one must not reset
    // what is in use.
    if (bFirstSlotFile)
        PresetSlotFileHeader();
    // The table works on the header and mutex of m_Wip, which must therefore be open by now.
    m_pTable = std::make_unique<CVH_UT_WipTable>(WIP_TYPE_HOOK, m_Wip.Header(), m_Wip.Mutex(), nullptr,
                                                 nullptr, nullptr);
    if (m_pTable->GetType() != WIP_TYPE_HOOK)
        return FALSE;
    m_pQueueOA = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(OA_QUEUE_NAME), 0);
    m_pQueueOD = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String("KVG$MQ_OD_HP"), 0);
    m_pQueueCM = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String("KVG$MQ_CM"), 0);
    m_pQueueAU = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String("KVG$MQ_AU"), 0);
    m_pSender = std::make_unique<CVH_EM_RequestSender>(m_pTable.get(), m_pQueueOA.get(), m_Limits);
    m_pHookCheck = std::make_unique<CVH_UT_HookCheck>();
    m_bOtherAddins = IsOtherAddinListed();
    if (bFirstSlotFile && m_bOtherAddins && m_pSlots->header.bOnAccessLoadPending != 0 && !GetAntivirusLive())
        SetAntivirusLive();
    return TRUE;
}

BOOL CVH_EM_Hook::RegisterHooks() {
    // All registrations share this ID, by which the Extension Manager keeps Notes calls made
    // inside a callback from entering the hook again.
    if (EMCreateRecursionID(&m_RecursionID) != NOERROR)
        return FALSE;
    // The number of rows must match m_hRegistrations, which is filled by the same index. The
    // update events appear twice, once before and once after the call.
    const RegistrationRow rows[7] = {
        {EM_NSFNOTEOPEN, EM_REG_BEFORE, OnNoteOpen, false},
        {EM_NSFNOTEOPENBYUNID, EM_REG_BEFORE, OnNoteOpen, false},
        {EM_NSFNOTEOPENEXTENDED, EM_REG_BEFORE, OnNoteOpen, true},
        {EM_NSFNOTEUPDATE, EM_REG_BEFORE, OnBeforeNoteUpdate, false},
        {EM_NSFNOTEUPDATEXTENDED, EM_REG_BEFORE, OnBeforeNoteUpdate, false},
        {EM_NSFNOTEUPDATE, EM_REG_AFTER, OnAfterNoteUpdate, false},
        {EM_NSFNOTEUPDATEXTENDED, EM_REG_AFTER, OnAfterNoteUpdate, false},
    };
    for (int i = 0; i < 7; ++i) {
        const RegistrationRow& row = rows[i];
        if (EMRegister(row.eid, row.dwFlags, row.handler, m_RecursionID, &m_hRegistrations[i]) != NOERROR) {
            // Marks the slot so that Shutdown does not deregister it. On a failed return the
            // earlier registrations remain until Shutdown removes them.
            m_hRegistrations[i] = NULLHANDLE;
            if (!row.bOptional)
                return FALSE;
        }
    }
    return TRUE;
}

void CVH_EM_Hook::Shutdown() {
    if (!m_bStarted || m_bTerminated)
        return;
    m_bTerminated = TRUE;
    // Deregistering comes first, before the objects that the callbacks use are released.
    for (HEMREGISTRATION& hRegistration : m_hRegistrations) {
        if (hRegistration != NULLHANDLE)
            EMDeregister(hRegistration);
        hRegistration = NULLHANDLE;
    }
    m_pHookCheck.reset();
    {
        std::lock_guard lock(m_ClientMutex);
        m_pClient.reset();
    }
    // The sender was built with plain pointers to the table and the on-access queue, so it has to
    // go before both.
    m_pSender.reset();
    m_pQueueAU.reset();
    m_pQueueCM.reset();
    m_pQueueOD.reset();
    m_pQueueOA.reset();
    if (m_pTable) {
        // Only the server process clears up the table for a server exit. A STATUS thrown there is
        // dropped so that the remaining objects are still released.
        if (strcasecmp(m_strProcessName.c_str(), "nServer") == 0) {
            try {
                m_pTable->CleanupForServerExit();
            } catch (STATUS) {
            }
        }
        m_pTable.reset();
    }
    m_pAUComms.reset();
    m_SlotFile.Close();
    // The pointer led into the view of the file just closed.
    m_pSlots = nullptr;
}
