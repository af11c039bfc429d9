// CreateProcessW: the command line split by the Windows rules, then a double fork so that the
// program is nobody's child; a close-on-exec pipe reports the grandchild's pid and a failed exec.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include "plutf/utf.h"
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
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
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

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*,
                    BOOL inheritHandles, DWORD creationFlags, void* environment, LPCWSTR currentDirectory,
                    STARTUPINFOW*, PROCESS_INFORMATION* info) {
    if (inheritHandles) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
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
    std::vector<std::string> env;
    if (environment != nullptr)
        env = EnvironmentBlock(static_cast<const char16_t*>(environment));
    std::string dir = currentDirectory != nullptr ? ProgramPath(Narrow(currentDirectory)) : "";
    // Everything the children use is made before the fork.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            int32_t message[2] = {static_cast<int32_t>(grandchild), 0};
            if (::write(pipeFds[1], message, sizeof message) < 0) {
            }
            ::_exit(0);
        }
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
            Fail(pipeFds[1], errno);
        // Nothing of the caller's but its standard streams.
        for (int fd = 3; fd < 65536; ++fd)
            if (fd != pipeFds[1])
                ::close(fd);
        ::execve(program.c_str(), argv.data(), environment != nullptr ? envp.data() : environ);
        Fail(pipeFds[1], errno);
    }
    ::close(pipeFds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    int32_t started[2] = {0, 0}, failed[2] = {0, 0};
    bool havePid = ::read(pipeFds[0], started, sizeof started) == sizeof started;
    bool execFailed = ::read(pipeFds[0], failed, sizeof failed) == sizeof failed && failed[0] == -1;
    ::close(pipeFds[0]);
    if (!havePid || execFailed) {
        int error = execFailed ? failed[1] : 0;
        SetLastError(error == ENOENT || error == ENOTDIR   ? ERROR_FILE_NOT_FOUND
                     : error == ENOEXEC || error == EACCES ? ERROR_BAD_EXE_FORMAT
                                                           : ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (info != nullptr) {
        auto pid = static_cast<DWORD>(started[0]);
        info->dwProcessId = info->dwThreadId = pid;
        info->hProcess = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
        info->hThread = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
    }
    return TRUE;
}
