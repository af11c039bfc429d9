// The environment, the user, account lookup, same-user tokens, the protocol catalogue and the
// long forms of paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include "testsupport/temp_dir.h"
#include "testsupport/wide_text.h"
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
#include "winrt/processenv.h"
#include "winrt/processthreads.h"
#include "winrt/securitybase.h"
#include "winrt/sysinfo.h"
#include "winrt/winerror.h"
#include "winrt/winsock.h"

namespace {

using testsupport::Ascii;
using testsupport::Wide;
using testsupport::WidePtr;

// Checks Win32-style calls against what the POSIX side knows: variables set with setenv, the
// password entry of the effective user, a file written through a stream. Expand shows the pattern
// used by the calls that fill a buffer: ask for the size with no buffer, then call again with
// exactly that much room. The sizes are checked closely because some count the terminating zero
// and others do not. What a test changes for the whole process or thread, such as a variable's
// value or an impersonation, is undone before it ends.
std::string Expand(const std::string& source) {
    std::u16string wide = Wide(source);
    DWORD needed = ExpandEnvironmentStringsW(WidePtr(wide), nullptr, 0);
    std::vector<WCHAR> buffer(needed);
    EXPECT_EQ(ExpandEnvironmentStringsW(WidePtr(wide), buffer.data(), needed), needed);
    return Ascii(buffer.data());
}

TEST(IdentityTest, EnvironmentReferencesExpand) {
    setenv("TalvexVar", "value", 1);
    unsetenv("TALVEX_UNSET");
    // An unknown name stays as written, percent signs included. Its closing sign is used up by it,
    // so in "%TALVEX_UNSET%%TalvexVar%" the second reference still expands. A percent sign without
    // a partner and an empty name are plain text.
    struct Case {
        const char *source, *result;
    } cases[] = {
        {"%TalvexVar%", "value"},
        {"a%TALVEXVAR%b", "avalueb"}, // names ignore case
        {"%TALVEX_UNSET%", "%TALVEX_UNSET%"},
        {"%TALVEX_UNSET%%TalvexVar%", "%TALVEX_UNSET%value"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"x%TalvexVar", "x%TalvexVar"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Expand(c.source), c.result) << c.source;
    char small[3];
    // The result counts the terminator: "value" needs 5 + 1 = 6. It is returned although only 3
    // fit, and a result above the given size is how a caller learns that the buffer was too small.
    EXPECT_EQ(ExpandEnvironmentStringsA("%TalvexVar%", small, 3), 6u);
    EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, nullptr, 0), 0u);
    unsetenv("TalvexVar");
}

// Uses the effective user id and gives "" when that id has no password entry. The name is copied
// into a string because getpwuid may reuse its storage on the next call.
std::string Me() {
    passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
}

TEST(IdentityTest, UserNameAndItsAccount) {
    WCHAR name[64];
    DWORD size = 64;
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_EQ(Ascii(name), Me());
    // On success the size includes the terminator, so a five-letter name gives 6.
    EXPECT_EQ(size, Me().size() + 1);
    // One character holds no more than the terminator, so the call must fail and put the needed
    // size into tiny.
    DWORD tiny = 1;
    EXPECT_FALSE(GetUserNameW(name, &tiny));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(tiny, Me().size() + 1);

    WCHAR computer[32];
    DWORD computerSize = 32;
    ASSERT_TRUE(GetComputerNameW(computer, &computerSize));
    std::u16string account = Wide(Me());
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use{};
    // The sizing call: without buffers it fails on purpose, but fills in both needed sizes.
    EXPECT_FALSE(
        LookupAccountNameW(nullptr, WidePtr(account), nullptr, &sidSize, nullptr, &domainSize, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The needed size counts the terminator, while GetComputerNameW reports its length without it.
    EXPECT_EQ(domainSize, computerSize + 1);
    std::vector<BYTE> sid(sidSize);
    std::vector<WCHAR> domain(domainSize);
    ASSERT_TRUE(LookupAccountNameW(nullptr, WidePtr(account), sid.data(), &sidSize, domain.data(),
                                   &domainSize, &use));
    EXPECT_EQ(Ascii(domain.data()), Ascii(computer));
    // After a successful lookup the domain size no longer counts the terminator, unlike the size
    // from the failed call.
    EXPECT_EQ(domainSize, computerSize);
    EXPECT_EQ(use, SidTypeUser);
    EXPECT_EQ(sid[0], 1); // revision

    std::u16string qualified = Wide(Ascii(computer) + "\\" + Me());
    // The last success left the length there, one less than the buffer holds. The full capacity
    // must be set again or the same domain would not fit.
    domainSize = static_cast<DWORD>(domain.size());
    ASSERT_TRUE(LookupAccountNameW(nullptr, WidePtr(qualified), sid.data(), &sidSize, domain.data(),
                                   &domainSize, &use));
    std::u16string unknown = u"no-such-user-of-talvex";
    EXPECT_FALSE(LookupAccountNameW(nullptr, WidePtr(unknown), sid.data(), &sidSize, domain.data(),
                                    &domainSize, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
    std::u16string remote = u"\\\\OTHERBOX";
    EXPECT_FALSE(LookupAccountNameW(WidePtr(remote), WidePtr(account), sid.data(), &sidSize, domain.data(),
                                    &domainSize, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
}

TEST(IdentityTest, TokensImpersonatePerThread) {
    HANDLE thread = nullptr;
    // A thread that does not impersonate has no token of its own, and the call does not fall back
    // to the process token.
    EXPECT_FALSE(OpenThreadToken(nullptr, TOKEN_QUERY, TRUE, &thread));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
    HANDLE process = nullptr, copy = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process));
    ASSERT_TRUE(DuplicateToken(process, SecurityImpersonation, &copy));
    ASSERT_TRUE(ImpersonateLoggedOnUser(copy));
    EXPECT_TRUE(TalvexThreadImpersonates());
    // Starts as TRUE so that the check passes only if the new thread really stored FALSE.
    BOOL other = TRUE;
    std::thread([&] { other = TalvexThreadImpersonates(); }).join();
    EXPECT_FALSE(other);
    ASSERT_TRUE(OpenThreadToken(nullptr, TOKEN_QUERY, TRUE, &thread));
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(RevertToSelf());
    EXPECT_FALSE(TalvexThreadImpersonates());
    EXPECT_TRUE(CloseHandle(copy));
    EXPECT_TRUE(CloseHandle(process));
    // A handle that is no token.
    EXPECT_FALSE(ImpersonateLoggedOnUser(process));
    // The refused call must leave the thread as it was, not half impersonating.
    EXPECT_FALSE(TalvexThreadImpersonates());
}

TEST(IdentityTest, ProtocolCatalogueHasTcpAndUdpOverIPv4) {
    DWORD length = 0;
    // The list of wanted protocols ends with 0.
    int tcpUdp[] = {IPPROTO_TCP, IPPROTO_UDP, 0};
    EXPECT_EQ(WSAEnumProtocolsW(tcpUdp, nullptr, &length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
    ASSERT_GE(length, 2 * sizeof(WSAPROTOCOL_INFOW));
    // The length is in bytes, so it is divided by the entry size to get the number of entries.
    std::vector<WSAPROTOCOL_INFOW> infos(length / sizeof(WSAPROTOCOL_INFOW));
    int count = WSAEnumProtocolsW(tcpUdp, infos.data(), &length);
    ASSERT_GE(count, 2);
    // The order matters here: TCP comes first and UDP second. More entries may follow, since the
    // count is only checked from below.
    EXPECT_EQ(infos[0].iAddressFamily, AF_INET);
    EXPECT_EQ(infos[0].iProtocol, IPPROTO_TCP);
    EXPECT_EQ(infos[1].iProtocol, IPPROTO_UDP);
    EXPECT_EQ(Ascii(infos[0].szProtocol), "MSAFD Tcpip [TCP/IP]");
    int udpOnly[] = {IPPROTO_UDP, 0};
    count = WSAEnumProtocolsW(udpOnly, infos.data(), &length);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(infos[i].iProtocol, IPPROTO_UDP);
}

TEST(IdentityTest, LongPathFormsNameTheSameFile) {
    testsupport::TempDir dir;
    std::ofstream(dir / "f.txt") << "long";
    std::string path = dir / "f.txt";
    // The path begins with a slash, so its converted copy begins with a backslash, which follows
    // directly after each prefix.
    std::string windows = path;
    for (char& c : windows)
        if (c == '/')
            c = '\\';
    // "/tmp/x/f.txt" as "\\?\\tmp\x\f.txt" and as the long UNC form "\\?\UNC\tmp\x\f.txt".
    for (const std::string& form : {"\\\\?\\" + windows, "\\\\?\\UNC" + windows, "\\\\?\\unc" + windows}) {
        std::u16string wide = Wide(form);
        HANDLE file = CreateFileW(WidePtr(wide), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << form << " " << GetLastError();
        char text[8] = {};
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(file, text, sizeof text, &read, nullptr));
        // ReadFile adds no terminator, so the text is built from the count read.
        EXPECT_EQ(std::string(text, read), "long");
        // Share mode 0 asks for sole use, so the handle is closed before the next form opens the
        // same file.
        CloseHandle(file);
    }
}

} // namespace
