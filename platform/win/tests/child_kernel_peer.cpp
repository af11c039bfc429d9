// Helper program for the kernel-object tests: creates, waits for and maps named objects as told on
// stdin.  argv[1], when given, is the Windows-side root.
#include "testsupport/child_process.h"
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
#include "winrt/synchapi.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Runs commands from stdin, one line each, against the named kernel objects of this process, so
// that a test can step two processes in a fixed order. The handles and the view live in main
// across commands, and a later command works on what an earlier one stored: "mutex" comes before
// "wait" and "release", "event" before "set" and "waitevent", "open" before "lock", "map" before
// "write" and "read". Created words the outcome of a creating call from the last error, so it has
// to run before another call can change that.
std::string Created(HANDLE h) {
    if (!h)
        return "error " + std::to_string(GetLastError());
    // Opening a name that exists also yields a valid handle, so the last error alone tells the two
    // cases apart.
    return GetLastError() == ERROR_ALREADY_EXISTS ? "exists" : "created";
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        WinRtSetRoot(argv[1]);
    HANDLE mutex = nullptr;
    HANDLE mapping = nullptr;
    HANDLE event = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    char* view = nullptr;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto w = testsupport::Words(line);
        // A blank line gets no answer, so the driving test must not wait for one.
        if (w.empty())
            continue;
        std::string answer = "ok";
        if (w[0] == "mutex" && w.size() == 2) { // mutex <name>
            mutex = CreateMutexA(nullptr, FALSE, w[1].c_str());
            answer = Created(mutex);
        } else if (w[0] == "wait" && w.size() == 2) { // wait <ms>
            // A wait that ends as "abandoned" has taken the mutex just as "object0" has, and needs
            // a "release" too.
            DWORD r = WaitForSingleObject(mutex, std::stoul(w[1]));
            answer = r == WAIT_OBJECT_0    ? "object0"
                     : r == WAIT_ABANDONED ? "abandoned"
                     : r == WAIT_TIMEOUT   ? "timeout"
                                           : "failed";
        } else if (w[0] == "release") {
            answer = ReleaseMutex(mutex) ? "ok" : "error " + std::to_string(GetLastError());
        } else if (w[0] == "event" && w.size() == 3) { // event <name> <manual 0|1>
            event = CreateEventA(nullptr, w[2] == "1", FALSE, w[1].c_str());
            answer = Created(event);
        } else if (w[0] == "open" && w.size() == 4) { // open <path> <access> <share>, numbers
            // Base 0 accepts decimal and 0x numbers alike, and OPEN_ALWAYS creates a missing file.
            file = CreateFileA(w[1].c_str(), std::stoul(w[2], nullptr, 0), std::stoul(w[3], nullptr, 0),
                               nullptr, OPEN_ALWAYS, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                answer = "error " + std::to_string(GetLastError());
        } else if (w[0] == "lock" && w.size() == 3) { // lock <offset> <length> on the open file
            answer = LockFile(file, std::stoul(w[1]), 0, std::stoul(w[2]), 0)
                         ? "ok"
                         : "error " + std::to_string(GetLastError());
        } else if (w[0] == "set") {
            answer = SetEvent(event) ? "ok" : "error " + std::to_string(GetLastError());
        } else if (w[0] == "waitevent" && w.size() == 2) { // waitevent <ms>
            DWORD r = WaitForSingleObject(event, std::stoul(w[1]));
            answer = r == WAIT_OBJECT_0 ? "object0" : r == WAIT_TIMEOUT ? "timeout" : "failed";
        } else if (w[0] == "map" && w.size() == 3) { // map <name> <size>
            mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                         static_cast<DWORD>(std::stoul(w[2])), w[1].c_str());
            answer = Created(mapping);
            // Size 0 maps the whole object; after a failed creation the former view stays.
            if (mapping)
                view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        } else if (w[0] == "write" && w.size() == 2) {
            // The terminating zero is copied too, and "read" stops there.
            std::strcpy(view, w[1].c_str());
        } else if (w[0] == "read") {
            answer = "[" + std::string(view) + "]";
        } else if (w[0] == "root") {
            answer = WinRtGetRoot();
        } else if (w[0] == "close") {
            if (view)
                UnmapViewOfFile(view);
            view = nullptr;
            CloseHandle(mapping);
            CloseHandle(mutex);
            mapping = mutex = nullptr;
        } else if (w[0] == "exit") {
            return 0;
        } else {
            answer = "bad command";
        }
        // The flush matters: the test waits for this answer before it sends its next command.
        std::cout << answer << std::endl;
    }
    return 0;
}
