// The fixture of VHXPlenum's end-to-end tests: the library loaded by file name into a process of
// the server's instance, which it finds through the registry, and the package's calls made by the
// driver in processes of their own.
#pragma once
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "updatelibs/packagesupport/VHXPlenum.h"
#include "alerting/mailalert/tests/alvend_fixture.h"
#include "autoupdate_fixture.h"
#include "testsupport/child_process.h"
#include "testsupport/nsf_search.h"

namespace autoupdate_e2e {

inline constexpr char16_t kProductKey[] = u"SOFTWARE\\Kelvara Group\\Vorholt 5.2 for Lotus Domino";

class VhxPlenumE2E : public AutoUpdateE2E {
  protected:
    void PrepareDocuments() override {
        // The server's Windows side, where its named objects and the registry live.
        WinRtSetRoot((m_pServer->DataDirectory() / ".win").c_str());
        ASSERT_NO_FATAL_FAILURE(alvendtest::SetRegistryText(
            kProductKey, u"Notes Data Directory", alvendtest::Utf16(m_pServer->DataDirectory().string())));
        m_pLibrary = dlopen(TALVEX_BIN_DIR "/VHXPlenum.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_pLibrary, nullptr) << dlerror();
    }
    void TearDown() override {
        AutoUpdateE2E::TearDown();
        if (m_pLibrary != nullptr)
            dlclose(m_pLibrary);
        WinRtSetRoot(nullptr);
    }
    template <typename F> F* Export(const char* pszName) {
        return reinterpret_cast<F*>(dlsym(m_pLibrary, pszName));
    }
    // Each export ends its Notes session; this process takes its own up again.
    void Resume() {
        std::string arg = "=" + m_pServer->IniPath().string();
        char program[] = "e2e";
        std::vector<char*> argv = {program, arg.data()};
        ASSERT_EQ(NotesInitExtended(2, argv.data()), NOERROR);
    }
    std::string ServerDocumentText(const char* pszItem) {
        DBHANDLE hDb = NULLHANDLE;
        std::string value;
        if (NSFDbOpen("talvex/vhxconfig.nsf", &hDb) != NOERROR)
            return value;
        testsupport::ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID) {
            char szForm[64] = {}, szServer[64] = {}, szValue[256] = {};
            NSFItemGetText(hNote, "Form", szForm, sizeof szForm);
            NSFItemGetText(hNote, "ServerName", szServer, sizeof szServer);
            if (std::string(szForm) == "VHXConfig" && std::string(szServer) == "Srv1")
                value = std::string(szValue, NSFItemGetText(hNote, pszItem, szValue, sizeof szValue));
            return true;
        });
        NSFDbClose(hDb);
        return value;
    }
    bool WaitForDocumentText(const char* pszItem, const std::string& expected) {
        for (int n = 0; n < 300; ++n) {
            if (ServerDocumentText(pszItem) == expected)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The coordination-mode flag of the product key's "Features".
    static void SetCoordination(bool bOn) {
        HKEY hKey = nullptr;
        const std::u16string features = std::u16string(kProductKey) + u"\\Features";
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, features.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        const BYTE value[] = {static_cast<BYTE>(bOn ? 1 : 0), 0};
        ASSERT_EQ(RegSetValueExW(hKey, u"Partition Auto Update", 0, REG_BINARY, value, sizeof value),
                  ERROR_SUCCESS);
        RegCloseKey(hKey);
    }
    // The driver in a process of its own on the instance's Windows side, with the arguments given.
    testsupport::ProcessResult RunDriver(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {TALVEX_BIN_DIR "/vhxdriver", TALVEX_BIN_DIR "/VHXPlenum.so"};
        argv.insert(argv.end(), args.begin(), args.end());
        ::setenv("TALVEX_WINROOT", (m_pServer->DataDirectory() / ".win").c_str(), 1);
        // Under the sanitizers the leak check at the driver's exit crashes now and then inside its own
        // runtime ("Tracer caught signal 11" over a torn dynamic-TLS record), after the call has
        // answered; the driver is checked for everything else, the library's leaks by the calls this
        // process makes itself.
        const char* pszSanitizer = std::getenv("ASAN_OPTIONS");
        const std::string strSanitizer = pszSanitizer != nullptr ? pszSanitizer : "";
        if (pszSanitizer != nullptr)
            ::setenv("ASAN_OPTIONS", (strSanitizer + ":detect_leaks=0").c_str(), 1);
        testsupport::ProcessResult result = testsupport::RunProcess(argv, 120s);
        if (pszSanitizer != nullptr)
            ::setenv("ASAN_OPTIONS", strSanitizer.c_str(), 1);
        ::unsetenv("TALVEX_WINROOT");
        return result;
    }
    // One export called by the driver: what it printed after the export's name (the result, and
    // for GetEngineVersion the text), "" on a failure with the driver's output.
    std::string CallLine(const std::string& strExport) {
        const testsupport::ProcessResult result = RunDriver({"--call", strExport});
        const std::string prefix = strExport + " ";
        const size_t at = result.output.find(prefix);
        EXPECT_TRUE(result.exitCode == 0 && at != std::string::npos) << result.output;
        if (at == std::string::npos)
            return {};
        const size_t end = result.output.find('\n', at);
        return result.output.substr(at + prefix.size(),
                                    end == std::string::npos ? end : end - at - prefix.size());
    }
    int Call(const std::string& strExport) {
        const std::string line = CallLine(strExport);
        return line.empty() ? 99 : std::stoi(line);
    }

    void* m_pLibrary = nullptr;
};

} // namespace autoupdate_e2e
