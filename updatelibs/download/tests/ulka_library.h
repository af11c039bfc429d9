// The download library as the auto-update task binds it: loaded by file name, exports by name.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include "updatelibs/download/UlkaLib.h"
#include "winrt/libloader.h"

namespace ulka::testing {

// Owns one load of the library. Tests call the exports through the public pointers, which are
// valid only while the object lives.
class UlkaLibrary {
  public:
    UlkaLibrary() {
        // A failed load or lookup is recorded as a test failure but does not stop the constructor,
        // so pointers may stay null.
        m_module = LoadLibraryA(TALVEX_BIN_DIR "/UlkaLib.dll");
        EXPECT_NE(m_module, nullptr);
        Bind(Initialise, "ULKA_DRV_Initialise");
        Bind(SetUserInfo, "ULKA_SetUserInfo");
        Bind(ProxyAuthenticate, "ULKA_ProxyAuthenticate");
        Bind(ProxyDeauthenticate, "ULKA_ProxyDeauthenticate");
        Bind(SetProxies, "ULKA_SetProxies");
        Bind(Download, "ULKA_DRV_Download");
        Bind(StopDownload, "ULKA_StopDownload");
        Bind(GetFileStatus, "ULKA_GetFileStatus");
        Bind(Cleanup, "ULKA_Cleanup");
        Bind(GetLastError, "ULKA_GetLastError");
        Bind(FtpLogin, "ULKA_FTPLogin");
        Bind(DownloadSpecificFile, "ULKA_DownloadSpecificFile");
        Bind(FtpLogout, "ULKA_FTPLogout");
    }
    // The order matters: log out, clean up, then unload, because the pointers lead into the module
    // and are dead once it is freed. The null tests cover exports that were not found.
    ~UlkaLibrary() {
        // The library's state lives as long as the process has it loaded: leave it clean.
        if (FtpLogout)
            FtpLogout();
        if (Cleanup)
            Cleanup();
        if (m_module)
            FreeLibrary(m_module);
    }
    // A copy would free the same module a second time.
    UlkaLibrary(const UlkaLibrary&) = delete;
    UlkaLibrary& operator=(const UlkaLibrary&) = delete;

    // The name and kind of the file-status record at `index`; "" when there is none.
    std::string StatusName(int index, std::string* kind = nullptr) {
        // The name starts as "x", so the check for an empty name below proves that the call
        // cleared it.
        char name[255] = "x", text2[255], kindText[255], text5[255], text6[255], text7[20];
        int number = -1;
        int found = GetFileStatus(index, name, text2, kindText, &number, text5, text6, text7);
        // The number starts at -1 and must come back as 0 whether or not a record was found.
        EXPECT_EQ(number, 0);
        // kindText has no initial value, so it is read only when a record was found.
        if (kind)
            *kind = found ? kindText : "";
        if (!found) {
            EXPECT_STREQ(name, "");
        }
        return found ? name : std::string();
    }

    // Each pointer takes its type from the declaration in UlkaLib.h, so a changed signature there
    // reaches the tests when they are compiled.
    decltype(&ULKA_DRV_Initialise) Initialise = nullptr;
    decltype(&ULKA_SetUserInfo) SetUserInfo = nullptr;
    decltype(&ULKA_ProxyAuthenticate) ProxyAuthenticate = nullptr;
    decltype(&ULKA_ProxyDeauthenticate) ProxyDeauthenticate = nullptr;
    decltype(&ULKA_SetProxies) SetProxies = nullptr;
    decltype(&ULKA_DRV_Download) Download = nullptr;
    decltype(&ULKA_StopDownload) StopDownload = nullptr;
    decltype(&ULKA_GetFileStatus) GetFileStatus = nullptr;
    decltype(&ULKA_Cleanup) Cleanup = nullptr;
    decltype(&ULKA_GetLastError) GetLastError = nullptr;
    decltype(&ULKA_FTPLogin) FtpLogin = nullptr;
    decltype(&ULKA_DownloadSpecificFile) DownloadSpecificFile = nullptr;
    decltype(&ULKA_FTPLogout) FtpLogout = nullptr;

  private:
    // The cast is unchecked: the name must belong to the function whose type F is.
    template <typename F> void Bind(F& function, const char* name) {
        function = reinterpret_cast<F>(GetProcAddress(m_module, name));
        EXPECT_NE(function, nullptr) << name;
    }

    HMODULE m_module = nullptr;
};

} // namespace ulka::testing
