// A reader of a configuration block in a process of its own, for the block tests.
//   configmgr_child_blockreader =<notes.ini> <windows root> <handle> slow|die
// "slow" takes the block's mutex, waits a while and then reads the block as every reader does
// (exit 0 when the document was whole); "die" takes the mutex and ends without releasing it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include "notesrt/init.h"
#include "ConfigMgr/Include/CVH_CM_Block.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    char* runtimeArgs[] = {argv[0], argv[1], nullptr};
    if (NotesInitExtended(2, runtimeArgs) != NOERROR)
        return 3;
    WinRtSetRoot(argv[2]);
    const MEMHANDLE hBlock = static_cast<MEMHANDLE>(std::strtoul(argv[3], nullptr, 10));
    try {
        CVH_CM_BlockMutex mutex(hBlock);
        mutex.Lock();
        if (std::strcmp(argv[4], "die") == 0)
            std::_Exit(9);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        // The mutex is recursive for its holder: the read takes it again.
        CVH_CM_Config config;
        STATUS status = config.LoadFromNSM(hBlock);
        mutex.Unlock();
        return status == NOERROR && config.GetItemCount() == 2 ? 0 : 4;
    } catch (DWORD) {
        return 5;
    }
}
