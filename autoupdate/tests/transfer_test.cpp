// The transfer object against doubles of the download library and on directories the tests make:
// the binding and its failures, the library's results as the task's statuses, the signature fetched
// after the package, the bounded wait for a blocked download, and the copy of the newest package
// from a network path.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_InstallCopy.h"
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "autoupdate/Include/CVH_AU_Transfer.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs CVH_AU_Transfer in a temporary instance against test builds of UlkaLib.so, one complete and
// one short of an export. Start builds the instance, the settings and the transfer, and has to
// come before a download. ULKA_DOUBLE_MODE then tells the double how to behave, and
// ULKA_DOUBLE_LOG names the file where it writes its calls. The tests judge a transfer by its
// status, by that file, by what is in the destination directory and by whether the library is
// still loaded.
const std::string kFull = TALVEX_TEST_BIN_DIR "/ulka_double_full";
const std::string kPartial = TALVEX_TEST_BIN_DIR "/ulka_double_partial";

std::string Native(const CVH_UT_String& str) {
    return AU_Native(str);
}

class TransferTest : public ::testing::Test {
  protected:
    // An empty path makes an instance without the TALVEX_COMMON_PATH line. A test may call this
    // again once it has reset the transfer and the instance.
    void Start(const std::string& commonPath) {
        if (commonPath.empty())
            m_pInstance = std::make_unique<testsupport::TempInstance>();
        else
            m_pInstance = std::make_unique<testsupport::TempInstance>(
                testsupport::IniLines{{"TALVEX_COMMON_PATH", commonPath}});
        fs::create_directories(m_Dir.Path("dest"));
        m_Settings.strDestination = CVH_UT_String((m_Dir.Path("dest") + "/").c_str());
        m_Settings.strFtpServer = CVH_UT_String("127.0.0.1:2121");
        m_Settings.strFtpDirectory = CVH_UT_String("/pub/");
        m_Settings.strFtpUser = CVH_UT_String("update");
        m_Settings.strFtpPassword = CVH_UT_String("s3cret");
        m_Settings.strAnonymousPassword = CVH_UT_String("ops@example.test");
        setenv("ULKA_DOUBLE_LOG", m_Dir.Path("calls").c_str(), 1);
        m_pLog = std::make_unique<CVH_UT_AULog>(&m_Messages);
        // The transfer is given pointers to the log and the stop word, so both have to outlive it.
        // Waits are passed here too, which is why tests shorten them before Start.
        m_pTransfer = std::make_unique<CVH_AU_Transfer>(m_pLog.get(), &m_dwStop, m_Waits);
    }
    void TearDown() override {
        // Destroyed before the log it points to, and before the double's variables are removed.
        // The environment belongs to the whole process, so variables left set would reach the next
        // test.
        m_pTransfer.reset();
        unsetenv("ULKA_DOUBLE_MODE");
        unsetenv("ULKA_DOUBLE_LOG");
    }
    STATUS Download(const std::string& mode, WORD wPlatform = 1) {
        setenv("ULKA_DOUBLE_MODE", mode.c_str(), 1);
        // The call file is removed first, so that Calls() shows this transfer alone.
        fs::remove(m_Dir.Path("calls"));
        // A fresh request, so that a file name left by an earlier download cannot satisfy a check.
        m_Request = CVH_AU_FtpRequest();
        m_Request.wPlatform = wPlatform;
        m_Request.pSettings = &m_Settings;
        m_Request.strInstalledVersion = CVH_UT_String("4300");
        return m_pTransfer->DownloadPackage(&m_Request);
    }
    // A file that was never written reads as an empty string, which the tests take to mean that
    // the library was not called.
    std::string Calls() const {
        std::ifstream in(m_Dir.Path("calls"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so asking does
    // not load it.
    static bool Loaded(const std::string& dir) {
        void* pHandle = dlopen((dir + "/UlkaLib.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        // A successful probe adds a reference. Without this close the probe itself would keep the
        // library loaded and spoil later checks.
        if (pHandle != nullptr)
            dlclose(pHandle);
        return pHandle != nullptr;
    }

    testsupport::TempDir m_Dir{"au-transfer"};
    std::unique_ptr<testsupport::TempInstance> m_pInstance;
    CVH_UT_MsgString m_Messages{VH_MSG_PROG_AU, TRUE, TRUE};
    std::unique_ptr<CVH_UT_AULog> m_pLog;
    std::atomic<DWORD> m_dwStop{0};
    CVH_AU_Transfer::Waits m_Waits{5, 60 * 1000, 10 * 1000};
    CVH_AU_UpdateSettings m_Settings;
    CVH_AU_FtpRequest m_Request;
    std::unique_ptr<CVH_AU_Transfer> m_pTransfer;
};

TEST_F(TransferTest, WithoutTheCommonPathNothingIsLoaded) {
    Start("");
    EXPECT_EQ(Download("result:0"), VHERR_AU_NO_COMMON_PATH);
    EXPECT_EQ(Calls(), "");
}

// The second half uses a directory that does not exist; a missing library gives the same status as
// an incomplete one.
TEST_F(TransferTest, ALibraryShortOfOneExportOrMissingIsRefused) {
    Start(kPartial);
    EXPECT_EQ(Download("result:0"), VHERR_AU_LIBRARY);
    EXPECT_EQ(Calls(), "") << "a package download, which does not need the missing export, is refused too";
    EXPECT_FALSE(Loaded(kPartial));
    m_pTransfer.reset();
    m_pInstance.reset();
    Start(m_Dir.Path("nowhere"));
    EXPECT_EQ(Download("result:0"), VHERR_AU_LIBRARY);
}

// One transfer object runs all the modes in turn, so each pass also shows that the library can be
// loaded again after the previous unload.
TEST_F(TransferTest, LibraryResultsBecomeTheTasksStatuses) {
    Start(kFull);
    const struct {
        const char* pszMode;
        STATUS expected;
    } cases[] = {{"init0", VHERR_AU_LIBRARY_INIT},        {"result:14", VHERR_AU_UNREACHABLE},
                 {"result:16", VHERR_AU_UNREACHABLE},     {"result:17", VHERR_AU_STOPPED},
                 {"result:20", VHERR_AU_NO_PACKAGE},      {"result:19", VHERR_AU_DOWNLOAD_FAILED},
                 {"result:15", VHERR_AU_DOWNLOAD_FAILED}, {"empty", NOERROR}};
    for (const auto& c : cases) {
        EXPECT_EQ(Download(c.pszMode), c.expected) << c.pszMode;
        // "empty" ends with NOERROR and no name, so success alone does not mean that a package
        // arrived.
        EXPECT_EQ(Native(m_Request.strFileName), "") << c.pszMode;
        EXPECT_FALSE(Loaded(kFull)) << c.pszMode << ": unloaded after every transfer";
        // Cleanup is expected only where the initialisation succeeded.
        if (c.expected != VHERR_AU_LIBRARY_INIT) {
            EXPECT_NE(Calls().find("Cleanup"), std::string::npos) << c.pszMode;
        }
    }
}

TEST_F(TransferTest, APackageComesWithItsSignatureAndTheLogonOfTheSettings) {
    Start(kFull);
    ASSERT_EQ(Download("file:dat-4312.zip"), NOERROR);
    EXPECT_EQ(Native(m_Request.strFileName), "dat-4312.zip");
    EXPECT_TRUE(fs::exists(m_Dir.Path("dest/dat-4312.zip")));
    EXPECT_TRUE(fs::exists(m_Dir.Path("dest/dat-4312.zip.sig")));
    // The exact text fixes the order: the package first, then a logon of its own for the same name
    // with ".sig" added, and Cleanup last.
    EXPECT_EQ(Calls(),
              "Initialise\nSetUserInfo update 127.0.0.1:2121 /pub/\nSetProxies  0  0\nDownload 0 1 4300\n"
              "FTPLogin\nDownloadSpecificFile dat-4312.zip.sig\nFTPLogout\nCleanup\n");

    // Anonymous, through a proxy with credentials, for a tar platform.
    m_Settings.bAnonymous = 1;
    // The request points to these settings, so the next download on the same transfer sees the
    // changes: the logged user goes from update to anonymous and the proxy from none to proxyhost
    // 3128.
    m_Settings.bUseProxy = 1;
    m_Settings.strProxyHost = CVH_UT_String("proxyhost");
    m_Settings.wProxyPort = 3128;
    m_Settings.strProxyUser = CVH_UT_String("proxyuser");
    m_Settings.strProxyPassword = CVH_UT_String("pw");
    ASSERT_EQ(Download("file:dat-4313.tar", 3), NOERROR);
    EXPECT_EQ(Calls(),
              "Initialise\nSetUserInfo anonymous 127.0.0.1:2121 /pub/\nSetProxies proxyhost 3128 encoded 1\n"
              "Download 1 1 4300\nFTPLogin\nDownloadSpecificFile dat-4313.tar.sig\nFTPLogout\nCleanup\n");
}

TEST_F(TransferTest, ABlockedDownloadIsStoppedAfterItsWaitAndItsThreadEnds) {
    m_Waits.dwTransferMs = 200;
    Start(kFull);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Download("block"), VHERR_AU_TIMED_OUT);
    // Five seconds leaves a slow machine plenty of room over the 200 ms wait, yet still fails if
    // the download stays blocked.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(Calls().find("StopDownload"), std::string::npos);
    EXPECT_NE(Calls().find("Cleanup"), std::string::npos) << "the thread ran to its end";
    EXPECT_FALSE(Loaded(kFull));
}

// The thread hangs for 1500 ms against two waits of 100 ms, so it is still running when the first
// call returns.
TEST_F(TransferTest, AThreadThatOutlivesItsWaitKeepsTheLibraryAndTheNextTransferWaitsForIt) {
    m_Waits.dwTransferMs = 100;
    m_Waits.dwThreadEndMs = 100;
    Start(kFull);
    EXPECT_EQ(Download("hang:1500"), VHERR_AU_TIMED_OUT);
    EXPECT_TRUE(Loaded(kFull)) << "never unloaded under a running thread";
    // While it still runs, the next transfer gives the time-out again without starting another.
    EXPECT_EQ(Download("file:dat-4312.zip"), VHERR_AU_TIMED_OUT);
    // The trailing space keeps "DownloadSpecificFile" and a bare "StopDownload" from matching. The
    // call file was removed before this second attempt, so a match could only be a new download.
    EXPECT_EQ(Calls().find("Download "), std::string::npos) << Calls();
    // Longer than the whole 1500 ms hang, so the old thread has ended and the third attempt can
    // start and unload normally.
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(Download("file:dat-4312.zip"), NOERROR);
    EXPECT_EQ(Native(m_Request.strFileName), "dat-4312.zip");
    EXPECT_FALSE(Loaded(kFull));
}

// The waits keep the fixture's values, so a return within five seconds comes from the stop word,
// set after 100 ms.
TEST_F(TransferTest, AStopOfTheTaskEndsTheWaitAtOnce) {
    Start(kFull);
    std::thread stopper([this] {
        std::this_thread::sleep_for(100ms);
        m_dwStop.store(1);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Download("block"), VHERR_AU_STOPPED);
    // Joined before the thread object goes out of scope, as destroying a joinable std::thread ends
    // the process. The check above is an EXPECT, so its failure still reaches this join.
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(Loaded(kFull));
}

TEST_F(TransferTest, TheNewestPackageIsCopiedFromTheNetworkPathWithItsSignature) {
    Start(kFull);
    fs::create_directories(m_Dir.Path("share"));
    // With 4310 installed, 4312 has to win over 4311 and 4305. "eng-4399.zip" has a higher number
    // but another prefix, "dat-43a9.zip" has no plain number, and the signature is not a package
    // itself.
    for (const char* pszName : {"dat-4300.zip", "dat-4312.zip", "dat-4305.zip", "DAT-4311.ZIP",
                                "eng-4399.zip", "dat-4312.zip.sig", "dat-43a9.zip"})
        std::ofstream(m_Dir.Path(std::string("share/") + pszName)) << pszName;
    m_Settings.strNetworkPath = CVH_UT_String(m_Dir.Path("share").c_str());
    CVH_AU_FtpRequest request;
    request.pSettings = &m_Settings;
    request.strInstalledVersion = CVH_UT_String("4310");
    ASSERT_EQ(m_pTransfer->CopyFromNetwork(&request), NOERROR);
    EXPECT_EQ(Native(request.strFileName), "dat-4312.zip");
    std::vector<std::string> copied;
    for (const auto& entry : fs::directory_iterator(m_Dir.Path("dest")))
        copied.push_back(entry.path().filename().string());
    // The directory iterator gives no fixed order, so the names are sorted before the comparison.
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"dat-4312.zip", "dat-4312.zip.sig"}));

    // The newest package equals the installed version, and equal does not count as newer.
    request.strInstalledVersion = CVH_UT_String("4312");
    EXPECT_EQ(m_pTransfer->CopyFromNetwork(&request), VHERR_AU_NOTHING_NEWER);
    m_Settings.strNetworkPath = CVH_UT_String(m_Dir.Path("no-such-share").c_str());
    EXPECT_EQ(m_pTransfer->CopyFromNetwork(&request), VHERR_AU_NO_NETWORK_LISTING);

    AU_CleanPackageDirectory(m_Settings.strDestination);
    // The files are gone but the directory itself stays; is_empty would throw if it were missing.
    EXPECT_TRUE(fs::is_empty(m_Dir.Path("dest")));
}

} // namespace
