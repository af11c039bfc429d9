// A client of the configuration index in a process of its own: turns handed-out blocks into their
// documents as every task does.
//   cmindex_child_blockcopy =<notes.ini> <windows root> <result file> read <handle>...
//   cmindex_child_blockcopy =<notes.ini> <windows root> <result file> hold <handle> <locked file>
// "read" copies each block and writes one line per block: its note id, item count and first item's
// name.  "hold" takes the block's mutex, says so by creating the locked file, keeps the mutex a
// while and then copies the block (exit 0 when the document was whole).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include "notesrt/init.h"
#include "winrt/kernel.h"
#include "ConfigMgr/Include/CVH_CM_Block.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"

namespace {

std::string Line(MEMHANDLE hBlock, STATUS* pStatus) {
    CVH_CM_Config config;
    *pStatus = config.LoadFromNSM(hBlock);
    std::string line = std::to_string(*pStatus == NOERROR ? config.GetNoteID() : 0) + " " +
                       std::to_string(config.GetItemCount());
    CVH_CM_Item* pItem = nullptr;
    if (config.GetItem(DWORD(0), &pItem) == NOERROR) {
        CVH_UT_String strName = pItem->GetName();
        line += std::string(" ") + strName.GetNative();
    }
    return line;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6)
        return 2;
    char* runtimeArgs[] = {argv[0], argv[1], nullptr};
    if (NotesInitExtended(2, runtimeArgs) != NOERROR)
        return 3;
    WinRtSetRoot(argv[2]);
    std::ofstream result(argv[3]);
    const std::string mode = argv[4];
    try {
        if (mode == "read") {
            int failures = 0;
            for (int i = 5; i < argc; ++i) {
                STATUS status = NOERROR;
                result << Line(static_cast<MEMHANDLE>(std::strtoul(argv[i], nullptr, 10)), &status) << "\n";
                failures += status != NOERROR ? 1 : 0;
            }
            return failures == 0 ? 0 : 4;
        }
        if (mode == "hold" && argc == 7) {
            const MEMHANDLE hBlock = static_cast<MEMHANDLE>(std::strtoul(argv[5], nullptr, 10));
            CVH_CM_BlockMutex mutex(hBlock);
            mutex.Lock();
            std::ofstream(argv[6]) << "locked\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            STATUS status = NOERROR;
            result << Line(hBlock, &status) << "\n"; // the mutex is recursive for its holder
            mutex.Unlock();
            return status == NOERROR ? 0 : 4;
        }
        return 2;
    } catch (DWORD) {
        return 5;
    }
}
