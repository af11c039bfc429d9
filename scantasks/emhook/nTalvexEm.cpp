// nTalvexEm: the Extension Manager hook library that the served processes load (EXTMGR_ADDINS "vhxem").
#include <climits>
#include <unistd.h>
#include "CVH_EM_EngineInfo.h"
#include "CVH_EM_Hook.h"

#define EM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string ProgramPath() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

} // namespace

EM_EXPORT STATUS MainEntryPoint(void) {
    CVH_EM_Hook::MainEntry(ProgramPath().c_str());
    return NOERROR;
}

EM_EXPORT STATUS TerminateUsage(void) {
    CVH_EM_Hook::TerminateUsage();
    return NOERROR;
}

EM_EXPORT BOOL GetEngineInformation(const wchar_t* pwszEnginePath, char* pszEngineName, int nEngineNameSize,
                                    DWORD* pdwEngineVersion, DWORD* pdwVirusCount, DWORD* pdwExtraVirusCount,
                                    wchar_t* pwszExtensions, int nExtensionsSize,
                                    wchar_t* pwszExtraSignatures, int nExtraSignaturesSize, WORD wSeparator) {
    return EMGetEngineInformation(pwszEnginePath, pszEngineName, nEngineNameSize, pdwEngineVersion,
                                  pdwVirusCount, pdwExtraVirusCount, pwszExtensions, nExtensionsSize,
                                  pwszExtraSignatures, nExtraSignaturesSize, wSeparator);
}

// The tests' seam: shorter waits and retries for the hook of this process.
EM_EXPORT void TalvexEmSetLimits(DWORD dwWaits, DWORD dwWaitMs, DWORD dwRetries, DWORD dwRetryMs) {
    if (CVH_EM_Hook* pHook = CVH_EM_Hook::Current()) {
        CVH_EM_Limits limits;
        limits.dwWaits = dwWaits;
        limits.dwWaitMs = dwWaitMs;
        limits.dwRetries = dwRetries;
        limits.dwRetryMs = dwRetryMs;
        pHook->SetLimits(limits);
    }
}

// The library's own unload: a process that ends without NotesTerm still ends the hook.
__attribute__((destructor)) static void OnDetach() {
    CVH_EM_Hook::TerminateUsage();
}
