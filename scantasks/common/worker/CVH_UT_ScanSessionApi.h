// The calls a scan worker makes into the document scanning library's session, behind one interface
// so that the worker's order of calls can be checked against a double.  The real one forwards to
// DocSieve's CVH_NS_ScanSession.
#pragma once
#include "docscan/CVH_NS_ScanSession.h"

class CVH_UT_ScanSpam;
class CVH_UT_SpamStats;

class CVH_UT_ScanSessionApi {
  public:
    using Session = void*;
    virtual ~CVH_UT_ScanSessionApi() = default;

    // Null when no session can be made.
    virtual Session NewScanSession() = 0;
    virtual int Initialise(Session hSession, CVH_UT_MsgString* pMessages, CVH_NS_OpenNoteFunction pfnOpenNote,
                           CVH_NS_ExtractFunction pfnExtract, DWORD dwInMemoryLimitKB) = 0;
    virtual void SetScanEngine(Session hSession, CVH_NS_ScanFunction pfnScan, void* pEngineHandle,
                               DWORD dwDatVersion, const char* pszEngineVersion) = 0;
    virtual void SetScannerObject(Session hSession, DBHANDLE hDb, NOTEID noteId) = 0;
    virtual int SetCommonData(Session hSession, SCANTYPE scanType, TIMEDATE* ptdJobTime,
                              CVH_UT_AUCommunication* pAUComms, CVH_UT_SharedMemoryFile* pSlotFile) = 0;
    virtual void SetAVConfig(Session hSession, CVH_CM_Config& rConfig, WORD* pContentRules,
                             void* pOutbreakBinding) = 0;
    // Non-zero when the anti-spam check dealt with the message; *pbScanned once the engine scanned it.
    virtual STATUS ScanForSpam(Session hSession, CVH_UT_ScanSpam* pSpam, CVH_UT_SpamStats* pStats,
                               BOOL* pbScanned) = 0;
    virtual void RegisterCallback(Session hSession, CVH_NS_ProgressCallback pfnProgress, void* pContext) = 0;
    virtual STATUS ScanObject(Session hSession) = 0;
    virtual STATUS SetMailUndead(Session hSession) = 0;
    virtual void DeleteScanSession(Session hSession) = 0;
};

// DocSieve's sessions.
class CVH_UT_DocSieveSessions : public CVH_UT_ScanSessionApi {
  public:
    Session NewScanSession() override;
    int Initialise(Session hSession, CVH_UT_MsgString* pMessages, CVH_NS_OpenNoteFunction pfnOpenNote,
                   CVH_NS_ExtractFunction pfnExtract, DWORD dwInMemoryLimitKB) override;
    void SetScanEngine(Session hSession, CVH_NS_ScanFunction pfnScan, void* pEngineHandle, DWORD dwDatVersion,
                       const char* pszEngineVersion) override;
    void SetScannerObject(Session hSession, DBHANDLE hDb, NOTEID noteId) override;
    int SetCommonData(Session hSession, SCANTYPE scanType, TIMEDATE* ptdJobTime,
                      CVH_UT_AUCommunication* pAUComms, CVH_UT_SharedMemoryFile* pSlotFile) override;
    void SetAVConfig(Session hSession, CVH_CM_Config& rConfig, WORD* pContentRules,
                     void* pOutbreakBinding) override;
    STATUS ScanForSpam(Session hSession, CVH_UT_ScanSpam* pSpam, CVH_UT_SpamStats* pStats,
                       BOOL* pbScanned) override;
    void RegisterCallback(Session hSession, CVH_NS_ProgressCallback pfnProgress, void* pContext) override;
    STATUS ScanObject(Session hSession) override;
    STATUS SetMailUndead(Session hSession) override;
    void DeleteScanSession(Session hSession) override;
};
