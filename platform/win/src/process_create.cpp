// CreateProcessW: the command line split by the Windows rules, then a watcher (left to the system)
// that starts the program, reaps it and reports its exit code; a close-on-exec pipe reports the
// program's pid and a failed exec.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <initializer_list>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>
#include "plutf/utf.h"
#include "handle_table.h"
#include "process_object.h"
#include "winrt/processthreads.h"
#include "winrt/winerror.h"

extern char** environ;

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::string Narrow(const std::u16string& text) {
    return plutf::Utf8FromUtf16(text);
}

std::string ProgramPath(std::string name) {
    for (char& c : name)
        if (c == '\\')
            c = '/';
    // A file of the very name (a program copied under its Windows name) runs as it is.
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0 &&
        ::access(name.c_str(), X_OK) != 0)
        name.resize(name.size() - 4);
    return name;
}

// "k=v" entries of a block of UTF-16 texts ending with an empty one.
std::vector<std::string> EnvironmentBlock(const char16_t* block) {
    std::vector<std::string> entries;
    for (const char16_t* p = block; *p != 0; p += std::char_traits<char16_t>::length(p) + 1)
        entries.push_back(Narrow(p));
    return entries;
}

[[noreturn]] void Fail(int fd, int error) {
    int32_t message[2] = {-1, error};
    if (::write(fd, message, sizeof message) < 0) {
    }
    ::_exit(127);
}

} // namespace

std::vector<std::u16string> WinRtSplitCommandLine(const std::u16string& line) {
    std::vector<std::u16string> words;
    size_t i = 0;
    // The first word: up to a blank outside quotes, quotes removed, no escapes.
    std::u16string first;
    bool quoted = false;
    for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
        if (line[i] == u'"')
            quoted = !quoted;
        else
            first.push_back(line[i]);
    }
    words.push_back(first);
    for (;;) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        std::u16string word;
        quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            size_t slashes = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++slashes;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                word.append(slashes / 2, u'\\');
                if (slashes % 2 == 1) {
                    word.push_back(u'"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    word.push_back(u'"');
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                word.append(slashes, u'\\');
                if (i < line.size() && (quoted || !IsBlank(line[i])))
                    word.push_back(line[i++]);
            }
        }
        words.push_back(word);
    }
    return words;
}

namespace {

bool ReadAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The watcher's report of how the program ended: its ExitProcess code, else the system's status.
uint32_t ExitCodeOf(int status, int codeFd) {
    uint32_t full = 0;
    if (WIFEXITED(status) && ::read(codeFd, &full, sizeof full) == sizeof full)
        return full;
    if (WIFEXITED(status))
        return static_cast<uint32_t>(WEXITSTATUS(status));
    return WIFSIGNALED(status) ? 128u + static_cast<uint32_t>(WTERMSIG(status)) : 1u;
}

// Closes descriptors first to last: one call where the system has it, else one by one below 65536.
void CloseRange(int first, int last) {
    if (first > last)
        return;
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0)
        return;
    for (int fd = first; fd <= last && fd < 65536; ++fd)
        ::close(fd);
}

// Closes every descriptor from 3 on but the kept ones.  It runs between fork and exec, so it
// allocates nothing.
void CloseAllBut(std::initializer_list<int> keep) {
    int sorted[8];
    size_t n = 0;
    for (int fd : keep)
        if (n < std::size(sorted))
            sorted[n++] = fd;
    std::sort(sorted, sorted + n);
    int first = 3;
    for (size_t i = 0; i < n; ++i) {
        if (sorted[i] < first)
            continue;
        CloseRange(first, sorted[i] - 1);
        first = sorted[i] + 1;
    }
    CloseRange(first, INT_MAX);
}

} // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*,
                    BOOL inheritHandles, DWORD creationFlags, void* environment, LPCWSTR currentDirectory,
                    STARTUPINFOW*, PROCESS_INFORMATION* info) {
    if (environment != nullptr && (creationFlags & CREATE_UNICODE_ENVIRONMENT) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::u16string> words = WinRtSplitCommandLine(commandLine != nullptr ? commandLine : u"");
    std::u16string program16 = applicationName != nullptr ? std::u16string(applicationName) : words[0];
    if (program16.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string program = ProgramPath(Narrow(program16));
    std::vector<std::string> args = {program};
    for (size_t i = 1; i < words.size(); ++i)
        args.push_back(Narrow(words[i]));
    // startFds: the program's pid, then a failed exec; exitFds: the watcher's exit code; codeFds: the
    // program's own full code (ExitProcess) to its watcher.
    int startFds[2], exitFds[2], codeFds[2];
    if (::pipe2(startFds, O_CLOEXEC) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (::pipe2(exitFds, O_CLOEXEC) != 0) {
        ::close(startFds[0]);
        ::close(startFds[1]);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (::pipe2(codeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        for (int fd : {startFds[0], startFds[1], exitFds[0], exitFds[1]})
            ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::vector<std::string> env;
    if (environment != nullptr) {
        env = EnvironmentBlock(static_cast<const char16_t*>(environment));
    } else {
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
    }
    const std::string exitVariable = std::string(kWinRtExitFdVariable) + "=";
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& e) { return e.rfind(exitVariable, 0) == 0; }),
              env.end());
    env.push_back(exitVariable + std::to_string(codeFds[1]));
    std::string dir = currentDirectory != nullptr ? ProgramPath(Narrow(currentDirectory)) : "";
    // Everything the children use is made before the fork.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        for (int fd : {startFds[0], startFds[1], exitFds[0], exitFds[1], codeFds[0], codeFds[1]})
            ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (child == 0) {
        ::close(startFds[0]);
        ::close(exitFds[0]);
        ::setsid();
        if (::fork() != 0)
            ::_exit(0); // the watcher is left to the system, so the caller never has to reap it
        pid_t started = ::fork();
        if (started == 0) {
            ::close(exitFds[1]);
            ::close(codeFds[0]);
            if (!dir.empty() && ::chdir(dir.c_str()) != 0)
                Fail(startFds[1], errno);
            if (!inheritHandles)
                CloseAllBut({startFds[1], codeFds[1]});
            ::fcntl(codeFds[1], F_SETFD, 0);
            ::execve(program.c_str(), argv.data(), envp.data());
            Fail(startFds[1], errno);
        }
        // The watcher keeps nothing of the caller's.
        CloseAllBut({startFds[1], exitFds[1], codeFds[0]});
        int32_t message[2] = {static_cast<int32_t>(started), 0};
        if (started < 0)
            Fail(startFds[1], EAGAIN);
        if (::write(startFds[1], message, sizeof message) < 0) {
        }
        ::close(startFds[1]);
        int status = 0;
        while (::waitpid(started, &status, 0) < 0 && errno == EINTR) {
        }
        uint32_t code = ExitCodeOf(status, codeFds[0]);
        if (::write(exitFds[1], &code, sizeof code) < 0) {
        }
        ::_exit(0);
    }
    ::close(startFds[1]);
    ::close(exitFds[1]);
    ::close(codeFds[0]);
    ::close(codeFds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The watcher's pid and the program's failed exec may come in either order.
    int32_t started[2] = {0, 0}, failed[2] = {0, 0};
    bool havePid = false, execFailed = false;
    for (int32_t message[2]; ReadAll(startFds[0], message, sizeof message);) {
        if (message[0] > 0 && !havePid) {
            havePid = true;
            std::copy(message, message + 2, started);
        } else if (message[0] == -1) {
            execFailed = true;
            std::copy(message, message + 2, failed);
        }
    }
    ::close(startFds[0]);
    if (!havePid || execFailed) {
        ::close(exitFds[0]);
        int error = execFailed ? failed[1] : 0;
        SetLastError(error == ENOENT || error == ENOTDIR   ? ERROR_FILE_NOT_FOUND
                     : error == ENOEXEC || error == EACCES ? ERROR_BAD_EXE_FORMAT
                                                           : ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    auto pid = static_cast<DWORD>(started[0]);
    auto object = std::make_shared<winrt::ProcessObject>(pid, exitFds[0]);
    if (info != nullptr) {
        info->dwProcessId = info->dwThreadId = pid;
        info->hProcess = winrt::AddHandle(object);
        info->hThread = winrt::AddHandle(object);
    }
    return TRUE;
}
