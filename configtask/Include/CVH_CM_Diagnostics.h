// The diagnostics of the configuration manager: one thread that pings the scanner and update tasks
// every minute and mails the administrators about one that does not answer, and that checks the
// product databases and the free disk space.  A member of the document manager.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <vector>
#include "CVH_CM_DiagSettings.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_DiagDisk;
class CVH_CM_DiagFiles;
class CVH_CM_DiagPing;
class CVH_CM_DocMan;
class CVH_CM_LocConfig;
class CVH_UT_MessageQ;
class CVH_UT_MsgString;
class CVH_UT_SharedMemoryFile;

inline constexpr int CM_DIAG_MADE = -2;
inline constexpr int CM_DIAG_IDLE = 1;
inline constexpr int CM_DIAG_ACTIVE = 2;
inline constexpr int CM_DIAG_ENDING = -1;
inline constexpr int CM_DIAG_ENDED = 0;
inline constexpr DWORD CM_DIAG_TURN_MS = 3000;
inline constexpr DWORD CM_DIAG_START_WAIT_MS = 60000; // Start and Stop give up after this
inline constexpr LONG CM_DIAG_PING_SECONDS = 60;

// What the diagnostics take from their document manager.
struct CM_DiagHost {
    CVH_UT_MsgString* pMessages = nullptr;
    std::function<WORD(WORD wEntry)> readTaskStatus; // the task status table
    CVH_UT_String strServerCommon;                   // this server's common name, lower case
    CVH_UT_SharedMemoryFile* pSlotFile = nullptr;    // for the memos
    std::vector<CVH_UT_String> administrators;       // who gets the memos; none: no memos
};

class CVH_CM_Diagnostics {
  public:
    // State -2 and the notes.ini settings.
    CVH_CM_Diagnostics();
    // Terminate, then the reply queue is closed.
    ~CVH_CM_Diagnostics();
    CVH_CM_Diagnostics(const CVH_CM_Diagnostics&) = delete;
    CVH_CM_Diagnostics& operator=(const CVH_CM_Diagnostics&) = delete;

    // Opens the reply queue, takes the administrators (the server-specific document's AdminToNotify
    // with the anti-virus product, else notes.ini Admin) and starts the thread.  Without any
    // administrator message 0x3788 is written and the thread runs without memos.
    STATUS Initialise(CVH_CM_DocMan* pDocMan);
    STATUS Initialise(CM_DiagHost host);
    // Wait until the thread has left state -2 (at most 60 s, else FALSE), then state 2 (checks and
    // pings) or 1 (idle).  FALSE also when the thread has ended.
    BOOL Start();
    BOOL Stop();
    // Ends the thread and waits for it; 0.
    STATUS Terminate();
    int GetState() const { return m_nState.load(); }
    const CM_DiagSettings& GetSettings() const { return m_Settings; }

    // The administrators of a server-specific entry (its AdminToNotify, with the anti-virus product)
    // or of notes.ini Admin; empty when none is named.
    static std::vector<CVH_UT_String> FindAdministrators(CVH_CM_LocConfig* pServerEntry, BOOL bAntiVirus);

  private:
    class Report;
    static void* CheckTasks(void* pThis);
    void Run();
    void Turn(CVH_CM_DiagPing& ping, CVH_CM_DiagFiles& files, CVH_CM_DiagDisk& disk, Report& report);
    void RunChecks(CVH_CM_DiagFiles& files, CVH_CM_DiagDisk* pDisk, Report& report);
    void Alert(size_t nTask, Report& report);
    BOOL WaitStarted();
    // Sleeps in short steps while the state stays as it was.
    void Sleep(DWORD dwMs, int nState);
    void ConsoleLine(const CVH_UT_String& strText);

    std::atomic<int> m_nState{CM_DIAG_MADE};
    std::atomic<bool> m_bThread{false}; // the thread was started and has not ended
    const CM_DiagSettings m_Settings;
    CM_DiagHost m_Host;
    std::unique_ptr<CVH_UT_MessageQ> m_pReplies;
    TIMEDATE m_LastFiles{}, m_LastDisk{}, m_LastPing{};
};
