// Making and deleting a session, what it reads at set-up (notes.ini, the scan configuration) and the
// release of a held router-mailbox message without a scan.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <new>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "alerting/mailalert/CVH_UT_Alvend.h"
#include "base/diag/CVH_UT_Exception.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "base/store/CVH_UT_Note.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osenv.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "base/diag/vhDebug.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

constexpr DWORD kDefaultTimeoutMinutes = 15;
constexpr DWORD kOpenExtFlags = 0x03000000;
constexpr DWORD kDecompressionLockWait = 10000;

template <typename T> void Delete(T*& p) {
    delete p;
    p = nullptr;
}

// The process locale set to the system default: only when it is not that already (the same
// environment gave the locale now in use), since setting it for every session cost more than the rest
// of the set-up and races the other workers' reads of it.
void UseDefaultLocale() {
    static std::mutex mutex;
    static std::string strEnvironment, strDefault; // what the last default was made of, and its name
    std::string strNow;
    for (const char* pszName : {"LC_ALL", "LANG", "LANGUAGE", "LC_CTYPE", "LC_NUMERIC", "LC_TIME",
                                "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER", "LC_NAME",
                                "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
        const char* pszValue = std::getenv(pszName);
        strNow += pszValue != nullptr ? pszValue : "\x01";
        strNow += '\0';
    }
    std::lock_guard<std::mutex> lock(mutex);
    const char* pszCurrent = std::setlocale(LC_ALL, nullptr);
    if (!strDefault.empty() && strNow == strEnvironment && pszCurrent != nullptr && strDefault == pszCurrent)
        return;
    const char* pszSet = std::setlocale(LC_ALL, "");
    strEnvironment = strNow;
    strDefault = pszSet != nullptr ? pszSet : "";
}

} // namespace

size_t CutAtCharacter(const char* pszText, size_t uMax) {
    size_t uLength = std::strlen(pszText);
    if (uLength <= uMax)
        return uLength;
    size_t uCut = uMax;
    while (uCut > 0 && (static_cast<unsigned char>(pszText[uCut]) & 0xC0) == 0x80)
        --uCut;
    return uCut;
}

CVH_UT_String MessageText(CVH_UT_MsgString* pMessages, WORD wMessage) {
    if (pMessages == nullptr || wMessage == 0)
        return CVH_UT_String();
    try {
        return pMessages->GetMessage(wMessage);
    } catch (...) {
        return CVH_UT_String();
    }
}

CVH_NS_ScanSession::CVH_NS_ScanSession() = default;

CVH_NS_ScanSession::~CVH_NS_ScanSession() {
    vhTrace(CVH_NS_SCANSESSION, DBG_DTOR, "CVH_NS_ScanSession");
    if (m_hLogNote != NULLHANDLE)
        NSFNoteClose(m_hLogNote);
    if (m_hLogDb != NULLHANDLE)
        NSFDbClose(m_hLogDb);
    if (m_hQuarantineCopy != NULLHANDLE)
        NSFNoteClose(m_hQuarantineCopy);
    if (m_hQuarantineDb != NULLHANDLE)
        NSFDbClose(m_hQuarantineDb);
    if (m_hConfigDb != NULLHANDLE)
        NSFDbClose(m_hConfigDb);
    for (DHANDLE* pList : {&m_hToList, &m_hCcList, &m_hBccList}) {
        if (*pList != NULLHANDLE)
            OSMemFree(*pList);
        *pList = NULLHANDLE;
    }
    Delete(m_pNote);
    Delete(m_pstrScanDirectory);
    Delete(m_pstrConfigDbPath);
    Delete(m_pstrQuarantineDbPath);
    Delete(m_pstrLogDbPath);
    Delete(m_pstrDecompressionLog);
    Delete(m_pDecompressionLock);
    Delete(m_pstrDumpDirectory);
    Delete(m_pstrDbPath);
    Delete(m_pstrRelDbPath);
    Delete(m_pstrServerName);
    Delete(m_pAlertSender);
    Delete(m_pMailBox);
    Delete(m_pstrAlertText);
    Delete(m_pEngineIO);
    Delete(m_pstrSender);
    Delete(m_pstrSubject);
}

CVH_NS_ScanSession* CVH_NS_ScanSession::NewScanSession() {
    return new (std::nothrow) CVH_NS_ScanSession();
}

void CVH_NS_ScanSession::DeleteScanSession(CVH_NS_ScanSession* pSession) {
    delete pSession;
}

int CVH_NS_ScanSession::Initialise(CVH_UT_MsgString* pMessages, CVH_NS_OpenNoteFunction pfnOpenNote,
                                   CVH_NS_ExtractFunction pfnExtract, DWORD dwInMemoryLimitKB) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::Initialise");
    UseDefaultLocale();
    m_pMessages = pMessages;
    if (pfnOpenNote != nullptr)
        m_pfnOpenNote = pfnOpenNote;
    if (pfnExtract != nullptr)
        m_pfnExtract = pfnExtract;

    m_pstrDbPath = new (std::nothrow) CVH_UT_String();
    m_pstrServerName = new (std::nothrow) CVH_UT_String();
    m_pstrScanDirectory = new (std::nothrow) CVH_UT_String();
    m_pstrConfigDbPath = new (std::nothrow) CVH_UT_String();
    m_pstrQuarantineDbPath = new (std::nothrow) CVH_UT_String();
    m_pstrLogDbPath = new (std::nothrow) CVH_UT_String();
    m_pstrAlertText = new (std::nothrow) CVH_UT_String();
    m_pstrSender = new (std::nothrow) CVH_UT_String();
    m_pstrSubject = new (std::nothrow) CVH_UT_String();
    m_pEngineIO = new (std::nothrow) CVH_NS_EngineIO();
    try {
        m_pAlertSender = new (std::nothrow) CVH_UT_Alvend(u"DocSieve");
    } catch (...) {
        m_pAlertSender = nullptr;
    }
    if (m_pstrDbPath == nullptr || m_pstrServerName == nullptr || m_pstrScanDirectory == nullptr ||
        m_pstrConfigDbPath == nullptr || m_pstrQuarantineDbPath == nullptr || m_pstrLogDbPath == nullptr ||
        m_pstrAlertText == nullptr || m_pstrSender == nullptr || m_pstrSubject == nullptr ||
        m_pEngineIO == nullptr || m_pAlertSender == nullptr)
        return FALSE;

    if (STATUS status = CVH_UT_Session::GetUsername(m_pstrServerName); status != NOERROR) {
        vhTraceStatus(CVH_NS_SCANSESSION, status);
        return FALSE;
    }

    m_dwInMemoryLimitKB = dwInMemoryLimitKB;
    if (int iLimit = CVH_UT_Settings::Int(TxSetting::VHX_MEMSCANFILE_K); iLimit > 0)
        m_dwInMemoryLimitKB = static_cast<DWORD>(iLimit);
    m_bKeepTempFiles = CVH_UT_Settings::Int(TxSetting::VHX_LEAVETMPFILES) != 0 ? 1 : 0;

    int iMinutes = CVH_UT_Settings::Int(TxSetting::VHX_DENIALOFSERVICE_TIMEOUT);
    DWORD dwMinutes = iMinutes > 0 ? static_cast<DWORD>(iMinutes) : kDefaultTimeoutMinutes;
    OSCurrentTIMEDATE(&m_tdDeadline);
    TIMEDATE tdMax;
    TimeConstant(TIMEDATE_MAXIMUM, &tdMax);
    if (dwMinutes > 0x7FFFFFFF / 60) {
        vhTrace(CVH_NS_SCANSESSION, DBG_ERROR,
                "CVH_NS_ScanSession::Initialise Unable to set Denial Of Service Timeout");
        m_tdDeadline = tdMax;
    } else {
        TimeDateAdjust(&m_tdDeadline, static_cast<LONG>(dwMinutes * 60));
    }

    CVH_UT_String strDump;
    if (CVH_UT_Settings::Text(TxSetting::DEBUG_MEM_FILE_LOCATION, &strDump) && !strDump.IsEmpty())
        m_pstrDumpDirectory = new (std::nothrow) CVH_UT_String(strDump);

    CVH_UT_String strLog;
    if (!CVH_UT_Settings::Text(TxSetting::DEBUG_LOG_DECOMPRESSION_ERRORS, &strLog))
        return TRUE;
    m_pstrDecompressionLog = new (std::nothrow) CVH_UT_String(strLog);
    m_bLogDecompressionErrors = 1;
    try {
        m_pDecompressionLock = new CVH_UT_Mutex(CVH_UT_String("DBG_DE"), kDecompressionLockWait);
    } catch (...) {
        m_pDecompressionLock = nullptr;
    }
    return m_pDecompressionLock != nullptr && m_pstrDecompressionLog != nullptr ? TRUE : FALSE;
}

void CVH_NS_ScanSession::SetScanEngine(CVH_NS_ScanFunction pfnScan, void* pEngineHandle, DWORD dwDatVersion,
                                       const char* pszEngineVersion) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::SetScanEngine");
    m_pfnScan = pfnScan;
    m_pEngineHandle = pEngineHandle;
    m_dwDatVersion = dwDatVersion;
    std::memset(m_szEngineVersion, 0, sizeof m_szEngineVersion);
    if (pszEngineVersion != nullptr) {
        size_t uLength = CutAtCharacter(pszEngineVersion, sizeof m_szEngineVersion - 1);
        std::memcpy(m_szEngineVersion, pszEngineVersion, uLength);
    }
}

void CVH_NS_ScanSession::SetScannerObject(DBHANDLE hDb, NOTEID noteId) {
    m_hDb = hDb;
    m_NoteID = noteId;
    if (m_pstrDbPath == nullptr)
        return;
    char szCanonical[MAXPATH] = {}, szExpanded[MAXPATH] = {};
    if (NSFDbPathGet(hDb, szCanonical, szExpanded) == NOERROR) {
        *m_pstrDbPath = szExpanded;
        m_pstrDbPath->ToForwardSlashes();
        m_pstrDbPath->MakeLower();
    }
    Delete(m_pstrRelDbPath);
    CVH_UT_String strDirectory;
    if (!CVH_UT_Session::GetEnvironmentString("Directory", &strDirectory) || strDirectory.IsEmpty())
        return;
    strDirectory.ToForwardSlashes();
    strDirectory.MakeLower();
    if (strDirectory.GetAt(strDirectory.GetLength() - 1) != u'/')
        strDirectory += "/";
    if (m_pstrDbPath->GetLength() > strDirectory.GetLength() &&
        m_pstrDbPath->Left(strDirectory.GetLength()) == strDirectory)
        m_pstrRelDbPath = new (std::nothrow) CVH_UT_String(m_pstrDbPath->Mid(strDirectory.GetLength()));
}

int CVH_NS_ScanSession::SetCommonData(SCANTYPE scanType, TIMEDATE* ptdJobTime,
                                      CVH_UT_AUCommunication* pAUComms, CVH_UT_SharedMemoryFile* pSlotFile) {
    m_ScanType = scanType;
    m_ptdJobTime = ptdJobTime;
    Delete(m_pMailBox);
    m_pMailBox = new (std::nothrow) CVH_UT_MailBox(pAUComms, pSlotFile);
    return m_pMailBox != nullptr ? 1 : 0;
}

void CVH_NS_ScanSession::RegisterCallback(CVH_NS_ProgressCallback pfnProgress, void* pContext) {
    m_pfnProgress = pfnProgress;
    m_pCallbackContext = pContext;
}

void CVH_NS_ScanSession::SetAVConfig(CVH_CM_Config& rConfig, WORD* pContentRules, void* pOutbreakBinding) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::SetAVConfig");
    m_pConfig = &rConfig;
    m_pContentRules = pContentRules;
    m_pOutbreakBinding = pOutbreakBinding;

    if (m_pstrConfigDbPath != nullptr && GetProductDbPath(1, 1, m_pstrConfigDbPath, FALSE))
        m_pstrConfigDbPath->ToBackslashes();
    if (m_pstrLogDbPath != nullptr && GetProductDbPath(1, 3, m_pstrLogDbPath, FALSE))
        m_pstrLogDbPath->ToBackslashes();
    if (m_pstrQuarantineDbPath != nullptr && GetProductDbPath(1, 4, m_pstrQuarantineDbPath, FALSE))
        m_pstrQuarantineDbPath->ToBackslashes();
    if (m_hConfigDb == NULLHANDLE && m_pstrConfigDbPath != nullptr && !m_pstrConfigDbPath->IsEmpty()) {
        if (STATUS status = NSFDbOpen(m_pstrConfigDbPath->GetNative(), &m_hConfigDb); status != NOERROR) {
            m_hConfigDb = NULLHANDLE;
            vhTraceStatus(CVH_NS_SCANSESSION, status);
        }
    }

    CVH_UT_String strScanDir;
    if (m_pstrScanDirectory != nullptr && CVH_UT_Settings::Text(TxSetting::VHX_SCAN_DIR, &strScanDir)) {
        if (strScanDir.GetLength() > 255)
            strScanDir = strScanDir.Left(255);
        strScanDir.ToForwardSlashes();
        if (!strScanDir.IsEmpty() && strScanDir.GetAt(strScanDir.GetLength() - 1) == u'/')
            strScanDir =
                strScanDir.GetLength() == 1 ? CVH_UT_String() : strScanDir.Left(strScanDir.GetLength() - 1);
        strScanDir.ToBackslashes();
        *m_pstrScanDirectory = strScanDir;
    }

    m_Settings = ReadScanSettings(rConfig, m_ScanType);
    m_Course = CVH_NS_NoteCourse(m_Settings);
}

STATUS CVH_NS_ScanSession::OpenNote(NOTEHANDLE* phNote) {
    if (m_pfnOpenNote != nullptr)
        return m_pfnOpenNote(m_hDb, m_NoteID, kOpenExtFlags, phNote);
    return NSFNoteOpen(m_hDb, m_NoteID, 0, phNote);
}

STATUS CVH_NS_ScanSession::SetMailUndead() {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::SetMailUndead");
    if (m_pMailBox == nullptr)
        return VHERR_NOT_READY;
    NOTEHANDLE hNote = NULLHANDLE;
    if (STATUS status = OpenNote(&hNote); status != NOERROR)
        return status;
    STATUS wResult = NOERROR;
    try {
        // A release that fails is not saved: the message stays held rather than half released.
        wResult = m_pMailBox->ReleaseScannedMail(hNote);
        if (wResult == NOERROR)
            wResult = NSFNoteUpdate(hNote, 0);
    } catch (DWORD dwStatus) {
        wResult = static_cast<STATUS>(dwStatus);
    } catch (const CVH_UT_Exception& e) {
        wResult = e.GetStatus();
    }
    if (STATUS wClose = NSFNoteClose(hNote); wClose != NOERROR)
        return wClose;
    return wResult;
}
