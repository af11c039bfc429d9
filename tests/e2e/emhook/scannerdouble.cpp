// A double of the on-access scanner for the hook's tests: it sets the running flag, reads the
// scanner's queue, frees each request block in this process, completes the work entries, stamps and
// releases router mail, and releases held mail (0x0D).  Standard input steers it:
//   now | late <ms> | never   how it answers requests from then on
//   pause | resume            stop and start reading the queue
//   generation                raise the work table's generation
//   quit
// Each thing it does is one line on standard output.
#include <strings.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include "notesrt/notesrt.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "scantasks/common/OnAccessRequest.h"

namespace {

// Written by the command thread and read once per request in Scan, so a new setting applies from
// the next request on. Zero answers at once, a positive value sleeps that long first.
std::atomic<long> g_lateMs{0}; // -1: never
std::atomic<bool> g_paused{false};
std::atomic<bool> g_quit{false};
// A wish rather than a state: the command thread sets it and the queue thread consumes it, so the
// table itself is touched by one thread. Two "generation" commands given before it is consumed
// make one raise.
std::atomic<bool> g_raise{false};

// The attribute lets the compiler check the arguments against the format, as it does for printf.
void Say(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::vprintf(pszFormat, args);
    va_end(args);
    std::printf("\n");
    // Standard output is fully buffered when it is a pipe, so without the flush a reader would
    // wait for lines already said.
    std::fflush(stdout);
}

// Runs on a thread of its own, so that commands are taken while Run sleeps, waits for a message or
// is paused. A line that matches no command changes nothing but is still answered with "ok".
void ReadCommands() {
    std::string line;
    while (std::getline(std::cin, line)) {
        // Said before the queue is read again, so that the answer comes before what follows it.
        if (line == "resume") {
            Say("ok %s", line.c_str());
            g_paused = false;
            continue;
        }
        // These settings are made before the answer, so whoever has read the "ok" line can rely on
        // them. For "late 250" the prefix is five characters long and substr(5) leaves "250"; the
        // rest has to start with a number, because std::stol throws otherwise. "quit" leaves the
        // loop without an "ok" line.
        if (line == "now")
            g_lateMs = 0;
        else if (line.rfind("late ", 0) == 0)
            g_lateMs = std::stol(line.substr(5));
        else if (line == "never")
            g_lateMs = -1;
        else if (line == "pause")
            g_paused = true;
        else if (line == "generation")
            g_raise = true;
        else if (line == "quit")
            break;
        Say("ok %s", line.c_str());
    }
    // End of input gets here as well as "quit", so Run also ends when the other side closes the
    // pipe.
    g_quit = true;
}

// The entry a ticket names, read from its shared block as the scanner's worker reads it.
DWORD EntryNoteID(const WipTicket& ticket) {
    // Returns 0 when the block cannot be locked. The entry is copied out whole, because the
    // pointer may not be used after the unlock.
    auto* pBlock = static_cast<BYTE*>(OSLockObject(ticket.hBlock));
    if (pBlock == nullptr)
        return 0;
    WipEntry entry;
    std::memcpy(&entry, pBlock + ticket.wOffset, sizeof entry);
    OSUnlockObject(ticket.hBlock);
    return entry.dwNoteID;
}

std::string PathOf(const OnAccessWorkEntry& block) {
    std::string path;
    // Stops at whichever comes first: the stated length, the index limit OA_PATH_MAX or a zero
    // character, so a wrong length cannot lead past the limit. Each wide character is narrowed to
    // one char, which keeps ASCII paths intact.
    for (DWORD i = 0; i < block.dwPathLength && i <= OA_PATH_MAX && block.wszPath[i] != 0; ++i)
        path += static_cast<char>(block.wszPath[i]);
    return path;
}

// Start opens the shared objects and must succeed before Run, which uses the work table made
// there. Run takes the queue's messages one by one on the calling thread and hands each block to
// Scan or ReleaseHeld, so a slow answer also delays the requests behind it.
class Scanner {
  public:
    Scanner() : m_Queue(CVH_UT_String(OA_QUEUE_NAME), 0) {}

    bool Start() {
        // The first failure ends the chain, and the running flag is then left untouched.
        if (m_Shared.Open(FALSE) != NOERROR || m_SlotFile.Open() != NOERROR || m_Comms.Create() != NOERROR)
            return false;
        // Built on the shared header and mutex, so it can be made only after m_Shared has been
        // opened.
        m_pTable = std::make_unique<CVH_UT_WipTable>(WIP_TYPE_ONACCESS, m_Shared.Header(), m_Shared.Mutex(),
                                                     nullptr, nullptr, nullptr);
        // Set after the table exists, so the flag is not raised before this process can work on
        // entries.
        m_Shared.Header()->dwOARunning = 1;
        m_SlotFile.GetView()->header.bOnAccessLoadPending = 0;
        return true;
    }
    // Also runs after a failed Start, when there may be no header to write to.
    ~Scanner() {
        if (m_Shared.Header() != nullptr)
            m_Shared.Header()->dwOARunning = 0;
    }

    void RaiseWhenAsked() {
        // The exchange reads and clears the flag in one step, so a command that arrives during the
        // raise is kept for the next call.
        if (g_raise.exchange(false)) {
            m_pTable->NextGeneration();
            Say("generation %u", static_cast<unsigned>(m_pTable->GetGeneration()));
        }
    }

    void Run() {
        while (!g_quit) {
            // Called here and in the held-message wait below, so the generation can be raised
            // while reading is paused.
            RaiseWhenAsked();
            if (g_paused) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            BYTE buffer[64] = {};
            // In and out: the buffer's size before the call, the message's length after it. It
            // therefore has to be set anew for each read.
            WORD wLength = sizeof buffer;
            // The wait is bounded so that the loop comes back to look at the quit, pause and
            // generation flags. A message too short to hold its leading WORD is dropped.
            if (m_Queue.MQGetStructMsg(MQ_WAIT_FOR_MSG, 20, buffer, &wLength) != NOERROR ||
                wLength < sizeof(WORD))
                continue;
            // A message taken just as the pause began waits for the resume.
            while (g_paused && !g_quit) {
                // With a message already in hand, a raise here makes its block stale: a block of
                // generation 3 is reported as stale after the resume if the table has moved on to
                // 4.
                RaiseWhenAsked();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            WORD wID = 0;
            std::memcpy(&wID, buffer, sizeof wID);
            if (wID == MSG_OA_PROFILE) {
                OA_UNID_MSG msg{};
                // Copies no more than the structure holds; a shorter message leaves the rest zero,
                // and the printed length shows it.
                std::memcpy(&msg, buffer, std::min<size_t>(wLength, sizeof msg));
                UNID unid{};
                std::memcpy(&unid, msg.Unid, sizeof unid);
                Say("profile length=%u unid=%08X%08X%08X%08X", static_cast<unsigned>(wLength),
                    unid.File.Innards[1], unid.File.Innards[0], unid.Note.Innards[1], unid.Note.Innards[0]);
                continue;
            }
            // The size must match exactly before dwValue is taken for a handle, since Take locks
            // and frees whatever it names.
            if (wLength != sizeof(OA_HANDLE_MSG)) {
                Say("unknown message 0x%X length=%u", wID, static_cast<unsigned>(wLength));
                continue;
            }
            OA_HANDLE_MSG msg{};
            std::memcpy(&msg, buffer, sizeof msg);
            OnAccessWorkEntry block{};
            // Taken before the generation and the id are checked, so that stale and unknown
            // requests have their blocks freed too.
            if (!Take(msg.dwValue, &block))
                continue;
            // A stale request ends here: its ticket is not used, and its entry is neither marked
            // nor completed.
            if (!m_pTable->IsCurrentGeneration(block.wGeneration)) {
                Say("stale 0x%X generation %u", wID, static_cast<unsigned>(block.wGeneration));
                continue;
            }
            if (wID == MSG_OA_DEAD_MAIL)
                ReleaseHeld(block);
            else if (wID == MSG_OA_NOTE_UPDATED || wID == MSG_OA_NOTE_OPENED)
                Scan(wID, block);
            else
                Say("unknown message 0x%X", wID);
        }
    }

  private:
    // The block belongs to the scanner from the put on: copied and freed here.
    static bool Take(DWORD hBlock, OnAccessWorkEntry* pBlock) {
        auto* p = OSLock(OnAccessWorkEntry, hBlock);
        if (p == nullptr) {
            Say("block %X cannot be locked", static_cast<unsigned>(hBlock));
            return false;
        }
        // Copied before the unlock and the free, after which p is no longer valid.
        std::memcpy(pBlock, p, sizeof *pBlock);
        OSUnlock(hBlock);
        // A failed free is reported but still returns true: the copy is complete and the request
        // can be answered.
        const STATUS status = OSMemFree(hBlock);
        if (status != NOERROR)
            Say("block %X not freed: %u", static_cast<unsigned>(hBlock), static_cast<unsigned>(status));
        return true;
    }

    void Scan(WORD wID, const OnAccessWorkEntry& block) {
        const WipTicket ticket{block.hTicketBlock, block.wTicketOffset};
        // The note to scan is named by the work entry, not by the block; the block's own dwNoteID
        // is what the request line prints as config.
        const DWORD dwNoteID = EntryNoteID(ticket);
        const BOOL bMail = m_pTable->IsMailEntry(&ticket);
        // Marked before any delay, so with "never" the entry stays taken and is not completed by
        // this process.
        m_pTable->SetState(&ticket, WIP_TAKEN);
        const std::string path = PathOf(block);
        Say("request 0x%X note=%X mail=%d path=%s config=%X", wID, static_cast<unsigned>(dwNoteID),
            bMail ? 1 : 0, path.c_str(), static_cast<unsigned>(block.dwNoteID));
        // Read once, so that both tests below see the same value even if a command changes it in
        // between.
        const long lLate = g_lateMs;
        if (lLate < 0) {
            Say("silent note=%X", static_cast<unsigned>(dwNoteID));
            return;
        }
        // Sleeps on the queue thread. With "late 200", two requests queued together are answered
        // after about 200 and 400 ms.
        if (lLate > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(lLate));
        if (bMail)
            StampAndRelease(path, dwNoteID);
        // Comes after the mail has been stamped and saved, so a completed entry means that the
        // work on its note is over. It is completed even if StampAndRelease failed.
        m_pTable->CompleteEntry(&ticket, FALSE);
        Say("scanned 0x%X note=%X", wID, static_cast<unsigned>(dwNoteID));
    }

    void StampAndRelease(const std::string& path, DWORD dwNoteID) {
        DBHANDLE hDb = NULLHANDLE;
        NOTEHANDLE hNote = NULLHANDLE;
        // The note is opened only if the database was. When the note is what failed, hDb is set
        // and has to be closed below.
        if (NSFDbOpen(path.c_str(), &hDb) != NOERROR || NSFNoteOpen(hDb, dwNoteID, 0, &hNote) != NOERROR) {
            Say("cannot open note=%X of %s", static_cast<unsigned>(dwNoteID), path.c_str());
            if (hDb != NULLHANDLE)
                NSFDbClose(hDb);
            return;
        }
        CVH_UT_MailBox mailbox(&m_Comms, &m_SlotFile);
        // The status carries the first failure through the chain and skips what follows. The note
        // is saved only if both stamps and the release succeeded; otherwise the changes made in
        // memory are dropped with the note.
        STATUS status = mailbox.StampNote(hNote, FALSE, FALSE);
        if (status == NOERROR)
            status = mailbox.StampNote(hNote, FALSE, TRUE);
        if (status == NOERROR)
            status = mailbox.ReleaseMail(hNote);
        if (status == NOERROR)
            status = NSFNoteUpdate(hNote, 0);
        Say("stamped note=%X status=%u", static_cast<unsigned>(dwNoteID), static_cast<unsigned>(status));
        NSFNoteClose(hNote);
        NSFDbClose(hDb);
    }

    // Works from the note id in the block itself. No ticket is read, no stamp is made and no work
    // entry is completed, unlike in Scan.
    void ReleaseHeld(const OnAccessWorkEntry& block) {
        const std::string path = PathOf(block);
        DBHANDLE hDb = NULLHANDLE;
        NOTEHANDLE hNote = NULLHANDLE;
        STATUS status = NSFDbOpen(path.c_str(), &hDb);
        if (status == NOERROR)
            status = NSFNoteOpen(hDb, block.dwNoteID, 0, &hNote);
        if (status == NOERROR) {
            CVH_UT_MailBox mailbox(&m_Comms, &m_SlotFile);
            status = mailbox.ReleaseMail(hNote);
            if (status == NOERROR)
                status = NSFNoteUpdate(hNote, 0);
            NSFNoteClose(hNote);
        }
        // The database may be open even though the note was not, so it is closed by its own handle
        // and not by the status.
        if (hDb != NULLHANDLE)
            NSFDbClose(hDb);
        Say("released note=%X status=%u", static_cast<unsigned>(block.dwNoteID),
            static_cast<unsigned>(status));
    }

    CVH_UT_WipShared m_Shared;
    CVH_CM_SlotFile m_SlotFile;
    CVH_UT_AUCommunication m_Comms;
    // Declared after m_Shared and so destroyed before it, while the header and mutex it was given
    // still exist.
    std::unique_ptr<CVH_UT_WipTable> m_pTable;
    CVH_UT_MessageQ m_Queue;
};

} // namespace

int main(int argc, char** argv) {
    if (NotesInitExtended(argc, argv) != NOERROR) {
        Say("no runtime");
        return 1;
    }
    int rc = 0;
    {
        // Lives in an inner block so that its destructor clears the running flag and closes the
        // shared objects before NotesTerm ends the runtime.
        Scanner scanner;
        if (!scanner.Start()) {
            Say("cannot open the shared objects");
            rc = 1;
        } else {
            // Started only once the shared objects are open, so a failed start does not wait for
            // input that may not come.
            std::thread commands(ReadCommands);
            Say("ready");
            scanner.Run();
            // Run returns only after g_quit is set, which is the last thing ReadCommands does, so
            // the join does not block.
            commands.join();
        }
    }
    NotesTerm();
    return rc;
}
