/*
 * Builds command lines for programs that lie beside the service's own file and starts them.
 * ServiceDirectory keeps the trailing separator, and the two line builders rely on that, since
 * they join directory and file name without adding one.
 */
#include "outbreak/service/ObProgramStart.h"
#include "outbreak/service/ObService.h"
#include "winrt/processthreads.h"

std::u16string ServiceDirectory() {
    std::u16string path = ObProgramPath();
    size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

std::u16string ProgramCommandLine(const std::u16string& directory, const std::u16string& program,
                                  const std::u16string& argument) {
    std::u16string line = u"\"" + directory + program + u"\"";
    if (!argument.empty())
        line += u" " + argument;
    return line;
}

std::u16string LogViewerArgument(const std::u16string& directory) {
    // The name the log is written under: on a case-sensitive file system another spelling misses it.
    return u"\"" + directory + u"OutbreakLog.mdb\"  /QUERY=OutbreakLogView";
}

DWORD StartProgram(const std::u16string& commandLine) {
    // CreateProcessW may write into the command line it is given, so it gets a copy of its own.
    std::u16string line = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(line.data()), nullptr, nullptr, FALSE,
                        NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process))
        return 0;
    // Closing the handles does not end the started program; it runs on and nothing here waits for
    // it.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return process.dwProcessId;
}
