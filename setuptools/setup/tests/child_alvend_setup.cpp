// The alerting product's setup program on the test medium: installs Alvend.msi beside it with the
// system's installer and ends with the installer's exit code.
#include <string>

#include "plutf/utf.h"
#include "winrt/libloader.h"
#include "winrt/processthreads.h"
#include "winrt/profile.h"

int main(int argc, char** argv) {
    char self[4096];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string dir = std::string(self, n < sizeof self ? n : 0);
    dir = dir.substr(0, dir.find_last_of('/'));
    char system[4096];
    UINT length = GetSystemDirectoryA(system, sizeof system);
    std::string line = "\"" + std::string(system, length) + "\\msiexec.exe\" /I \"" + dir + "/Alvend.msi\"";
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];
    std::u16string wide = plutf::Utf16FromUtf8(line);
    STARTUPINFOW si{};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        ExitProcess(1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    ExitProcess(code);
}
