// The HTTP fetch against the scripted peer, for what no real server does on demand: ETag variants,
// missing or short bodies, stalls; and the URL rules.
#include <gtest/gtest.h>

#include "streamupdate/src/http_fetch.h"
#include "streamupdate/src/run_log.h"
#include "streamupdate/src/state_store.h"
#include "testsupport/files.h"
#include "testsupport/proxy_servers.h"
#include "testsupport/temp_dir.h"
#include "testsupport/update_site.h"
#include "testsupport/win_instance.h"

namespace flowupd {
namespace {

using testsupport::ScriptedHttpPeer;

TEST(HttpFetch, EtagCollection) {
    struct Case {
        std::string held, received, result;
    } cases[] = {{"", "A:1", "A:1"},       {"A:1", "A:2", "A:1,A:2"},   {"A:1,A:2", "B:3", "B:3"},
                 {"A:1", "A:1", "A:1"},    {"plain", "other", "other"}, {"A:1", "", "A:1"},
                 {"A:1", "\"x\"", "\"x\""}};
    for (const auto& c : cases) {
        std::string held = c.held;
        MergeEtag(held, c.received);
        EXPECT_EQ(held, c.result) << c.held << " + " << c.received;
    }
}

TEST(HttpFetch, UrlParts) {
    ParsedUrl p = SplitUrl("HTTP://user:pa:ss@host:8080/a/b@c");
    EXPECT_EQ(p.service, ParsedUrl::kHttp);
    EXPECT_EQ(p.user, "user");
    EXPECT_EQ(p.password, "pa:ss");
    EXPECT_EQ(p.host, "host:8080");
    EXPECT_EQ(p.path, "/a/b@c");
    EXPECT_EQ(SplitUrl("ftp://h/x").service, ParsedUrl::kFtp);
    EXPECT_EQ(SplitUrl("gopher://h/x").service, ParsedUrl::kNone);
    EXPECT_EQ(SplitUrl("nocolon").host, "");
    EXPECT_EQ(UrlForDisplay("http://user:secret@host/p"), "http://host/p");
    EXPECT_EQ(UrlForDisplay("http://host/p"), "http://host/p");
}

class FetchTest : public ::testing::Test {
  protected:
    FetchTest() {
        app.applicationName = "FetchTest";
        session.app = &app;
        session.settings = &settings;
        session.internetOpen = true;
        session.timeoutMs = 10000;
        WriteStateString(kConfigSubkey, "log", dir / "run.log");
    }
    std::string Url(const ScriptedHttpPeer& peer, const std::string& path = "/site/cat.ini") {
        return "http://127.0.0.1:" + std::to_string(peer.Port()) + path;
    }
    uint32_t RecordedStatus(const std::string& url) {
        uint32_t status = 0;
        ReadStateDword(kConfigSubkey, url, status);
        return status;
    }
    std::string EventsText() {
        std::string text;
        for (const auto& line : testsupport::EventLogLines(win.Root()))
            text += line + "\n";
        return text;
    }

    testsupport::WinInstance win;
    testsupport::TempDir dir{"flowupd-fetch"};
    StreamingUpdateAppInfo app;
    StreamingUpdateSettings settings;
    Session session;
    Bytes body;
    uint32_t modified = 0;
    long status = 0;
};

TEST_F(FetchTest, ConditionalRequestBodyEtagAndTimes) {
    ScriptedHttpPeer peer(dir.Path(), "HTTP/1.0 200 OK",
                          {"ETag: A:2", "Content-Length: 5", "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"},
                          "hello");
    ASSERT_TRUE(peer.Running());
    std::string etag = "A:1";
    ASSERT_TRUE(FetchUrl(session, Url(peer), body, etag, modified, &status));
    EXPECT_EQ(std::string(body.begin(), body.end()), "hello");
    EXPECT_EQ(etag, "A:1,A:2");
    EXPECT_EQ(modified, 784111777u); // read as GMT
    EXPECT_EQ(status, 200);
    EXPECT_EQ(RecordedStatus(Url(peer)), 200u);
    EXPECT_EQ(session.totalBytes, 5u);
    std::string request = peer.Requests();
    EXPECT_NE(request.find("GET /site/cat.ini HTTP/1.0\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("If-None-Match: A:1\r\n"), std::string::npos) << request;
}

TEST_F(FetchTest, NotModifiedHasNoBody) {
    ScriptedHttpPeer peer(dir.Path(), "HTTP/1.0 304 Not Modified", {"ETag: A:1"});
    std::string etag = "A:1";
    ASSERT_TRUE(FetchUrl(session, Url(peer), body, etag, modified, &status));
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(status, 304);
    EXPECT_EQ(etag, "A:1");
}

TEST_F(FetchTest, AnswersThatFail) {
    struct Case {
        const char* what;
        std::string status;
        std::vector<std::string> headers;
        std::string body;
        uint64_t maxBytes;
        std::string etagAfter;
    } cases[] = {
        {"no Content-Length: fails, its ETag is still taken",
         "HTTP/1.0 200 OK",
         {"ETag: B:3"},
         "data",
         100,
         "B:3"},
        {"short body", "HTTP/1.0 200 OK", {"ETag: B:4", "Content-Length: 100"}, "only ten b", 1000, "A:1"},
        {"longer than maxBytes",
         "HTTP/1.0 200 OK",
         {"ETag: B:5", "Content-Length: 10"},
         "0123456789",
         9,
         "A:1"},
        {"404", "HTTP/1.0 404 Not Found", {"Content-Length: 0"}, "", 100, "A:1"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir work("flowupd-peer");
        ScriptedHttpPeer peer(work.Path(), c.status, c.headers, c.body);
        session.maxBytes = c.maxBytes;
        std::string etag = "A:1";
        EXPECT_FALSE(FetchUrl(session, Url(peer), body, etag, modified, &status)) << c.what;
        EXPECT_TRUE(body.empty()) << c.what;
        EXPECT_EQ(etag, c.etagAfter) << c.what;
        EXPECT_EQ(RecordedStatus(Url(peer)), static_cast<uint32_t>(std::stoi(c.status.substr(9, 3))))
            << c.what;
    }
}

TEST_F(FetchTest, StalledBodyTimesOutAsRead) {
    ScriptedHttpPeer peer(dir.Path(), "HTTP/1.0 200 OK", {"Content-Length: 1000"}, "ten bytes.", true);
    session.timeoutMs = 300;
    std::string etag;
    EXPECT_FALSE(FetchUrl(session, Url(peer), body, etag, modified, &status));
    std::string log = testsupport::ReadWholeFile(dir / "run.log");
    EXPECT_NE(log.find("    Read timed out after 300ms\r\n"), std::string::npos) << log;
    std::string events = EventsText();
    EXPECT_NE(events.find("Warning Talvex Streaming Updates 5004 2:"), std::string::npos) << events;
    EXPECT_NE(events.find("Read"), std::string::npos) << events;
}

TEST_F(FetchTest, StalledHeadersTimeOutAsConnect) {
    ScriptedHttpPeer peer(dir.Path(), "HTTP/1.0 200 OK", {"Content-Length: 3"}, "abc", true);
    session.timeoutMs = 0;
    std::string etag;
    EXPECT_FALSE(FetchUrl(session, Url(peer), body, etag, modified, &status));
    EXPECT_EQ(status, 550);
    std::string log = testsupport::ReadWholeFile(dir / "run.log");
    EXPECT_NE(log.find("    Connect timed out after 0ms\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("    Internet request error: 1460\r\n"), std::string::npos) << log;
}

TEST_F(FetchTest, OnlyHttpIsFetched) {
    std::string etag;
    EXPECT_FALSE(FetchUrl(session, "ftp://127.0.0.1:1/x", body, etag, modified, &status));
    EXPECT_FALSE(FetchUrl(session, "file:///etc/passwd", body, etag, modified, &status));
    std::string log = testsupport::ReadWholeFile(dir / "run.log");
    EXPECT_NE(log.find("    Unsupported internet protocol\r\n"), std::string::npos);
    session.internetOpen = false;
    EXPECT_FALSE(FetchUrl(session, "http://127.0.0.1:1/x", body, etag, modified, &status));
}

TEST_F(FetchTest, CredentialsGoToTheServerOnly) {
    ScriptedHttpPeer peer(dir.Path(), "HTTP/1.0 200 OK", {"Content-Length: 2"}, "ok");
    std::string url = "http://upd:s3cret@127.0.0.1:" + std::to_string(peer.Port()) + "/c.ini";
    std::string etag;
    ASSERT_TRUE(FetchUrl(session, url, body, etag, modified, &status));
    std::string request = peer.Requests();
    EXPECT_NE(request.find("GET /c.ini HTTP/1.0"), std::string::npos) << request;
    EXPECT_NE(request.find("Authorization: Basic dXBkOnMzY3JldA=="), std::string::npos) << request;
    for (const auto& value : ListStateValues(kConfigSubkey))
        EXPECT_EQ(value.name.find("s3cret"), std::string::npos) << value.name;
    EXPECT_EQ(RecordedStatus("http://127.0.0.1:" + std::to_string(peer.Port()) + "/c.ini"), 200u);
    EXPECT_EQ(testsupport::ReadWholeFile(dir / "run.log").find("s3cret"), std::string::npos);
}

} // namespace
} // namespace flowupd
