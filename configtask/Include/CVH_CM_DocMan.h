// The configuration manager's document manager: owns the slot file "CM", serves the requests that
// the tasks queue there from the configuration index, reads the manager's internal queue and owns
// the scheduler and diagnostics threads.  Runs on the document-manager thread.
#pragma once
#include <atomic>
#include <memory>
#include <set>
#include "CVH_CM_Diagnostics.h"
#include "configtask/Index/Include/CVH_CM_LocalCache.h"
#include "ConfigMgr/Include/CVH_CM_QueueNames.h"
#include "ConfigMgr/Include/CVH_CM_RunningMark.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "ConfigMgr/Include/CVH_CM_SlotMark.h"
#include "CVH_CM_TaskScheduler.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_Mutex.h"

inline constexpr const char CM_QUEUE_NAME[] = "KVG$MQ_CM";
inline constexpr DWORD CM_STOP_WAIT_TURNS = 200; // of 100 ms: the tasks' running flags
inline constexpr DWORD CM_STOP_WAIT_MS = 100;
inline constexpr WORD CM_INTERNAL_MQ_EVERY = 20;  // turns of the document-manager thread
inline constexpr WORD CM_QUEUED_NOTICES_MAX = 64; // applied at most before a lookup that missed
inline constexpr DWORD CM_TURN_MS = 5;

class CVH_CM_DocMan : public CVH_CM_LocalCache {
  public:
    // bOnAccessLoaded: the command line loaded the on-access task.
    CVH_CM_DocMan(CVH_UT_MsgString* pMessages, BOOL bOnAccessLoaded);
    ~CVH_CM_DocMan() override;

    STATUS Initialise();
    void ScanSlots();
    // One change notice of the queue; *pbEmpty (may be NULL) tells that none was waiting.
    STATUS ScanInternalMQ(BOOL* pbEmpty = nullptr);
    WORD GetTaskStatus(WORD wEntry) const;
    void Terminate();
    STATUS InitSpamSettings();
    STATUS ReloadSpamSettings();

    // Facts of this server kept in the server-specific entry (served with it) and document.
    STATUS SendOARescan(const TIMEDATE* pTo);
    STATUS UpdateCleanDateMem(CVH_CM_Item* pItem);
    STATUS UpdateCleanDateDb(const CVH_CM_Item* pItem);
    STATUS UpdateLastScannedMem(TIMEDATE Start, DWORD dwKey, CVH_CM_Item** ppWritten);
    STATUS UpdateLastScannedDb(const CVH_CM_Item* pItem);
    // One text fact under the entry's item name; the document item is its name with "SS_".
    STATUS UpdateTextFactMem(const char* pszItem, const CVH_UT_String& strValue, CVH_CM_Item** ppWritten);
    STATUS UpdateTextFactDb(const char* pszDocItem, const CVH_CM_Item* pItem);
    // The seconds of the runtime's clock at the last clean-date write.
    void SetLastCleanDateWrite(long long llSeconds) { m_llLastCleanDateWrite = llSeconds; }

    CVH_CM_TaskScheduler& GetScheduler() { return m_Scheduler; }
    CVH_CM_Diagnostics& GetDiagnostics() { return m_Diagnostics; }
    BOOL OwnsSlotFile() const { return m_pHeader != nullptr; }
    CVH_CM_SlotFile* GetSlotFile() const { return m_pFile.get(); }
    CVH_UT_MsgString* GetMessages() const { return m_pMessages; }

  protected:
    // What a request carried when it was taken from the queue.
    struct Taken {
        WORD wSlot = 0;
        WORD wCode = 0;
        BYTE params[sizeof(ConfigRequestSlot::params)] = {};
    };
    // The index's answer to a lookup, without the mutex.
    virtual MEMHANDLE Lookup(const Taken& taken);
    // The configuration of a note id, after the change notices still queued when the index has none.
    MEMHANDLE ConfigByNoteID(NOTEID NoteID, WORD wKind);

  private:
    STATUS OpenSlotFile();
    // A manager that died left Ready or Stopping set.  One that died serving is taken over: the
    // tasks still running stay with this manager (TRUE).  One that died stopping: its stop is
    // finished (FALSE).
    BOOL RecoverFromDeadManager();
    // Up to 20 s for the running flags of the on-access, on-demand and update tasks; flags whose
    // task is gone are cleared.  bRecovering: finishing a dead manager's stop, where a task that has
    // not logged on yet is one starting beside this manager, not one of the dead manager's.
    void WaitForTasks(BOOL bRecovering);
    // One look at those flags: the flags of gone tasks cleared; whether none is left to wait for.
    BOOL SettleTaskFlags(BOOL bRecovering, CVH_CM_SlotMark* pEntryMarks);
    // bKeepLive: the entries whose owners still live (their marks held) keep their task status.
    void ResetSlotFile(BOOL bKeepLive);
    void Report(STATUS status);

    // Takes the next entry off the queue; FALSE when it is empty or broken.
    BOOL TakeNext(Taken* pTaken);
    void ClearAbandonedUnanswered();
    void Serve(const Taken& taken);
    void Reply(const Taken& taken, MEMHANDLE hBlock);
    void Notice(const Taken& taken);

    // The internal queue.
    STATUS HandleDeleted(NOTEID NoteID);
    STATUS HandleUpdated(NOTEID NoteID);
    STATUS HandleSpamConfig(const UNID& unid);
    STATUS HandleSpamEngine();
    STATUS ReaddSpamServerDoc();
    // Replaces the document item with the given values (summary) and saves the note.
    STATUS WriteServerDocItem(const char* pszItem, CVH_UT_String* const* ppTexts, WORD wTexts,
                              const TIMEDATE* pTime);
    void SendSpamReload();

    BOOL m_bOnAccessLoaded;
    CVH_CM_TaskScheduler m_Scheduler;
    CVH_CM_Diagnostics m_Diagnostics;
    std::unique_ptr<CVH_UT_MessageQ> m_pQueue;
    std::unique_ptr<CVH_CM_SlotFile> m_pFile;
    ConfigSlotFile* m_pHeader = nullptr;
    ConfigRequestSlot* m_pSlots = nullptr;
    std::unique_ptr<CVH_UT_Mutex> m_pMutex;
    CVH_CM_RunningMark m_Mark{CM_MARK_MANAGER};
    // Entries whose code had no handler: no reply, kept until their client gives them up.
    std::set<WORD> m_Unanswered;
    long long m_llLastCleanDateWrite = 0;
};

// Texts of a shareable block of UTF-16 with its terminator, read within the block's size; the
// block is freed.  An empty text when it cannot be locked.
CVH_UT_String CM_TakeTextBlock(MEMHANDLE hBlock);
