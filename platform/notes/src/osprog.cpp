/*
 * Starts a program as a child process and returns without waiting for it to end. The arguments are
 * split at white space, with no shell and no quoting, and a detached thread collects the exit
 * status, which is not reported to the caller.
 */
#include "notesrt/osprog.h"

#include <spawn.h>
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

STATUS OSLoadProgram(const char* pszProgram, const char* pszWorkingDir, const char* pszArgs, DWORD) {
    if (pszProgram == nullptr || *pszProgram == '\0')
        return ERR_OS_LOAD_PROGRAM;
    std::vector<std::string> args{pszProgram};
    std::istringstream words(pszArgs != nullptr ? pszArgs : "");
    for (std::string word; words >> word;)
        args.push_back(word);
    std::vector<char*> argv;
    // The pointers are taken only once args is complete, since a later push_back could move the
    // strings.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return ERR_OS_LOAD_PROGRAM;
    int iError = 0;
    if (pszWorkingDir != nullptr && *pszWorkingDir != '\0')
        iError = posix_spawn_file_actions_addchdir_np(&actions, pszWorkingDir);
    pid_t pid = -1;
    if (iError == 0)
        iError = posix_spawn(&pid, pszProgram, &actions, nullptr, argv.data(), environ);
    // Released before the error check, so that both outcomes free it.
    posix_spawn_file_actions_destroy(&actions);
    if (iError != 0)
        return ERR_OS_LOAD_PROGRAM;
    // Reaped when it ends, so that no zombie stays behind the caller.
    std::thread([pid] {
        // A wait broken off by a signal is taken up again.
        int iStatus = 0;
        while (::waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return NOERROR;
}
