// A double of the scanning session for the scan worker's tests and the on-access task's: it records
// the calls of each session and can hold a scan until the test lets it go.
#pragma once
#include <chrono>
#include <functional>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "scantasks/common/worker/CVH_UT_ScanWorker.h"
#include "testsupport/wait.h"

namespace workertest {

using Calls = std::vector<std::string>;
constexpr auto kSafetyWait = std::chrono::seconds(20);

// What one session was asked, in order.
struct SessionRecord {
    Calls calls;
    NOTEID noteId = 0;
    SCANTYPE scanType = 99;
    BOOL bBans = FALSE;
    CVH_NS_ProgressCallback pfnProgress = nullptr;
    void* pContext = nullptr;
    const TIMEDATE* ptdJobTime = nullptr;
    TIMEDATE tdAtScan{}; // what the job time read when the scan began
};

class SessionDouble : public CVH_UT_ScanSessionApi {
  public:
    // What the next sessions answer.
    int iInitialise = 1;
    int iCommonData = 1;
    STATUS spamResult = NOERROR;
    BOOL bSpamScanned = FALSE;
    DWORD dwAction = 0; // reported to the callback at the end of ScanObject
    WORD wReportCode = SCAN_PROGRESS_NOTE_DONE;
    std::vector<STATUS> scanResults; // of the next ScanObject calls, in order; then NOERROR

    Session NewScanSession() override {
        auto* p = new SessionRecord;
        p->calls.push_back("New");
        return p;
    }
    int Initialise(Session h, CVH_UT_MsgString*, CVH_NS_OpenNoteFunction, CVH_NS_ExtractFunction,
                   DWORD) override {
        Of(h)->calls.push_back("Initialise");
        return iInitialise;
    }
    void SetScanEngine(Session h, CVH_NS_ScanFunction, void*, DWORD, const char*) override {
        Of(h)->calls.push_back("SetScanEngine");
    }
    void SetScannerObject(Session h, DBHANDLE hDb, NOTEID noteId) override {
        Of(h)->calls.push_back(hDb != NULLHANDLE ? "SetScannerObject" : "SetScannerObject(no db)");
        Of(h)->noteId = noteId;
    }
    int SetCommonData(Session h, SCANTYPE scanType, TIMEDATE* ptdJobTime, CVH_UT_AUCommunication*,
                      CVH_UT_SharedMemoryFile*) override {
        Of(h)->calls.push_back("SetCommonData");
        Of(h)->ptdJobTime = ptdJobTime;
        Of(h)->scanType = scanType;
        return iCommonData;
    }
    void SetAVConfig(Session h, CVH_CM_Config&, WORD* pBans, void*) override {
        Of(h)->calls.push_back("SetAVConfig");
        Of(h)->bBans = pBans != nullptr;
    }
    STATUS ScanForSpam(Session h, CVH_UT_ScanSpam*, CVH_UT_SpamStats*, BOOL* pbScanned) override {
        Of(h)->calls.push_back("ScanForSpam");
        Gate();
        *pbScanned = bSpamScanned;
        return spamResult;
    }
    void RegisterCallback(Session h, CVH_NS_ProgressCallback pfn, void* pContext) override {
        Of(h)->calls.push_back("RegisterCallback");
        Of(h)->pfnProgress = pfn;
        Of(h)->pContext = pContext;
    }
    STATUS ScanObject(Session h) override {
        Of(h)->calls.push_back("ScanObject");
        if (Of(h)->ptdJobTime != nullptr)
            Of(h)->tdAtScan = *Of(h)->ptdJobTime;
        Gate();
        SCAN_STATISTICS statistics{};
        statistics.dwAction = dwAction;
        if (Of(h)->pfnProgress != nullptr)
            Of(h)->pfnProgress(wReportCode, &statistics, Of(h)->pContext);
        std::lock_guard guard(m_Lock);
        if (scanResults.empty())
            return NOERROR;
        const STATUS result = scanResults.front();
        scanResults.erase(scanResults.begin());
        return result;
    }
    STATUS SetMailUndead(Session h) override {
        Of(h)->calls.push_back("SetMailUndead");
        return NOERROR;
    }
    void DeleteScanSession(Session h) override {
        Of(h)->calls.push_back("Delete");
        std::lock_guard guard(m_Lock);
        m_Done.push_back(*Of(h));
        delete Of(h);
        m_Changed.notify_all();
    }

    void Hold() {
        std::lock_guard guard(m_Lock);
        m_bOpen = false;
    }
    void Release() {
        std::lock_guard guard(m_Lock);
        m_bOpen = true;
        m_Changed.notify_all();
    }
    bool WaitScanning(int iCount = 1) {
        std::unique_lock lock(m_Lock);
        return m_Changed.wait_for(lock, kSafetyWait, [&] { return m_iScanning >= iCount; });
    }
    bool WaitDone(size_t count) {
        std::unique_lock lock(m_Lock);
        return m_Changed.wait_for(lock, kSafetyWait, [&] { return m_Done.size() >= count; });
    }
    std::vector<SessionRecord> Done() {
        std::lock_guard guard(m_Lock);
        return m_Done;
    }
    void Forget() {
        std::lock_guard guard(m_Lock);
        m_Done.clear();
    }

  private:
    static SessionRecord* Of(Session h) { return static_cast<SessionRecord*>(h); }
    // A scan or an anti-spam check counts as under way here, and waits while the double is held.
    void Gate() {
        std::unique_lock lock(m_Lock);
        ++m_iScanning;
        m_Changed.notify_all();
        m_Changed.wait(lock, [&] { return m_bOpen; });
        --m_iScanning;
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bOpen = true;
    int m_iScanning = 0;
    std::vector<SessionRecord> m_Done;
};

// Every configuration asked for is delivered empty, but that of the refused note id.
class EmptyConfigInterface : public CVH_CM_Interface {
  public:
    using CVH_CM_Interface::CVH_CM_Interface;
    NOTEID refused = 0xFFFFFFFF;
    STATUS GetConfigByNoteID(NOTEID noteId, CVH_CM_Config*, WORD) override {
        return noteId == refused ? 0x3329 : NOERROR;
    }
};

inline std::string Native(const CVH_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz != nullptr ? psz : "";
}

inline bool PollUntil(const std::function<bool()>& condition) {
    return testsupport::WaitUntil(condition, kSafetyWait);
}

} // namespace workertest
