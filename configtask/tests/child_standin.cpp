// A stand-in of one of the tasks the configuration manager loads, for the manager's tests: put into
// a private program directory under the task's program name, it tells which task it plays by that
// name.  It holds its running mark and flag, logs on with its program id (not the reporter), sets its
// entry running and stops when the manager's ready byte drops or the server asks it to.
// Console lines: "<task> stand-in: started", "logged on as entry <n>", "stale flag taken over",
// "refused: already running", "logon failed <status>", "stopped".
// The on-access and update stand-ins answer the diagnostics' pings on their queues ("ping answered"),
// as the data directory's files "<task>.silent" ("ping ignored") and "<task>.stray" (strays before
// the answer) tell them; "<task>.paused" and "<task>.loggedon" set their status entry.
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include "notesrt/addin.h"
#include "notesrt/init.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "ConfigMgr/Include/CVH_CM_RunningMark.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_Session.h"

namespace {

struct Role {
    const char* pszProgram;
    WORD wProgID; // 0: takes no entry
    DWORD ConfigSlotFileHeader::*pFlag;
    const char* pszMark;
    const char* pszPingQueue; // nullptr: not pinged
    WORD wPingReply;
};
constexpr Role kRoles[] = {
    {"ntalvexoascan", PROGID_OA, &ConfigSlotFileHeader::dwOnAccessRunning, CM_MARK_ONACCESS, "KVG$MQ_OA",
     0x0106},
    {"ntalvexodscan", PROGID_OD, &ConfigSlotFileHeader::dwOnDemandRunning, CM_MARK_ONDEMAND, nullptr, 0},
    {"ntalvexupdate", PROGID_AU, &ConfigSlotFileHeader::dwUpdateRunning, CM_MARK_UPDATE, "KVG$MQ_AU", 0x0108},
    {"ntalvexreport", 0, &ConfigSlotFileHeader::dwReporterRunning, CM_MARK_REPORTER, nullptr, 0},
};

std::string g_strName;

void Say(const std::string& strText) {
    AddInLogMessageText("%s stand-in: %s", NOERROR, g_strName.c_str(), strText.c_str());
}

void Pause(long lMs) {
    timespec ts{lMs / 1000, (lMs % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

const Role* FindRole(const char* pszArgv0) {
    const char* pszBase = std::strrchr(pszArgv0, '/');
    pszBase = pszBase != nullptr ? pszBase + 1 : pszArgv0;
    for (const Role& role : kRoles)
        if (strcasecmp(pszBase, role.pszProgram) == 0)
            return &role;
    return nullptr;
}

bool Told(const char* pszWhat) {
    struct stat st;
    return stat((CVH_UT_Session::GetNotesDataDirectory().GetNative() + std::string("/") + g_strName + "." +
                 pszWhat)
                    .c_str(),
                &st) == 0;
}

// The status entry the control files ask for.
WORD WantedStatus() {
    return Told("paused")     ? TASK_STATUS_PAUSED
           : Told("loggedon") ? TASK_STATUS_LOGGED_ON
                              : TASK_STATUS_RUNNING;
}

// A ping on the task's queue, answered (or not) as the control files say.
void ServePings(const Role& role, CVH_UT_MessageQ& queue) {
    WORD message[2] = {};
    WORD wLength = sizeof message;
    if (queue.MQGetStructMsg(0, 0, message, &wLength) != NOERROR || wLength != sizeof message ||
        message[0] != 0x0104)
        return;
    if (Told("silent")) {
        Say("ping ignored");
        return;
    }
    CVH_UT_MessageQ replies(CVH_UT_String("KVG$MQ_CM_DIAG"), 0);
    if (Told("stray")) {
        const BYTE six[6] = {0x05, 0x01, 0x06, 0x01, 0, 0};
        replies.MQSendStructMsg(six, sizeof six, 0xFFFF);
        const WORD badCode[2] = {0x0105, 0x0200};
        replies.MQSendStructMsg(badCode, sizeof badCode, 0xFFFF);
    }
    const WORD reply[2] = {0x0105, role.wPingReply};
    replies.MQSendStructMsg(reply, sizeof reply, 0xFFFF);
    Say("ping answered");
}

int Run(const Role& role) {
    CVH_CM_SlotFile file;
    if (file.Open() != NOERROR) {
        Say("no slot file");
        return 1;
    }
    ConfigSlotFileHeader& header = file.GetView()->header;
    volatile DWORD& dwFlag = header.*role.pFlag;
    CVH_CM_RunningMark mark(role.pszMark);
    if (mark.Take() != NOERROR) {
        Say("refused: already running");
        return 1;
    }
    if (dwFlag != 0)
        Say("stale flag taken over"); // its holder is gone: we hold the mark now
    dwFlag = 1;
    Say("started");

    std::unique_ptr<CVH_CM_Interface> pClient;
    if (role.wProgID != 0) {
        pClient = std::make_unique<CVH_CM_Interface>(&file);
        if (STATUS status = pClient->Logon(role.wProgID); status != NOERROR) {
            Say("logon failed " + std::to_string(status));
            dwFlag = 0;
            return 1;
        }
        pClient->SetTaskStatus(TASK_STATUS_RUNNING);
        Say("logged on as entry " + std::to_string(role.wProgID));
    } else {
        while (header.bReady == 0 && !AddInIdle())
            Pause(100);
        Say("sees the manager ready");
    }
    std::unique_ptr<CVH_UT_MessageQ> pPings;
    if (role.pszPingQueue != nullptr)
        pPings = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(role.pszPingQueue), 0);
    WORD wStatus = TASK_STATUS_RUNNING;
    while (!AddInIdle() && header.bReady != 0) {
        if (pPings) {
            ServePings(role, *pPings);
            if (const WORD wWanted = WantedStatus(); wWanted != wStatus && pClient) {
                pClient->SetTaskStatus(wWanted);
                wStatus = wWanted;
                Say("status " + std::to_string(wWanted));
            }
        }
        Pause(50);
    }
    if (pClient) {
        pClient->SetTaskStatus(TASK_STATUS_LOGGED_ON);
        pClient->Logoff();
    }
    dwFlag = 0;
    mark.Release();
    Say("stopped");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const Role* pRole = FindRole(argv[0]);
    if (pRole == nullptr || NotesInitExtended(argc, argv) != NOERROR) {
        std::fprintf(stderr, "stand-in: unknown task %s\n", argv[0]);
        return 2;
    }
    g_strName = pRole->pszProgram;
    int rc = 1;
    try {
        rc = Run(*pRole);
    } catch (DWORD dw) {
        Say("error " + std::to_string(dw));
    } catch (WORD w) {
        Say("error " + std::to_string(w));
    }
    NotesTerm();
    return rc;
}
