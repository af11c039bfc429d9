// The anti-spam reporter: its settings, its own logon to the configuration manager, the databases it
// opens at first use and one probe per call.
#include "CVH_RP_Reporting.h"

#include <new>
#include "notesrt/addin.h"
#include "notesrt/nsfdb.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "CVH_RP_LogSearch.h"
#include "CVH_RP_SpamProbe.h"
#include "base/diag/CVH_UT_Messages.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/vhDebug.h"
#include "base/diag/CVH_UT_SettingsTable.h"
#include "codes/VH_Codes.h"

namespace {

// Runs one anti-spam probe per call of CheckForWorkToDo and keeps its resources from call to call.
// The constructor reads settings, opens the slot file and tries a first logon. CheckForWorkToDo
// repeats a failed logon, and once a client exists it opens the databases and builds the probe
// that later calls reuse. The probe reaches back through callbacks that capture this object, so it
// must not outlive it.
constexpr WORD kProgIdDynamic = 7;

std::string Native(const CVH_UT_String& str) {
    CVH_UT_String strCopy(str);
    const char* psz = strCopy.GetNative();
    // A std::string must not be built from a null pointer, so null becomes empty text.
    return psz ? psz : "";
}

WORD IniWord(const char* pszName, WORD wDefault) {
    const LONG lValue = CVH_UT_Session::GetEnvironmentLong(CVH_UT_String(pszName));
    // Zero and negative values give the default, so an absent setting that reads as 0 does too.
    return lValue > 0 ? static_cast<WORD>(lValue) : wDefault;
}

} // namespace

CVH_RP_Reporting::CVH_RP_Reporting(WORD wProduct) : m_wProduct(wProduct) {
    // Without message texts the constructor ends here: no slot file and no client are created, and
    // CheckForWorkToDo refuses to run. StatusLine relies on this, as it uses m_pMessages untested.
    m_pMessages.reset(new (std::nothrow) CVH_UT_MsgString(VH_MSG_PROG_RP, TRUE, TRUE));
    if (!m_pMessages || m_pMessages->GetStatus() != MSGFILE_VALID)
        return;
    m_bValid = TRUE;
    m_wProbeInterval = IniWord(TxSettingName(TxSetting::ZBX_REPORTER_PROBE_INTERVAL), RP_SPAM_PROBE_INTERVAL);
    m_wBatchSize = IniWord(TxSettingName(TxSetting::ZBX_REPORTER_BATCH_SIZE), RP_SPAM_BATCH_SIZE);
    if (CVH_UT_Session::GetServerName(&m_strServer) != NOERROR)
        m_strServer.Empty();
    if (CVH_UT_Session::GetUsername(&m_strIdName) != NOERROR)
        m_strIdName.Empty();
    m_pSlotFile.reset(new (std::nothrow) CVH_CM_SlotFile);
    // Nothing opens the slot file again later, so after a failure here every Logon returns FALSE.
    if (m_pSlotFile && m_pSlotFile->Open() != NOERROR)
        m_pSlotFile.reset();
    Logon();
}

CVH_RP_Reporting::~CVH_RP_Reporting() {
    // The order matters: the probe was given both database handles and goes before they are
    // closed, and the client was built on the slot file and goes before it.
    m_pProbe.reset();
    if (m_hLogDb != NULLHANDLE)
        NSFDbClose(m_hLogDb);
    if (m_hConfigDb != NULLHANDLE)
        NSFDbClose(m_hConfigDb);
    m_pClient.reset(); // logs off
    m_pSlotFile.reset();
}

// A failed logon leaves no client; the next probe tries again.
BOOL CVH_RP_Reporting::Logon() {
    if (m_pClient)
        return TRUE;
    if (!m_pSlotFile)
        return FALSE;
    try {
        // Moved into the member only after its logon succeeded, so a set m_pClient means logged
        // on. The catch turns a throwing constructor into a plain FALSE.
        auto pClient = std::make_unique<CVH_CM_Interface>(m_pSlotFile.get());
        if (pClient->Logon(kProgIdDynamic) != NOERROR)
            return FALSE;
        m_pClient = std::move(pClient);
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

void CVH_RP_Reporting::StatusLine(STATUS status) const {
    // The text is passed as an argument, so a percent sign in it is not taken for a format.
    AddInLogMessageText("%s", NOERROR, Native(m_pMessages->GetMessage(status)).c_str());
}

std::optional<bool> CVH_RP_Reporting::IsStvManaged() {
    if (!m_pClient)
        return std::nullopt;
    CVH_CM_Config config;
    const STATUS status = m_wProduct == VH_PRODUCT_ANTISPAM ? m_pClient->GetServerDocConfig(&config)
                                                            : m_pClient->GetServerSpecificConfig(&config);
    if (status != NOERROR) {
        StatusLine(status);
        return false;
    }
    CVH_CM_Item* pItem = nullptr;
    // A missing item or one without values means not managed; of the values present only the first
    // counts, and it must be exactly "1".
    if (config.GetItem(CVH_UT_String("AS_StvManaged"), &pItem) != NOERROR || !pItem || pItem->GetCount() == 0)
        return false;
    const CVH_UT_String* pValue = pItem->GetTextValue(0);
    return pValue && *pValue == CVH_UT_String("1");
}

// Opened once: a database that cannot be opened stays so (and is reported once) until a restart.
DBHANDLE CVH_RP_Reporting::ConfigDb() {
    if (m_bConfigDbTried)
        return m_hConfigDb;
    // Set before the open, so a failure is remembered as well and its status line is not repeated
    // at each probe.
    m_bConfigDbTried = TRUE;
    CVH_UT_String strPath;
    GetProductDbPath(VH_PRODUCT_ANTISPAM, VH_DB_CONFIG, &strPath, FALSE);
    if (STATUS status = NSFDbOpen(Native(strPath).c_str(), &m_hConfigDb); status != NOERROR) {
        m_hConfigDb = NULLHANDLE;
        StatusLine(status);
    }
    return m_hConfigDb;
}

STATUS CVH_RP_Reporting::CheckForWorkToDo() {
    // Reset first, so that an early return does not leave the count of the previous batch.
    m_dwLastReported = 0;
    if (!m_bValid)
        return VHERR_MISSING_ARGUMENT;
    // The flag is not cleared again in this class, so after RequestStop every further call ends
    // here.
    if (m_bStop)
        return VHERR_RP_STOPPING;
    // Without a client nothing can tell whether the server is managed: the records wait.
    if (!Logon())
        return NOERROR;
    if (!m_pProbe) {
        CVH_UT_String strLogPath;
        GetProductDbPath(VH_PRODUCT_ANTISPAM, VH_DB_LOG, &strLogPath, FALSE);
        DBHANDLE hLogDb = NULLHANDLE;
        if (STATUS status = NSFDbOpen(Native(strLogPath).c_str(), &hLogDb); status != NOERROR)
            return status; // the next probe tries again
        CVH_RP_SpamProbeContext context;
        context.hLogDb = hLogDb;
        // May be NULLHANDLE; the probe is created all the same.
        context.hConfigDb = ConfigDb();
        context.strServer = m_strServer;
        context.strIdName = m_strIdName;
        context.isManaged = [this] { return IsStvManaged(); };
        context.consoleLine = [](const std::string& strLine) {
            AddInLogMessageText("%s", NOERROR, strLine.c_str());
        };
        context.consoleStatus = [this](STATUS status) { StatusLine(status); };
        m_hLogDb = hLogDb;
        m_pProbe = std::make_unique<CVH_RP_SpamProbe>(std::move(context));
    }
    // Passes the address of the stop flag rather than its value, so a request made during the
    // batch can be seen.
    return m_pProbe->Probe(m_wBatchSize, &m_bStop, &m_dwLastReported);
}
