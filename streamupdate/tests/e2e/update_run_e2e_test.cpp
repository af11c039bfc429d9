// Whole runs of flowhost and flowupd.so against update sites that lighttpd serves on loopback: first
// and unchanged runs, tampered sites, a stalled site, a killed download, squid and the old scheme.
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>

#include "streamupdate/src/state_store.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/proxy_servers.h"
#include "testsupport/temp_dir.h"
#include "testsupport/update_site.h"
#include "testsupport/win_instance.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

const std::string kApp = "RunTest";

// The spam rules (two items, one needing "core"), the bayes data, and the engine archive that
// provides "core" without being due itself.
std::vector<SiteArchive> Archives() {
    SiteArchive spam{"spamrules", "spamrules.zip", 60, "1+", "7", "", {}};
    spam.items = {{"rules-main", "main.cf", "spam", "3", "body main rule\n", "core:2+"},
                  {"rules-extra", "extra.cf", "spam/extra", "3", "body extra rule\r\n", ""}};
    SiteArchive bayes{"bayes", "bayes.zip", 120, "1-4", "5-9", "", {}};
    bayes.items = {{"bayes-db", "bayes.db", "", "12", NoiseBytes(70000, 1), ""}};
    SiteArchive engine{"engine", "engine.zip", 0, "1+", "1+", "core, scanner", {}};
    engine.items = {{"core", "core.dat", "engine", "2", NoiseBytes(3000, 2), ""}};
    return {spam, bayes, engine};
}

const char* kConfiguration = "[CONFIGURATION]\nfilename=host.cfg\nperiod=15\n";

struct HostRun {
    int exitCode = -1;
    std::string output;
    bool Succeeded() const { return exitCode == 0 && output.find("result: true") != std::string::npos; }
};

class StreamingUpdateRun : public ::testing::Test {
  protected:
    StreamingUpdateRun() {
        flowupd::WriteStateDword(flowupd::kConfigSubkey, "EventLogLevel", 7);
        fs::create_directories(rules);
        fs::copy_file(site->KeyFile(), rules + "/public.key");
        fs::copy_file(site->FingerprintFile(), rules + "/fingerprint");
        for (const auto& archive : archives)
            site->WriteArchive(archive);
        site->WriteCatalogue(archives, "update.ini.sig", kConfiguration);
    }

    std::vector<std::string> HostArgs(const std::string& url) const {
        return {std::string(TALVEX_BIN_DIR) + "/flowhost",
                "--app",
                kApp,
                "--rules",
                rules,
                "--url",
                url,
                "--ini",
                "update.ini.sig",
                "--dbpath",
                db,
                "--engine-version",
                "4",
                "--rule-version",
                "7",
                "--timeout",
                "5000"};
    }
    HostRun Run(std::vector<std::string> extra = {}, const std::string& url = "",
                const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv = HostArgs(url.empty() ? server->Url() : url);
        argv.insert(argv.end(), extra.begin(), extra.end());
        ChildOptions options;
        options.pipeInput = false;
        options.inputFile = "/dev/null";
        options.mergeErrors = true;
        options.setEnv = env;
        ChildProcess host(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
        HostRun run;
        EXPECT_TRUE(host.ReadAll(run.output, std::chrono::seconds(60)));
        run.exitCode = host.Wait();
        return run;
    }
    // An hour and more later: every archive with a period is due again.
    void MakeDue() {
        for (const auto& archive : archives)
            flowupd::WriteStateDword(kApp, "U:" + archive.section, 1);
    }
    std::string Installed(const std::string& path) const { return ReadWholeFile(rules + "/" + path); }
    std::string State(const std::string& name) const {
        std::string text;
        return flowupd::ReadStateString(kApp, name, text) ? text : "<none>";
    }
    std::string Events() const {
        std::string text;
        for (const auto& line : EventLogLines(win.Root()))
            text += line + "\n";
        return text;
    }
    // Every file under the test directory outside the data, rules and server directories.
    std::vector<std::string> FilesOutside() const {
        std::vector<std::string> files;
        for (auto& entry : fs::recursive_directory_iterator(dir.Path())) {
            std::string path = entry.path().string();
            for (const char* inside : {"/db", "/rules", "/site", "/lighttpd", "/proxy"})
                if (path.rfind(dir.Path() + inside, 0) == 0)
                    path.clear();
            if (!path.empty())
                files.push_back(path);
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    void ExpectFirstInstall() const {
        EXPECT_EQ(Installed("spam/main.cf"), "body main rule\n");
        EXPECT_EQ(Installed("spam/extra/extra.cf"), "body extra rule\r\n");
        EXPECT_EQ(Installed("bayes.db"), archives[1].items[0].content);
        EXPECT_EQ(Installed("engine/core.dat"), archives[2].items[0].content);
    }

    WinInstance win;
    TempDir dir{"flowupd-run"};
    std::string rules = dir / "rules";
    std::string db = dir / "db";
    std::vector<SiteArchive> archives = Archives();
    std::unique_ptr<UpdateSite> site = std::make_unique<UpdateSite>(dir / "site");
    std::unique_ptr<Lighttpd> server = std::make_unique<Lighttpd>(site->DocumentRoot(), dir.Path());
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(StreamingUpdateRun, FirstRunInstallsAndUnchangedRunCopiesNothing) {
    ASSERT_TRUE(server->Running()) << server->ErrorLog();
    HostRun first = Run();
    ASSERT_TRUE(first.Succeeded()) << first.output;
    ExpectFirstInstall();
    EXPECT_NE(first.output.find("notifier2: host.cfg\nnotifier3: 15\n"), std::string::npos) << first.output;
    EXPECT_EQ(State("V:rules-main"), "3");
    EXPECT_EQ(State("P:rules-extra"), rules + "/spam/extra/extra.cf");
    EXPECT_EQ(State("V:core"), "2");
    EXPECT_NE(State("E:spamrules"), "<none>");
    EXPECT_NE(State("E:spamrules"), "");
    uint32_t installedAt = 0;
    EXPECT_TRUE(flowupd::ReadStateDword(kApp, "U:engine", installedAt));
    EXPECT_GT(installedAt, 1700000000u);
    EXPECT_EQ(ReadWholeFile(db + "/update.ini.sig"), site->CatalogueText(archives, kConfiguration));
    std::string events = Events();
    EXPECT_EQ(Count(events, "Information Talvex Streaming Updates 5008 2: RunTest: updates are due"), 1u)
        << events;
    EXPECT_NE(events.find("5007 2: RunTest: update item rules-main version 3 installed."), std::string::npos)
        << events;
    EXPECT_EQ(Count(events, " 5007 "), 4u) << events;

    MakeDue();
    HostRun second = Run({"--verbosity", "2"});
    ASSERT_TRUE(second.Succeeded()) << second.output;
    EXPECT_EQ(second.output.find("Installing manifest item"), std::string::npos) << second.output;
    // The kept copies are checked again; the engine archive is not due and its item is installed.
    EXPECT_EQ(Count(second.output, "Validating signature"), 2u) << second.output;
    EXPECT_EQ(Count(second.output, "    Response was 304\n"), 3u) << second.output;
    EXPECT_EQ(Count(second.output, "    Response was 200\n"), 0u) << second.output;
    ExpectFirstInstall();
}

TEST_F(StreamingUpdateRun, TamperedSitesInstallNothingOfTheArchive) {
    ASSERT_TRUE(server->Running()) << server->ErrorLog();
    std::unique_ptr<UpdateSite> otherSite = std::make_unique<UpdateSite>(dir / "site/other");
    struct Case {
        const char* what;
        std::function<void()> tamper;
        const char* event;
    };
    SiteArchive changed = archives[0];
    changed.items[0].version = "4";
    changed.items[0].content = "body evil rule\n";
    std::vector<Case> cases = {
        {"an item byte changed",
         [&] {
             SiteArchive bad = archives[0];
             bad.items[0].content[2] ^= 1;
             site->WriteArchive(bad, site->ManifestText(archives[0]));
         },
         "5003 2: RunTest: the installation of update archive spamrules failed."},
        {"the manifest changed",
         [&] {
             site->WriteArchiveSignedOver(changed, site->ManifestText(changed),
                                          site->ManifestText(archives[0]));
         },
         "update archive spamrules failed"},
        {"signed with another key", [&] { site->WriteArchive(changed, "", otherSite->PrivateKey()); },
         "update archive spamrules failed"},
        {"installation /etc",
         [&] {
             SiteArchive bad = changed;
             bad.items[0].installation = "/etc";
             site->WriteArchive(bad);
         },
         "update archive spamrules failed"},
        {"filename ../x",
         [&] {
             std::vector<SiteArchive> bad = archives;
             bad[0].filename = "../x";
             site->WriteCatalogue(bad, "update.ini.sig", kConfiguration);
         },
         "update archive spamrules failed"},
        {"catalogue ciphertext swapped",
         [&] {
             std::vector<SiteArchive> bad = archives;
             bad[0].filename = "evil.zip";
             std::string key = "00112233445566778899aabbccddeeff00112233";
             WriteWholeFile(dir / "good.ini", site->CatalogueText(archives, kConfiguration));
             WriteWholeFile(dir / "evil.ini", site->CatalogueText(bad, kConfiguration));
             UpdateSite::Flowsite({"encipher", site->PrivateKey(), dir / "good.ini", dir / "good.sig", key});
             UpdateSite::Flowsite({"encipher", site->PrivateKey(), dir / "evil.ini", dir / "evil.sig", key});
             std::string good = ReadWholeFile(dir / "good.sig"), evil = ReadWholeFile(dir / "evil.sig");
             size_t data = good.size() - (site->CatalogueText(archives, kConfiguration).size() + 7) / 8 * 8;
             std::string swapped = evil.substr(0, 16) + good.substr(16, data - 16) + evil.substr(data);
             WriteWholeFile(site->SiteDirectory() + "/update.ini.sig", swapped);
             fs::remove(dir / "good.ini"), fs::remove(dir / "evil.ini");
             fs::remove(dir / "good.sig"), fs::remove(dir / "evil.sig");
         },
         "Error Talvex Streaming Updates 5002 2: RunTest: the signed update catalogue"},
    };
    HostRun first = Run();
    ASSERT_TRUE(first.Succeeded()) << first.output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& archive : archives)
            site->WriteArchive(archive);
        site->WriteCatalogue(archives, "update.ini.sig", kConfiguration);
        MakeDue();
        ASSERT_TRUE(Run().Succeeded());
        std::vector<std::string> outside = FilesOutside();
        c.tamper();
        MakeDue();
        std::string eventsBefore = Events();
        HostRun run = Run();
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("result: false"), std::string::npos) << run.output;
        ExpectFirstInstall();
        EXPECT_EQ(State("V:rules-main"), "3");
        EXPECT_FALSE(fs::exists("/etc/main.cf"));
        EXPECT_EQ(FilesOutside(), outside);
        std::string events = Events().substr(eventsBefore.size());
        EXPECT_NE(events.find(c.event), std::string::npos) << events << run.output;
    }
}

TEST_F(StreamingUpdateRun, AKeptCopyThatFailsItsChecksIsFetchedAgain) {
    ASSERT_TRUE(Run().Succeeded());
    std::string kept = db + "/spamrules.zip/main.cf";
    WriteWholeFile(kept, "body evil rule\n");
    fs::remove(rules + "/spam/main.cf"); // so the next run installs it again
    MakeDue();
    HostRun run = Run();
    ASSERT_TRUE(run.Succeeded()) << run.output;
    EXPECT_NE(run.output.find("Local copy of spamrules failed its checks - fetching it again"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(ReadWholeFile(kept), "body main rule\n");
    ExpectFirstInstall();
}

TEST_F(StreamingUpdateRun, KeyAndFingerprintRules) {
    // A fingerprint that does not match the key ends the run before any request, also when the
    // site has files under the fingerprint's name.
    WriteWholeFile(rules + "/fingerprint", "AAAAAAAAAAAAAAAAAAAAAAAAAAA=\n");
    fs::copy(site->SiteDirectory(),
             site->DocumentRoot() + "/AAAAAAAAAAAAAAAAAAAAAAAAAAA=", fs::copy_options::recursive);
    HostRun mismatch = Run();
    EXPECT_EQ(mismatch.exitCode, 1) << mismatch.output;
    EXPECT_NE(mismatch.output.find(" Hash validation failed: " + site->KeyHash() +
                                   " != AAAAAAAAAAAAAAAAAAAAAAAAAAA="),
              std::string::npos)
        << mismatch.output;
    EXPECT_FALSE(fs::exists(db + "/update.ini.sig"));
    EXPECT_FALSE(fs::exists(rules + "/spam/main.cf"));
    // No key in the three places: a key in the current directory is not taken, and every check fails.
    fs::copy_file(site->KeyFile(), dir / "public.key");
    fs::remove(rules + "/public.key");
    fs::remove(rules + "/fingerprint");
    std::vector<std::string> argv = HostArgs(server->Url());
    std::string command = "cd '" + dir.Path() + "' && exec";
    for (const auto& arg : argv)
        command += " '" + arg + "'";
    ProcessResult keyless = RunProcess({"/bin/sh", "-c", command});
    EXPECT_EQ(keyless.exitCode, 1) << keyless.output;
    EXPECT_NE(keyless.output.find("No key file found: every signature check fails"), std::string::npos)
        << keyless.output;
    EXPECT_FALSE(fs::exists(rules + "/spam/main.cf"));
}

TEST_F(StreamingUpdateRun, NosigSkipsSignaturesButNotSums) {
    // With the checks off the catalogue is asked for without the key-hash directory.
    fs::copy_file(site->SiteDirectory() + "/update.ini.sig", site->DocumentRoot() + "/update.ini.sig");
    site->WriteArchiveSignedOver(archives[1], site->ManifestText(archives[1]), "not the manifest\n");
    HostRun run = Run({"--nosig", "1"});
    ASSERT_TRUE(run.Succeeded()) << run.output;
    EXPECT_NE(run.output.find("Warning: signature checks are off (nosig)"), std::string::npos) << run.output;
    ExpectFirstInstall();

    SiteArchive changed = archives[1];
    changed.items[0].version = "13";
    std::string manifest = site->ManifestText(changed);
    changed.items[0].content[100] ^= 1;
    site->WriteArchiveSignedOver(changed, manifest, manifest);
    MakeDue();
    HostRun tampered = Run({"--nosig", "1"});
    EXPECT_EQ(tampered.exitCode, 1) << tampered.output;
    EXPECT_NE(tampered.output.find("SHA-256 check failed"), std::string::npos) << tampered.output;
    EXPECT_EQ(Installed("bayes.db"), archives[1].items[0].content);
}

TEST_F(StreamingUpdateRun, StalledAndShortAnswersFail) {
    TempDir work("flowupd-peer");
    {
        ScriptedHttpPeer stalled(work.Path(), "HTTP/1.0 200 OK", {"Content-Length: 5000"}, "partial", true);
        HostRun run = Run({"--timeout", "300"}, "http://127.0.0.1:" + std::to_string(stalled.Port()));
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("    Read timed out after 300ms\n"), std::string::npos) << run.output;
        std::string events = Events();
        EXPECT_NE(
            events.find(
                "Warning Talvex Streaming Updates 5004 2: RunTest: an update request timed out (Read)."),
            std::string::npos)
            << events;
    }
    ScriptedHttpPeer shortBody(work.Path(), "HTTP/1.0 200 OK", {"Content-Length: 5000"}, "partial");
    HostRun run = Run({}, "http://127.0.0.1:" + std::to_string(shortBody.Port()));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Incomplete answer: 7 of 5000 bytes"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(db + "/update.ini.sig"));
}

TEST_F(StreamingUpdateRun, HostKilledDuringADownloadInstallsTheWholeArchiveNextTime) {
    archives[1].items[0].content = NoiseBytes(600000, 9);
    site->WriteArchive(archives[1]);
    Lighttpd slow(site->DocumentRoot(), dir.Path(), 32);
    ASSERT_TRUE(slow.Running()) << slow.ErrorLog();
    std::vector<std::string> argv = HostArgs(slow.Url());
    ChildOptions options;
    options.pipeInput = false;
    options.inputFile = "/dev/null";
    ChildProcess host(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
    ASSERT_FALSE(host.ReadUntil("  Checking for latest bayes.zip").empty());
    ASSERT_FALSE(host.ReadUntil("    http://").empty());
    host.Kill();
    EXPECT_FALSE(fs::exists(rules + "/bayes.db"));
    EXPECT_FALSE(fs::exists(db + "/bayes.zip"));
    HostRun again = Run();
    ASSERT_TRUE(again.Succeeded()) << again.output;
    ExpectFirstInstall();
}

TEST_F(StreamingUpdateRun, ThroughSquidWithoutShowingTheCredentials) {
    ASSERT_TRUE(server->Running());
    fs::permissions(dir.Path(), fs::perms(0755)); // squid works as an unprivileged user
    SquidProxy squid(dir / "proxy", "proxyuser", "proxypass");
    ASSERT_TRUE(squid.Running()) << squid.CacheLog();
    std::string url = "http://upd:s3cret@127.0.0.1:" + std::to_string(server->Port());
    std::string proxy = "http_proxy=http://proxyuser:proxypass@127.0.0.1:" + std::to_string(squid.Port());
    flowupd::WriteStateString(flowupd::kConfigSubkey, "log", dir / "run.log");
    HostRun run = Run({"--verbosity", "2"}, url, {proxy});
    ASSERT_TRUE(run.Succeeded()) << run.output << squid.CacheLog();
    ExpectFirstInstall();
    EXPECT_NE(squid.AccessLog().find("/update.ini.sig"), std::string::npos) << squid.AccessLog();
    // The catalogue and three archives, then the second sweep's conditional requests.
    EXPECT_EQ(Count(squid.AccessLog(), " TCP_MISS/200 "), 4u) << squid.AccessLog();
    EXPECT_EQ(Count(squid.AccessLog(), " TCP_MISS/304 "), 3u) << squid.AccessLog();
    EXPECT_EQ(run.output.find("s3cret"), std::string::npos) << run.output;
    EXPECT_EQ(ReadWholeFile(dir / "run.log").find("s3cret"), std::string::npos);
    EXPECT_EQ(Events().find("s3cret"), std::string::npos);
    for (const std::string& subkey : {std::string(flowupd::kConfigSubkey), kApp})
        for (const auto& value : flowupd::ListStateValues(subkey)) {
            EXPECT_EQ(value.name.find("s3cret"), std::string::npos) << value.name;
            EXPECT_EQ(value.text.find("s3cret"), std::string::npos) << value.name;
        }
}

TEST(StreamingUpdateLegacy, OldSchemeSiteNeedsTheSwitch) {
    WinInstance win;
    TempDir dir("flowupd-legacy");
    UpdateSite site(dir / "site", 1024);
    std::vector<SiteArchive> archives = Archives();
    archives.pop_back();
    archives[0].items[0].dependency.clear();
    for (const auto& archive : archives)
        site.WriteArchive(archive);
    site.WriteCatalogue(archives);
    Lighttpd server(site.DocumentRoot(), dir.Path());
    ASSERT_TRUE(server.Running());
    // flowupd.conf goes beside the library, so this run gets a copy of the library of its own.
    fs::create_directories(dir / "lib");
    fs::copy_file(std::string(TALVEX_BIN_DIR) + "/flowupd.so", dir / "lib/flowupd.so");
    fs::copy_file(site.KeyFile(), dir / "lib/public.key");
    fs::copy_file(site.FingerprintFile(), dir / "lib/fingerprint");
    std::vector<std::string> argv{std::string(TALVEX_BIN_DIR) + "/flowhost",
                                  "--lib",
                                  dir / "lib/flowupd.so",
                                  "--app",
                                  kApp,
                                  "--rules",
                                  dir / "rules",
                                  "--dbpath",
                                  dir / "db",
                                  "--url",
                                  server.Url(),
                                  "--ini",
                                  "update.ini.sig",
                                  "--engine-version",
                                  "4",
                                  "--rule-version",
                                  "7"};
    ProcessResult refused = RunProcess(argv);
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("refused without legacySignatures=1"), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(dir / "rules/spam/main.cf"));

    WriteWholeFile(dir / "lib/flowupd.conf", "[other]\nurl=http://wrong\n[flowupd]\nlegacySignatures=1\n");
    ProcessResult accepted = RunProcess(argv);
    EXPECT_EQ(accepted.exitCode, 0) << accepted.output;
    EXPECT_NE(accepted.output.find("Warning: old-scheme signatures"), std::string::npos) << accepted.output;
    EXPECT_EQ(ReadWholeFile(dir / "rules/spam/main.cf"), "body main rule\n");
}

} // namespace
