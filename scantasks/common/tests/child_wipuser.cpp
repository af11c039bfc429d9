// A process of its own that uses the work table for the cross-process tests:
// scancommon_child_wipuser =<notes.ini> <windows root> <table type>
// Prints "ready", then answers one line per command line:
//   add <kind> <note id> <sub-kind>   -> "<status> <block> <offset>"
//   addmany <kind> <first note id> <count> <sub-kind> -> "<added> <duplicates>"
//   complete <block> <offset> <released> -> "ok"
//   state <block> <offset>            -> the entry's state
//   take                              -> "<block> <offset>" of a ready or waiting entry (0 0: none)
//   hold                              -> "holding" with the table mutex owned, then waits to be killed
//   holdhalfway                       -> the same, with the table's index emptied as an operation that
//                                        died halfway may leave it
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "notesrt/init.h"
#include "winrt/kernel.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "codes/VH_Codes.h"

namespace {
const BYTE kDbID[8] = {'D', 'B', 'I', 'D', '0', '0', '0', '1'};
}

int main(int argc, char** argv) {
    char* runtimeArgs[] = {argv[0], argc > 1 ? argv[1] : nullptr, nullptr};
    if (argc < 4 || NotesInitExtended(2, runtimeArgs) != NOERROR)
        return 2;
    WinRtSetRoot(argv[2]);
    const WORD wType = static_cast<WORD>(std::atoi(argv[3]));
    CVH_UT_WipShared shared;
    if (shared.Open(wType == WIP_TYPE_HOOK) != NOERROR)
        return 3;
    CVH_UT_WipTable table(wType, shared.Header(), shared.Mutex(), nullptr, nullptr, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    char line[128];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        WipTicket ticket{};
        try {
            if (std::sscanf(line, "addmany %u %u %u %u", &a, &b, &c, &d) == 4) {
                unsigned added = 0, duplicates = 0;
                for (unsigned i = 0; i < c; ++i) {
                    const STATUS status = table.AddEntry(WORD(a), kDbID, b + i, WORD(d), &ticket);
                    added += status == NOERROR;
                    duplicates += status == VHERR_WIP_DUPLICATE;
                }
                std::printf("%u %u\n", added, duplicates);
            } else if (std::sscanf(line, "add %u %u %u", &a, &b, &c) == 3) {
                const STATUS status = table.AddEntry(WORD(a), kDbID, b, WORD(c), &ticket);
                std::printf("%u %u %u\n", unsigned(status), unsigned(ticket.hBlock),
                            unsigned(ticket.wOffset));
            } else if (std::sscanf(line, "complete %u %u %u", &a, &b, &c) == 3) {
                ticket = WipTicket{a, WORD(b)};
                table.CompleteEntry(&ticket, BOOL(c));
                std::printf("ok\n");
            } else if (std::sscanf(line, "state %u %u", &a, &b) == 2) {
                ticket = WipTicket{a, WORD(b)};
                std::printf("%u\n", unsigned(table.GetState(&ticket)));
            } else if (std::strncmp(line, "take", 4) == 0) {
                table.TakeReadyEntry(&ticket);
                if (CVH_UT_WipTable::IsNone(ticket))
                    table.TakeWaitingEntry(&ticket);
                std::printf("%u %u\n", unsigned(ticket.hBlock), unsigned(ticket.wOffset));
            } else if (std::strncmp(line, "hold", 4) == 0) {
                shared.Mutex()->Lock();
                if (std::strncmp(line, "holdhalfway", 11) == 0)
                    std::memset(shared.Mutex()->Index()->Buckets, 0, sizeof shared.Mutex()->Index()->Buckets);
                std::printf("holding\n");
                std::fflush(stdout);
                pause();
            } else {
                std::printf("?\n");
            }
        } catch (STATUS status) {
            std::printf("thrown %u\n", unsigned(status));
        } catch (DWORD dwStatus) {
            std::printf("thrown %u\n", unsigned(dwStatus));
        }
        std::fflush(stdout);
    }
    return 0;
}
