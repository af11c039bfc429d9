// LoadLibrary, GetProcAddress, FreeLibrary and GetModuleFileName over dlopen.
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include "file_path.h"
#include "file_text.h"
#include "loader_name.h"
#include "loader_needed.h"
#include "loader_entry.h"
#include "loader_exports.h"
#include "resource_module.h"
#include "winrt/dllentry.h"
#include "winrt/libloader.h"
#include "winrt/resources.h"
#include "keep_forever.h"

namespace {

// Libraries this process loaded through LoadLibrary, with their reference counts, so that a
// stray handle is refused instead of reaching dlclose.
class ModuleTable {
  public:
    // True for the first reference.
    bool Add(void* handle) {
        std::lock_guard lock(mutex_);
        return ++counts_[handle] == 1;
    }
    bool Contains(void* handle) {
        std::lock_guard lock(mutex_);
        return counts_.count(handle) > 0;
    }
    bool Release(void* handle, bool* last = nullptr) {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(handle);
        if (it == counts_.end())
            return false;
        bool gone = --it->second == 0;
        if (gone)
            counts_.erase(it);
        if (last)
            *last = gone;
        return true;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<void*, int> counts_;
};

ModuleTable& Modules() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static ModuleTable& table = *winrt::KeepForever(new ModuleTable);
    return table;
}

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool LooksLikeElf(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char magic[4] = {};
    bool elf = read(fd, magic, 4) == 4 && std::memcmp(magic,
                                                      "\x7f"
                                                      "ELF",
                                                      4) == 0;
    close(fd);
    return elf;
}

// The shared object for `name`, or "" when there is none.
std::string Locate(const std::string& windowsName) {
    std::string name;
    DWORD error = 0;
    if (!winrt::path::ToLinux(windowsName, &name, &error))
        return {};
    name = winrt::loader::SharedObjectName(name);
    if (name.find('/') != std::string::npos) {
        std::string path = winrt::path::ResolveNoCase(name);
        return IsFile(path) ? path : std::string();
    }
    std::string programDir = winrt::path::DirName(winrt::loader::ProgramPath());
    char cwd[4096];
    std::string currentDir = getcwd(cwd, sizeof cwd) ? cwd : ".";
    for (const std::string& dir : {programDir, currentDir}) {
        std::string path = winrt::path::ResolveNoCase(dir + "/" + name);
        if (IsFile(path))
            return path;
    }
    return {};
}

// The absolute path of a file found, so that GetModuleFileName gives a full path whatever the
// directory was; "" with ERROR_MOD_NOT_FOUND when none was found.
std::string Absolute(std::string path) {
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return path;
    }
    char cwd[4096];
    if (path[0] != '/' && getcwd(cwd, sizeof cwd))
        path = std::string(cwd) + "/" + path;
    return path;
}

// The file name of a loaded shared object whose name equals `wanted` without regard to case.
std::string FindLoaded(const std::string& wanted);

// The system libraries of the Windows side that this library serves: "kernel32" and "wtsapi32".
bool IsSystemLibrary(const std::string& soName) {
    return strcasecmp(soName.c_str(), "kernel32.so") == 0 || strcasecmp(soName.c_str(), "wtsapi32.so") == 0;
}

// The shared object name that a library name stands for ("X.so"), empty when it is no valid path.
std::string SharedName(const std::string& windowsName) {
    std::string name;
    DWORD error = 0;
    if (!winrt::path::ToLinux(windowsName, &name, &error) || name.find('/') != std::string::npos)
        return {};
    return winrt::loader::SharedObjectName(name);
}

HMODULE Load(const std::string& windowsName) {
    std::string path =
        IsSystemLibrary(SharedName(windowsName)) ? FindLoaded("libwinrt.so") : Absolute(Locate(windowsName));
    if (path.empty())
        return nullptr;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        SetLastError(LooksLikeElf(path) ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    if (Modules().Add(handle) && !winrt::loader::CallEntry(handle, DLL_PROCESS_ATTACH)) {
        winrt::loader::CallEntry(handle, DLL_PROCESS_DETACH);
        Modules().Release(handle);
        dlclose(handle);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(handle);
}

// Loads, dependencies first, the libraries that `path` needs and that lie in `dir` under the very
// name the dynamic linker asks for (their own soname), so that the linker takes those loaded ones
// for the needed entries instead of searching.  Names already loaded stay as they are.  The handles
// taken are added to `held`; false when one of them fails to load.
bool LoadBeside(const std::string& path, const std::string& dir, std::set<std::string>& seen,
                std::vector<void*>& held) {
    winrt::loader::DynamicNames names;
    if (!winrt::loader::ReadDynamicNamesOfFile(path, &names))
        return true; // not ours to judge: dlopen gives the error
    for (const std::string& needed : names.needed) {
        if (needed.find('/') != std::string::npos || !seen.insert(needed).second ||
            !FindLoaded(needed).empty())
            continue;
        std::string beside = dir + "/" + needed;
        winrt::loader::DynamicNames own;
        if (!IsFile(beside) || !winrt::loader::ReadDynamicNamesOfFile(beside, &own) || own.soname != needed)
            continue;
        if (!LoadBeside(beside, dir, seen, held))
            return false;
        void* handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
        held.push_back(handle);
    }
    return true;
}

HMODULE LoadWithAlteredSearchPath(const std::string& windowsName) {
    std::string linuxName;
    DWORD error = 0;
    // A bare name is searched for as LoadLibrary does, and so are its dependencies.
    if (!winrt::path::ToLinux(windowsName, &linuxName, &error) || linuxName.find('/') == std::string::npos)
        return Load(windowsName);
    std::string path = Locate(windowsName);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::set<std::string> seen;
    std::vector<void*> held;
    bool ready = LoadBeside(path, winrt::path::DirName(path), seen, held);
    HMODULE module = ready ? Load(windowsName) : nullptr;
    if (!ready)
        SetLastError(ERROR_MOD_NOT_FOUND);
    // The library holds its own references to what it took; ours go (all of them, on failure).
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        dlclose(*it);
    return module;
}

// The path of `module`, "" (with the last error set) when it is not a loaded library.
std::string ModulePath(HMODULE module) {
    if (!module)
        return winrt::loader::ProgramPath();
    if (winrt::resources::IsDataModule(module))
        return winrt::resources::DataModulePath(module);
    void* handle = reinterpret_cast<void*>(module);
    link_map* map = nullptr;
    if (!Modules().Contains(handle) || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return {};
    }
    return map->l_name;
}

template <typename Text, typename Char> DWORD CopyPath(const Text& path, Char* buffer, DWORD size) {
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() < size) {
        std::memcpy(buffer, path.data(), path.size() * sizeof(Char));
        buffer[path.size()] = 0;
        return static_cast<DWORD>(path.size());
    }
    std::memcpy(buffer, path.data(), (size - 1) * sizeof(Char));
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

std::string FindLoaded(const std::string& wanted) {
    struct Search {
        const std::string* wanted;
        std::string found;
    } search{&wanted, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name == nullptr || *info->dlpi_name == 0)
                return 0;
            std::string path = info->dlpi_name;
            std::string base = winrt::path::BaseName(path);
            if (strcasecmp(base.c_str(), s->wanted->c_str()) != 0)
                return 0;
            s->found = path;
            return 1;
        },
        &search);
    return search.found;
}

HMODULE ModuleHandle(const std::string& windowsName) {
    std::string name;
    DWORD error = 0;
    if (!winrt::path::ToLinux(windowsName, &name, &error)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    name = winrt::loader::SharedObjectName(winrt::path::BaseName(name));
    if (strcasecmp(name.c_str(), "nnotes.so") == 0)
        name = "libnotesrt.so";
    // The system libraries of the Windows side are this one.
    if (IsSystemLibrary(name))
        name = "libwinrt.so";
    std::string path = FindLoaded(name);
    void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Known to GetProcAddress from now on; the library holds one reference for it, once.
    if (Modules().Contains(handle))
        dlclose(handle);
    else
        Modules().Add(handle);
    return reinterpret_cast<HMODULE>(handle);
}

} // namespace

HMODULE GetModuleHandleA(LPCSTR name) {
    if (!name)
        return nullptr;
    return ModuleHandle(name);
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    if (!name)
        return nullptr;
    return ModuleHandle(winrt::text::ToUtf8(name));
}

HMODULE LoadLibraryW(LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Load(winrt::text::ToUtf8(name));
}

HMODULE LoadLibraryA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Load(name);
}

namespace {

std::string Utf8(const char* name) {
    return name;
}
std::string Utf8(const WCHAR* name) {
    return winrt::text::ToUtf8(name);
}

constexpr DWORD kResourceOnly =
    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE;

template <typename Char> HMODULE LoadLibraryExT(const Char* name, HANDLE file, DWORD flags) {
    if (!name || !*name || file || (flags & ~(DWORD{LOAD_WITH_ALTERED_SEARCH_PATH} | kResourceOnly)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (flags & kResourceOnly) {
        // Only the file's resources: no code runs and nothing it needs is loaded.  A data file may
        // carry any name, so the name as given comes before the library that "X.dll" stands for.
        std::string path, given;
        DWORD error = 0;
        if (winrt::path::ToLinux(Utf8(name), &given, &error) && given.find('/') != std::string::npos &&
            IsFile(winrt::path::ResolveNoCase(given)))
            path = winrt::path::ResolveNoCase(given);
        else
            path = Locate(Utf8(name));
        path = Absolute(path);
        return path.empty() ? nullptr : winrt::resources::LoadDataModule(path);
    }
    return flags & LOAD_WITH_ALTERED_SEARCH_PATH ? LoadWithAlteredSearchPath(Utf8(name)) : Load(Utf8(name));
}

} // namespace

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
    return LoadLibraryExT(name, file, flags);
}

HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
    return LoadLibraryExT(name, file, flags);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    // Windows passes an ordinal as a pointer below 0x10000.
    uintptr_t ordinal = reinterpret_cast<uintptr_t>(name);
    if (!name || (ordinal < 0x10000 && !module)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* handle = reinterpret_cast<void*>(module);
    if (!module) {
        handle = dlopen(nullptr, RTLD_NOW);
    } else if (!Modules().Contains(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    dlerror();
    void* symbol = nullptr;
    if (ordinal < 0x10000) {
        std::string target = winrt::loader::ExportSymbol(ModulePath(module), static_cast<WORD>(ordinal));
        symbol = target.empty() ? nullptr : dlsym(handle, target.c_str());
    } else {
        symbol = dlsym(handle, name);
        if (!symbol && module) {
            // A name that is no symbol of the library (such as "_F@12") is found in its table.
            std::string target = winrt::loader::ExportSymbol(ModulePath(module), name);
            symbol = target.empty() ? nullptr : dlsym(handle, target.c_str());
        }
    }
    // A library may hide names of its own from lookups by name (TalvexHidesExport).
    if (symbol && module && ordinal >= 0x10000) {
        void* hides = dlsym(handle, "TalvexHidesExport");
        using HidesFn = BOOL (*)(const char*);
        if (hides && reinterpret_cast<HidesFn>(hides)(name))
            symbol = nullptr;
    }
    if (!module)
        dlclose(handle);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    if (winrt::resources::FreeDataModule(module))
        return TRUE;
    void* handle = reinterpret_cast<void*>(module);
    bool last = false;
    if (!module || !Modules().Release(handle, &last)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (last)
        winrt::loader::CallEntry(handle, DLL_PROCESS_DETACH);
    dlclose(handle);
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    std::string path = ModulePath(module);
    if (path.empty())
        return 0;
    return CopyPath(winrt::text::ToUtf16(path), buffer, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    std::string path = ModulePath(module);
    if (path.empty())
        return 0;
    return CopyPath(path, buffer, size);
}
