// Doubles of both sides of the pause and resume around updates: scanner tasks on the real
// worker-thread manager with the stand-in engine and the coordination block, services of other
// modules that count their calls, and an update job that asks by message or through the block.
#pragma once
#include "threadmgr_doubles.h"

#include <atomic>
#include <memory>
#include <vector>
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/ipc/CVH_UT_SharedMemoryFile.h"
#include "taskservices/CVH_UT_ThreadMgrControl.h"
#include "notesrt/nsfdb.h"

namespace prtest {

using namespace tmtest;

inline CVH_UT_String EngineLibrary() {
    return CVH_UT_String(TALVEX_BIN_DIR "/engine/" VH_ENGINE_LIBRARY_NAME);
}

// The other modules' services: calls counted, the anti-spam engine's creation scripted.
class ServicesDouble : public CVH_UT_ControlServices {
  public:
    STATUS UpdateExtensionChoices(CVH_UT_Corvane* pEngine, const CVH_UT_String& strServer) override {
        std::lock_guard guard(m_Lock);
        ++m_iChecks;
        m_strCheckedServer = Native(strServer);
        m_bCheckedLoaded = pEngine != nullptr && pEngine->IsInitialised();
        return NOERROR;
    }
    STATUS ReportVersions(CVH_UT_MsgString*) override {
        ++m_iVersionReports;
        return NOERROR;
    }
    STATUS CreateAntiSpamEngine(CVH_UT_MsgString*, const CVH_UT_String& strPath, CVH_UT_String* pstrEngine,
                                CVH_UT_String* pstrRules) override {
        std::lock_guard guard(m_Lock);
        ++m_iCreates;
        m_strAntiSpamPath = Native(strPath);
        if (m_CreateStatus != NOERROR)
            return m_CreateStatus;
        m_bAntiSpamEngine = true;
        *pstrEngine = "3.2.1";
        *pstrRules = "2024.1";
        return NOERROR;
    }
    void DeleteAntiSpamEngine() override {
        std::lock_guard guard(m_Lock);
        if (m_bAntiSpamEngine)
            ++m_iDeletes;
        m_bAntiSpamEngine = false;
    }

    int Checks() {
        std::lock_guard guard(m_Lock);
        return m_iChecks;
    }
    std::string CheckedServer() {
        std::lock_guard guard(m_Lock);
        return m_strCheckedServer;
    }
    bool CheckedLoaded() {
        std::lock_guard guard(m_Lock);
        return m_bCheckedLoaded;
    }
    int VersionReports() const { return m_iVersionReports; }
    int Creates() {
        std::lock_guard guard(m_Lock);
        return m_iCreates;
    }
    int Deletes() {
        std::lock_guard guard(m_Lock);
        return m_iDeletes;
    }
    bool HasAntiSpamEngine() {
        std::lock_guard guard(m_Lock);
        return m_bAntiSpamEngine;
    }
    std::string AntiSpamPath() {
        std::lock_guard guard(m_Lock);
        return m_strAntiSpamPath;
    }
    void FailCreates(STATUS status) {
        std::lock_guard guard(m_Lock);
        m_CreateStatus = status;
    }

  private:
    std::mutex m_Lock;
    int m_iChecks = 0, m_iCreates = 0, m_iDeletes = 0;
    std::atomic<int> m_iVersionReports{0};
    std::string m_strCheckedServer, m_strAntiSpamPath;
    bool m_bCheckedLoaded = false, m_bAntiSpamEngine = false;
    STATUS m_CreateStatus = NOERROR;
};

// A scanner task: its engine, its handle of the coordination block (registered), the values of its
// control thread, and a pool of two worker doubles on the real manager.
class ScannerDouble {
  public:
    ScannerDouble(WORD wTaskType, CVH_UT_MsgString* pMessages, CVH_UT_Mutex* pLock,
                  const THREADMGR_TIMINGS& rTimings)
        : m_wTaskType(wTaskType),
          m_pPool(std::make_unique<Pool>(
              pMessages, pLock, wTaskType == THREADMGR_TASK_ONACCESS ? "KVG$MQ_SCA" : "KVG$MQ_SCD")) {
        m_pPool->manager.SetTimings(rTimings);
        values.pEngine = &engine;
        values.pAUComm = &aucomm;
        values.pServices = &services;
        m_pPool->manager.SetControlValues(&values);
    }
    ~ScannerDouble() { Stop(); }
    ScannerDouble(const ScannerDouble&) = delete;
    ScannerDouble& operator=(const ScannerDouble&) = delete;

    // The task's start: engine, block, manager and workers; TRUE once the control thread serves.
    bool Start() {
        if (!engine.Initialise(EngineLibrary(), nullptr, nullptr) || aucomm.Create() != NOERROR)
            return false;
        aucomm.RegisterScanner(TRUE);
        m_bRegistered = true;
        if (m_pPool->Initialise(m_pPool->Settings(m_wTaskType, 2, 2)) != NOERROR ||
            m_pPool->manager.StartWorkers(0, 0) != NOERROR)
            return false;
        if (!PollUntil([&] { return values.wStatus != THREADMGR_CONTROL_STARTING; }))
            return false;
        return values.wStatus == THREADMGR_CONTROL_SERVING && harness().WaitWaiting(1000) &&
               harness().WaitWaiting(1001);
    }
    // The task's stop: the manager ends its threads, the task leaves the block.
    void Stop() {
        m_pPool.reset();
        if (m_bRegistered)
            aucomm.RegisterScanner(FALSE);
        m_bRegistered = false;
    }

    STATUS Post(WORD wOffset) { return m_pPool->Post(wOffset); }
    Harness& harness() { return m_pPool->harness; }
    CVH_UT_ThreadMgr& manager() { return m_pPool->manager; }
    bool Paused() const { return values.bPausedForUpdate != FALSE; }

    CVH_UT_Corvane engine;
    CVH_UT_AUCommunication aucomm;
    ServicesDouble services;
    THREADMGR_CONTROL_VALUES values;

  private:
    WORD m_wTaskType;
    bool m_bRegistered = false;
    std::unique_ptr<Pool> m_pPool;
};

struct Reply {
    WORD wMsgId;
    WORD wResult;
    bool operator==(const Reply&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Reply& r) {
    return out << "{0x" << std::hex << r.wMsgId << ", " << std::dec << r.wResult << "}";
}

struct Counts {
    WORD wRegistered, wState, wPaused, wResumed, wFailed;
};

// The update job's side: asks the scanners by message and takes their replies, or asks through
// the block and waits there.
class UpdateJobDouble {
  public:
    explicit UpdateJobDouble(const THREADMGR_TIMINGS& rTimings)
        : m_Timings(rTimings), m_Replies(CVH_UT_String(THREADMGR_REPLY_QUEUE), 0) {
        EXPECT_EQ(NOERROR, m_AUComm.Create());
        CVH_UT_String strName(VH_AUCOMM_MAPPING_NAME);
        strName.MakeLower();
        void* pData = nullptr;
        BOOL bFirst = FALSE;
        EXPECT_EQ(NOERROR, m_Block.Create(strName, sizeof(AUCOMM_BLOCK), &pData, &bFirst));
        m_pBlock = static_cast<volatile AUCOMM_BLOCK*>(pData);
    }

    // Clears the block's counters and the reply queue, sends the request to the scanners' control
    // queues and collects one reply from each, in the order they came; fewer when the polls run out.
    std::vector<Reply> Ask(WORD wMsgId, const std::vector<WORD>& taskTypes) {
        m_AUComm.ClearCounters();
        Stray();
        for (WORD wType : taskTypes)
            Send(wMsgId, wType);
        bool bPause = wMsgId == MSG_TM_PAUSE_AV || wMsgId == MSG_TM_PAUSE_SPAM;
        return Collect(taskTypes.size(), bPause ? m_Timings.wPauseReplyPolls : m_Timings.wResumeReplyPolls);
    }
    void Send(WORD wMsgId, WORD wTaskType) {
        CVH_UT_MessageQ queue(CVH_UT_String(wTaskType == THREADMGR_TASK_ONDEMAND
                                                ? THREADMGR_CONTROL_QUEUE_OD
                                                : THREADMGR_CONTROL_QUEUE_OA),
                              0);
        EXPECT_EQ(NOERROR, queue.MQSendStructMsg(&wMsgId, sizeof wMsgId, THREADMGR_REPLY_PRIORITY));
    }
    std::vector<Reply> Collect(size_t count, WORD wPolls) {
        std::vector<Reply> replies;
        for (WORD wPoll = 0; wPoll < wPolls && replies.size() < count; ++wPoll) {
            THREADMGR_REPLY reply{};
            WORD wLength = sizeof reply;
            STATUS status =
                m_Replies.MQGetStructMsg(MQ_WAIT_FOR_MSG, m_Timings.dwReplyPollMs, &reply, &wLength);
            if (status == NOERROR && wLength == sizeof reply)
                replies.push_back(Reply{reply.wMsgId, reply.wResult});
        }
        return replies;
    }
    // Replies beyond the ones asked for.
    std::vector<Reply> Stray() {
        std::vector<Reply> replies;
        THREADMGR_REPLY reply{};
        WORD wLength = sizeof reply;
        while (m_Replies.MQGetStructMsg(0, 0, &reply, &wLength) == NOERROR) {
            replies.push_back(Reply{reply.wMsgId, reply.wResult});
            wLength = sizeof reply;
        }
        return replies;
    }

    STATUS Claim(DWORD dwKind) { return m_AUComm.Claim(dwKind, FALSE, &m_dwStop); }
    STATUS WaitPaused() { return m_AUComm.WaitScannersPaused(&m_dwStop); }
    STATUS WaitResumed() { return m_AUComm.WaitScannersResumed(&m_dwStop); }
    void Release() { m_AUComm.Release(); }

    Counts Read() const {
        return Counts{m_pBlock->wRegistered, m_pBlock->wState, m_pBlock->wPaused, m_pBlock->wResumed,
                      m_pBlock->wFailed};
    }
    CVH_UT_AUCommunication& aucomm() { return m_AUComm; }

  private:
    THREADMGR_TIMINGS m_Timings;
    CVH_UT_MessageQ m_Replies;
    CVH_UT_AUCommunication m_AUComm;
    CVH_UT_SharedMemoryFile m_Block;
    volatile AUCOMM_BLOCK* m_pBlock = nullptr;
    std::atomic<DWORD> m_dwStop{FALSE};
};

} // namespace prtest
