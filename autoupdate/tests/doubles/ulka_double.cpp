// A download library double for the transfer tests: the eleven exports the task binds (one of them
// left out when built with ULKA_DOUBLE_PARTIAL), whose download ends as the environment variable
// ULKA_DOUBLE_MODE says:
//   "result:N"  returns N
//   "file:NAME" writes NAME and NAME.sig into the destination, lists NAME, returns 0
//   "empty"     returns 0 with no file listed
//   "block"     waits until ULKA_StopDownload, then returns 17
//   "hang:MS"   ignores the stop for MS milliseconds, then returns 17
//   "init0"     ULKA_DRV_Initialise fails
// Every call is appended, one a line, to the file ULKA_DOUBLE_LOG names.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#define ULKA_DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<bool> g_bStop{false};
std::string g_strListed;

std::string Mode() {
    const char* psz = std::getenv("ULKA_DOUBLE_MODE");
    return psz ? psz : "";
}

void Log(const std::string& strLine) {
    if (const char* psz = std::getenv("ULKA_DOUBLE_LOG"))
        std::ofstream(psz, std::ios::app) << strLine << "\n";
}

void Copy(char* pszOut, const std::string& strText) {
    if (pszOut)
        std::strcpy(pszOut, strText.c_str());
}

} // namespace

ULKA_DOUBLE_EXPORT int ULKA_DRV_Initialise(void*, int) {
    Log("Initialise");
    g_bStop.store(false);
    return Mode() == "init0" ? 0 : 1;
}
ULKA_DOUBLE_EXPORT void ULKA_SetUserInfo(const char* user, const char*, const char* host,
                                         const char* directory) {
    // The password is never logged, as the task never logs it.
    Log(std::string("SetUserInfo ") + user + " " + host + " " + directory);
}
ULKA_DOUBLE_EXPORT int ULKA_ProxyAuthenticate(const char*, const char*, char* out) {
    Copy(out, "encoded");
    return 1;
}
ULKA_DOUBLE_EXPORT void ULKA_SetProxies(const char*, int, const char*, int, const char* host, int port,
                                        const char* authorisation, int use) {
    Log(std::string("SetProxies ") + host + " " + std::to_string(port) + " " + authorisation + " " +
        std::to_string(use));
}
ULKA_DOUBLE_EXPORT int ULKA_DRV_Download(int tar, int type, const char* version, int,
                                         const char* destination) {
    Log("Download " + std::to_string(tar) + " " + std::to_string(type) + " " + version);
    g_strListed.clear();
    const std::string strMode = Mode();
    if (strMode.rfind("result:", 0) == 0)
        return std::atoi(strMode.c_str() + 7);
    if (strMode == "block") {
        while (!g_bStop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 17;
    }
    if (strMode.rfind("hang:", 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(strMode.c_str() + 5)));
        return 17;
    }
    if (strMode.rfind("file:", 0) == 0) {
        g_strListed = strMode.substr(5);
        std::ofstream(std::string(destination) + g_strListed) << "package";
        return 0;
    }
    return 0;
}
ULKA_DOUBLE_EXPORT int ULKA_StopDownload() {
    Log("StopDownload");
    g_bStop.store(true);
    return 0;
}
ULKA_DOUBLE_EXPORT int ULKA_GetFileStatus(int index, char* name, char* text2, char* kind, int* number,
                                          char* text5, char* text6, char* text7) {
    const bool bFound = index == 0 && !g_strListed.empty();
    Copy(name, bFound ? g_strListed : "");
    for (char* psz : {text2, kind, text5, text6, text7})
        Copy(psz, "");
    if (number)
        *number = 0;
    return bFound ? 1 : 0;
}
ULKA_DOUBLE_EXPORT void ULKA_Cleanup() {
    Log("Cleanup");
}
ULKA_DOUBLE_EXPORT int ULKA_FTPLogin() {
    Log("FTPLogin");
    return 0;
}
ULKA_DOUBLE_EXPORT void ULKA_FTPLogout() {
    Log("FTPLogout");
}
#ifndef ULKA_DOUBLE_PARTIAL
ULKA_DOUBLE_EXPORT int ULKA_DownloadSpecificFile(const char* name, const char* destination) {
    Log(std::string("DownloadSpecificFile ") + name);
    std::ofstream(std::string(destination) + name) << "signature";
    return 0;
}
#endif
