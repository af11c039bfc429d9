// Plays the outside signature-update package: loads VHXPlenum.so and runs the package's sequence,
// VHXUpdatePossible (when the library has it; the answer is shown), StopNotesServers, the new DAT
// files copied into the engine directory, UpdateVersion and StartNotesServers.  The start runs also
// after a failed copy, so the scanners are never left paused.
//   vhxdriver <VHXPlenum.so> <directory of new DAT files> <engine version> <signature version>
//             [extra text]
// A package may also call an export on its own, each in a process that then ends:
//   vhxdriver <VHXPlenum.so> --call StopNotesServers|StartNotesServers|VHXUpdatePossible|GetEngineVersion
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

template <typename F> F* Export(void* pLibrary, const char* pszName) {
    return reinterpret_cast<F*>(dlsym(pLibrary, pszName));
}

// Copies every file of the source directory into the engine directory, each under a temporary name
// renamed over the old one.
bool CopyFiles(const fs::path& source, const fs::path& engine) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(source, error)) {
        if (!entry.is_regular_file())
            continue;
        const fs::path target = engine / entry.path().filename();
        const fs::path temporary = engine / (entry.path().filename().string() + ".new");
        if (!fs::copy_file(entry.path(), temporary, fs::copy_options::overwrite_existing, error)) {
            std::fprintf(stderr, "vhxdriver: cannot copy %s: %s\n", entry.path().c_str(),
                         error.message().c_str());
            return false;
        }
        fs::rename(temporary, target, error);
        if (error) {
            std::fprintf(stderr, "vhxdriver: cannot replace %s: %s\n", target.c_str(),
                         error.message().c_str());
            return false;
        }
    }
    if (error)
        std::fprintf(stderr, "vhxdriver: cannot read %s: %s\n", source.c_str(), error.message().c_str());
    return !error;
}

} // namespace

// One of the exports without arguments (or GetEngineVersion, its text printed after the result),
// its result printed.
int CallOne(void* pLibrary, const std::string& strExport) {
    if (strExport == "GetEngineVersion") {
        auto* pGet = Export<int(char*)>(pLibrary, "GetEngineVersion");
        if (pGet == nullptr) {
            std::fprintf(stderr, "vhxdriver: no export GetEngineVersion\n");
            return 2;
        }
        char szVersion[256] = {};
        const int iResult = pGet(szVersion);
        std::printf("GetEngineVersion %d %s\n", iResult, szVersion);
        std::fflush(stdout);
        return 0;
    }
    static constexpr const char* kCallable[] = {"StopNotesServers", "StartNotesServers", "VHXUpdatePossible"};
    bool bCallable = false;
    for (const char* pszName : kCallable)
        bCallable = bCallable || strExport == pszName;
    auto* pCall = bCallable ? Export<int()>(pLibrary, strExport.c_str()) : nullptr;
    if (pCall == nullptr) {
        std::fprintf(stderr, "vhxdriver: no export %s to call\n", strExport.c_str());
        return 2;
    }
    std::printf("%s %d\n", strExport.c_str(), pCall());
    std::fflush(stdout);
    return 0;
}

int main(int argc, char** argv) {
    const bool bCall = argc == 4 && std::string(argv[2]) == "--call";
    if (!bCall && (argc < 5 || argc > 6)) {
        std::fprintf(stderr, "usage: vhxdriver <VHXPlenum.so> <new DAT directory> <engine version> "
                             "<signature version> [extra text]\n"
                             "       vhxdriver <VHXPlenum.so> --call <export>\n");
        return 2;
    }
    void* pLibrary = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (pLibrary == nullptr) {
        std::fprintf(stderr, "vhxdriver: %s\n", dlerror());
        return 2;
    }
    if (bCall)
        return CallOne(pLibrary, argv[3]);
    auto* pStop = Export<int()>(pLibrary, "StopNotesServers");
    auto* pStart = Export<int()>(pLibrary, "StartNotesServers");
    auto* pUpdate = Export<int(const char*, const char*, const char*)>(pLibrary, "UpdateVersion");
    auto* pLocation = Export<int(char*, int)>(pLibrary, "GetEngineDATLocation");
    auto* pPossible = Export<int()>(pLibrary, "VHXUpdatePossible");
    if (pStop == nullptr || pStart == nullptr || pUpdate == nullptr || pLocation == nullptr) {
        std::fprintf(stderr, "vhxdriver: the library lacks an export\n");
        return 2;
    }
    // The package's reaction to the answer is its own: the driver shows it and goes on.
    if (pPossible != nullptr)
        std::printf("VHXUpdatePossible %d\n", pPossible());
    char szEngine[1024] = {};
    const int iLocation = pLocation(szEngine, sizeof szEngine);
    std::printf("GetEngineDATLocation %d %s\n", iLocation, szEngine);
    if (iLocation != 0)
        return 1;
    const int iStop = pStop();
    std::printf("StopNotesServers %d\n", iStop);
    if (iStop != 0)
        return 1;
    const bool bCopied = CopyFiles(argv[2], szEngine);
    int iUpdate = -1;
    if (bCopied) {
        iUpdate = pUpdate(argv[3], argv[4], argc > 5 ? argv[5] : nullptr);
        std::printf("UpdateVersion %d\n", iUpdate);
    }
    const int iStart = pStart();
    std::printf("StartNotesServers %d\n", iStart);
    std::fflush(stdout);
    return bCopied && iUpdate == 0 && iStart == 0 ? 0 : 1;
}
