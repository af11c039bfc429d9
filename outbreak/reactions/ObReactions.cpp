// The reaction exports of vhxobact.  BlockAll and FAMDAM hold an action lock from their Do to their
// Undo: a Do refused by the lock returns 0, and Undo(0) then takes nothing back, so a second rule
// never undoes the first one's outbreak.
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "CVH_NS_Outbreak.h"
#include "base/diag/CVH_UT_MiniDumpHandler.h"
#include "outbreak/ObContract.h"
#include "ObEditSets.h"
#include "ObPartitions.h"
#include "notesrt/addin.h"
#include "notesrt/osmem.h"
#include "winrt/processthreads.h"

// Exports the entry points of the reactions: they check the caller's context, act on the
// partitions and later undo that action. Configuration work goes from a partition walk through
// ConfigStep, which starts Notes and opens the database, to a callback that gets the open session.
// The value a Do returns is what its Undo expects: 1 or 0 for the locked reactions, a host memory
// handle for the on-demand scan. Raising and lowering the outbreak counter must balance, since
// RestoreOwn clears the marks when the count reaches 0.
#define OB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const CVH_UT_MiniDumpHandler g_crashHandler("Vorholt 5.3", "VHX Outbreak Plugin", "5.3.1329.0", "VHX53",
                                            "5.3.1329.0");

using obreact::RunStep;

// A configuration step: the object made, initialised and its database opened, then the work.
DWORD ConfigStep(const std::string& dir, const char* pszReaction,
                 const std::function<DWORD(CVH_NS_Outbreak&)>& work) {
    return RunStep(dir, [&]() -> DWORD {
        CVH_NS_Outbreak* pSession = CVH_NS_Outbreak::NewOutbreakSession();
        if (pSession == nullptr)
            return 0;
        DWORD result = 0;
        if (pSession->Initialise(CVH_UT_String(pszReaction)) == NOERROR &&
            pSession->OpenConfigDb() == NOERROR)
            result = work(*pSession);
        // Runs whether or not the database opened, and before RunStep ends Notes, because the
        // session holds Notes handles.
        CVH_NS_Outbreak::DeleteOutbreakSession(pSession);
        return result;
    });
}

// The Do exports answer a null context and a wrong magic alike with 0; UndoCheck gives each its
// own code.
bool Valid(OutbreakModuleContext* c) {
    return c != nullptr && c->magic == OB_CONTEXT_MAGIC;
}

DWORD UndoCheck(OutbreakModuleContext* c) {
    return c == nullptr                   ? OB_RESULT_MISSING_ARGUMENT
           : c->magic != OB_CONTEXT_MAGIC ? OB_RESULT_BAD_MAGIC
                                          : OB_RESULT_OK;
}

// The counter goes up once per partition, not once per kind, to match the single lowering in
// RestoreOwn.
void EditAll(CVH_NS_Outbreak& s, OB_EDITFUNC edit) {
    for (OB_NOTETYPE kind : {OB_ONACCESS, OB_ONDEMAND, OB_MAILBOX})
        s.OBEditConfig(kind, edit);
    s.SetOutbreakState(1);
}

const char* const kNoItems[] = {nullptr};

// Takes back the reaction's own items and lowers the counter; the marks go with the last reaction.
DWORD RestoreOwn(CVH_NS_Outbreak& s, const char* const* items) {
    // When the items cannot be taken back the counter stays up, so the outbreak still counts as
    // active.
    if (s.OBRestoreConfig(items, FALSE) != NOERROR)
        return 0;
    s.SetOutbreakState(0);
    // With two reactions active the first undo lowers 2 to 1 and leaves the marks; the second
    // reaches 0 and clears them. kNoItems keeps this call away from other items.
    if (s.LastOutbreakCount() == 0)
        s.OBRestoreConfig(kNoItems, TRUE);
    return 1;
}

// A locked edit reaction: 1 when it acted, 0 when the lock was refused or there was nothing to act on.
DWORD LockedDo(OutbreakModuleContext* c, const char16_t* lock, const char* reaction, OB_EDITFUNC edit) {
    // The lock is asked for last, so a call refused for its context has not taken it.
    if (!Valid(c) || c->host == nullptr || c->host->SetActionLock(lock) != 1)
        return 0;
    bool walked = obreact::WalkDo([&](const std::string& dir, long) {
        ConfigStep(dir, reaction, [&](CVH_NS_Outbreak& s) -> DWORD {
            EditAll(s, edit);
            return 1;
        });
    });
    if (!walked) {
        c->host->ClearActionLock(lock); // nothing done: the lock goes back
        return 0;
    }
    return 1;
}

DWORD LockedUndo(OutbreakModuleContext* c, DWORD doResult, const char16_t* lock, const char* reaction,
                 const char* const* items) {
    // Checked before doResult, so a bad context is reported even for an Undo(0).
    if (DWORD check = UndoCheck(c); check != OB_RESULT_OK)
        return check;
    if (doResult == 0)
        return 1; // its Do did not act: the other rule's outbreak stays
    if (c->host == nullptr || c->host->ClearActionLock(lock) != 1)
        return 0;
    return obreact::WalkUndo([&](const std::string& dir, long) {
        return ConfigStep(dir, reaction, [&](CVH_NS_Outbreak& s) { return RestoreOwn(s, items); });
    });
}

// For a reaction without a lock. Its Do result says nothing about whether it acted, so the walk
// runs whenever the context is valid.
DWORD PlainUndo(OutbreakModuleContext* c, const char* reaction, const char* const* items) {
    if (DWORD check = UndoCheck(c); check != OB_RESULT_OK)
        return check;
    return obreact::WalkUndo([&](const std::string& dir, long) {
        return ConfigStep(dir, reaction, [&](CVH_NS_Outbreak& s) { return RestoreOwn(s, items); });
    });
}

std::u16string Wide(const std::string& text) {
    CVH_UT_String str(text.c_str());
    // A null from GetWide becomes the empty text, since a u16string must not be built from a null
    // pointer.
    const WCHAR* wide = str.GetWide();
    return wide != nullptr ? std::u16string(wide) : std::u16string();
}

// The server's name from its ID file, for console commands; empty when it cannot be read.
std::string ServerName() {
    CVH_NS_Outbreak* pSession = CVH_NS_Outbreak::NewOutbreakSession();
    char szName[258] = {};
    // The size passed is one less than the zeroed buffer, so a name that fills all 257 bytes still
    // ends in a zero.
    bool ok = pSession != nullptr && pSession->GetServerName(szName, 257) == 1;
    CVH_NS_Outbreak::DeleteOutbreakSession(pSession);
    return ok ? szName : "";
}

bool Console(const std::string& server, const char* command) {
    MEMHANDLE hReply = NULLHANDLE;
    STATUS status = NSFRemoteConsole(server.c_str(), command, &hReply);
    // The reply text is not read, but the block has to be freed here; the status alone decides the
    // result.
    if (hReply != NULLHANDLE)
        OSMemFree(hReply);
    return status == NOERROR;
}

// The console result is ignored: once the server name is known, the counter is moved and the step
// gives 1. An unreadable name gives 0, which ends an undo walk at that partition.
DWORD RouterStep(const std::string& dir, const char* command, int on) {
    return RunStep(dir, [&]() -> DWORD {
        std::string server = ServerName();
        if (server.empty())
            return 0;
        Console(server, command);
        CVH_NS_Outbreak* pSession = CVH_NS_Outbreak::NewOutbreakSession();
        if (pSession != nullptr && pSession->Initialise(CVH_UT_String("ShutMailRouter")) == NOERROR &&
            pSession->OpenConfigDb() == NOERROR)
            pSession->SetOutbreakState(on);
        CVH_NS_Outbreak::DeleteOutbreakSession(pSession);
        return 1;
    });
}

// The on-demand list: a DWORD count, then the note ids.
struct CreatedScan {
    std::string dir;
    // Stays 0 when no document was made, and the rollback then skips the delete.
    DWORD noteId;
    // Set only when the counter really went up, so the rollback never lowers one that another
    // reaction raised.
    bool raised;
};

} // namespace

// Defines the two exports that are alike in all reactions. The name is pasted into the symbols:
// OB_COMMON(IncScan) yields WizardF_Reaction_IncScan_DataVerify and
// Service_Reaction_IncScan_PreDo. An empty text counts as a missing argument, just as a null one
// does.
#define OB_COMMON(Name)                                                                                      \
    OB_EXPORT DWORD WizardF_Reaction_##Name##_DataVerify(OutbreakModuleContext* c, LPCWSTR data) {           \
        return ObCheckCall(data == nullptr || *data == 0, c);                                                \
    }                                                                                                        \
    OB_EXPORT DWORD Service_Reaction_##Name##_PreDo(OutbreakModuleContext* c, OutbreakModuleCaps* caps) {    \
        DWORD check = ObCheckCall(caps == nullptr, c);                                                       \
        if (check != OB_RESULT_OK)                                                                           \
            return check;                                                                                    \
        caps->keepState = caps->sizeA = caps->sizeB = caps->spare5 = 1;                                      \
        return OB_RESULT_OK;                                                                                 \
    }

OB_COMMON(BlockAll)
OB_COMMON(DATUpdate)
OB_COMMON(FAMDAM)
OB_COMMON(IncScan)
OB_COMMON(OnDemandScan)
OB_COMMON(ShutDownRouter)
OB_COMMON(ShutDownServer)

OB_EXPORT DWORD Service_Reaction_BlockAll_Do(OutbreakModuleContext* c, LPCWSTR) {
    // The lock name must be the same in Do and Undo, or the lock would not be given back.
    return LockedDo(c, u"VHX_BlockAll", "BlockAll", obreact::BlockAllEdit);
}
OB_EXPORT DWORD Service_Reaction_BlockAll_Undo(OutbreakModuleContext* c, DWORD doResult) {
    return LockedUndo(c, doResult, u"VHX_BlockAll", "BlockAll", obreact::kBlockAllItems);
}

OB_EXPORT DWORD Service_Reaction_FAMDAM_Do(OutbreakModuleContext* c, LPCWSTR) {
    // Has a lock of its own, so FAMDAM and BlockAll can be active together.
    return LockedDo(c, u"VHX_FAMDAM", "FAMDAM", obreact::FamDamEdit);
}
OB_EXPORT DWORD Service_Reaction_FAMDAM_Undo(OutbreakModuleContext* c, DWORD doResult) {
    return LockedUndo(c, doResult, u"VHX_FAMDAM", "FAMDAM", obreact::kFamDamItems);
}

OB_EXPORT DWORD Service_Reaction_IncScan_Do(OutbreakModuleContext* c, LPCWSTR) {
    if (Valid(c))
        obreact::WalkDo([&](const std::string& dir, long) {
            ConfigStep(dir, "IncScan", [&](CVH_NS_Outbreak& s) -> DWORD {
                EditAll(s, obreact::IncScanEdit);
                return 1;
            });
        });
    // Returned whether or not the walk acted, which is why the Undo ignores its Do result.
    return 0;
}
OB_EXPORT DWORD Service_Reaction_IncScan_Undo(OutbreakModuleContext* c, DWORD) {
    return PlainUndo(c, "IncScan", obreact::kIncScanItems);
}

OB_EXPORT DWORD Service_Reaction_DATUpdate_Do(OutbreakModuleContext* c, LPCWSTR) {
    if (Valid(c))
        obreact::WalkDo([&](const std::string& dir, long) {
            ConfigStep(dir, "DATUpdate", [](CVH_NS_Outbreak& s) -> DWORD {
                s.OBDATOnlyUpdate();
                return 1;
            });
        });
    return 0;
}
OB_EXPORT DWORD Service_Reaction_DATUpdate_Undo(OutbreakModuleContext*, DWORD) {
    // The Do neither edits items nor raises the counter, so there is nothing to take back and no
    // context is needed.
    return 1;
}

// A failure part-way takes back what this Do did (its documents, its counters) before it returns 0:
// Undo(0) cleans nothing, so anything left would stay an outbreak for good.
OB_EXPORT DWORD Service_Reaction_OnDemandScan_Do(OutbreakModuleContext* c, LPCWSTR) {
    if (!Valid(c) || c->host == nullptr)
        return 0;
    OutbreakHostServices* host = c->host;
    std::vector<CreatedScan> done;
    DWORD list = 0;
    bool failed = false;
    bool walked = obreact::WalkDo([&](const std::string& dir, long) {
        // WalkDo cannot be stopped from inside, so after a failure the remaining calls return at
        // once.
        if (failed)
            return;
        CreatedScan scan{dir, 0, false};
        DWORD ok = RunStep(dir, [&]() -> DWORD {
            CVH_NS_Outbreak* s = CVH_NS_Outbreak::NewOutbreakSession();
            DWORD result = 0;
            if (s != nullptr && s->Initialise(CVH_UT_String("OnDemandScan")) == NOERROR &&
                s->OpenConfigDb() == NOERROR) {
                // Document and counter are recorded apart, because either can succeed without the
                // other and each is rolled back by itself.
                result = s->OBCreateNewODConfig(&scan.noteId) == NOERROR ? 1 : 0;
                scan.raised = s->SetOutbreakState(1) == NOERROR;
            }
            CVH_NS_Outbreak::DeleteOutbreakSession(s);
            return result;
        });
        // Recorded before the list grows, so a failed allocation still leaves this partition in
        // the rollback.
        done.push_back(scan);
        DWORD n = static_cast<DWORD>(done.size());
        // The first block has 8 bytes, for the count and one id. For n = 2 the size asked for is 4
        // * 3 + 4 = 16, of which 12 are used.
        DWORD grown = ok == 0     ? 0
                      : list == 0 ? host->Allocate(0, 8)
                                  : host->ReAllocate(list, 4 * (n + 1) + 4, 0);
        auto* p = grown != 0 ? static_cast<DWORD*>(host->LockPointer(grown)) : nullptr;
        if (p == nullptr) {
            failed = true;
            if (grown != 0)
                list = grown;
            return;
        }
        list = grown;
        p[0] = n;
        p[n] = scan.noteId;
        host->UnlockPointer(list);
    });
    // The block now belongs to the caller as the Do result; the Undo reads and frees it.
    if (walked && !failed)
        return list;
    if (list != 0)
        host->Free(list);
    // The sessions of the walk have ended, so each recorded partition is entered and its database
    // opened again.
    for (const CreatedScan& scan : done)
        ConfigStep(scan.dir, "OnDemandScan", [&](CVH_NS_Outbreak& s) -> DWORD {
            if (scan.noteId != 0)
                s.OBDeleteODConfig(scan.noteId);
            if (scan.raised)
                s.SetOutbreakState(0);
            return 1;
        });
    return 0;
}

OB_EXPORT DWORD Service_Reaction_OnDemandScan_Undo(OutbreakModuleContext* c, DWORD doResult) {
    // Unlike in LockedUndo, 0 is an error here, because there is no list to read.
    if (c == nullptr || doResult == 0)
        return OB_RESULT_MISSING_ARGUMENT;
    if (c->magic != OB_CONTEXT_MAGIC)
        return OB_RESULT_BAD_MAGIC;
    OutbreakHostServices* host = c->host;
    auto* p = host != nullptr ? static_cast<const DWORD*>(host->LockPointer(doResult)) : nullptr;
    if (p == nullptr)
        return 0;
    // Copied so that the block can be unlocked before the walk; a count of 2 copies p[1] and p[2].
    std::vector<DWORD> ids(p + 1, p + 1 + p[0]);
    host->UnlockPointer(doResult);
    DWORD result = obreact::WalkUndo([&](const std::string& dir, long n) -> DWORD {
        // Partition n uses ids[n - 1], so the numbering must still be that of the Do. A partition
        // added since then has no id.
        if (n < 1 || static_cast<size_t>(n) > ids.size())
            return OB_RESULT_MISSING_ARGUMENT;
        return ConfigStep(dir, "OnDemandScan", [&](CVH_NS_Outbreak& s) -> DWORD {
            DWORD deleted = s.OBDeleteODConfig(ids[static_cast<size_t>(n - 1)]) == NOERROR ? 1 : 0;
            s.SetOutbreakState(0);
            return deleted;
        });
    });
    // Freed whatever the walk gave, so the same handle must not be passed to a second Undo.
    host->Free(doResult);
    return result;
}

OB_EXPORT DWORD Service_Reaction_ShutDownRouter_Do(OutbreakModuleContext* c, LPCWSTR) {
    if (Valid(c))
        obreact::WalkDo([](const std::string& dir, long) { RouterStep(dir, "TELL ROUTER QUIT", 1); });
    return 0;
}
OB_EXPORT DWORD Service_Reaction_ShutDownRouter_Undo(OutbreakModuleContext* c, DWORD) {
    if (DWORD check = UndoCheck(c); check != OB_RESULT_OK)
        return check;
    return obreact::WalkUndo([](const std::string& dir, long) { return RouterStep(dir, "LOAD ROUTER", 0); });
}

OB_EXPORT DWORD Service_Reaction_ShutDownServer_Do(OutbreakModuleContext* c, LPCWSTR) {
    if (Valid(c))
        obreact::WalkDo([](const std::string& dir, long) {
            RunStep(dir, []() -> DWORD {
                std::string server = ServerName();
                // No configuration is opened and no counter moves, which leaves the Undo only the
                // program to start.
                return !server.empty() && Console(server, "QUIT") ? 1 : 0;
            });
        });
    return 0;
}
// Starts the server program again from "Notes Directory": in each partition's directory with that
// partition's notes.ini, else once with no command line.  Every partition is tried.
OB_EXPORT DWORD Service_Reaction_ShutDownServer_Undo(OutbreakModuleContext* c, DWORD) {
    if (!Valid(c))
        return 0;
    obreact::Installation installation = obreact::ReadInstallation();
    auto notesDir = obreact::NotesDirectory();
    if (!installation.keyPresent || !notesDir)
        return 0;
    auto slashes = [](std::string text) {
        for (char& ch : text)
            if (ch == '\\')
                ch = '/';
        return text;
    };
    std::u16string program = Wide(slashes(*notesDir + "/nserver.exe"));
    auto start = [&](const std::string* partition) -> DWORD {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_SHOWNORMAL;
        PROCESS_INFORMATION pi{};
        // CreateProcessW may write into the command line, so it gets the string's own buffer. For
        // the partition "/d/p1" the line is " =/d/p1/notes.ini".
        std::u16string line = partition != nullptr ? Wide(" =" + slashes(*partition + "/notes.ini")) : u"";
        if (!CreateProcessW(program.c_str(), partition != nullptr ? line.data() : nullptr, nullptr, nullptr,
                            FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi))
            return 0;
        // Closing the handles does not end the new process.
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return 1;
    };
    if (!installation.countPresent)
        return start(nullptr);
    DWORD result = 0;
    for (long n = 1; n <= installation.count; ++n) {
        auto dir = obreact::PartitionDirectory(n);
        if (!dir)
            return 0;
        // The child gets no directory of its own in the call and inherits the current one, so the
        // partition must be current at the start. RunStep is not used, as no Notes session is
        // needed.
        result = obreact::InDirectory(*dir, [&] { return start(&*dir); });
    }
    return result;
}
