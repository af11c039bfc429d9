/*
 * Forwards each call on the session interface to a CVH_NS_ScanSession and keeps no state of its
 * own. NewScanSession makes the session and hands it out as an untyped handle, the other methods
 * turn the handle back into the object, and DeleteScanSession ends it, so that call comes last.
 * The handle is not checked here: the caller must rule out null before using a session.
 */
#include "CVH_UT_ScanSessionApi.h"

namespace {

// The cast is valid only for a handle that came from this class's NewScanSession; one made by
// another implementation of the interface must not be passed in.
CVH_NS_ScanSession* Of(CVH_UT_ScanSessionApi::Session hSession) {
    return static_cast<CVH_NS_ScanSession*>(hSession);
}

} // namespace

CVH_UT_ScanSessionApi::Session CVH_UT_DocSieveSessions::NewScanSession() {
    return CVH_NS_ScanSession::NewScanSession();
}

int CVH_UT_DocSieveSessions::Initialise(Session hSession, CVH_UT_MsgString* pMessages,
                                        CVH_NS_OpenNoteFunction pfnOpenNote,
                                        CVH_NS_ExtractFunction pfnExtract, DWORD dwInMemoryLimitKB) {
    return Of(hSession)->Initialise(pMessages, pfnOpenNote, pfnExtract, dwInMemoryLimitKB);
}

void CVH_UT_DocSieveSessions::SetScanEngine(Session hSession, CVH_NS_ScanFunction pfnScan,
                                            void* pEngineHandle, DWORD dwDatVersion,
                                            const char* pszEngineVersion) {
    Of(hSession)->SetScanEngine(pfnScan, pEngineHandle, dwDatVersion, pszEngineVersion);
}

void CVH_UT_DocSieveSessions::SetScannerObject(Session hSession, DBHANDLE hDb, NOTEID noteId) {
    Of(hSession)->SetScannerObject(hDb, noteId);
}

int CVH_UT_DocSieveSessions::SetCommonData(Session hSession, SCANTYPE scanType, TIMEDATE* ptdJobTime,
                                           CVH_UT_AUCommunication* pAUComms,
                                           CVH_UT_SharedMemoryFile* pSlotFile) {
    return Of(hSession)->SetCommonData(scanType, ptdJobTime, pAUComms, pSlotFile);
}

void CVH_UT_DocSieveSessions::SetAVConfig(Session hSession, CVH_CM_Config& rConfig, WORD* pContentRules,
                                          void* pOutbreakBinding) {
    Of(hSession)->SetAVConfig(rConfig, pContentRules, pOutbreakBinding);
}

// Not NOERROR when the check deleted the message, which then goes to no anti-virus scan.
STATUS CVH_UT_DocSieveSessions::ScanForSpam(Session hSession, CVH_UT_ScanSpam* pSpam,
                                            CVH_UT_SpamStats* pStats, BOOL* pbScanned) {
    // The session gives two separate answers: the return value tells of deletion, the out
    // parameter whether a scan took place.
    int iScanned = 0;
    const int iDeleted = Of(hSession)->ScanForSpam(pSpam, pStats, &iScanned);
    // Written on both outcomes, so a caller learns of the scan even when the message was deleted.
    if (pbScanned != nullptr)
        *pbScanned = iScanned != 0 ? TRUE : FALSE;
    // The 1 only means non-zero; it is not an error code to look up.
    return iDeleted != 0 ? STATUS(1) : NOERROR;
}

void CVH_UT_DocSieveSessions::RegisterCallback(Session hSession, CVH_NS_ProgressCallback pfnProgress,
                                               void* pContext) {
    Of(hSession)->RegisterCallback(pfnProgress, pContext);
}

STATUS CVH_UT_DocSieveSessions::ScanObject(Session hSession) {
    return Of(hSession)->ScanObject();
}

STATUS CVH_UT_DocSieveSessions::SetMailUndead(Session hSession) {
    return Of(hSession)->SetMailUndead();
}

void CVH_UT_DocSieveSessions::DeleteScanSession(Session hSession) {
    CVH_NS_ScanSession::DeleteScanSession(Of(hSession));
}
