// Helper of the shared memory tests: creates a named block in a process of its own, reports whether
// it was the first creator and the block was zero, writes a text into it and holds it until killed.
//   ipc_child_sharedmemory =<notes.ini> <windows root> <logical name> <size> <text>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include "base/ipc/CVH_UT_SharedMemoryFile.h"
#include "notesrt/init.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s =<notes.ini> <windows root> <logical name> <size> <text>\n", argv[0]);
        return 2;
    }
    char* runtimeArgs[] = {argv[0], argv[1], nullptr};
    if (NotesInitExtended(2, runtimeArgs) != NOERROR) {
        std::printf("error runtime\n");
        return 1;
    }
    WinRtSetRoot(argv[2]);
    DWORD dwSize = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
    size_t textLength = std::strlen(argv[5]);
    if (textLength + 1 > dwSize) {
        std::printf("error size\n");
        return 2;
    }
    CVH_UT_String strName;
    CVH_UT_SharedMemoryFile::BuildName(CVH_UT_String(argv[3]), &strName);
    CVH_UT_SharedMemoryFile block;
    void* pData = nullptr;
    BOOL bFirst = FALSE;
    STATUS status = block.Create(strName, dwSize, &pData, &bFirst);
    if (status != NOERROR) {
        std::printf("error 0x%04X\n", static_cast<unsigned>(status));
        return 1;
    }
    bool bZero = true;
    for (DWORD i = 0; i < dwSize; ++i)
        bZero = bZero && static_cast<BYTE*>(pData)[i] == 0;
    std::memcpy(pData, argv[5], textLength + 1);
    std::printf("first=%d zero=%d\n", bFirst ? 1 : 0, bZero ? 1 : 0);
    std::fflush(stdout);
    pid_t parent = getppid();
    for (int i = 0; i < 600 && getppid() == parent; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    block.Close();
    NotesTerm();
    return 0;
}
