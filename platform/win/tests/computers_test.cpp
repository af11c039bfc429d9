// Other computers: a root's computers/<NAME> is another computer's root, reached by the remote
// registry, by pipes \\NAME\pipe\x and by the service control manager of NAME; an unknown name is
// no network path.
#include <gtest/gtest.h>

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
#include "winrt/namedpipeapi.h"
#include "winrt/registry.h"
#include "winrt/winsvc.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The peer runs as its own process because WinRtSetRoot acts on a whole process: the test can stay
// on its own root while the peer serves from SRV2's.
const std::string kPeer = std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_pipe_peer";

// Each test gets two fresh roots. The process stands on here_, and srv2_ is reachable either by
// the name SRV2 through the link or directly through OnSrv2, so a result can be checked from both
// sides.
class ComputersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The parent directory has to exist first, since create_directory_symlink does not create
        // missing parents.
        std::filesystem::create_directories(here_.Path("computers"));
        // Another computer's root is anywhere on this machine; the name is a link to it.
        std::filesystem::create_directory_symlink(srv2_.Path(), here_.Path("computers/SRV2"));
        WinRtSetRoot(here_.Path().c_str());
    }
    // TearDown runs before the fixture's members are destroyed, so the process has left here_ by
    // the time that directory object goes away.
    void TearDown() override { WinRtSetRoot(nullptr); }

    // A failed ASSERT here returns from Write only; the calling test is marked as failed but
    // carries on.
    static void Write(HKEY root, const char* value, const std::string& text) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(root, "SOFTWARE\\Probe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // The two failure texts tell a missing key from a missing value, so a mismatch in a test shows
    // which one it was.
    static std::string Read(HKEY root, const char* value) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, "SOFTWARE\\Probe", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "<no key>";
        char text[256] = {};
        // One byte is held back from the query, so the zero-filled buffer stays terminated even if
        // the stored text has no terminator.
        DWORD size = sizeof text - 1;
        LONG rc = RegQueryValueExA(key, value, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS ? std::string(text) : "<none>";
    }
    // Runs body with the process on SRV2's root, as a program of that computer would.
    template <class Body> void OnSrv2(Body body) {
        // A failed ASSERT inside body merely returns from it, so the root is switched back before
        // the test goes on.
        WinRtSetRoot(srv2_.Path().c_str());
        body();
        WinRtSetRoot(here_.Path().c_str());
    }

    testsupport::TempDir here_{"winrt-here"};
    testsupport::TempDir srv2_{"winrt-srv2"};
};

TEST_F(ComputersTest, TheRemoteRegistryIsTheOtherComputersOwn) {
    // The same value name gets a different text on each computer, so the text read back shows
    // which registry answered.
    OnSrv2([] { Write(HKEY_LOCAL_MACHINE, "Where", "on SRV2"); });
    Write(HKEY_LOCAL_MACHINE, "Where", "here");

    // The name works with or without the leading backslashes, and its case does not matter: \\srv2
    // finds the link named SRV2.
    for (const char* name : {"SRV2", "\\\\srv2"}) {
        HKEY remote = nullptr;
        ASSERT_EQ(RegConnectRegistryA(name, HKEY_LOCAL_MACHINE, &remote), ERROR_SUCCESS) << name;
        EXPECT_EQ(Read(remote, "Where"), "on SRV2") << name;
        EXPECT_EQ(RegCloseKey(remote), ERROR_SUCCESS);
    }
    HKEY remote = nullptr;
    ASSERT_EQ(RegConnectRegistryW(reinterpret_cast<LPCWSTR>(u"SRV2"), HKEY_LOCAL_MACHINE, &remote),
              ERROR_SUCCESS);
    Write(remote, "Written", "from here");
    RegCloseKey(remote);
    OnSrv2([] { EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "Written"), "from here"); });
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "Written"), "<none>") << "this computer's registry is untouched";

    // A null computer name means the local computer, so this handle must see "here" and not SRV2's
    // text.
    HKEY local = nullptr;
    ASSERT_EQ(RegConnectRegistryA(nullptr, HKEY_LOCAL_MACHINE, &local), ERROR_SUCCESS);
    EXPECT_EQ(Read(local, "Where"), "here");
    RegCloseKey(local);
}

TEST_F(ComputersTest, AnUnknownComputerOrAnotherRootKeyIsRefused) {
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegConnectRegistryA("SRV3", HKEY_LOCAL_MACHINE, &key), ERROR_BAD_NETPATH);
    // As a path, computers/.. would be here_ itself, which is an existing directory, so this name
    // must be refused even though something is there.
    EXPECT_EQ(RegConnectRegistryA("..", HKEY_LOCAL_MACHINE, &key), ERROR_BAD_NETPATH);
    // SRV2 does exist, so the refusal comes from the root key alone and has a different code from
    // that of an unknown computer.
    EXPECT_EQ(RegConnectRegistryA("SRV2", HKEY_CURRENT_USER, &key), ERROR_INVALID_HANDLE);
    // A plain file under computers/ names no computer.
    std::ofstream(here_.Path("computers/SRV4")) << "not a root";
    EXPECT_EQ(RegConnectRegistryA("SRV4", HKEY_LOCAL_MACHINE, &key), ERROR_BAD_NETPATH);
    EXPECT_EQ(OpenSCManagerA("SRV3", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_EQ(CreateFileA("\\\\SRV3\\pipe\\probe", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
}

TEST_F(ComputersTest, APipeOfTheOtherComputerIsReachedByItsName) {
    testsupport::ChildProcess peer(kPeer, {srv2_.Path()});
    // In the peer the dot means its own computer, which is SRV2 because that root was passed to
    // it.
    ASSERT_EQ(peer.Ask("serve \\\\.\\pipe\\probe 1"), "ok");
    // Served on SRV2 only: this computer has no such pipe.
    EXPECT_EQ(CreateFileA("\\\\.\\pipe\\probe", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    // The local computer is known and only the pipe is missing, hence file not found and not a bad
    // network path.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(WaitNamedPipeA("\\\\SRV2\\pipe\\probe", 1000)) << GetLastError();
    // Both the computer name and the pipe name differ in case from the ones served, and still
    // match.
    HANDLE pipe = CreateFileA("\\\\srv2\\pipe\\PROBE", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    // The client writes before the peer has accepted, so the five bytes must be kept until the
    // peer reads them.
    ASSERT_TRUE(WriteFile(pipe, "hello", 5, &written, nullptr));
    EXPECT_EQ(peer.Ask("accept"), "ok");
    EXPECT_EQ(peer.Ask("read 64"), "[hello]");
    CloseHandle(pipe);
    peer.Ask("exit");
}

TEST_F(ComputersTest, TheOtherComputersServiceManagerKeepsItsServices) {
    testsupport::ChildOptions options = testsupport::SharedStreams();
    options.ownGroup = true;
    testsupport::ChildProcess scm(std::string(TALVEX_BIN_DIR) + "/winscm", {"--root", srv2_.Path()}, options);
    // The manager starts asynchronously. A missing or still empty pid file makes the read fail and
    // the wait go on; comparing with the child's pid makes sure that this very process wrote it.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::ifstream in(srv2_.Path("scm/pid"));
        pid_t pid = 0;
        return in >> pid && pid == scm.pid();
    }));
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr) << "no winscm runs here";
    SC_HANDLE manager =
        OpenSCManagerW(reinterpret_cast<LPCWSTR>(u"\\\\SRV2"), nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr) << GetLastError();
    SC_HANDLE service = CreateServiceA(manager, "Probe", "Probe", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(service, &status));
    // A demand-start service is not run by its creation, so it must report stopped.
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);

    // The service must show up as a key in SRV2's registry and, below, be absent from the local
    // one, which proves where the manager stored it.
    HKEY remote = nullptr;
    ASSERT_EQ(RegConnectRegistryA("SRV2", HKEY_LOCAL_MACHINE, &remote), ERROR_SUCCESS);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(remote, "SYSTEM\\CurrentControlSet\\Services\\Probe", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    RegCloseKey(remote);
    EXPECT_NE(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Probe", 0, KEY_READ, &key),
        ERROR_SUCCESS);
}

} // namespace
