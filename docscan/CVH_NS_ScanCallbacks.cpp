// The engine's events during one object's scan: inner objects, detections and repairs, objects it
// cannot scan, macros, the stop question and the I/O requests.  Every finding is recorded at once.
#include <cstring>
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "notesrt/ostime.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

constexpr uint16_t kFirstEvent = 1031;
constexpr uint16_t kLastEvent = 1057;

} // namespace

// The engine's static entry point: it finds the session and the object through the record's
// userValue and passes the event on. A non-zero answer is given to the two questions alone; other
// events return 0, as do calls without a usable context.
uint32_t CVH_NS_ScanSession::ScanCallBackRepair(void* pContext, uint16_t wEvent, uint32_t /*dwUnused*/,
                                                uintptr_t data) {
    if (wEvent == AVM_BAD_PARAMETER || wEvent == 1038 || wEvent < kFirstEvent || wEvent > kLastEvent)
        return 0;
    if (pContext == nullptr)
        return 0;
    auto* pContextRecord =
        reinterpret_cast<CVH_NS_CallbackContext*>(static_cast<AV_CALLBACKRECORD*>(pContext)->userValue);
    if (pContextRecord == nullptr || pContextRecord->pObject == nullptr ||
        pContextRecord->pSession == nullptr)
        return 0;
    CVH_NS_ScanData* pObject = pContextRecord->pObject;
    CVH_NS_ScanSession* pSession = pContextRecord->pSession;
    switch (wEvent) {
    // Answers 1 when the object has an inner path and ScanFileWithInArchive returns 0. The path
    // comes from an earlier AVM_OBJECT_NAME event.
    case AVM_INNER_QUESTION:
        return !pObject->m_strInnerPath.IsEmpty() && pSession->ScanFileWithInArchive(pObject) == 0 ? 1 : 0;
    case AVM_STOP_QUESTION:
        return pSession->QueryTerminate(pObject) != 0 ? 1 : 0;
    case AVM_SCAN_PASS:
        pObject->m_dwEventValue1036 = static_cast<DWORD>(data);
        return 0;
    case AVM_OBJECT_NAME:
        pSession->SetInnerPath(pObject, reinterpret_cast<const char*>(data));
        return 0;
    case AVM_OBJECT_SIZE:
        pObject->m_dwEventValue1042 = static_cast<DWORD>(data);
        return 0;
    case AVM_OBJECT_OPENED:
        // A detection still waiting for its repair outcome is settled as not repaired, so that it is
        // not lost when the engine goes on to the next object.
        if (pObject->m_bRepairPending)
            pSession->ObjectNotRepaired(pObject);
        pObject->m_dwOpened += 1;
        pObject->m_bRepairPending = 0;
        return 0;
    case AVM_NOT_SCANNED:
        pSession->ObjectNotScanned(pObject, static_cast<WORD>(data & 0xFFFF));
        return 0;
    case AVM_INFECTED:
        if (data != 0)
            pSession->ObjectInfected(pObject, reinterpret_cast<const AV_INFECTION*>(data));
        return 0;
    case AVM_NOT_REPAIRED:
        pSession->ObjectNotRepaired(pObject);
        return 0;
    // The data needs no null check here, unlike for AVM_INFECTED, because ObjectRepaired does not
    // use it.
    case AVM_REPAIRED:
        pSession->ObjectRepaired(pObject, reinterpret_cast<const AV_INFECTION*>(data));
        return 0;
    case AVM_CLOSED:
        pSession->ObjectClosed(pObject);
        return 0;
    case AVM_IO:
        if (data != 0)
            pSession->IOForEngine(reinterpret_cast<AV_IOREQUEST*>(data), pObject);
        return 0;
    // When macros are to be deleted they are only counted here, and ObjectClosed compares that
    // count with the deletions. When they are merely to be found, ContainsMacros counts and
    // reports them at once.
    case AVM_MACROS:
        pObject->m_bMacrosPresent = 1;
        pObject->m_strVirusInnerPath = pObject->m_strInnerPath;
        if (!pSession->m_Settings.bFindMacros)
            return 0;
        if (!pSession->m_Settings.bDeleteMacros)
            pSession->ContainsMacros(pObject);
        else
            pObject->m_dwMacrosFound += 1;
        return 0;
    case AVM_MACROS_DELETED:
        pSession->AllMacrosDeleted(pObject);
        return 0;
    default:
        return 0;
    }
}

void CVH_NS_ScanSession::SetInnerPath(CVH_NS_ScanData* pObject, const char* pszPath) {
    if (pszPath == nullptr || pszPath[0] == '\0') {
        pObject->m_strInnerPath.Empty();
        return;
    }
    // The directory of the session's temporary files and a backslash, in the engine's narrow form,
    // made once per session: the scanned file's own place is no part of the path inside it.
    if (!m_Engine.bInnerPrefixReady && m_Paths.pstrScanDirectory != nullptr) {
        CVH_UT_String strPrefix = ScanFilesDirectory(*m_Paths.pstrScanDirectory);
        strPrefix += "/";
        strPrefix.ToBackslashes();
        m_Engine.strInnerPrefix = strPrefix.GetNative();
        m_Engine.bInnerPrefixReady = 1;
    }
    size_t uSkip = 0;
    size_t uLength = std::strlen(pszPath);
    if (!m_Engine.strInnerPrefix.empty() && uLength > m_Engine.strInnerPrefix.size() &&
        std::memcmp(pszPath, m_Engine.strInnerPrefix.data(), m_Engine.strInnerPrefix.size()) == 0)
        uSkip = m_Engine.strInnerPrefix.size();
    pObject->m_strInnerPath = pszPath + uSkip;
}

// A failure is remembered for the session's later decisions, and a later success here does not
// clear it.
void CVH_NS_ScanSession::Quarantine(CVH_NS_ScanData& rObject) {
    if (STATUS status = QuarantineOneNote(rObject); status != NOERROR) {
        m_Quarantine.bQuarantineUnavailable = 1;
        m_Quarantine.wQuarantineStatus = status;
    }
}

void CVH_NS_ScanSession::LogWith(STATUS status) {
    if (status != NOERROR)
        m_Log.bLogFailed = 1;
}

// Empties the current name so that it does not carry over to the next finding, while the first
// name moved this way is kept for the object.
void CVH_NS_ScanSession::MoveName(CVH_NS_ScanData& rObject) {
    if (rObject.m_strVirusName.IsEmpty())
        return;
    if (rObject.m_strFirstVirusName.IsEmpty())
        rObject.m_strFirstVirusName = rObject.m_strVirusName;
    rObject.m_strVirusName.Empty();
}

void CVH_NS_ScanSession::ObjectNotScanned(CVH_NS_ScanData* pObject, WORD wReason) {
    if (wReason == AV_SCANERR_EMPTY)
        return; // an empty object has nothing to scan
    int iActionFlag = 0;
    DWORD* pdwCounter = nullptr;
    if (wReason == AV_SCANERR_ENCRYPTED) {
        pObject->m_dwNotScannedReason = VH_NOTSCANNED_PASSWORD;
        iActionFlag = m_Course.bReportPassword;
        pdwCounter = &pObject->m_dwNotScanned;
    } else if (wReason == AV_SCANERR_CORRUPT || wReason == AV_SCANERR_TRUNCATED) {
        pObject->m_dwNotScannedReason = VH_NOTSCANNED_CORRUPT;
        iActionFlag = m_Course.bReportUnscannable;
        pdwCounter = &pObject->m_dwCorrupt;
    } else {
        // Every other reason, the member left unread at the depth limit (12) among them.
        pObject->m_dwNotScannedReason = VH_NOTSCANNED_UNSCANNABLE;
        iActionFlag = m_Course.bReportUnscannable;
        pdwCounter = &pObject->m_dwNotScanned;
    }
    // In log-only mode, or when this kind of object is not to be acted on, the counters stay as
    // they are, but the object is still passed on below.
    if (!m_Course.bAttachLogOnly && iActionFlag)
        *pdwCounter += 1;
    ProcessUnScannableFile(*pObject, 0, iActionFlag, 1);
}

// Either settles a detection at once or leaves it pending. A pending one is counted and logged
// when the engine reports the repair's outcome, or at the latest when the object is closed or
// another is opened.
void CVH_NS_ScanSession::ObjectInfected(CVH_NS_ScanData* pObject, const AV_INFECTION* pInfection) {
    if (pInfection->wType == AV_INFTYPE_NONE || pInfection->wType == AV_INFTYPE_REMNANT)
        return;
    if (pInfection->wType == AV_INFTYPE_SUSPICIOUS) {
        pObject->m_strVirusName = MessageText(m_Task.pMessages, VHMSG_SUSPICIOUS_NAME);
        pObject->m_dwExceptionKind = VH_EXC_SUSPICIOUS;
    } else {
        // The extra zeroed byte ends the string even when the engine's name fills its whole field.
        char szName[AV_INFECTION_NAME_SIZE + 1] = {};
        std::memcpy(szName, pInfection->szName, AV_INFECTION_NAME_SIZE);
        pObject->m_strVirusName = szName;
        pObject->m_dwExceptionKind = VH_EXC_VIRUS;
    }
    pObject->m_strVirusInnerPath = pObject->m_strInnerPath;
    BOOL bDamaged = pInfection->wVariant == AV_VARIANT_DAMAGED;
    if (bDamaged)
        pObject->m_dwCorrupt += 1;
    pObject->m_wVirusType = pInfection->wType;
    pObject->m_wVirusVariant = pInfection->wVariant;
    if (m_Course.bAttachLogOnly) {
        pObject->m_dwRemaining += 1;
        if (bDamaged) {
            LogWith(LogCorruptFileData(*pObject, 0));
        } else {
            pObject->m_dwScanStatus = VH_STATUS_REPORTED;
            LogWith(LogVirusExceptionData(*pObject));
        }
        pObject->m_strVirusName.Empty();
        return;
    }
    // A damaged variant does not wait for a repair; it is counted, quarantined and logged right
    // away.
    if ((pObject->m_bRepairRequested || m_Settings.bDeleteMacros) && !bDamaged) {
        pObject->m_bRepairPending = 1;
        return;
    }
    if (CleanMD())
        m_Course.bCleanWithoutCopy = 0;
    pObject->m_dwRemaining += 1;
    pObject->m_dwScanStatus = VH_STATUS_NOT_CLEANED;
    // Quarantine runs before the log call, so a failure is already noted in m_Quarantine when the
    // entry is made.
    Quarantine(*pObject);
    LogWith(bDamaged ? LogCorruptFileData(*pObject, 0) : LogVirusExceptionData(*pObject));
    SetQuarantineUNID();
    MoveName(*pObject);
}

// Acts only on a pending detection, so a repair event without one changes no count. The virus name
// is dropped without MoveName: a cleaned virus does not become the object's first virus name.
void CVH_NS_ScanSession::ObjectRepaired(CVH_NS_ScanData* pObject, const AV_INFECTION* /*pInfection*/) {
    if (!pObject->m_bRepairPending)
        return;
    pObject->m_bRepairPending = 0;
    // With macros to be found but not deleted, ContainsMacros has already reported this object, so
    // no cleaning is logged for it.
    if (m_Settings.bFindMacros && !m_Settings.bDeleteMacros && pObject->m_bMacrosPresent)
        return;
    pObject->m_dwScanStatus = VH_STATUS_CLEANED;
    pObject->m_dwCleaned += 1;
    if (!m_Course.bAttachLogOnly)
        Quarantine(*pObject);
    LogWith(LogVirusExceptionData(*pObject));
    if (!m_Course.bAttachLogOnly)
        SetQuarantineUNID();
    pObject->m_strVirusName.Empty();
}

// Clearing the pending flag first makes a second call harmless: AVM_NOT_REPAIRED followed by
// AVM_CLOSED counts the detection once.
void CVH_NS_ScanSession::ObjectNotRepaired(CVH_NS_ScanData* pObject) {
    if (!pObject->m_bRepairPending)
        return;
    pObject->m_bRepairPending = 0;
    pObject->m_dwRemaining += 1;
    if (m_Course.bAttachLogOnly) {
        pObject->m_dwScanStatus = VH_STATUS_REPORTED;
    } else {
        pObject->m_dwScanStatus = VH_STATUS_NOT_CLEANED;
        if (CleanMD())
            m_Course.bCleanWithoutCopy = 0;
        Quarantine(*pObject);
    }
    LogWith(LogVirusExceptionData(*pObject));
    if (!m_Course.bAttachLogOnly)
        SetQuarantineUNID();
    MoveName(*pObject);
}

void CVH_NS_ScanSession::ObjectClosed(CVH_NS_ScanData* pObject) {
    if (pObject->m_bRepairPending)
        ObjectNotRepaired(pObject);
    // Two macros found and one deleted means one is left, so the object is reported as containing
    // macros. The flag reset below keeps the next object from inheriting this one's macros.
    if (m_Settings.bFindMacros && m_Settings.bDeleteMacros && pObject->m_bMacrosPresent &&
        pObject->m_dwMacrosFound != pObject->m_dwMacrosDeleted) {
        if (CleanMD())
            m_Course.bCleanWithoutCopy = 0;
        ContainsMacros(pObject);
    }
    pObject->m_bMacrosPresent = 0;
}

// Called at the macro event when macros are only to be found, and from ObjectClosed when deletion
// fell short. In the second case they were counted at the event, so the count is raised only in
// the first.
void CVH_NS_ScanSession::ContainsMacros(CVH_NS_ScanData* pObject) {
    if (!m_Settings.bDeleteMacros) {
        if (CleanMD())
            m_Course.bCleanWithoutCopy = 0;
        pObject->m_dwMacrosFound += 1;
    }
    pObject->m_dwExceptionKind = VH_EXC_MACROS;
    if (m_Course.bAttachLogOnly) {
        pObject->m_dwScanStatus = VH_STATUS_REPORTED;
    } else {
        pObject->m_dwScanStatus = m_Course.bCleanWithoutCopy ? VH_STATUS_NOT_CLEANED : VH_STATUS_QUARANTINED;
        Quarantine(*pObject);
    }
    LogWith(LogFAMDAMExceptionData(*pObject));
    if (!m_Course.bAttachLogOnly)
        SetQuarantineUNID();
    // Changed after logging on purpose of order: the log entry carries the status set above, while
    // later steps see rich text as not cleaned.
    if (pObject->m_wKind == VH_OBJ_RICHTEXT)
        pObject->m_dwScanStatus = VH_STATUS_NOT_CLEANED;
}

// The virus name is taken away while the macro entry is logged, then put back for a detection
// still to be reported. Raising the deleted count lets ObjectClosed see that found and deleted
// agree.
void CVH_NS_ScanSession::AllMacrosDeleted(CVH_NS_ScanData* pObject) {
    CVH_UT_String strKept(pObject->m_strVirusName);
    pObject->m_strVirusName.Empty();
    pObject->m_dwMacrosDeleted += 1;
    pObject->m_bRepairPending = 0;
    pObject->m_dwExceptionKind = VH_EXC_MACROS;
    pObject->m_dwScanStatus = VH_STATUS_CLEANED;
    LogWith(LogFAMDAMExceptionData(*pObject));
    if (!strKept.IsEmpty())
        pObject->m_strVirusName = strKept;
}

// A non-zero answer tells the engine to stop. Reaching the deadline exactly already counts as too
// late.
int CVH_NS_ScanSession::QueryTerminate(CVH_NS_ScanData* pObject) {
    TIMEDATE tdNow;
    OSCurrentTIMEDATE(&tdNow);
    if (TimeDateCompare(&tdNow, &m_Job.tdDeadline) < 0)
        return 0;
    // The engine may ask again before it stops; the timeout is quarantined and logged once per
    // object.
    if (pObject->m_bTimeOut)
        return 1;
    pObject->m_dwExceptionKind = VH_EXC_TIMEOUT;
    pObject->m_bTimeOut = 1;
    if (m_Course.bAttachLogOnly) {
        pObject->m_dwScanStatus = VH_STATUS_REPORTED;
    } else {
        m_Course.bCleanWithoutCopy = 0;
        pObject->m_dwScanStatus = VH_STATUS_QUARANTINED;
        Quarantine(*pObject);
        // The rest of the note is handled as if the action were "MD" with "D" after it.
        m_Course.wPrimaryAction = 1;
        m_Course.wSecondaryAction = 4;
        m_Course.bPrimaryMD = 1;
        m_Course.bSecondaryD = 1;
        m_Course.bClean = 0;
    }
    LogWith(LogVirusExceptionData(*pObject));
    if (!m_Course.bAttachLogOnly)
        SetQuarantineUNID();
    MoveName(*pObject);
    return 1;
}
