// The hook's state in one served process: what it read at start, the shared objects and queues it
// opened, its registrations, and the callbacks and checks that work on notes.  Written only at start
// and end; the callbacks read it from any thread.
#pragma once
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include "notesrt/extmgr.h"
#include "notesrt/global.h"
#include "scantasks/common/CVH_CM_OAInterface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "CVH_EM_Limits.h"
#include "CVH_EM_RequestSender.h"
#include "CVH_EM_ScanDecisions.h"
#include "ConfigMgr/Include/CVH_CM_RunningMark.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "base/store/CVH_UT_HookCheck.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "scantasks/common/CVH_UT_WipShared.h"

inline constexpr const char EM_START_FAILED[] =
    "Extension Manager Initialisation Failed - No scanning will be performed";
inline constexpr STATUS EM_SIGNED_MIME = 0x3365;

// Operations of IsExcludedNote.
inline constexpr WORD EM_OP_BEFORE_UPDATE = 1;
inline constexpr WORD EM_OP_UPDATE = 2;
inline constexpr WORD EM_OP_DELETE = 3;
inline constexpr WORD EM_OP_OPEN = 4;

class CVH_EM_Hook {
  public:
    using NoteOpenExtFn = STATUS (*)(DBHANDLE, NOTEID, DWORD, NOTEHANDLE*);

    CVH_EM_Hook() = default;
    ~CVH_EM_Hook() { Shutdown(); }
    CVH_EM_Hook(const CVH_EM_Hook&) = delete;
    CVH_EM_Hook& operator=(const CVH_EM_Hook&) = delete;

    // The process's hook: served, started and registered, or ended again (the start line written).
    static void MainEntry(const char* pszProgramPath);
    static void TerminateUsage();
    // The started hook; the caller holds StateLock() (shared), as every callback does.
    static CVH_EM_Hook* Current();
    static std::shared_mutex& StateLock();

    // The steps of a start, each on its own for tests: settings, shared objects, registrations.
    void ReadSettings();
    BOOL Startup();
    void ResolveNoteOpenExt();
    BOOL RegisterHooks();
    void Shutdown();

    // Tests shorten the waits and retries; before any callback runs.
    void SetLimits(const CVH_EM_Limits& limits);
    void SetProcessName(std::string strName) { m_strProcessName = std::move(strName); }
    const std::string& ProcessName() const { return m_strProcessName; }
    BOOL ScanOnOpen() const { return m_bScanOnOpen; }
    BOOL ScanSentItems() const { return m_bScanSentItems; }
    BOOL AdditionalSent() const { return m_bAdditionalSent; }
    BOOL IsTerminated() const { return m_bTerminated; }
    BOOL HasNoteOpenExt() const { return m_pfnOpenExt != nullptr; }
    WipHeader* Wip() const { return m_Wip.Header(); }
    CVH_UT_WipTable* Table() const { return m_pTable.get(); }

    // The callbacks' work (public for the tests).
    void HandleNoteOpen(DBHANDLE hDb, NOTEID NoteID, NOTEHANDLE hNote);
    void HandleBeforeUpdate(DBHANDLE hDb, NOTEID NoteID, NOTEHANDLE hNote);
    void HandleAfterUpdate(DBHANDLE hDb, NOTEID NoteID, NOTEHANDLE hNote, WORD wKind, BOOL bCommit);
    void WaitWhileInTable(DBHANDLE hDb, NOTEID NoteID);

    // Exclusions and the control documents.
    BOOL IsExcludedNote(DBHANDLE hDb, NOTEID NoteID, NOTEHANDLE hNote, std::string& strCanonical,
                        std::string& strExpanded, WORD wOperation);
    static BOOL IsDocumentNote(DBHANDLE hDb, NOTEID NoteID);
    STATUS IsSignedMime(NOTEHANDLE hNote) const;
    static BOOL IsPageReadyForScan(NOTEHANDLE hNote, BOOL bOnUpdate);
    BOOL IsSentOrCalendarMail(NOTEHANDLE hNote) const;
    void NotifyConfigChange(NOTEID NoteID, WORD wOperation);
    BOOL HandleActionProfile(NOTEHANDLE hNote, WORD wOperation);
    void HandleSpamActionProfile(NOTEHANDLE hNote, WORD wOperation);

    // Requests and configuration.
    BOOL GetScanConfig(const std::string& strPath, WORD wKind, BOOL bForWrite, NOTEID* pConfigNoteID,
                       BOOL* pbScanAll);
    void SendHeldMail(NOTEID NoteID, NOTEHANDLE hNote, const std::string& strPath);
    static void GetNoteUnid(NOTEHANDLE hNote, UNID* pUnid);

  private:
    static STATUS OnNoteOpen(EMRECORD* pRecord);
    static STATUS OnBeforeNoteUpdate(EMRECORD* pRecord);
    static STATUS OnAfterNoteUpdate(EMRECORD* pRecord);
    void NoteOpen(EMRECORD* pRecord);

    BOOL IsReady() const;
    BOOL IsRunning() const;
    BOOL IsOnAccessExpected() const;
    BOOL IsReachable() const;
    void DropClientWhenNotReady();
    BOOL GetPaths(DBHANDLE hDb, std::string* pstrCanonical, std::string* pstrExpanded) const;
    BOOL IsAntivirusActive() const { return (m_wProducts & 1) != 0; }
    BOOL IsAntispamActive() const { return (m_wProducts & 2) != 0; }
    BOOL IsProductDb(const std::string& strFile, WORD wProduct, WORD wKind) const;
    BOOL SendUnidMessage(CVH_UT_MessageQ* pQueue, WORD wID, NOTEHANDLE hNote);
    void ReleaseHeldMail(NOTEID NoteID, NOTEHANDLE hNote, const std::string& strPath, BOOL bCommit);
    void PresetSlotFileHeader();
    void ReadSharedMailStore();
    BOOL IsManagerServing();
    BOOL AskScanConfig(const std::string& strPath, WORD wKind, BOOL bForWrite, EMScanDecision* pDecision);

    HEMREGISTRATION m_hRegistrations[7] = {};
    RECURSION_ID m_RecursionID = 0;
    BOOL m_bScanOnOpen = TRUE;
    BOOL m_bScanSentItems = TRUE;
    BOOL m_bAdditionalSent = FALSE;
    WORD m_wProducts = 0;
    std::string m_strProductDbDir;
    std::string m_strDataDir;
    std::string m_strProcessName;
    std::string m_strServerName;
    std::string m_strMimeNames;
    std::string m_strSharedMailStore;
    CVH_UT_WipShared m_Wip;
    CVH_CM_SlotFile m_SlotFile;
    ConfigSlotFile* m_pSlots = nullptr;
    std::unique_ptr<CVH_UT_AUCommunication> m_pAUComms;
    std::unique_ptr<CVH_UT_WipTable> m_pTable;
    std::unique_ptr<CVH_UT_MessageQ> m_pQueueOA, m_pQueueOD, m_pQueueCM, m_pQueueAU;
    std::unique_ptr<CVH_UT_HookCheck> m_pHookCheck;
    BOOL m_bOtherAddins = FALSE;
    std::unique_ptr<CVH_EM_RequestSender> m_pSender;
    CVH_EM_Limits m_Limits;
    // The client is made at the first request and dropped when the manager is gone: the callbacks of
    // several threads share it, so one request at a time goes through it.
    std::mutex m_ClientMutex;
    std::unique_ptr<CVH_CM_OAInterface> m_pClient;
    TIMEDATE m_tdClientStart{};
    // The manager's answers by database and activity, and the probe that tells a live manager.
    CVH_EM_ScanDecisions m_Decisions;
    std::mutex m_ProbeMutex;
    CVH_CM_RunningMark m_ManagerMark{CM_MARK_MANAGER};
    NoteOpenExtFn m_pfnOpenExt = nullptr;
    BOOL m_bStarted = FALSE;
    BOOL m_bTerminated = FALSE;
};
