/*
 * Implements the launcher's services with platform calls and gathers the process's own paths and
 * arguments. PlatformEnvironment has to run first, since MsiLibrary loads its library from the
 * system directory it hands back. The installer queries look up their entry points by name in that
 * module on each call. Failures come back as false, -2 or a null module, except in EnsureFolder,
 * which reports nothing.
 */
#include "launcher_machine.h"

#include "installer/msi_api.h"
#include "plutf/utf.h"
#include "winrt/fileapi.h"
#include "winrt/processthreads.h"
#include "winrt/profile.h"
#include "winrt/registry.h"
#include "winrt/winerror.h"

namespace launcher {

// A failed load leaves module_ null, which Loaded reports and the destructor checks before it
// frees.
MsiLibrary::MsiLibrary(const Text& systemDirectory) {
    Text path = systemDirectory + u"\\MSI.DLL";
    module_ = LoadLibraryW(path.c_str());
}

MsiLibrary::~MsiLibrary() {
    if (module_ != nullptr)
        FreeLibrary(module_);
}

bool MsiLibrary::IsProductInstalled(const Text& code) {
    auto info = reinterpret_cast<MSIGETPRODUCTINFOWPROC>(GetProcAddress(module_, "MsiGetProductInfoW"));
    // No buffer is passed because only the status matters: success means the installer has this
    // property for the code.
    DWORD length = 0;
    return info != nullptr && info(code.c_str(), u"LocalPackage", nullptr, &length) == ERROR_SUCCESS;
}

bool MsiLibrary::IsVersionAtLeast(unsigned major) {
    auto version = reinterpret_cast<DLLGETVERSIONPROC>(GetProcAddress(module_, "DllGetVersion"));
    DLLVERSIONINFO info{};
    // DllGetVersion tells the structure's layout from its size, so this is set before the call.
    info.cbSize = sizeof info;
    return version != nullptr && version(&info) == 0 && info.dwMajorVersion >= major;
}

int PlatformRunner::Run(const Text& program, const Text& arguments, bool wait) {
    // CreateProcessW may write into its command line, so it gets this local, modifiable text.
    Text line = u"\"" + program + u"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &si, &pi))
        return -2;
    int result = 0;
    // Without wait, 0 says only that the program started. With it, a program that itself ends with
    // -2 looks the same as a failure.
    if (wait) {
        DWORD code = 0;
        result = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                         GetExitCodeProcess(pi.hProcess, &code)
                     ? static_cast<int>(code)
                     : -2;
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return result;
}

bool PlatformMachine::CanOpen(const Text& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

bool PlatformMachine::SetMachineValue(const Text& key, const Text& name, const Text& value) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The whole text with its terminating zero.
    bool ok = RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
    RegCloseKey(handle);
    return ok;
}

void PlatformMachine::EnsureFolder(const Text& path) {
    // The result is dropped, so a folder that already exists is no error; missing parent folders
    // are not created.
    CreateDirectoryW(path.c_str(), nullptr);
}

LauncherEnvironment PlatformEnvironment(int argc, char** argv, Text* systemDirectory) {
    LauncherEnvironment env;
    char16_t buffer[1024] = {};
    DWORD n = GetModuleFileNameW(nullptr, buffer, 1024);
    env.launcherPath = Text(buffer, n);
    // /m/setup gives /m, while a path without a separator gives the current directory.
    size_t slash = env.launcherPath.find_last_of(u"/\\");
    env.launcherDir = slash == Text::npos ? Text(u".") : env.launcherPath.substr(0, slash);
    n = GetTempPathW(1024, buffer);
    env.tempFolder = Text(buffer, n);
    UINT length = GetSystemDirectoryW(buffer, 1024);
    *systemDirectory = Text(buffer, length);
    env.msiexec = *systemDirectory + u"\\msiexec.exe";
    for (int i = 1; i < argc; ++i)
        env.arguments.push_back(plutf::Utf16FromUtf8(argv[i]));
    return env;
}

} // namespace launcher
