// What the signature-update package library opens to reach the running tasks: Notes on the
// registered data directory, the configuration request slot file and its client, the scanners'
// thread-control queues and their reply queue, and in coordination mode the update coordination
// block.  Everything is released with the object (or by Release); a claim of the block outlives it.
#pragma once
#include <memory>
#include <string>
#include "updatelibs/coord/CVH_CM_AUInterface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "VhxInstallation.h"

namespace vhx {

// The waits, in turns of a second that TALVEX_AU_TEST_TIMESCALE shortens for tests.
struct Turns {
    DWORD dwTurnMs = 1000;
    WORD wTask = 240;
    WORD wPause = 240;
    WORD wResume = 180;
};

class Connections {
  public:
    explicit Connections(bool bCoordination) : m_bCoordination(bCoordination) {}
    ~Connections() { Release(); }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // False at the first step that fails; Block() tells whether the block was opened.
    bool Open();
    void Release();
    CVH_UT_AUCommunication* Block() const { return m_pBlock.get(); }
    const Turns& GetTurns() const { return m_Turns; }

    bool UpdateTaskRunning() const;
    // Quits the auto-update task when it runs; the turns spent, or -1 when it still runs.
    int StopUpdateTask();
    // Loads the auto-update task when it does not run; a task that does not start in time is no
    // error.
    void LoadUpdateTask();
    void DrainReplies();
    // The pause or resume request given (MSG_TM_...) to each running scanner, its answers within
    // the turns: false for a wait that ran out or a refusal.
    bool AskScanners(WORD wRequest, int iTurns);

  private:
    void Sleep() const;

    bool m_bCoordination;
    Turns m_Turns;
    NotesSession m_Notes;
    CVH_CM_SlotFile m_File;
    std::unique_ptr<CVH_CM_AUInterface> m_pClient;
    std::unique_ptr<CVH_UT_MessageQ> m_pQueueOA;
    std::unique_ptr<CVH_UT_MessageQ> m_pQueueOD;
    std::unique_ptr<CVH_UT_MessageQ> m_pReplies;
    std::unique_ptr<CVH_UT_AUCommunication> m_pBlock;
};

// This server's name, with Notes started: the user of the ID file that ServerKeyFilename (else
// KeyFilename) names; "" when neither names one that can be read.
std::string ServerName();

} // namespace vhx
