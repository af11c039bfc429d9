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

// Stands in when the timeout setting is zero or negative, so a session has a deadline even without
// a configured one.
constexpr DWORD kDefaultTimeoutMinutes = 15;
constexpr DWORD kOpenExtFlags = 0x03000000;
constexpr DWORD kDecompressionLockWait = 10000;

// Deletes and clears in one step. The clearing matters for members replaced during a session, such
// as m_pMailBox and pstrRelDbPath: if the allocation that follows is skipped or fails, the member
// is null instead of pointing at freed memory.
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
    // Builds one key from the locale variables, so that a change in any of them is noticed. An
    // unset variable adds "\x01" and so differs from one set to an empty text. The null character
    // after each value keeps the boundaries apart: "a" then "bc" must not give the same key as
    // "ab" then "c".
    std::string strNow;
    for (const char* pszName : {"LC_ALL", "LANG", "LANGUAGE", "LC_CTYPE", "LC_NUMERIC", "LC_TIME",
                                "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER", "LC_NAME",
                                "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
        const char* pszValue = std::getenv(pszName);
        strNow += pszValue != nullptr ? pszValue : "\x01";
        strNow += '\0';
    }
    // Guards the two static strings and also keeps the query, the comparison and the change
    // together, so that two sessions being set up at once do not both act on an outdated answer.
    std::lock_guard<std::mutex> lock(mutex);
    const char* pszCurrent = std::setlocale(LC_ALL, nullptr);
    if (!strDefault.empty() && strNow == strEnvironment && pszCurrent != nullptr && strDefault == pszCurrent)
        return;
    const char* pszSet = std::setlocale(LC_ALL, "");
    strEnvironment = strNow;
    // A refused locale leaves strDefault empty, which makes the test above fail and lets the next
    // session try again.
    strDefault = pszSet != nullptr ? pszSet : "";
}

} // namespace

// Returns how many bytes of a UTF-8 text fit in uMax without splitting a character. Bytes of the
// form 10xxxxxx continue a character, so the cut moves back until it stands on a first byte. With
// bytes 61 C3 A9 and uMax 2, the byte at 2 is A9, so the cut drops to 1 and only the 61 is kept.
// The result excludes the terminator, for which the caller must leave room.
size_t CutAtCharacter(const char* pszText, size_t uMax) {
    size_t uLength = std::strlen(pszText);
    if (uLength <= uMax)
        return uLength;
    size_t uCut = uMax;
    while (uCut > 0 && (static_cast<unsigned char>(pszText[uCut]) & 0xC0) == 0x80)
        --uCut;
    return uCut;
}

// Gives an empty string for a missing catalogue, for code 0 and for any exception during the
// lookup, so a caller building an error text needs no handler of its own.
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

// Releases what the session owns. Each note is closed before the database it was opened from. The
// database being scanned (m_hDb), the configuration and the message catalogue are only borrowed,
// so they are left to their owners. Members that were never filled are null and are passed over,
// which also makes this right after an Initialise that stopped halfway.
CVH_NS_ScanSession::~CVH_NS_ScanSession() {
    vhTrace(CVH_NS_SCANSESSION, DBG_DTOR, "CVH_NS_ScanSession");
    if (m_Log.hLogNote != NULLHANDLE)
        NSFNoteClose(m_Log.hLogNote);
    if (m_Log.hLogDb != NULLHANDLE)
        NSFDbClose(m_Log.hLogDb);
    if (m_Quarantine.hQuarantineCopy != NULLHANDLE)
        NSFNoteClose(m_Quarantine.hQuarantineCopy);
    if (m_Quarantine.hQuarantineDb != NULLHANDLE)
        NSFDbClose(m_Quarantine.hQuarantineDb);
    if (m_hConfigDb != NULLHANDLE)
        NSFDbClose(m_hConfigDb);
    for (DHANDLE* pList : {&m_Mail.hToList, &m_Mail.hCcList, &m_Mail.hBccList}) {
        if (*pList != NULLHANDLE)
            OSMemFree(*pList);
        *pList = NULLHANDLE;
    }
    Delete(m_pNote);
    Delete(m_Paths.pstrScanDirectory);
    Delete(m_Paths.pstrConfigDbPath);
    Delete(m_Paths.pstrQuarantineDbPath);
    Delete(m_Paths.pstrLogDbPath);
    Delete(m_Paths.pstrDecompressionLog);
    Delete(m_Extract.pDecompressionLock);
    Delete(m_Paths.pstrDumpDirectory);
    Delete(m_Paths.pstrDbPath);
    Delete(m_Paths.pstrRelDbPath);
    Delete(m_Paths.pstrServerName);
    Delete(m_pAlertSender);
    Delete(m_pMailBox);
    Delete(m_pstrAlertText);
    Delete(m_Engine.pEngineIO);
    Delete(m_Mail.pstrSender);
    Delete(m_Mail.pstrSubject);
}

// Returns null when there is no memory for the session, so the caller must test the result before
// calling Initialise.
CVH_NS_ScanSession* CVH_NS_ScanSession::NewScanSession() {
    return new (std::nothrow) CVH_NS_ScanSession();
}

void CVH_NS_ScanSession::DeleteScanSession(CVH_NS_ScanSession* pSession) {
    delete pSession;
}

// Has to come before SetScannerObject and SetAVConfig, which skip their path work while the
// strings created here are null. Call it once per session, because the pointers are assigned
// without deleting earlier ones. On FALSE the session is not usable, but whatever was created
// stays in the members for the destructor to free.
int CVH_NS_ScanSession::Initialise(CVH_UT_MsgString* pMessages, CVH_NS_OpenNoteFunction pfnOpenNote,
                                   CVH_NS_ExtractFunction pfnExtract, DWORD dwInMemoryLimitKB) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::Initialise");
    CVH_NS_SettingsHold settings;
    UseDefaultLocale();
    m_Task.pMessages = pMessages;
    // A null function leaves the current one in place; it does not clear it.
    if (pfnOpenNote != nullptr)
        m_Task.pfnOpenNote = pfnOpenNote;
    if (pfnExtract != nullptr)
        m_Task.pfnExtract = pfnExtract;

    // The allocations are not tested one by one: a failure leaves null, and the single check below
    // catches them all.
    m_Paths.pstrDbPath = new (std::nothrow) CVH_UT_String();
    m_Paths.pstrServerName = new (std::nothrow) CVH_UT_String();
    m_Paths.pstrScanDirectory = new (std::nothrow) CVH_UT_String();
    m_Paths.pstrConfigDbPath = new (std::nothrow) CVH_UT_String();
    m_Paths.pstrQuarantineDbPath = new (std::nothrow) CVH_UT_String();
    m_Paths.pstrLogDbPath = new (std::nothrow) CVH_UT_String();
    m_pstrAlertText = new (std::nothrow) CVH_UT_String();
    m_Mail.pstrSender = new (std::nothrow) CVH_UT_String();
    m_Mail.pstrSubject = new (std::nothrow) CVH_UT_String();
    m_Engine.pEngineIO = new (std::nothrow) CVH_NS_EngineIO();
    // The nothrow form covers only the allocation; the constructor itself may still throw. Both
    // cases end as a null pointer and fail the check below.
    try {
        m_pAlertSender = new (std::nothrow) CVH_UT_Alvend(u"DocSieve");
    } catch (...) {
        m_pAlertSender = nullptr;
    }
    if (m_Paths.pstrDbPath == nullptr || m_Paths.pstrServerName == nullptr ||
        m_Paths.pstrScanDirectory == nullptr || m_Paths.pstrConfigDbPath == nullptr ||
        m_Paths.pstrQuarantineDbPath == nullptr || m_Paths.pstrLogDbPath == nullptr ||
        m_pstrAlertText == nullptr || m_Mail.pstrSender == nullptr || m_Mail.pstrSubject == nullptr ||
        m_Engine.pEngineIO == nullptr || m_pAlertSender == nullptr)
        return FALSE;

    if (STATUS status = CVH_UT_Session::GetUsername(m_Paths.pstrServerName); status != NOERROR) {
        vhTraceStatus(CVH_NS_SCANSESSION, status);
        return FALSE;
    }

    m_Extract.dwInMemoryLimitKB = dwInMemoryLimitKB;
    // A positive setting overrides the limit passed in by the caller; zero or less leaves the
    // caller's value.
    if (int iLimit = CVH_UT_Settings::Int(TxSetting::VHX_MEMSCANFILE_K); iLimit > 0)
        m_Extract.dwInMemoryLimitKB = static_cast<DWORD>(iLimit);
    m_Extract.bKeepTempFiles = CVH_UT_Settings::Int(TxSetting::VHX_LEAVETMPFILES) != 0 ? 1 : 0;

    int iMinutes = CVH_UT_Settings::Int(TxSetting::VHX_DENIALOFSERVICE_TIMEOUT);
    DWORD dwMinutes = iMinutes > 0 ? static_cast<DWORD>(iMinutes) : kDefaultTimeoutMinutes;
    // The deadline is an absolute time counted from this call, not from the start of a scan. With
    // the default of 15 minutes it lies 900 seconds ahead.
    OSCurrentTIMEDATE(&m_Job.tdDeadline);
    TIMEDATE tdMax;
    TimeConstant(TIMEDATE_MAXIMUM, &tdMax);
    // Keeps the product with 60 within a signed 32-bit number. The largest value let through is
    // 35791394 minutes, which gives 2147483640; anything above gets the maximum time, in effect no
    // deadline.
    if (dwMinutes > 0x7FFFFFFF / 60) {
        vhTrace(CVH_NS_SCANSESSION, DBG_ERROR,
                "CVH_NS_ScanSession::Initialise Unable to set Denial Of Service Timeout");
        m_Job.tdDeadline = tdMax;
    } else {
        TimeDateAdjust(&m_Job.tdDeadline, static_cast<LONG>(dwMinutes * 60));
    }

    CVH_UT_String strDump;
    // The dump directory is optional: its pointer stays null without a setting, and a failed
    // allocation does not fail the set-up.
    if (CVH_UT_Settings::Text(TxSetting::DEBUG_MEM_FILE_LOCATION, &strDump) && !strDump.IsEmpty())
        m_Paths.pstrDumpDirectory = new (std::nothrow) CVH_UT_String(strDump);

    CVH_UT_String strLog;
    // Without this setting the set-up is complete. Once the log is asked for, both its path and
    // its lock must exist, or Initialise returns FALSE.
    if (!CVH_UT_Settings::Text(TxSetting::DEBUG_LOG_DECOMPRESSION_ERRORS, &strLog))
        return TRUE;
    m_Paths.pstrDecompressionLog = new (std::nothrow) CVH_UT_String(strLog);
    m_Extract.bLogDecompressionErrors = 1;
    try {
        m_Extract.pDecompressionLock = new CVH_UT_Mutex(CVH_UT_String("DBG_DE"), kDecompressionLockWait);
    } catch (...) {
        m_Extract.pDecompressionLock = nullptr;
    }
    return m_Extract.pDecompressionLock != nullptr && m_Paths.pstrDecompressionLog != nullptr ? TRUE : FALSE;
}

void CVH_NS_ScanSession::SetScanEngine(CVH_NS_ScanFunction pfnScan, void* pEngineHandle, DWORD dwDatVersion,
                                       const char* pszEngineVersion) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::SetScanEngine");
    m_Engine.pfnScan = pfnScan;
    m_Engine.pEngineHandle = pEngineHandle;
    m_Engine.dwDatVersion = dwDatVersion;
    // Clearing the whole buffer and copying at most one byte less than its size keeps the version
    // terminated. A null version leaves it empty.
    std::memset(m_Engine.szEngineVersion, 0, sizeof m_Engine.szEngineVersion);
    if (pszEngineVersion != nullptr) {
        size_t uLength = CutAtCharacter(pszEngineVersion, sizeof m_Engine.szEngineVersion - 1);
        std::memcpy(m_Engine.szEngineVersion, pszEngineVersion, uLength);
    }
}

// Points the session at one note. The handle is stored but not owned, so the caller must keep the
// database open while the session uses it.
void CVH_NS_ScanSession::SetScannerObject(DBHANDLE hDb, NOTEID noteId) {
    CVH_NS_SettingsHold settings;
    m_hDb = hDb;
    m_NoteID = noteId;
    if (m_Paths.pstrDbPath == nullptr)
        return;
    char szCanonical[MAXPATH] = {}, szExpanded[MAXPATH] = {};
    if (NSFDbPathGet(hDb, szCanonical, szExpanded) == NOERROR) {
        *m_Paths.pstrDbPath = szExpanded;
        m_Paths.pstrDbPath->ToForwardSlashes();
        m_Paths.pstrDbPath->MakeLower();
    }
    // Dropped before the early returns below, so a database outside the data directory does not
    // keep the relative path of the one before it.
    Delete(m_Paths.pstrRelDbPath);
    CVH_UT_String strDirectory;
    if (!CVH_UT_Session::GetEnvironmentString("Directory", &strDirectory) || strDirectory.IsEmpty())
        return;
    strDirectory.ToForwardSlashes();
    strDirectory.MakeLower();
    // The closing slash makes the prefix end at a directory boundary. "c:/data/" matches
    // "c:/data/mail/a.nsf" and leaves "mail/a.nsf", while "c:/data2/a.nsf" does not match. Both
    // sides were brought to lower case and forward slashes first, as the comparison needs.
    if (strDirectory.GetAt(strDirectory.GetLength() - 1) != u'/')
        strDirectory += "/";
    if (m_Paths.pstrDbPath->GetLength() > strDirectory.GetLength() &&
        m_Paths.pstrDbPath->Left(strDirectory.GetLength()) == strDirectory)
        m_Paths.pstrRelDbPath =
            new (std::nothrow) CVH_UT_String(m_Paths.pstrDbPath->Mid(strDirectory.GetLength()));
}

// Must run before SetAVConfig, which reads the settings according to the scan type stored here,
// and before SetMailUndead, which needs the mailbox. The job time is kept as a pointer, so it has
// to outlive its use by the session.
int CVH_NS_ScanSession::SetCommonData(SCANTYPE scanType, TIMEDATE* ptdJobTime,
                                      CVH_UT_AUCommunication* pAUComms, CVH_UT_SharedMemoryFile* pSlotFile) {
    m_Job.ScanType = scanType;
    m_Job.ptdJobTime = ptdJobTime;
    Delete(m_pMailBox);
    m_pMailBox = new (std::nothrow) CVH_UT_MailBox(pAUComms, pSlotFile);
    return m_pMailBox != nullptr ? 1 : 0;
}

void CVH_NS_ScanSession::RegisterCallback(CVH_NS_ProgressCallback pfnProgress, void* pContext) {
    m_Task.pfnProgress = pfnProgress;
    m_Task.pCallbackContext = pContext;
}

// Keeps the address of the configuration, not a copy, so rConfig must live as long as the session
// uses it.
void CVH_NS_ScanSession::SetAVConfig(CVH_CM_Config& rConfig, WORD* pContentRules, void* pOutbreakBinding) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::SetAVConfig");
    CVH_NS_SettingsHold settings;
    m_pConfig = &rConfig;
    m_pContentRules = pContentRules;
    m_pOutbreakBinding = pOutbreakBinding;

    if (m_Paths.pstrConfigDbPath != nullptr && GetProductDbPath(1, 1, m_Paths.pstrConfigDbPath, FALSE))
        m_Paths.pstrConfigDbPath->ToBackslashes();
    if (m_Paths.pstrLogDbPath != nullptr && GetProductDbPath(1, 3, m_Paths.pstrLogDbPath, FALSE))
        m_Paths.pstrLogDbPath->ToBackslashes();
    if (m_Paths.pstrQuarantineDbPath != nullptr &&
        GetProductDbPath(1, 4, m_Paths.pstrQuarantineDbPath, FALSE))
        m_Paths.pstrQuarantineDbPath->ToBackslashes();
    // Opened at most once per session: a later call finds the handle set and keeps it. A failed
    // open is traced only, and the handle is put back to NULLHANDLE so that the destructor does
    // not close it.
    if (m_hConfigDb == NULLHANDLE && m_Paths.pstrConfigDbPath != nullptr &&
        !m_Paths.pstrConfigDbPath->IsEmpty()) {
        if (STATUS status = NSFDbOpen(m_Paths.pstrConfigDbPath->GetNative(), &m_hConfigDb);
            status != NOERROR) {
            m_hConfigDb = NULLHANDLE;
            vhTraceStatus(CVH_NS_SCANSESSION, status);
        }
    }

    CVH_UT_String strScanDir;
    if (m_Paths.pstrScanDirectory != nullptr && CVH_UT_Settings::Text(TxSetting::VHX_SCAN_DIR, &strScanDir)) {
        // Cut first, then stripped of one closing separator: "D:\Tmp\" becomes "D:\Tmp", and a
        // lone separator becomes an empty text. Forward slashes are used in between so that one
        // test covers both kinds.
        if (strScanDir.GetLength() > 255)
            strScanDir = strScanDir.Left(255);
        strScanDir.ToForwardSlashes();
        if (!strScanDir.IsEmpty() && strScanDir.GetAt(strScanDir.GetLength() - 1) == u'/')
            strScanDir =
                strScanDir.GetLength() == 1 ? CVH_UT_String() : strScanDir.Left(strScanDir.GetLength() - 1);
        strScanDir.ToBackslashes();
        *m_Paths.pstrScanDirectory = strScanDir;
    }

    m_Settings = ReadScanSettings(rConfig, m_Job.ScanType);
    // Derived from m_Settings, so it must be rebuilt whenever those are read again.
    m_Course = CVH_NS_NoteCourse(m_Settings);
}

// Opens the note chosen by SetScannerObject, through the caller's function if Initialise was given
// one. A note opened here is the caller's to close.
STATUS CVH_NS_ScanSession::OpenNote(NOTEHANDLE* phNote) {
    if (m_Task.pfnOpenNote != nullptr)
        return m_Task.pfnOpenNote(m_hDb, m_NoteID, kOpenExtFlags, phNote);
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
    // Both handlers turn the exception into a status, so control still reaches the close below and
    // the note handle is not left open.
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
    // A failed close takes precedence over the result of the release or the update.
    if (STATUS wClose = NSFNoteClose(hNote); wClose != NOERROR)
        return wClose;
    return wResult;
}
