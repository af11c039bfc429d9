// The download library through an HTTP proxy: squid fetching from the loopback FTP server with
// Basic authentication, and a scripted peer for the replies that fail a transfer.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include "testsupport/files.h"
#include "testsupport/ftp_server.h"
#include "testsupport/ports.h"
#include "testsupport/proxy_servers.h"
#include "testsupport/temp_dir.h"
#include "ulka_library.h"

namespace fs = std::filesystem;
using testsupport::FtpServerOptions;
using testsupport::FtpTestServer;
using testsupport::ReadWholeFile;
using testsupport::ScriptedHttpPeer;
using testsupport::SquidProxy;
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

class ProxyDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(m_dir.Path("site/pub"));
        fs::create_directories(m_dir.Path("in"));
        WriteWholeFile(m_dir.Path("site/pub/dat-4321.zip"), Noise(1000, 1));
        WriteWholeFile(m_dir.Path("site/pub/dat-4323.zip"), Noise(300000, 2));
        WriteWholeFile(m_dir.Path("site/pub/DAT-4322.ZIP"), Noise(5000, 3));
        ASSERT_EQ(m_lib.Initialise(nullptr, 1), 1);
    }

    std::string In(const std::string& name) const { return m_dir.Path("in/" + name); }
    std::string Site(const std::string& name) const { return m_dir.Path("site/pub/" + name); }
    std::string Destination() const {
        std::string path = m_dir.Path("in");
        for (auto& c : path)
            if (c == '/')
                c = '\\';
        return path + "\\";
    }

    void UseProxy(int port, const std::string& proxyUser, const std::string& proxyPassword) {
        char credentials[700] = "";
        if (!proxyUser.empty()) {
            ASSERT_EQ(m_lib.ProxyAuthenticate(proxyUser.c_str(), proxyPassword.c_str(), credentials), 1);
        }
        m_lib.SetProxies("", 0, "", 0, "127.0.0.1", port, credentials, 1);
    }

    int DownloadDat(const char* version) { return m_lib.Download(0, 1, version, 0, Destination().c_str()); }

    testsupport::TempDir m_dir;
    UlkaLibrary m_lib;
};

class SquidDownloadTest : public ProxyDownloadTest {
  protected:
    void SetUp() override {
        ProxyDownloadTest::SetUp();
        FtpServerOptions options;
        options.root = m_dir.Path("site");
        m_ftp = std::make_unique<FtpTestServer>(options, m_dir.Path(""));
        ASSERT_TRUE(m_ftp->Running());
        m_squid = std::make_unique<SquidProxy>(m_dir.Path(""), "proxyuser", "pr0xy:p@ss");
        ASSERT_TRUE(m_squid->Running()) << m_squid->CacheLog();
        m_lib.SetUserInfo("update", "s3cret", m_ftp->HostSetting().c_str(), "/pub");
    }

    std::unique_ptr<FtpTestServer> m_ftp;
    std::unique_ptr<SquidProxy> m_squid;
};

TEST_F(SquidDownloadTest, FetchesTheNewestPackageWithBasicAuthentication) {
    UseProxy(m_squid->Port(), "proxyuser", "pr0xy:p@ss");
    ASSERT_EQ(DownloadDat("4321"), ULKA_OK) << m_squid->AccessLog();
    EXPECT_TRUE(ReadWholeFile(In("dat-4323.zip")) == ReadWholeFile(Site("dat-4323.zip")));
    std::string kind;
    EXPECT_EQ(m_lib.StatusName(0, &kind), "dat-4323.zip");
    EXPECT_EQ(kind, "UPDATE");
    // The FTP server saw squid log on with the user's credentials.
    EXPECT_NE(m_ftp->CommandLog().find("USER update"), std::string::npos) << m_ftp->CommandLog();
    std::string log = m_squid->AccessLog();
    EXPECT_NE(log.find("/pub/dat-4323.zip"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("p@ss"), std::string::npos) << log;

    ASSERT_EQ(m_lib.FtpLogin(), ULKA_OK);
    ASSERT_EQ(m_lib.DownloadSpecificFile("DAT-4322.ZIP", Destination().c_str()), ULKA_OK);
    EXPECT_TRUE(ReadWholeFile(In("DAT-4322.ZIP")) == ReadWholeFile(Site("DAT-4322.ZIP")));
    EXPECT_EQ(m_lib.StatusName(0, &kind), "DAT-4322.ZIP");
    EXPECT_EQ(kind, "HALCYON");
}

TEST_F(SquidDownloadTest, WrongOrMissingCredentialsAskForAuthentication) {
    UseProxy(m_squid->Port(), "proxyuser", "wrong");
    EXPECT_EQ(DownloadDat("4321"), ULKA_PROXY_AUTH);
    UseProxy(m_squid->Port(), "", "");
    EXPECT_EQ(DownloadDat("4321"), ULKA_PROXY_AUTH);
    // The FTP site refuses the user: the proxy asks for the site's credentials.
    UseProxy(m_squid->Port(), "proxyuser", "pr0xy:p@ss");
    m_lib.SetUserInfo("update", "not-the-password", m_ftp->HostSetting().c_str(), "/pub");
    EXPECT_EQ(DownloadDat("4321"), ULKA_PROXY_AUTH);
    EXPECT_EQ(m_squid->AccessLog().find("not-the-password"), std::string::npos);
    EXPECT_FALSE(fs::exists(In("dat-4323.zip")));
}

// A page as a proxy renders a directory: anchors whose target and text both name the file.
std::string Anchor(const std::string& name) {
    return "<A HREF=\"" + name + "\">" + name + "</A>\n";
}

class ScriptedProxyTest : public ProxyDownloadTest {
  protected:
    void SetUp() override {
        ProxyDownloadTest::SetUp();
        m_lib.SetUserInfo("update", "s3cret", "ftp.example.test", "/pub");
    }

    std::unique_ptr<ScriptedHttpPeer> Peer(const std::string& status, const std::string& body = "",
                                           const std::vector<std::string>& headers = {}) {
        auto peer = std::make_unique<ScriptedHttpPeer>(m_dir.Path(""), status, headers, body);
        EXPECT_TRUE(peer->Running());
        return peer;
    }
};

struct RequestCase {
    const char* label;
    const char* user;
    const char* password;
    const char* proxyUser; // "" for no proxy credentials
    const char* expected;  // the request bytes
};

class ProxyRequestTest : public ScriptedProxyTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ProxyRequestTest, SendsExactlyTheseBytes) {
    const RequestCase& c = GetParam();
    auto peer = Peer("HTTP/1.0 200 OK", Anchor("readme.txt"));
    m_lib.SetUserInfo(c.user, c.password, "ftp.example.test", "/pub");
    UseProxy(peer->Port(), c.proxyUser, "pw");
    EXPECT_EQ(DownloadDat("4321"), ULKA_NO_FILE);
    EXPECT_EQ(peer->Requests(), std::string(c.expected) + "----\n");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ProxyRequestTest,
    ::testing::Values(RequestCase{"NamedUserAndProxyCredentials", "update", "s3cret", "proxyuser",
                                  "GET ftp://ftp.example.test/pub HTTP/1.0\r\nAccept: */*\r\n"
                                  "Proxy-Authorization: Basic cHJveHl1c2VyOnB3\r\n"
                                  "Authorization: Basic dXBkYXRlOnMzY3JldA==\r\n\r\n"},
                      RequestCase{"NoProxyCredentials", "update", "s3cret", "",
                                  "GET ftp://ftp.example.test/pub HTTP/1.0\r\nAccept: */*\r\n"
                                  "Authorization: Basic dXBkYXRlOnMzY3JldA==\r\n\r\n"},
                      RequestCase{"Anonymous", "AnonyMous", "me@example.test", "",
                                  "GET ftp://ftp.example.test/pub HTTP/1.0\r\nAccept: */*\r\n\r\n"},
                      RequestCase{"PasswordWithAtAndColon", "update", "p@ss:word", "",
                                  "GET ftp://ftp.example.test/pub HTTP/1.0\r\nAccept: */*\r\n"
                                  "Authorization: Basic dXBkYXRlOnBAc3M6d29yZA==\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.label); });

struct StatusCase {
    const char* status;
    int expected;
};

class ProxyStatusTest : public ScriptedProxyTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ProxyStatusTest, GivesItsResult) {
    auto peer = Peer(GetParam().status, Anchor("dat-4323.zip"));
    UseProxy(peer->Port(), "proxyuser", "pw");
    EXPECT_EQ(DownloadDat("4321"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ProxyStatusTest,
                         ::testing::Values(StatusCase{"HTTP/1.0 407 Proxy Authentication Required",
                                                      ULKA_PROXY_AUTH},
                                           StatusCase{"HTTP/1.0 401 Unauthorized", ULKA_PROXY_AUTH},
                                           StatusCase{"HTTP/1.0 404 Not Found", ULKA_UNREACHABLE},
                                           StatusCase{"HTTP/1.1 502 Bad Gateway", ULKA_UNREACHABLE}));

TEST_F(ScriptedProxyTest, FetchesWhatThePageNames) {
    // Every request gets the same body: the page names dat-4323.zip, whose fetch returns the page.
    std::string page = Anchor("dat-4320.zip") + Anchor("dat-4323.zip") + Anchor("dat-4322.zip");
    auto peer = Peer("HTTP/1.0 200 OK", page);
    UseProxy(peer->Port(), "", "");
    ASSERT_EQ(DownloadDat("4321"), ULKA_OK);
    EXPECT_EQ(ReadWholeFile(In("dat-4323.zip")), page);
    EXPECT_NE(peer->Requests().find("GET ftp://ftp.example.test/pub/dat-4323.zip HTTP/1.0\r\n"),
              std::string::npos);
}

TEST_F(ScriptedProxyTest, PagesAreCutAt8192Bytes) {
    std::string filler(8192 - 40, ' ');
    // The newest name lies beyond the cut; the one whose "</A>" is cut off is still seen.
    std::string page = Anchor("dat-4322.zip") + filler;
    page = page.substr(0, 8192 - 30) + "<A HREF=\"dat-4324.zip\">dat-4324.zip</A>" + Anchor("dat-4329.zip");
    auto peer = Peer("HTTP/1.0 200 OK", page);
    UseProxy(peer->Port(), "", "");
    ASSERT_EQ(DownloadDat("4321"), ULKA_OK);
    EXPECT_EQ(m_lib.StatusName(0), "dat-4324.zip");
}

TEST_F(ScriptedProxyTest, APageWithoutAnchorsYieldsItsFirstNameOnly) {
    auto peer = Peer("HTTP/1.0 200 OK", "listing: dat-4322.zip dat-4325.zip\n");
    UseProxy(peer->Port(), "", "");
    ASSERT_EQ(DownloadDat("4321"), ULKA_OK);
    EXPECT_EQ(m_lib.StatusName(0), "dat-4322.zip");
}

TEST_F(ScriptedProxyTest, ABodyShorterThanItsLengthFails) {
    auto peer = Peer("HTTP/1.0 200 OK", Anchor("dat-4323.zip"), {"Content-Length: 100000"});
    UseProxy(peer->Port(), "", "");
    EXPECT_EQ(DownloadDat("4321"), ULKA_UNREACHABLE);
}

TEST_F(ScriptedProxyTest, AStopEndsAStalledListingWith17) {
    auto peer = std::make_unique<ScriptedHttpPeer>(m_dir.Path(""), "HTTP/1.0 200 OK",
                                                   std::vector<std::string>{}, Anchor("dat-4323.zip"), true);
    ASSERT_TRUE(peer->Running());
    UseProxy(peer->Port(), "", "");
    auto result = std::async(std::launch::async, [&] { return DownloadDat("4321"); });
    // The page arrives and the proxy holds the connection: wait until the request is in.
    while (peer->Requests().empty())
        ASSERT_EQ(result.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout);
    EXPECT_EQ(m_lib.StopDownload(), 0);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), ULKA_STOPPED);
}

std::vector<int> g_reports;
void RecordProgress(const char*, const char*, void*, int percent) {
    g_reports.push_back(percent);
}

TEST_F(ScriptedProxyTest, AStopEndsAStalledFetchAfterTheLast100AndKeepsThePartialFile) {
    std::string page = Anchor("dat-4323.zip") + std::string(20000, 'x');
    auto peer = std::make_unique<ScriptedHttpPeer>(m_dir.Path(""), "HTTP/1.0 200 OK",
                                                   std::vector<std::string>{}, page, true, "dat-4323.zip");
    ASSERT_TRUE(peer->Running());
    UseProxy(peer->Port(), "", "");
    g_reports.clear();
    ASSERT_EQ(m_lib.Initialise(RecordProgress, 1), 1);
    auto result = std::async(std::launch::async, [&] { return DownloadDat("4321"); });
    while (!(fs::exists(In("dat-4323.zip")) && fs::file_size(In("dat-4323.zip")) == page.size()))
        ASSERT_EQ(result.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout);
    EXPECT_EQ(m_lib.StopDownload(), 0);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), ULKA_STOPPED);
    EXPECT_EQ(ReadWholeFile(In("dat-4323.zip")), page);
    ASSERT_FALSE(g_reports.empty());
    EXPECT_EQ(g_reports.back(), 100);
}

TEST_F(ScriptedProxyTest, AnUnknownOrUnreachableProxyCannotBeReached) {
    m_lib.SetProxies("", 0, "", 0, "no-such-proxy.invalid", 3128, "", 1);
    EXPECT_EQ(DownloadDat("4321"), ULKA_UNREACHABLE);
    m_lib.SetProxies("", 0, "", 0, "127.0.0.1", testsupport::FreeLoopbackPort(), "", 1);
    EXPECT_EQ(DownloadDat("4321"), ULKA_UNREACHABLE);
}

} // namespace
