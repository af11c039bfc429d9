// Helper program of the memory-block tests: runs on the instance its first argument ("=<notes.ini>")
// names and allocates, reads, writes and frees blocks as told on stdin.
#include "testsupport/child_process.h"
#include "notesrt/init.h"
#include "notesrt/osmem.h"

#include <cstring>
#include <iostream>
#include <string>

// Splits each input line into words, picks a branch by the first word and, but for exit, the exact
// word count, and prints one flushed answer line, so the driving process can pair answers with
// commands. Blank lines and exit get no answer. Handles travel as decimal numbers, so one printed
// by alloc can be handed to a later command as is.
int main(int argc, char** argv) {
    if (argc < 2 || NotesInitExtended(argc, argv) != NOERROR)
        return 2;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto w = testsupport::Words(line);
        if (w.empty())
            continue;
        // Parsed only when called, from branches that have checked the word count; for a lone
        // "exit" there is no w[1] to read.
        auto handle = [&] { return static_cast<MEMHANDLE>(std::stoul(w[1])); };
        std::string answer = "ok";
        if (w[0] == "alloc" && w.size() == 2) { // alloc <size>
            MEMHANDLE h = NULLHANDLE;
            STATUS s = OSMemAlloc(MEM_SHARE, static_cast<DWORD>(std::stoul(w[1])), &h);
            answer = s ? "error " + std::to_string(s) : std::to_string(h);
        } else if (w[0] == "write" && w.size() == 4) { // write <handle> <offset> <text>
            char* p = OSLock(char, handle());
            if (!p) {
                answer = "null";
            } else {
                // Copies the terminator too, because read stops at it: "abc" at offset 4 fills
                // bytes 4 to 7, which must lie inside the block.
                std::memcpy(p + std::stoul(w[2]), w[3].c_str(), w[3].size() + 1);
                OSUnlock(handle());
            }
        } else if (w[0] == "read" && w.size() == 3) { // read <handle> <offset>
            char* p = OSLock(char, handle());
            // The brackets make an empty text show as "[]" and keep a stored "null" apart from a
            // failed lock. The text is copied out before the unlock.
            answer = p ? "[" + std::string(p + std::stoul(w[2])) + "]" : "null";
            if (p)
                OSUnlock(handle());
        } else if (w[0] == "lock" && w.size() == 2) { // stays locked
            answer = OSLockObject(handle()) ? "ok" : "null";
        } else if (w[0] == "size" && w.size() == 2) {
            DWORD size = 0;
            STATUS s = OSMemGetSize(handle(), &size);
            answer = s ? "error " + std::to_string(s) : std::to_string(size);
        } else if (w[0] == "realloc" && w.size() == 3) {
            answer = std::to_string(OSMemRealloc(handle(), static_cast<DWORD>(std::stoul(w[2]))));
        } else if (w[0] == "free" && w.size() == 2) {
            answer = std::to_string(OSMemFree(handle()));
        } else if (w[0] == "exit") {
            return 0;
        } else {
            answer = "bad command";
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
