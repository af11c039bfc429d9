// An export of VHXPlenum.so runs its own Notes session on the registered data directory: with a
// server key file named, the session works under it and the stop gives notes.ini its KeyFileName
// back, so the host's notes.ini is as before once the call returns.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include "notesrt/init.h"
#include "notesrt/nsferr.h"
#include "notesrt/osenv.h"
#include "testsupport/temp_dir.h"
#include "testsupport/temp_instance.h"
#include "winrt/kernel.h"
#include "winrt/registry.h"

namespace {

constexpr const char kProductKey[] = "SOFTWARE\\Kelvara Group\\Vorholt Domino 5.0";

class VhxPlenumSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WinRtSetRoot(m_Root.Path("").c_str());
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &hKey, nullptr),
                  ERROR_SUCCESS);
        const std::string strData = m_Data.Path("");
        RegSetValueExA(hKey, "Notes Data Directory", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(strData.c_str()),
                       static_cast<DWORD>(strData.size() + 1));
        RegCloseKey(hKey);
        m_pLibrary = dlopen(TALVEX_BIN_DIR "/VHXPlenum.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_pLibrary, nullptr) << dlerror();
    }
    void TearDown() override {
        if (m_pLibrary != nullptr)
            dlclose(m_pLibrary);
        WinRtSetRoot(nullptr);
    }
    void WriteIni(const testsupport::IniSettings& extra) {
        std::ofstream(m_Data.Path("notes.ini"), std::ios::trunc)
            << testsupport::InstanceIni(m_Data.Path(""), extra);
    }
    // A notes.ini variable, read in a session of the test's own.
    std::string IniValue(const char* pszName) {
        std::string strArg = "=" + m_Data.Path("notes.ini");
        char szProgram[] = "vhxplenum_session_test";
        char* argv[] = {szProgram, strArg.data(), nullptr};
        EXPECT_EQ(NotesInitExtended(2, argv), NOERROR);
        char szValue[MAXENVVALUE + 1] = {};
        OSGetEnvironmentString(pszName, szValue, MAXENVVALUE);
        NotesTerm();
        return szValue;
    }

    testsupport::TempDir m_Root{"talvex-vhx-root"};
    testsupport::TempDir m_Data{"talvex-vhx-data"};
    void* m_pLibrary = nullptr;
};

TEST_F(VhxPlenumSessionTest, AnExportLeavesKeyFileNameAsTheSessionStopSetsIt) {
    using Reader = int(char*, int);
    auto* pRead = reinterpret_cast<Reader*>(dlsym(m_pLibrary, "GetEngineDATLocation"));
    ASSERT_NE(pRead, nullptr);
    const struct {
        const char* pszCase;
        testsupport::IniSettings ini;
        const char* pszAfter;
    } cases[] = {
        {"an administrator's ID before",
         {{"ServerKeyFilename", "srv1.id"}, {"KeyFilename", "admin.id"}},
         "admin.id"},
        // Without a KeyFilename the server key file is what was saved.
        {"no KeyFilename before", {{"ServerKeyFilename", "srv1.id"}}, "srv1.id"},
        {"no server key file", {}, ""},
    };
    for (const auto& c : cases) {
        testsupport::IniSettings ini = c.ini;
        ini.emplace_back("TALVEX_VHX_ENGINE_PATH", "/srv/engine");
        WriteIni(ini);
        char szOut[64] = {};
        EXPECT_EQ(pRead(szOut, sizeof szOut), 0) << c.pszCase;
        EXPECT_STREQ(szOut, "/srv/engine") << c.pszCase;
        EXPECT_EQ(IniValue("KeyFilename"), c.pszAfter) << c.pszCase;
    }
}

} // namespace
