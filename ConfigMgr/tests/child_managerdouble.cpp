// A stand-in of the configuration manager for the tests: sets up the slot file, serves the requests
// from the documents of a test database and keeps the blocks it served with their usage counts.
//   configmgr_child_managerdouble =<notes.ini> <windows root> <database> [hold ms] [reclaim ms]
// Lines: "ready", "serving", "block <handle>" for each new block, "version <code> <text>",
// "given up path <path>" when it frees the path block of a request given up before it was taken,
// "stopped" after SIGTERM (ready byte 0, every block freed).  A note with the text item
// "TestNoReply" is never answered; "TestCoversPath" names the database path it covers.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "notesrt/init.h"
#include "notesrt/osmem.h"
#include "ConfigMgr/Include/CVH_CM_LocConfig.h"
#include "ConfigMgr/Include/CVH_CM_RunningMark.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "base/store/CVH_UT_Db.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Item.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "base/store/CVH_UT_Note.h"
#include "codes/VH_Codes.h"

namespace {

volatile sig_atomic_t g_stop = 0;

// Flushed at once, since output to a pipe is buffered in blocks and a waiting test would not see
// the line.
void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A missing item reads as empty text, so comparing it with a form name just fails.
std::string Text(CVH_UT_Note& note, const char* pszItem) {
    CVH_UT_Item item;
    if (note.GetItem(CVH_UT_String(pszItem), item, VH_ITEMS_ANY) != NOERROR)
        return "";
    CVH_UT_String text = item.GetText(0);
    return text.GetNative();
}

// Start must succeed before the other methods are called, as it creates the mutex and the view
// they use. Turn then takes entries off the queue under the mutex, Dispatch looks up the document
// without it, and Answer locks again to write the reply. Served documents stay in m_Cache so that
// later requests share their blocks, until FreeAll.
class ManagerDouble {
  public:
    ManagerDouble(CVH_UT_Db& db, DWORD dwReclaimMs) : m_Db(db), m_dwReclaimMs(dwReclaimMs) {}

    STATUS Start() {
        // Held as the manager holds it: its clients take a free mark for a killed manager.
        if (STATUS status = m_Mark.Take(); status != NOERROR)
            return status;
        // Reached only with the mark taken, so an instance that is refused it leaves the slot file
        // untouched.
        if (STATUS status = m_File.Open(); status != NOERROR)
            return status;
        m_pFile = m_File.GetView();
        m_pMutex = std::make_unique<CVH_UT_Mutex>(CVH_UT_String(CM_SLOTFILE_MUTEX), 10000);
        m_pMutex->Lock();
        m_pFile->header.wNumSlots = MAX_NUM_SLOTS;
        // Entries are numbered from 1 and 0 means none, so a zero head and tail make an empty
        // queue.
        m_pFile->header.wQueueHead = m_pFile->header.wQueueTail = 0;
        for (ConfigRequestSlot& slot : m_pFile->slots)
            slot = ConfigRequestSlot{TASK_STATUS_STOPPED, 0, 0, {}};
        m_pMutex->Unlock();
        return NOERROR;
    }
    void SetReady(BYTE bReady) {
        m_pMutex->Lock();
        m_pFile->header.bReady = bReady;
        m_pMutex->Unlock();
    }

    // One turn: every queued entry, and the unanswered ones whose clients gave up.
    void Turn() {
        // An unanswered entry stays on the list until its code turns to CMREQ_ABANDONED; clearing
        // the code then frees the entry.
        m_pMutex->Lock();
        std::vector<WORD> unanswered;
        for (WORD wSlot : m_Unanswered) {
            if (m_pFile->slots[wSlot - 1].wCode == CMREQ_ABANDONED)
                m_pFile->slots[wSlot - 1].wCode = 0;
            else
                unanswered.push_back(wSlot);
        }
        m_Unanswered = unanswered;
        m_pMutex->Unlock();
        // The mutex is taken anew for every entry, so clients are not shut out while Dispatch
        // searches the database.
        while (TRUE) {
            m_pMutex->Lock();
            ConfigSlotFileHeader& header = m_pFile->header;
            const WORD wSlot = header.wQueueHead;
            if (wSlot == 0) {
                m_pMutex->Unlock();
                return;
            }
            ConfigRequestSlot& slot = m_pFile->slots[wSlot - 1];
            // With entries 3 and 5 queued, taking 3 moves the head to 5. Taking 5, whose next
            // index is 0, empties the queue, and the tail must be cleared too or it would name an
            // entry no longer queued.
            header.wQueueHead = slot.wNextIndex;
            slot.wNextIndex = 0;
            if (header.wQueueHead == 0)
                header.wQueueTail = 0;
            // Code and parameters are copied under the mutex because Dispatch runs after the
            // unlock, when the client may already be changing the entry.
            const WORD wCode = slot.wCode;
            BYTE params[sizeof slot.params];
            std::memcpy(params, slot.params, sizeof params);
            // Giving up overwrites wCode, so the original request code is read from the
            // parameters. It counts only for an abandoned entry, where a path request still owns a
            // text block that TakeText has to free.
            WORD wGivenUp = 0;
            std::memcpy(&wGivenUp, params + CM_ABANDONED_CODE_OFFSET, sizeof wGivenUp);
            if (wCode == CMREQ_ABANDONED) {
                slot.wCode = 0;
                if (wGivenUp == CMREQ_CONFIG_BY_DBPATH)
                    Say(std::string("given up path ") + CVH_UT_String(TakeText(params).c_str()).GetNative());
            } else if (wCode >= CMREQ_SET_ENGINE_VERSION && wCode <= CMREQ_SET_EXTRADAT_LIST) {
                // Dispatch works from the copied text handle, so the entry can be released before
                // the text is read.
                slot.wCode = 0; // taken: the client may go on
            }
            m_pMutex->Unlock();
            Dispatch(wSlot, wCode, params);
        }
    }

    void FreeAll() {
        for (auto& [key, pConfig] : m_Cache)
            if (pConfig)
                pConfig->FreeNSM(m_dwReclaimMs);
    }

  private:
    // The parameters begin with the handle of a text block. The text is copied and the block
    // freed, so this may run only once per request. A handle that cannot be locked gives empty
    // text.
    static std::u16string TakeText(const BYTE* params) {
        MEMHANDLE hText = 0;
        std::memcpy(&hText, params, sizeof hText);
        std::u16string text;
        if (auto* pwsz = OSLock(WCHAR, hText); pwsz != nullptr) {
            text = pwsz;
            OSUnlock(hText);
            OSMemFree(hText);
        }
        return text;
    }

    // Turns a request into a note id and kind for Answer. An id left at 0 means no document was
    // found and leads to a failure reply.
    void Dispatch(WORD wSlot, WORD wCode, const BYTE* params) {
        NOTEID NoteID = 0;
        WORD wKind = 1;
        switch (wCode) {
        case CMREQ_CONFIG_BY_NOTEID:
            std::memcpy(&NoteID, params, sizeof NoteID);
            // The kind follows the four bytes of the note id.
            std::memcpy(&wKind, params + 4, sizeof wKind);
            break;
        case CMREQ_CONFIG_BY_DBPATH: {
            CVH_UT_String path(TakeText(params).c_str());
            NoteID = Find([&](CVH_UT_Note& note) {
                CVH_UT_String covers(Text(note, "TestCoversPath").c_str());
                // Notes without the item are ruled out first, or an empty path would match them.
                return !covers.IsEmpty() && covers.Equals(path, FALSE);
            });
            break;
        }
        case CMREQ_SERVER_CONFIG:
            NoteID = Find([](CVH_UT_Note& note) { return Text(note, "Form") == "VHXConfig"; });
            break;
        case CMREQ_ALERT_CONFIG: {
            DWORD dwKey = 0;
            std::memcpy(&dwKey, params, sizeof dwKey);
            NoteID = Find([&](CVH_UT_Note& note) {
                return Text(note, "Form") == "EmailAlertConfig" &&
                       Text(note, "EA_AlertKey") == std::to_string(dwKey);
            });
            break;
        }
        case CMREQ_CONFIG_BY_UNID: {
            UNID unid{};
            std::memcpy(&unid, params, sizeof unid);
            CVH_UT_Note note;
            if (m_Db.GetNote(unid, note, 0) == NOERROR)
                NoteID = note.GetNoteID();
            break;
        }
        case CMREQ_AU_CONFIG:
            std::memcpy(&NoteID, params, sizeof NoteID);
            // The id is accepted only if a document with that id also has the form "(AUConfig)";
            // otherwise 0 makes the reply a failure.
            if (NoteID != 0 && Find([&](CVH_UT_Note& note) {
                                   return note.GetNoteID() == NoteID && Text(note, "Form") == "(AUConfig)";
                               }) == 0)
                NoteID = 0;
            break;
        case CMREQ_SPAM_SERVER_CONFIG:
            wKind = 2;
            NoteID = Find([](CVH_UT_Note& note) { return Text(note, "Form") == "ServerDoc"; });
            break;
        case CMREQ_SET_ENGINE_VERSION:
        case CMREQ_SET_DAT_VERSION:
        case CMREQ_SET_EXTRADAT_COUNT:
        case CMREQ_SET_EXTRADAT_LIST: {
            CVH_UT_String text(TakeText(params).c_str());
            char code[8];
            // Eight bytes suffice: "0x", at most four hex digits of a WORD and the terminator make
            // seven.
            std::snprintf(code, sizeof code, "0x%X", wCode);
            Say(std::string("version ") + code + " " + text.GetNative());
            // No Answer here: Turn has already cleared the entry's code.
            return;
        }
        default:
            return; // given up, or unknown
        }
        Answer(wSlot, wCode, NoteID, wKind);
    }

    // Returns the first document in table order that satisfies pred, or 0. Items are loaded before
    // pred runs because it reads them; a note that cannot be opened or loaded is skipped.
    template <typename Pred> NOTEID Find(Pred pred) {
        TIMEDATE_PAIR range{};
        range.Upper.Innards[0] = range.Upper.Innards[1] = 0xFFFFFFFF;
        if (m_Db.GetIDTable(&range, NOTE_CLASS_DOCUMENT) != NOERROR)
            return 0;
        NOTEID NoteID = 0;
        for (BOOL bFirst = TRUE; m_Db.ScanIDTable(&NoteID, bFirst); bFirst = FALSE) {
            CVH_UT_Note note;
            if (m_Db.GetNote(NoteID, note, 0) == NOERROR &&
                note.LoadItems(VH_ITEMS_ALL, CVH_UT_String()) == NOERROR && pred(note))
                return NoteID;
        }
        return 0;
    }

    // Builds or reuses the document's block, then replies if the client is still waiting.
    void Answer(WORD wSlot, WORD wCode, NOTEID NoteID, WORD wKind) {
        MEMHANDLE hBlock = NULLHANDLE;
        if (NoteID != 0) {
            // The lookup inserts an empty pointer for a new key, so the paths that build no
            // document erase it again. The reference is dead after that erase.
            auto& pConfig = m_Cache[{NoteID, wKind}];
            if (!pConfig) {
                CVH_UT_Note note;
                if (m_Db.GetNote(NoteID, note, 0) == NOERROR &&
                    note.LoadItems(VH_ITEMS_ALL, CVH_UT_String()) == NOERROR) {
                    // The entry keeps its request code and is remembered, so Turn can free it once
                    // the client gives up.
                    if (!Text(note, "TestNoReply").empty()) {
                        m_Cache.erase({NoteID, wKind});
                        m_Unanswered.push_back(wSlot);
                        return;
                    }
                    // A document that cannot be built leaves the pointer empty and gets the
                    // failure reply.
                    try {
                        pConfig = std::make_unique<CVH_CM_LocConfig>(note, wKind, FALSE, CVH_UT_String());
                    } catch (const CVH_UT_Exception&) {
                    }
                }
            }
            if (pConfig) {
                // Read before SaveToNSM, which makes the block if there is none: afterwards a new
                // block could not be told from a reused one. Each successful save also counts one
                // more reader.
                const BOOL bNew = pConfig->GetBlockHandle() == NULLHANDLE;
                if (pConfig->SaveToNSM() == NOERROR)
                    hBlock = pConfig->GetNSMHandle();
                if (bNew && hBlock != NULLHANDLE)
                    Say("block " + std::to_string(hBlock));
            } else {
                m_Cache.erase({NoteID, wKind});
            }
        }
        m_pMutex->Lock();
        ConfigRequestSlot& slot = m_pFile->slots[wSlot - 1];
        // A changed code means the client no longer waits for this request, so no reply may be
        // written over the entry.
        if (slot.wCode != wCode) {
            // Given up while it was being looked up: the share counted for it goes back.
            if (slot.wCode == CMREQ_ABANDONED)
                slot.wCode = 0;
            m_pMutex->Unlock();
            if (hBlock != NULLHANDLE)
                CM_ReleaseBlockShare(hBlock, 1);
            return;
        }
        // The reply reuses the parameter bytes: a block handle on success, a status word on
        // failure. The code is set last within the same locked section, so a reader holding the
        // mutex never sees it without its data.
        std::memset(slot.params, 0, sizeof slot.params);
        if (hBlock != NULLHANDLE) {
            std::memcpy(slot.params, &hBlock, sizeof hBlock);
            slot.wCode = CMREPLY_DONE;
        } else {
            const WORD wStatus = VHERR_CM_DOC_NOT_FOUND;
            std::memcpy(slot.params, &wStatus, sizeof wStatus);
            slot.wCode = CMREPLY_FAILED;
        }
        m_pMutex->Unlock();
    }

    CVH_UT_Db& m_Db;
    DWORD m_dwReclaimMs;
    CVH_CM_SlotFile m_File;
    ConfigSlotFile* m_pFile = nullptr;
    std::unique_ptr<CVH_UT_Mutex> m_pMutex;
    CVH_CM_RunningMark m_Mark{CM_MARK_MANAGER};
    // Keyed by note id and kind, so one note requested as kinds 1 and 2 has two separate blocks.
    std::map<std::pair<NOTEID, WORD>, std::unique_ptr<CVH_CM_LocConfig>> m_Cache;
    std::vector<WORD> m_Unanswered;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s =<notes.ini> <windows root> <database> [hold ms] [reclaim ms]\n",
                     argv[0]);
        return 2;
    }
    char* runtimeArgs[] = {argv[0], argv[1], nullptr};
    if (NotesInitExtended(2, runtimeArgs) != NOERROR) {
        Say("error runtime");
        return 1;
    }
    WinRtSetRoot(argv[2]);
    const int nHoldMs = argc > 4 ? std::atoi(argv[4]) : 0;
    const DWORD dwReclaimMs = argc > 5 ? static_cast<DWORD>(std::atol(argv[5])) : CM_READER_RECLAIM_MS;
    // The handler only sets a flag; the loop below notices it between turns and does the shutdown.
    signal(SIGTERM, [](int) { g_stop = 1; });
    try {
        CVH_UT_Db db;
        if (STATUS status = db.Open(CVH_UT_String(argv[3])); status != NOERROR) {
            Say("error database " + std::to_string(status));
            return 1;
        }
        ManagerDouble manager(db, dwReclaimMs);
        if (STATUS status = manager.Start(); status != NOERROR) {
            Say("error slot file " + std::to_string(status));
            return 1;
        }
        manager.SetReady(1);
        Say("ready");
        // During the hold the ready byte is set but nothing is served, so requests queue up and
        // can be given up before they are taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(nHoldMs));
        Say("serving");
        // A process whose parent ends gets a new parent, so a changed id stops the loop when the
        // test has died without sending SIGTERM.
        const pid_t parent = getppid();
        while (!g_stop && getppid() == parent) {
            manager.Turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The ready byte drops before the blocks go, so clients can see the end coming while
        // FreeAll may still be waiting for readers.
        manager.SetReady(0);
        manager.FreeAll();
        Say("stopped");
    } catch (DWORD dwStatus) {
        Say("error " + std::to_string(dwStatus));
        return 1;
    }
    // The database and the manager are destroyed at the end of the try block, before the runtime
    // they use is shut down.
    NotesTerm();
    return 0;
}
