// The shell's "open": recorded, and handed to the desktop's opener only where a desktop is shown.
#include "winrt/shellhelp.h"
#include "file_text.h"
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool DisplaySet() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

HINSTANCE Result(uintptr_t code) {
    return reinterpret_cast<HINSTANCE>(code);
}

HINSTANCE Open(const std::string& verb, const std::string& file) {
    OutputDebugStringA(("ShellExecute " + (verb.empty() ? std::string("open") : verb) + " " + file).c_str());
    if (file.empty())
        return Result(SE_ERR_FNF);
    if (!verb.empty() && verb != "open")
        return Result(SE_ERR_NOASSOC);
    if (!DisplaySet())
        return Result(42);
    // The target goes as one argument: no shell sees it.
    char opener[] = "xdg-open";
    std::string target = file;
    char* argv[] = {opener, target.data(), nullptr};
    // Started from a child that ends at once, so the opener is nobody's child and never lingers.
    const pid_t child = fork();
    if (child < 0)
        return Result(SE_ERR_NOASSOC);
    if (child == 0) {
        pid_t opened = 0;
        _exit(posix_spawnp(&opened, opener, nullptr, nullptr, argv, environ) == 0 ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Result(SE_ERR_NOASSOC);
    return Result(42);
}

} // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR, LPCWSTR, int) {
    return Open(winrt::text::ToUtf8(verb), winrt::text::ToUtf8(file));
}

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR, LPCSTR, int) {
    return Open(verb != nullptr ? verb : "", file != nullptr ? file : "");
}
