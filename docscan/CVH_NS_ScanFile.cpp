// The engine call for one object: its parameter list from the configuration, the counters folded into
// the session totals, the attachment scan with its post-scan step, and what an object that cannot be
// scanned leaves behind.
#include <cstring>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "base/store/CVH_UT_Item.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "winrt/fileapi.h"
#include "winrt/io.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// Parameter list of one engine call: at most AV_MAX_PARAMS entries.
class EngineParameters {
  public:
    // The header points into this object's own array, so the object must not be copied and has to
    // live until the engine call returns.
    EngineParameters() {
        std::memset(m_entries, 0, sizeof m_entries);
        m_header = AV_PARAMETERS{AV_PARAMETERS_SIZE, 0, m_entries};
    }
    // An entry beyond AV_MAX_PARAMS is dropped without notice; check that limit when adding
    // parameters to FindVirus.
    void Add(uint16_t wId, uint32_t dwLength = 0, uintptr_t value = 0) {
        if (m_header.wCount < AV_MAX_PARAMS)
            m_entries[m_header.wCount++] = AV_PARAM{AV_PARAM_SIZE, wId, dwLength, value};
    }
    AV_PARAMETERS* Get() { return &m_header; }

  private:
    AV_PARAM m_entries[AV_MAX_PARAMS];
    AV_PARAMETERS m_header;
};

} // namespace

// The object must already be attached to the engine's IO. The return value tells only whether the
// engine read it: 0 does not mean that nothing was found, since findings are kept in the counters
// and names of rObject.
WORD CVH_NS_ScanSession::FindVirus(CVH_NS_ScanData& rObject) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::ScanFile");
    if (vhIsTraceOn())
        vhTrace(CVH_NS_SCANSESSION, DBG_INFO, "Scanning %s", rObject.m_strScanPath.GetNative());
    EngineParameters params;
    params.Add(AVP_SCAN);
    params.Add(AVP_REPORT_ALL);
    params.Add(AVP_SCAN_ALL_FILES);
    params.Add(AVP_REPORT_DAMAGED);
    params.Add(AVP_NO_INFO);
    // The switch for jokes is passed only together with the one for suspicious programs; without
    // that, bReportJokes has no effect here.
    if (m_Course.bReportSuspicious) {
        params.Add(AVP_SUSPICIOUS_PROGRAMS);
        if (!m_Settings.bReportJokes)
            params.Add(AVP_NO_JOKES);
    }
    if (m_Settings.bFindMacros)
        params.Add(AVP_FIND_MACROS);
    if (m_Settings.bDeleteMacros)
        params.Add(AVP_DELETE_MACROS);
    if (m_Settings.bScanCompressed)
        params.Add(AVP_SCAN_COMPRESSED);
    if (m_Settings.bScanArchives)
        params.Add(AVP_SCAN_ARCHIVES);
    if (m_Settings.bFileHeuristics)
        params.Add(AVP_FILE_HEURISTICS);
    if (m_Settings.bMacroHeuristics)
        params.Add(AVP_MACRO_HEURISTICS);
    // Ties the static callback to this object and session. It lives on the stack, so it is valid
    // only while pfnScan runs.
    CVH_NS_CallbackContext context{&rObject, this};
    params.Add(AVP_USER_VALUE, 8, reinterpret_cast<uintptr_t>(&context));
    if (rObject.m_bRepairRequested)
        params.Add(AVP_REPAIR);
    params.Add(AVP_CALLBACK, 4, reinterpret_cast<uintptr_t>(&CVH_NS_ScanSession::ScanCallBackRepair));
    params.Add(AVP_IOOBJECT, 0, reinterpret_cast<uintptr_t>(m_Engine.pEngineIO));

    AV_SCANRESULT result;
    std::memset(&result, 0, sizeof result);
    result.wSize = AV_SCANRESULT_SIZE;
    // Without an engine function the call counts as failed, so the object ends up as not scanned.
    // The result structure is only supplied for the call; nothing is read from it afterwards.
    WORD wResult = m_Engine.pfnScan != nullptr
                       ? m_Engine.pfnScan(m_Engine.pEngineHandle, params.Get(), &result)
                       : WORD(AVERR_HANDLE);
    // A stopped scan is not treated as an engine failure. A time-out is counted from m_bTimeOut in
    // AugmentSessionStats.
    if (wResult == AVERR_STOPPED)
        wResult = 0;
    // Runs after a failed call too, so whatever was recorded in the object before the failure
    // still reaches the totals.
    AugmentSessionStats(rObject);
    return wResult;
}

// First completes the object's own counters, then adds them to the session totals. It must run
// once per scan, because a second call would add to counters already completed. One part not
// scanned, one corrupt and a time-out raise m_dwRemaining by 3.
void CVH_NS_ScanSession::AugmentSessionStats(CVH_NS_ScanData& rObject) {
    rObject.m_dwRemaining += rObject.m_dwNotScanned + rObject.m_dwCorrupt;
    if (rObject.m_bTimeOut) {
        rObject.m_dwRemaining += 1;
        m_NoteState.bTimeOutHit = 1;
    }
    if (m_Settings.bFindMacros) {
        if (!m_Settings.bDeleteMacros) {
            rObject.m_dwRemaining += rObject.m_dwMacrosFound;
            m_Statistics.dwMacrosFound += rObject.m_dwMacrosFound;
        } else {
            rObject.m_dwCleaned += rObject.m_dwMacrosDeleted;
            // With 5 macros found and 3 deleted, 3 count as cleaned and 2 as remaining. The
            // comparison keeps the unsigned difference from wrapping when more were deleted than
            // found.
            if (rObject.m_dwMacrosFound > rObject.m_dwMacrosDeleted)
                rObject.m_dwRemaining += rObject.m_dwMacrosFound - rObject.m_dwMacrosDeleted;
            m_Statistics.dwMacrosFound += rObject.m_dwMacrosFound;
            m_Statistics.dwMacrosDeleted += rObject.m_dwMacrosDeleted;
        }
    }
    // OLE objects have totals of their own; in both groups the detections are the sum of cleaned
    // and remaining, so both must be final by now.
    if (rObject.m_wKind == VH_OBJ_OLE) {
        m_Statistics.dwOLECleaned += rObject.m_dwCleaned;
        m_Statistics.dwOLERemaining += rObject.m_dwRemaining;
        m_Statistics.dwOLEDetections += rObject.m_dwCleaned + rObject.m_dwRemaining;
    } else {
        m_Statistics.dwCleaned += rObject.m_dwCleaned;
        m_Statistics.dwRemaining += rObject.m_dwRemaining;
        m_Statistics.dwDetections += rObject.m_dwCleaned + rObject.m_dwRemaining;
    }
}

// Expects an object that DecideMemOrDiskAndExtract has attached. An engine failure ends in the
// unscannable handling; otherwise the post-scan step decides what happens to the object.
WORD CVH_NS_ScanSession::ScanOneFile(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::ScanOneFile");
    WORD wResult = FindVirus(rObject);
    // Set before the result is looked at, so an object the engine failed on is not tried again
    // either.
    if (pAttachment != nullptr)
        pAttachment->m_dwUserData1 = 1; // scanned: a later walk that meets it again skips it
    if (wResult != 0) {
        // The engine did not read the object: it is not scanned, never clean, and is neither counted
        // as scanned nor left to pass as clean.
        BOOL bDisk = !rObject.m_bMemoryObject;
        // The IO lets go of the object before its file is deleted, since Windows can refuse to
        // delete a file that is still open. The kind of object was noted first because Release may
        // change it.
        m_Engine.pEngineIO->Release(rObject);
        if (bDisk && !m_Extract.bKeepTempFiles && !rObject.m_strScanPath.IsEmpty())
            DeleteFileA(rObject.m_strScanPath.GetNative());
        vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "The engine could not scan %s: %u",
                rObject.m_strObjectName.GetNative(), wResult);
        rObject.m_dwNotScannedReason = VH_NOTSCANNED_UNSCANNABLE;
        ProcessUnScannableFile(rObject, VHERR_ENGINE_FAILED, m_Course.bReportUnscannable, 0);
        // ProcessUnScannableFile sets this before its quarantine step; setting it again makes the
        // status end as not scanned whatever that step wrote.
        rObject.m_dwScanStatus = VH_STATUS_NOT_SCANNED;
        return VHERR_ENGINE_FAILED;
    }
    m_Statistics.dwFilesScanned += 1;
    // Taken before the post-scan step, which releases the object's state.
    CVH_UT_String strDetection(rObject.m_strFirstVirusName.IsEmpty() ? rObject.m_strVirusName
                                                                     : rObject.m_strFirstVirusName);
    WORD wStatus = 0;
    // When the post-scan step returns false, its status is passed on and ExposeIfWatched is not
    // called.
    if (!PostScanAction(rObject, pAttachment, nullptr, &wStatus))
        return wStatus;
    if (pAttachment != nullptr)
        ExposeIfWatched(pAttachment->m_sTextValue, static_cast<long>(pAttachment->m_dwObjectFileSize),
                        strDetection, rObject.m_dwScanStatus != VH_STATUS_NOTHING,
                        rObject.m_dwScanStatus == VH_STATUS_CLEANED);
    return 0;
}

// Decides from the inner path whether an archive member is scanned. Without a usable extension the
// answer is yes. In "a/b.c/readme" the last dot is at 3 and the last slash at 5, so the dot
// belongs to a folder and the member is scanned; "docs/x.exe" is decided by "exe".
int CVH_NS_ScanSession::ScanFileWithInArchive(CVH_NS_ScanData* pObject) {
    if (pObject->m_strInnerPath.IsEmpty())
        return 1;
    CVH_UT_String strPath(pObject->m_strInnerPath);
    strPath.ToForwardSlashes();
    int iDot = strPath.ReverseFind(CVH_UT_String("."));
    int iSlash = strPath.ReverseFind(CVH_UT_String("/"));
    if (iDot < 0 || iSlash < 0 || iSlash > iDot)
        return 1;
    // A dot at the very end gives an empty extension, which no pattern matches, so such a member
    // is scanned only when all attachments are.
    CVH_UT_String strExtension = static_cast<UINT>(iDot) + 1 < strPath.GetLength()
                                     ? strPath.Mid(static_cast<UINT>(iDot) + 1)
                                     : CVH_UT_String();
    return ProcessThisExtension(strExtension);
}

void CVH_NS_ScanSession::ProcessUnScannableFile(CVH_NS_ScanData& rObject, WORD wStatus, int iActionFlag,
                                                int iEngineFlag) {
    // Whatever the settings, an object that was not scanned is marked so and logged; the action flag
    // decides only counting and quarantine.
    if (!iEngineFlag && !m_Course.bAttachLogOnly && iActionFlag) {
        if (rObject.m_wKind == VH_OBJ_OLE)
            m_Statistics.dwOLERemaining += 1;
        else
            m_Statistics.dwRemaining += 1;
    }
    rObject.m_dwScanStatus = VH_STATUS_NOT_SCANNED;
    if (!m_Course.bAttachLogOnly && iActionFlag) {
        // This one pair of actions keeps the object out of quarantine. For the others
        // bCleanWithoutCopy is cleared before Quarantine runs and is not put back here.
        if (!(m_Course.wPrimaryAction == 3 && m_Course.wSecondaryAction == 4)) {
            m_Course.bCleanWithoutCopy = 0;
            Quarantine(rObject);
        }
    }
    // The method returns nothing, so a failed log entry is remembered in the session's log state.
    if (STATUS status = LogCorruptFileData(rObject, wStatus); status != NOERROR)
        m_Log.bLogFailed = 1;
}

// Appends one line such as "Decompression Error 3, file - a.zip". It takes no lock itself: the
// caller holds pDecompressionLock, so the number printed is the one just counted.
void CVH_NS_ScanSession::LogDecompressionErrors(CVH_UT_String strFileName) {
    if (!m_Extract.bLogDecompressionErrors || m_Paths.pstrDecompressionLog == nullptr)
        return;
    FILE* pFile = WinRtFopen(m_Paths.pstrDecompressionLog->GetNative(), "a");
    if (pFile == nullptr)
        return;
    std::fprintf(pFile, "Decompression Error %u, file - %s\n", DecompressionErrorCount(),
                 strFileName.GetNative());
    std::fclose(pFile);
}
