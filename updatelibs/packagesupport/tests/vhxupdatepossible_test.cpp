// VHXUpdatePossible on a registered installation: the product version in the version record of the
// configuration manager's program decides, and before 5.2.900.0 whether the server's service
// process runs on this instance.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "winrt/kernel.h"
#include "winrt/registry.h"

namespace {

namespace fs = std::filesystem;

// SetUp registers the data directory under this key, and the last test takes the value away again.
constexpr const char kProductKey[] = "SOFTWARE\\Kelvara Group\\Vorholt 5.2 for Lotus Domino";
const std::string kCurrent = TALVEX_BIN_DIR "/nTalvexConfig"; // 5.3.1329.0
// Linked as nVhxConfig, this file leaves the decision to the service process: the table expects 1
// with nservice running and 0 without it. kGate gives 0 even while the service runs.
const std::string kOld = TALVEX_TEST_BIN_DIR "/vhxversion_5_2_0_0.so";
const std::string kGate = TALVEX_TEST_BIN_DIR "/vhxversion_5_2_900_0.so";

// Ours and OtherInstance start the same kind of process; they differ only in the TALVEX_WINROOT it
// is given.
enum class Service { None, Ours, OtherInstance };

// SetUp builds one registered instance in a temporary directory and loads the library. Each test
// then chooses the installed programs with Programs() and, where needed, a running process with
// StartService() before it calls the export.
class VhxUpdatePossibleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The root has to be set before the registry calls below, so that the key is created in
        // the temporary instance.
        WinRtSetRoot(m_strRoot.c_str());
        fs::create_directories(m_Dir.Path("data"));
        fs::create_directories(m_Dir.Path("service"));
        // The program directory named here does not exist yet; Programs() creates it and fills it
        // for each case.
        std::ofstream(m_Dir.Path("data/notes.ini"))
            << "Directory=" << m_Dir.Path("data") << "\n"
            << "TALVEX_DOMINO_PROGRAM_DIRECTORY=" << m_Dir.Path("programs") << "\n";
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &hKey, nullptr),
                  ERROR_SUCCESS);
        const std::string strData = m_Dir.Path("data");
        // The size of a REG_SZ value includes its terminating null, hence the added one.
        ASSERT_EQ(RegSetValueExA(hKey, "Notes Data Directory", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(strData.c_str()),
                                 static_cast<DWORD>(strData.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(hKey);
        m_pLibrary = dlopen(TALVEX_BIN_DIR "/VHXPlenum.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_pLibrary, nullptr) << dlerror();
        m_pPossible = reinterpret_cast<int (*)()>(dlsym(m_pLibrary, "VHXUpdatePossible"));
        ASSERT_NE(m_pPossible, nullptr);
    }
    // This also runs after a failed assertion in SetUp, when the library may not have been loaded.
    void TearDown() override {
        if (m_pLibrary != nullptr)
            dlclose(m_pLibrary);
        WinRtSetRoot(nullptr);
    }

    // The program directory with the configuration manager's programs linked to those given.
    void Programs(const std::string& strTalvex, const std::string& strVhx) {
        const fs::path programs = m_Dir.Path("programs");
        // Starting from an empty directory keeps a link of the previous case from deciding the
        // next one. An empty argument means that the program is not installed.
        fs::remove_all(programs);
        fs::create_directories(programs);
        if (!strTalvex.empty())
            fs::create_symlink(strTalvex, programs / "nTalvexConfig");
        if (!strVhx.empty())
            fs::create_symlink(strVhx, programs / "nVhxConfig");
    }
    // A process of the given name that runs on this instance or another one.
    std::unique_ptr<testsupport::ChildProcess> StartService(Service service, const std::string& strName) {
        if (service == Service::None)
            return nullptr;
        // The process runs sleep, but it is started through a link, so it carries the link's name,
        // such as "nservice" or "NService".
        const fs::path program = fs::path(m_Dir.Path("service")) / strName;
        std::error_code ignored;
        // create_symlink throws when the name is already taken, and several cases use "nservice",
        // so the earlier link is removed first.
        fs::remove(program, ignored);
        fs::create_symlink("/bin/sleep", program);
        testsupport::ChildOptions options;
        options.pipeOutput = false;
        // With NOTES_INI unset, the child does not inherit a notes.ini from the test's
        // environment, and TALVEX_WINROOT names its instance.
        options.unsetEnv = {"NOTES_INI"};
        options.setEnv = {"TALVEX_WINROOT=" +
                          (service == Service::Ours ? m_strRoot : m_Dir.Path("other/.win"))};
        // Ten minutes of sleep outlast the call under test, so the process is still there when the
        // library looks for it.
        auto child = std::make_unique<testsupport::ChildProcess>(program.string(),
                                                                 std::vector<std::string>{"600"}, options);
        EXPECT_TRUE(child->Started());
        return child;
    }

    testsupport::TempDir m_Dir{"talvex-vhx-possible"};
    // Initialised from m_Dir, so it has to stay declared after it.
    std::string m_strRoot = m_Dir.Path("data/.win");
    void* m_pLibrary = nullptr;
    int (*m_pPossible)() = nullptr;
};

// The rows with the old release vary one condition at a time: the process name, its case and its
// instance. With no program, or one without a version record, the expected answer is 1.
TEST_F(VhxUpdatePossibleTest, TheVersionAndTheServiceProcessDecide) {
    const struct {
        const char* pszCase;
        std::string talvex, vhx;
        Service service;
        const char* pszService;
        int expected;
    } cases[] = {
        {"current release, no service", kCurrent, "", Service::None, "", 0},
        {"current release, the service runs", kCurrent, "", Service::Ours, "nservice", 0},
        {"old release, the service runs", "", kOld, Service::Ours, "nservice", 1},
        {"old release, named in capitals", "", kOld, Service::Ours, "NService", 1},
        {"old release, no service", "", kOld, Service::None, "", 0},
        {"old release, another instance's service", "", kOld, Service::OtherInstance, "nservice", 0},
        {"old release, another program", "", kOld, Service::Ours, "nservice2", 0},
        {"the first release past the gate", "", kGate, Service::Ours, "nservice", 0},
        {"the current program before the old one", kCurrent, kOld, Service::Ours, "nservice", 0},
        {"no program with a version", "", "", Service::Ours, "nservice", 1},
        {"a program without a version record", TALVEX_BIN_DIR "/vhxdriver", "", Service::None, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        Programs(c.talvex, c.vhx);
        // Held until the end of the iteration, so that the process exists during the call below.
        std::unique_ptr<testsupport::ChildProcess> service = StartService(c.service, c.pszService);
        EXPECT_EQ(m_pPossible(), c.expected);
    }
}

// The old release with no service running gives 0 in the table above. The 1 expected here
// therefore comes from the missing data directory, not from the version.
TEST_F(VhxUpdatePossibleTest, WithoutTheRegisteredInstallationTheAnswerIsYes) {
    Programs("", kOld);
    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &hKey), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(hKey, u"Notes Data Directory"), ERROR_SUCCESS);
    RegCloseKey(hKey);
    EXPECT_EQ(m_pPossible(), 1);
}

} // namespace
