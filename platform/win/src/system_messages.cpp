// The system texts of the error codes this platform gives.
#include "system_messages.h"

#include <map>

namespace winrt {

// Looks up the English text of an error code in a fixed table and returns a pointer to it, or
// nullptr when the table has no entry. The texts are string literals, so the caller must not free
// or change them, and the pointer stays valid for the life of the program. Placeholders such as
// the %1 of code 193 are returned as they stand; nothing is filled in here. The last error is left
// alone, so a caller can ask about it without disturbing it.
const char* SystemMessage(DWORD code) {
    // Built once, on the first call, and the language makes threads that arrive meanwhile wait
    // until it is complete. The map sorts by code, so the order of the entries has no effect: 1722
    // may follow 1815. A code listed twice would keep its first text and silently drop the second,
    // so look for an existing entry before adding one. New texts should end in "\r\n" like the
    // rest, because nothing appends it later.
    static const std::map<DWORD, const char*> texts = {
        {0, "The operation completed successfully.\r\n"},
        {1, "Incorrect function.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {6, "The handle is invalid.\r\n"},
        {8, "Not enough memory resources are available to process this command.\r\n"},
        {13, "The data is invalid.\r\n"},
        {32, "The process cannot access the file because it is being used by another process.\r\n"},
        {38, "Reached the end of the file.\r\n"},
        {50, "The request is not supported.\r\n"},
        {53, "The network path was not found.\r\n"},
        {80, "The file exists.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
        {109, "The pipe has been ended.\r\n"},
        {111, "The file name is too long.\r\n"},
        {112, "There is not enough space on the disk.\r\n"},
        {121, "The semaphore timeout period has expired.\r\n"},
        {122, "The data area passed to a system call is too small.\r\n"},
        {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
        {126, "The specified module could not be found.\r\n"},
        {127, "The specified procedure could not be found.\r\n"},
        {183, "Cannot create a file when that file already exists.\r\n"},
        {193, "%1 is not a valid Win32 application.\r\n"},
        {230, "The pipe state is invalid.\r\n"},
        {231, "All pipe instances are busy.\r\n"},
        {232, "The pipe is being closed.\r\n"},
        {233, "No process is on the other end of the pipe.\r\n"},
        {234, "More data is available.\r\n"},
        {259, "No more data is available.\r\n"},
        {288, "Attempt to release mutex not owned by caller.\r\n"},
        {317, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
        {535, "There is a process on other end of the pipe.\r\n"},
        {536, "Waiting for a process to open the other end of the pipe.\r\n"},
        {995,
         "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
        {996, "Overlapped I/O event is not in a signaled state.\r\n"},
        {997, "Overlapped I/O operation is in progress.\r\n"},
        {1006,
         "The volume for a file has been externally altered so that the opened file is no longer valid.\r\n"},
        {1051, "A stop control has been sent to a service that other running services are dependent on.\r\n"},
        {1052, "The requested control is not valid for this service.\r\n"},
        {1053, "The service did not respond to the start or control request in a timely fashion.\r\n"},
        {1056, "An instance of the service is already running.\r\n"},
        {1060, "The specified service does not exist as an installed service.\r\n"},
        {1061, "The service cannot accept control messages at this time.\r\n"},
        {1062, "The service has not been started.\r\n"},
        {1063, "The service process could not connect to the service controller.\r\n"},
        {1067, "The process terminated unexpectedly.\r\n"},
        {1072, "The specified service has been marked for deletion.\r\n"},
        {1073, "The specified service already exists.\r\n"},
        {1812, "The specified image file did not contain a resource section.\r\n"},
        {1813, "The specified resource type cannot be found in the image file.\r\n"},
        {1814, "The specified resource name cannot be found in the image file.\r\n"},
        {1815, "The specified resource language ID cannot be found in the image file.\r\n"},
        {1722, "The RPC server is unavailable.\r\n"},
        {1726, "The remote procedure call failed.\r\n"},
    };
    // The table never changes after it is built, so lookups from several threads need no lock.
    auto it = texts.find(code);
    // Code 5 gives the access text; code 4 has no entry and gives nullptr, which the caller has to
    // check before using the result as a string.
    return it == texts.end() ? nullptr : it->second;
}

} // namespace winrt
