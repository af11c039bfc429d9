// A stand-in of one of the tasks the configuration manager loads, for the manager's tests: put into
// a private program directory under the task's program name, it tells which task it plays by that
// name.  It holds its running mark and flag, logs on with its program id (not the reporter), sets its
// entry running and stops when the manager's ready byte drops or the server asks it to.
// Console lines: "<task> stand-in: started", "logged on as entry <n>", "stale flag taken over",
// "refused: already running", "logon failed <status>", "stopped".
#include <strings.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include "notesrt/addin.h"
#include "notesrt/init.h"
#include "CVH_CM_Interface.h"
#include "CVH_CM_RunningMark.h"
#include "CVH_UT_CMLogon.h"

namespace {

struct Role {
    const char* pszProgram;
    WORD wProgID; // 0: takes no entry
    DWORD ConfigSlotFileHeader::*pFlag;
    const char* pszMark;
};
constexpr Role kRoles[] = {
    {"ntalvexoascan", PROGID_OA, &ConfigSlotFileHeader::dwOnAccessRunning, CM_MARK_ONACCESS},
    {"ntalvexodscan", PROGID_OD, &ConfigSlotFileHeader::dwOnDemandRunning, CM_MARK_ONDEMAND},
    {"ntalvexupdate", PROGID_AU, &ConfigSlotFileHeader::dwUpdateRunning, CM_MARK_UPDATE},
    {"ntalvexreport", 0, &ConfigSlotFileHeader::dwReporterRunning, CM_MARK_REPORTER},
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
    while (!AddInIdle() && header.bReady != 0)
        Pause(50);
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
