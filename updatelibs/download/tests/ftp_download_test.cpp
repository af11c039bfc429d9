// The download library against a loopback FTP server: packages fetched byte for byte over PASV
// and over PORT, listings of several forms, the replies that fail a transfer, and stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>
#include <vector>
#include "testsupport/files.h"
#include "testsupport/ftp_server.h"
#include "testsupport/ports.h"
#include "plclock.h"
#include "testsupport/temp_dir.h"
#include "ulka_library.h"

namespace fs = std::filesystem;
using testsupport::FtpServerOptions;
using testsupport::FtpTestServer;

using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;
using ulka::testing::UlkaLibrary;

namespace {

std::string Noise(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    for (auto& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    return data;
}

std::string Backslashed(std::string path) {
    for (auto& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

class FtpDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(Site("pub"));
        fs::create_directories(m_dir.Path("in"));
        WriteWholeFile(Site("pub/dat-4321.zip"), Noise(1000, 1));
        WriteWholeFile(Site("pub/dat-4323.zip"), Noise(300000, 2));
        WriteWholeFile(Site("pub/DAT-4322.ZIP"), Noise(5000, 3));
        WriteWholeFile(Site("pub/empty.zip"), "");
        WriteWholeFile(Site("pub/readme.txt"), "not a package");
        ASSERT_EQ(m_lib.Initialise(nullptr, 1), 1);
    }

    std::string Site(const std::string& name) const { return m_dir.Path("site/" + name); }
    std::string In(const std::string& name) const { return m_dir.Path("in/" + name); }
    std::string Destination() const { return Backslashed(m_dir.Path("in")) + "\\"; }

    void Start(FtpServerOptions options = {}) {
        options.root = m_dir.Path("site");
        m_server = std::make_unique<FtpTestServer>(options, m_dir.Path(""));
        ASSERT_TRUE(m_server->Running());
        m_lib.SetUserInfo("update", "s3cret", m_server->HostSetting().c_str(), "/pub");
        m_lib.SetProxies("", 0, "", 0, "", 0, "", 0);
    }

    int DownloadDat(const char* version) { return m_lib.Download(0, 1, version, 0, Destination().c_str()); }

    testsupport::TempDir m_dir;
    UlkaLibrary m_lib;
    std::unique_ptr<FtpTestServer> m_server;
};

TEST_F(FtpDownloadTest, FetchesTheNewestPackageOverPassiveMode) {
    Start();
    ASSERT_EQ(DownloadDat("4321"), ULKA_OK);
    EXPECT_TRUE(ReadWholeFile(In("dat-4323.zip")) == ReadWholeFile(Site("pub/dat-4323.zip")));
    std::string kind;
    EXPECT_EQ(m_lib.StatusName(0, &kind), "dat-4323.zip");
    EXPECT_EQ(kind, "UPDATE");
    EXPECT_EQ(m_lib.StatusName(1), "");
    std::string log = m_server->CommandLog();
    EXPECT_NE(log.find("RETR /pub/dat-4323.zip"), std::string::npos) << log;
    EXPECT_EQ(log.find("PORT"), std::string::npos);
    EXPECT_EQ(m_lib.GetLastError(), 0);
}

// The time of day at which the active-mode port is one that nothing on this machine listens on.
int64_t InstantWithFreeActivePort() {
    for (int second = 0; second < 60; ++second) {
        for (int tenth = 0; tenth < 10; ++tenth) {
            if (testsupport::PortIsFree((second + 10) * 256 + tenth))
                return (int64_t{1700000040} + second) * 1000000000 + int64_t{tenth} * 100000000;
        }
    }
    return 0;
}

TEST_F(FtpDownloadTest, FetchesOverActiveModeWhenPassiveIsRefused) {
    FtpServerOptions options;
    options.refusePasv = true;
    Start(options);
    plclock::ScopedTestClock clock;
    // The port follows the time of day: another test running beside this one may take it between
    // the check and the listen, so a failed fetch is tried again at another free port.
    int64_t instant = 0;
    int result = -1;
    for (int attempt = 0; attempt < 5 && result != ULKA_OK; ++attempt) {
        instant = InstantWithFreeActivePort();
        ASSERT_NE(instant, 0);
        clock.Fix(instant);
        result = DownloadDat("4321");
    }
    ASSERT_EQ(result, ULKA_OK);
    EXPECT_TRUE(ReadWholeFile(In("dat-4323.zip")) == ReadWholeFile(Site("pub/dat-4323.zip")));
    int second = static_cast<int>((instant / 1000000000) % 60),
        tenth = static_cast<int>((instant / 100000000) % 10);
    std::string port = "PORT 127,0,0,1," + std::to_string(second + 10) + "," + std::to_string(tenth);
    EXPECT_NE(m_server->CommandLog().find(port), std::string::npos) << m_server->CommandLog();
}

TEST_F(FtpDownloadTest, AnActiveDataConnectionFromAnotherAddressIsRefused) {
    FtpServerOptions options;
    options.refusePasv = true;
    options.foreignData = true;
    Start(options);
    plclock::ScopedTestClock clock;
    int64_t instant = InstantWithFreeActivePort();
    ASSERT_NE(instant, 0);
    clock.Fix(instant);
    EXPECT_EQ(DownloadDat("4321"), ULKA_UNREACHABLE);
    EXPECT_FALSE(fs::exists(In("dat-4323.zip")));
}

TEST_F(FtpDownloadTest, NothingNewerGivesNoFile) {
    Start();
    EXPECT_EQ(DownloadDat("4323"), ULKA_NO_FILE);
    EXPECT_EQ(DownloadDat("0000"), ULKA_NO_FILE);
    EXPECT_EQ(DownloadDat("abcd"), ULKA_NO_FILE);
    // Engine packages: none of that kind is offered.
    EXPECT_EQ(m_lib.Download(0, 2, "0001", 0, Destination().c_str()), ULKA_NO_FILE);
    EXPECT_EQ(m_lib.StatusName(0), "");
}

TEST_F(FtpDownloadTest, AZeroByteFileFailsAfterCreatingItEmpty) {
    Start();
    ASSERT_EQ(m_lib.FtpLogin(), ULKA_OK);
    EXPECT_EQ(m_lib.DownloadSpecificFile("empty.zip", Destination().c_str()), ULKA_FAILED);
    EXPECT_TRUE(fs::exists(In("empty.zip")));
    EXPECT_EQ(fs::file_size(In("empty.zip")), 0u);
    // The session stays logged on.
    EXPECT_EQ(m_lib.DownloadSpecificFile("DAT-4322.ZIP", Destination().c_str()), ULKA_OK);
    std::string kind;
    EXPECT_EQ(m_lib.StatusName(0, &kind), "DAT-4322.ZIP");
    EXPECT_EQ(kind, "HALCYON");
    EXPECT_TRUE(ReadWholeFile(In("DAT-4322.ZIP")) == ReadWholeFile(Site("pub/DAT-4322.ZIP")));
}

TEST_F(FtpDownloadTest, A426AfterTheDataFailsThoughTheFileWasWritten) {
    FtpServerOptions options;
    options.final426 = true;
    Start(options);
    EXPECT_EQ(DownloadDat("4321"), ULKA_FAILED);
    EXPECT_TRUE(ReadWholeFile(In("dat-4323.zip")) == ReadWholeFile(Site("pub/dat-4323.zip")));
    EXPECT_EQ(m_lib.StatusName(0), "");
}

TEST_F(FtpDownloadTest, DosAndLinkListingsYieldTheirNames) {
    FtpServerOptions options;
    options.cannedList = "03-05-04  02:37PM              5000 DAT-4322.ZIP\r\n"
                         "lrwxrwxrwx   1 ftp ftp  12 Mar  5  2004 latest.zip -> dat-4399.zip\r\n"
                         "-rw-r--r--   1 ftp ftp  12 Mar  5  2004 ..\\dat-4398.zip\r\n"
                         "-rw-r--r--   1 ftp ftp  1000 Mar  5  2004 dat-4321.zip\r\n"
                         "-rw-r--r--   1 ftp ftp  9 Mar  5  2004 dat-4397.zip";
    Start(options);
    ASSERT_EQ(DownloadDat("4321"), ULKA_OK);
    EXPECT_EQ(m_lib.StatusName(0), "DAT-4322.ZIP");
    EXPECT_TRUE(ReadWholeFile(In("DAT-4322.ZIP")) == ReadWholeFile(Site("pub/DAT-4322.ZIP")));
}

TEST_F(FtpDownloadTest, GreetingsOfSeveralLinesAreAcceptedAndA421IsNot) {
    FtpServerOptions options;
    options.greeting = FtpServerOptions::Greeting::MultiLine;
    Start(options);
    EXPECT_EQ(m_lib.FtpLogin(), ULKA_OK);

    options.greeting = FtpServerOptions::Greeting::ServiceNotAvailable;
    Start(options);
    EXPECT_EQ(m_lib.FtpLogin(), ULKA_UNREACHABLE);
    EXPECT_EQ(DownloadDat("4321"), ULKA_UNREACHABLE);
}

TEST_F(FtpDownloadTest, WrongPasswordFailsTheLogon) {
    Start();
    m_lib.SetUserInfo("", "wrong", m_server->HostSetting().c_str(), "/pub");
    EXPECT_EQ(DownloadDat("4321"), ULKA_UNREACHABLE);
    EXPECT_EQ(m_server->CommandLog(), "USER update\nPASS wrong\n");
    // A null password keeps the one set before it, an empty user name the user.
    m_lib.SetUserInfo("update", "s3cret", m_server->HostSetting().c_str(), "/pub");
    m_lib.SetUserInfo("", nullptr, m_server->HostSetting().c_str(), "/pub");
    EXPECT_EQ(DownloadDat("4321"), ULKA_OK);
}

TEST_F(FtpDownloadTest, LineBreaksOrOverlongSettingsSendNothing) {
    Start();
    m_lib.SetUserInfo("update", "s3cret\r\nDELE /pub/dat-4321.zip", m_server->HostSetting().c_str(), "/pub");
    EXPECT_EQ(DownloadDat("4321"), ULKA_FAILED);
    EXPECT_EQ(m_lib.FtpLogin(), ULKA_FAILED);
    m_lib.SetUserInfo("update", "s3cret", m_server->HostSetting().c_str(),
                      ("/" + std::string(254, 'd')).c_str());
    EXPECT_EQ(DownloadDat("4321"), ULKA_FAILED);
    EXPECT_EQ(m_server->CommandLog(), "");
    m_lib.SetUserInfo("update", "s3cret", m_server->HostSetting().c_str(), "/pub");
    ASSERT_EQ(m_lib.FtpLogin(), ULKA_OK);
    EXPECT_EQ(m_lib.DownloadSpecificFile("dat-4321.zip\r\nDELE x", Destination().c_str()), ULKA_FAILED);
    EXPECT_EQ(m_server->CommandLog().find("DELE"), std::string::npos);
    EXPECT_TRUE(fs::exists(Site("pub/dat-4321.zip")));
}

TEST_F(FtpDownloadTest, WithoutAnOpenSessionNothingIsFetched) {
    Start();
    EXPECT_EQ(m_lib.DownloadSpecificFile("dat-4321.zip", Destination().c_str()), ULKA_FAILED);
    ASSERT_EQ(m_lib.FtpLogin(), ULKA_OK);
    m_lib.FtpLogout();
    EXPECT_EQ(m_lib.DownloadSpecificFile("dat-4321.zip", Destination().c_str()), ULKA_FAILED);
    EXPECT_FALSE(fs::exists(In("dat-4321.zip")));
}

std::vector<int> g_reports;
void RecordProgress(const char* path, const char* text, void* data, int percent) {
    EXPECT_STREQ(path, "/pub/dat-4323.zip");
    EXPECT_STREQ(text, "");
    EXPECT_EQ(data, nullptr);
    g_reports.push_back(percent);
}

TEST_F(FtpDownloadTest, ProgressClimbsSlowlyAndEndsAt100) {
    Start();
    g_reports.clear();
    ASSERT_EQ(m_lib.Initialise(RecordProgress, 1), 1);
    ASSERT_EQ(DownloadDat("4321"), ULKA_OK);
    ASSERT_GE(g_reports.size(), 2u);
    EXPECT_EQ(g_reports.front(), 0);
    EXPECT_EQ(g_reports.back(), 100);
    for (size_t i = 1; i + 1 < g_reports.size(); ++i) {
        EXPECT_GE(g_reports[i], g_reports[i - 1]);
        EXPECT_LE(g_reports[i], 85);
    }
    // A null callback keeps the one that is set.
    ASSERT_EQ(m_lib.Initialise(nullptr, 1), 1);
    g_reports.clear();
    ASSERT_EQ(DownloadDat("4321"), ULKA_OK);
    EXPECT_FALSE(g_reports.empty());
}

TEST_F(FtpDownloadTest, AStopEndsAStalledTransferAndKeepsThePartialFile) {
    FtpServerOptions options;
    options.stallAfter = 65536;
    Start(options);
    EXPECT_EQ(m_lib.StopDownload(), -1);
    auto result = std::async(std::launch::async, [&] { return DownloadDat("4321"); });
    // Stop once the first bytes are in the file.
    while (!(fs::exists(In("dat-4323.zip")) && fs::file_size(In("dat-4323.zip")) > 0))
        ASSERT_EQ(result.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout);
    EXPECT_EQ(m_lib.StopDownload(), 0);
    // Far below the 60-second receive time-out, which would also end the call.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), ULKA_STOPPED);
    EXPECT_GT(fs::file_size(In("dat-4323.zip")), 0u);
    std::string partial = ReadWholeFile(In("dat-4323.zip"));
    EXPECT_TRUE(partial == ReadWholeFile(Site("pub/dat-4323.zip")).substr(0, partial.size()));
    EXPECT_EQ(m_lib.StopDownload(), -1);
}

TEST_F(FtpDownloadTest, AStopEndsAStalledLogon) {
    FtpServerOptions options;
    options.greeting = FtpServerOptions::Greeting::Stall;
    Start(options);
    auto result = std::async(std::launch::async, [&] { return m_lib.FtpLogin(); });
    // The session counts from its creation, so a stop reaches it however early it comes.
    while (m_lib.StopDownload() != 0)
        ASSERT_EQ(result.wait_for(std::chrono::milliseconds(5)), std::future_status::timeout);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), ULKA_STOPPED);
}

} // namespace
