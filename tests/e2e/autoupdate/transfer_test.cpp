// The transfers of nTalvexUpdate end to end: an update request fetches the newest signed package
// from a directory, by FTP from the loopback FTP server (anonymously, or named through squid), keeps
// it as one placeholder document with its signature, and refuses what does not verify; a stalled
// transfer ends after its wait, and at once when the task is told to quit.
#include <dirent.h>

#include <cstdio>
#include "autoupdate/Include/CVH_AU_PackageStore.h"
#include "autoupdate/Include/CVH_AU_Placeholder.h"
#include "avengine/CVH_UT_ArchiveLib.h"
#include "alerting/mailalert/tests/alvend_fixture.h"
#include "autoupdate_fixture.h"
#include "testsupport/ftp_server.h"
#include "testsupport/nsf_search.h"
#include "testsupport/proxy_servers.h"
#include "testsupport/signature_packages.h"
#include "autoupdate/Include/CVH_AU_SpamInstall.h"
#include "spamdhost.h"
#include "winrt/registry.h"
#include "archive_writer.h"

using namespace autoupdate_e2e;

namespace {

using Items = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Goes into the named FTP document below and is searched for afterwards by ExpectNoSecrets in the
// console and the update log, so it has to be a text that no ordinary log line would contain.
constexpr const char kFtpPassword[] = "s3cret";
// The colon and the at sign are the characters that separate user, password and host in a URL. A
// password carrying both shows that the task passes proxy credentials on without such text being
// split at the wrong place.
constexpr const char kProxyPassword[] = "pr0xy:p@ss";

// Base of the transfer, install and anti-spam fixtures. PrepareDocuments is the fixed sequence;
// derived fixtures change it through the virtual FtpOptions, StartServers and Documents. The index
// of a document in m_Documents is its position in the list Documents returns, and the tests pick
// their transfer method by that index.
class AutoUpdateTransferE2E : public AutoUpdateE2E {
  protected:
    // Set in the constructor, which the test framework runs before SetUp, so the value is in place
    // before anything is started. A derived constructor runs later and may replace it, as
    // AutoUpdateShortWaitE2E does.
    AutoUpdateTransferE2E() { m_lTimescale = 10; }

    // The order matters: the directories exist before the FTP server takes one as its root, and
    // StartServers precedes Documents because the fields contain the address of the FTP server and
    // the port of squid, which are known once both run.
    void PrepareDocuments() override {
        std::filesystem::create_directories(m_Site.Path("pub"));
        std::filesystem::create_directories(m_Share.Path(""));
        m_pAlvend = std::make_unique<alvendtest::AlvendEnvironment>();
        // The server's Windows side lives under its data directory.
        WinRtSetRoot((m_pServer->DataDirectory() / ".win").c_str());
        // Alerts end in this double, which keeps a list of the calls. EventsSent reads that list,
        // so the tests can check the event ids without a real alert receiver.
        m_pAlvend->UseDouble();
        m_pAlvend->MarkAlvendInstalled();
        // A failed ASSERT inside a helper returns from that helper alone. The wrapper makes this
        // method return too; otherwise Documents would go on to use the pointers to servers that
        // did not start.
        ASSERT_NO_FATAL_FAILURE(StartServers());
        ASSERT_NO_FATAL_FAILURE(RecordInstalledVersions());
        // AddUpdateDocument numbers the names by the current size of m_Documents, so the id is
        // appended after the call: the first document becomes "Test updates 0", the next "Test
        // updates 1".
        for (const Items& items : Documents())
            m_Documents.push_back(AddUpdateDocument(items));
    }
    // The base goes first, so the proxy, the FTP server and the alert environment outlive whatever
    // it shuts down. Resetting an empty pointer does nothing, which lets fixtures that start no
    // FTP server or squid inherit this method.
    void TearDown() override {
        AutoUpdateE2E::TearDown();
        m_pSquid.reset();
        m_pFtp.reset();
        m_pAlvend.reset();
    }

    // The root is the whole site directory, so the "/pub" appended to the FTP path in the
    // documents is the pub directory that PrepareDocuments created there. AutoUpdateStallE2E
    // overrides this to add its stall.
    virtual FtpServerOptions FtpOptions() {
        FtpServerOptions options;
        options.root = m_Site.Path("");
        options.anonymous = true;
        return options;
    }
    // An override that leaves out one of the two servers leaves its pointer null, and must then be
    // paired with a Documents override that does not read that pointer.
    virtual void StartServers() {
        m_pFtp = std::make_unique<FtpTestServer>(FtpOptions(), m_Work.Path(""));
        ASSERT_TRUE(m_pFtp->Running());
        m_pSquid = std::make_unique<SquidProxy>(m_Work.Path(""), "proxyuser", kProxyPassword);
        ASSERT_TRUE(m_pSquid->Running()) << m_pSquid->CacheLog();
    }
    // Fields shared by the documents of one platform, named without the item prefix that
    // AddUpdateDocument adds. Values are lists because a field may hold several; here each has
    // one, so they become plain text items.
    Items Common(const char* pszMethod, const std::string& destination) const {
        return {{"TransferMethod", {pszMethod}},
                {"DATEngineUpdSwitch", {"D"}},
                {"SelectPlatform", {"1"}},
                {"DestinationPath", {destination}}};
    }
    // The first list is taken by value, so it can be extended and returned without touching the
    // caller's. Nothing is merged by name: a field belongs in one of the two lists, not in both.
    Items With(Items items, const Items& more) const {
        items.insert(items.end(), more.begin(), more.end());
        return items;
    }
    // Network path, anonymous FTP, named FTP through the proxy, in this order.
    virtual std::vector<Items> Documents() {
        // Read when the documents are built, not when the fixture is constructed, because the
        // server gets its address on being started.
        const std::string ftpPath = m_pFtp->HostSetting() + "/pub";
        // Tests rely on these positions: 0 is the network path, 1 the anonymous FTP used by the
        // stall tests, 2 the proxy. The third destination ends in a backslash while the others
        // have no separator, and the files are still expected directly in dest-proxy, so both
        // spellings must lead to the same directory.
        return {
            With(Common("N", m_Work.Path("dest-network")), {{"NetworkPath", {m_Share.Path("")}}}),
            With(Common("F", m_Work.Path("dest-anonymous")),
                 {{"FTPPath", {ftpPath}}, {"UseAnonFTPFlag", {"1"}}}),
            With(Common("F", m_Work.Path("dest-proxy") + "\\"),
                 {{"FTPPath", {ftpPath}},
                  {"FTPUserName", {"update"}},
                  {"FTPPassword", {kFtpPassword}},
                  {"UseProxyFlag", {"1"}},
                  {"ProxyHost", {"127.0.0.1"}},
                  {"ProxyPort", {std::to_string(m_pSquid->Port())}},
                  {"ProxyUserName", {"proxyuser"}},
                  {"ProxyPassword", {kProxyPassword}}}),
        };
    }

    // The versions the configuration manager recorded in Srv1's server-specific document, which
    // the alert events also carry.
    void RecordInstalledVersions() {
        DBHANDLE hDb = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxconfig.nsf", &hDb), NOERROR);
        // Counts the changed documents. Without the check for exactly one, a wrong form or server
        // name would leave the versions unrecorded and the tests would fail much later, for a
        // reason hard to see.
        int iFound = 0;
        auto record = [&](NOTEHANDLE hNote, NOTEID) {
            // Zeroed buffers make a note without these items compare as empty text, so it is
            // passed over like a note of another form.
            char szForm[64] = {}, szServer[64] = {};
            NSFItemGetText(hNote, "Form", szForm, sizeof szForm);
            NSFItemGetText(hNote, "ServerName", szServer, sizeof szServer);
            if (std::string(szForm) == "VHXConfig" && std::string(szServer) == "Srv1") {
                NSFItemSetText(hNote, "SS_CurrentEngineVersion", "6.0.1", MAXWORD);
                // 4300 is the baseline for the version numbers in most tests: 4312 counts as
                // newer, a share or store with nothing above 4300 has no update, and a stored 4300
                // package is what a failed install falls back to. MAXWORD as the length tells the
                // call that the text ends at its null character.
                NSFItemSetText(hNote, "SS_CurrentDATVersion", "4300", MAXWORD);
                // The items set so far exist in the open note in memory; the update writes them to
                // the database, where the task can read them.
                EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
                ++iFound;
            }
            return true;
        };
        ASSERT_EQ(testsupport::ForEachDocument(hDb, record), NOERROR);
        NSFDbClose(hDb);
        EXPECT_EQ(iFound, 1);
    }

    // Failures are reported with EXPECT because the ASSERT macros need a function returning void,
    // and this one returns the note id. After a failed open or create it therefore runs on and the
    // returned id may be 0.
    NOTEID AddUpdateDocument(const Items& items) {
        DBHANDLE hDb = NULLHANDLE;
        NOTEHANDLE hNote = NULLHANDLE;
        NOTEID id = 0;
        EXPECT_EQ(NSFDbOpen("talvex/vhxconfig.nsf", &hDb), NOERROR);
        EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        const std::string name = "Test updates " + std::to_string(m_Documents.size());
        NSFItemSetText(hNote, "Form", "(AUConfig)", MAXWORD);
        NSFItemSetText(hNote, "ConfigName", name.c_str(), MAXWORD);
        NSFItemSetText(hNote, "AU_ServerName", "Srv1/Org1", MAXWORD);
        // The configuration manager serves the fields without their form's prefix.
        for (const auto& [field, values] : items) {
            // The field NetworkPath, for example, is written as the item AU_NetworkPath.
            const std::string item = "AU_" + field;
            // One value gives a text item, two or more give a text list. The platforms {"1", "2"}
            // create a list with "1" and append "2". The value vector must have at least one
            // element, because the first is read in both branches.
            if (values.size() == 1) {
                NSFItemSetText(hNote, item.c_str(), values[0].c_str(), static_cast<WORD>(values[0].size()));
                continue;
            }
            NSFItemCreateTextList(hNote, item.c_str(), values[0].c_str(),
                                  static_cast<WORD>(values[0].size()));
            // Starts at 1 because the list was created with the first value. FALSE disallows
            // duplicates, so a repeated value would be held once.
            for (size_t i = 1; i < values.size(); ++i)
                NSFItemAppendTextList(hNote, item.c_str(), values[i].c_str(),
                                      static_cast<WORD>(values[i].size()), FALSE);
        }
        EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        // Asked after the update, since a new note receives its id when it is first written to the
        // database.
        NSFNoteGetInfo(hNote, _NOTE_ID, &id);
        NSFNoteClose(hNote);
        NSFDbClose(hDb);
        return id;
    }

    void MakeSignedPackage(const std::filesystem::path& path, bool bSign = true) {
        // Bytes with the start of a zip archive but no real content, enough where a package is
        // merely transferred and stored. The name inside makes the packages differ: "dat-4312.zip"
        // gives 4 + 9 + 12 + 4096 = 4121 bytes. The temporary stream closes at the end of the
        // statement, so the bytes are on disk before the file is signed.
        std::ofstream(path, std::ios::binary)
            << "PK\x03\x04 package " << path.filename().string() << std::string(4096, 'p');
        std::string error;
        // Signing puts a second file beside the package, under the package's name plus ".sig".
        // With bSign false that file is missing, which is the unsigned case of the refusal test.
        if (bSign) {
            ASSERT_TRUE(pkgsign::SignFile(Package("package.pem"), path, &error)) << error;
        }
    }
    // The update log's lines from the first one holding `from` on (the job's own entry).
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = 60s) {
        // The whole log is searched again on each round, so a line left by an earlier job
        // satisfies the wait at once. Tests that expect a message a second time take LogLinesWith
        // before the request and wait for the count to grow instead. The steady clock keeps the
        // timeout independent of changes to the system time.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (LogLinesWith(text) > 0)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // The entries' states, in their order, once they are these.
    bool WaitForStates(const std::vector<std::string>& expected) {
        // Tries for about 10 seconds (100 rounds of 100 ms). The comparison covers the complete
        // list, so the caller names the states of the earlier jobs too: after a second request two
        // entries are expected, not one. A state still in progress makes the lists differ and
        // keeps the loop going.
        for (int n = 0; n < 100; ++n) {
            if (LogLines(m_strStateItem.c_str()) == expected)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // The task's process: the server's child of that name.
    pid_t TaskPid() const {
        // If /proc cannot be opened the loop is skipped and -1 comes back, the same result as when
        // no such process exists; callers check for a positive id.
        DIR* pDir = opendir("/proc");
        pid_t found = -1;
        for (dirent* pEntry = pDir ? readdir(pDir) : nullptr; pEntry != nullptr; pEntry = readdir(pDir)) {
            std::ifstream stat(std::string("/proc/") + pEntry->d_name + "/stat");
            std::string line;
            // Entries that are not processes have no readable stat line or one without this name.
            // The kernel shortens process names to 15 characters; this one has 13 and appears in
            // full.
            if (!std::getline(stat, line) || line.find("(nTalvexUpdate)") == std::string::npos)
                continue;
            int ppid = 0;
            // The text after the last closing parenthesis is used because a process name may
            // itself contain parentheses or blanks. From "4711 (nTalvexUpdate) S 4700 ..." the
            // offset of 2 leads to "S 4700 ...": the state letter is skipped and 4700 is read as
            // the parent.
            std::sscanf(line.c_str() + line.rfind(')') + 2, "%*c %d", &ppid);
            // The parent check keeps out a task of the same name that belongs to another server on
            // this machine, such as one from a test running in parallel.
            if (ppid == m_pServer->ProcessId())
                found = std::atoi(pEntry->d_name);
        }
        if (pDir)
            closedir(pDir);
        return found;
    }
    // The maps file lists the files mapped into the process, so a library shows up while it is
    // loaded and is gone once unloaded. A process that has ended also gives false, so a caller
    // that wants to prove unloading must show separately that the task is still alive.
    bool LibraryLoaded(pid_t pid) const {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find("UlkaLib") != std::string::npos)
                return true;
        return false;
    }
    // Builds a new list of ids in the order of the sends, so one comparison with an expected
    // vector checks the number, the ids and the order together.
    std::vector<int> EventsSent() const {
        std::vector<int> events;
        for (const KVEventUDoubleCall& call : m_pAlvend->Sends())
            events.push_back(call.iEventId);
        return events;
    }
    // Checks the two places where the task's messages end up. It belongs after a transfer through
    // the proxy, since the passwords are used by that document.
    void ExpectNoSecrets() {
        for (const std::string& text : {m_pServer->ConsoleLog(), LogText()}) {
            EXPECT_EQ(text.find(kFtpPassword), std::string::npos);
            EXPECT_EQ(text.find(kProxyPassword), std::string::npos);
        }
    }

    // The root of the FTP server; packages for FTP go into its pub subdirectory. It is separate
    // from m_Share, so a package published for one transfer method is not found by the other.
    TempDir m_Site{"talvex-au-site"};
    TempDir m_Share{"talvex-au-share"};
    std::unique_ptr<alvendtest::AlvendEnvironment> m_pAlvend;
    std::unique_ptr<FtpTestServer> m_pFtp;
    std::unique_ptr<SquidProxy> m_pSquid;
    std::vector<NOTEID> m_Documents;
};

TEST_F(AutoUpdateTransferE2E, EachMethodStoresTheNewestSignedPackageWithItsSignature) {
    // The newest version is in the middle, so a choice by listing order, first or last, would pick
    // a wrong package. Both sources get the same three versions.
    for (const char* pszName : {"dat-4300.zip", "dat-4312.zip", "dat-4305.zip"}) {
        ASSERT_NO_FATAL_FAILURE(MakeSignedPackage(m_Share.Path(pszName)));
        ASSERT_NO_FATAL_FAILURE(MakeSignedPackage(m_Site.Path(std::string("pub/") + pszName)));
    }
    LoadUpdate();
    // In the order of Documents, since the index of the case also selects the document.
    const struct {
        const char* pszDestination;
        std::vector<std::string> statuses;
    } cases[] = {
        {"dest-network", {"Copying the package from the network path"}},
        {"dest-anonymous", {"Logging on anonymously", "Downloading the signature package"}},
        {"dest-proxy", {"Connecting through the proxy", "Downloading the signature package"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string done = "Signature package fetched and stored: 4312, platform 1";
        // All three transfers log the same final line, so its presence alone says nothing about
        // the current one. The count before the request must rise by exactly one.
        const size_t before = LogLinesWith(done);
        Send(UpdateRequest(m_Documents[i], 6));
        // Waits up to about a minute (600 rounds of 100 ms) for the count to change; the assertion
        // after it decides.
        for (int n = 0; n < 600 && LogLinesWith(done) == before; ++n)
            std::this_thread::sleep_for(100ms);
        ASSERT_EQ(LogLinesWith(done), before + 1) << cases[i].pszDestination << "\n"
                                                  << LogText() << m_pServer->ConsoleLog();
        for (const std::string& status : cases[i].statuses)
            EXPECT_GE(LogLinesWith(status), 1u) << status;
        // Without installing, the package and its signature stay in the destination directory.
        const std::filesystem::path dest = m_Work.Path(cases[i].pszDestination);
        // The FTP cases are compared with the share as well. That works because the content
        // depends on the file name alone and the same name was written to both places; the
        // signature comparison below likewise needs signing the same bytes to give the same
        // result.
        EXPECT_EQ(Contents(dest / "dat-4312.zip"), Contents(m_Share.Path("dat-4312.zip")));
        EXPECT_EQ(Contents(dest / "dat-4312.zip.sig"), Contents(m_Share.Path("dat-4312.zip.sig")));
        EXPECT_FALSE(std::filesystem::exists(dest / "dat-4305.zip"));
    }
    // The anonymous order: anonymous first, then the download.
    const std::vector<std::string> lines = LogLines();
    // Gives the position of the first line holding the text, or the number of lines when none
    // does. A missing text thus sorts behind every real line, so a comparison with lines.size()
    // serves as a check for presence.
    const auto at = [&](const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return i;
        return lines.size();
    };
    // If the logon line were missing, its position would be lines.size() and the comparison would
    // fail, so this checks both that it was written and that it came first.
    EXPECT_LT(at("Logging on anonymously"), at("Downloading the signature package"));
    EXPECT_LT(at("Connecting through the proxy"), lines.size());
    // The user name can reach the FTP server through the third document alone, as the second logs
    // on anonymously and the first uses no FTP. Together with squid's access log it proves the way
    // through the proxy.
    EXPECT_NE(m_pFtp->CommandLog().find("USER update"), std::string::npos) << "squid logged on as the user";
    EXPECT_NE(m_pSquid->AccessLog().find("dat-4312.zip.sig"), std::string::npos) << m_pSquid->AccessLog();

    // Three transfers of one package: one placeholder document with both attachments.
    const std::vector<Placeholder> stored = Placeholders();
    // Storing a version that the database already holds must not add a second document, although
    // the three jobs used different sources and destinations.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].version, "4312");
    // The attachments come back with the package first and its signature second; ExpectStored
    // further down relies on the same order.
    EXPECT_EQ(stored[0].files, (std::vector<std::string>{Contents(m_Share.Path("dat-4312.zip")),
                                                         Contents(m_Share.Path("dat-4312.zip.sig"))}));
    EXPECT_TRUE(WaitForStates(std::vector<std::string>(3, "Completed"))) << LogText();
    EXPECT_TRUE(EventsSent().empty());
    ExpectNoSecrets();

    // The recorded signature version 4300 is the installed one: a share holding only it has
    // nothing newer, which ends the job without error.
    for (const char* pszName : {"dat-4312.zip", "dat-4312.zip.sig", "dat-4305.zip", "dat-4305.zip.sig"})
        std::filesystem::remove(m_Share.Path(pszName));
    // With 4312 and 4305 removed, the share offers 4300, which equals the recorded version and so
    // is not newer. The store keeps its one document from before.
    Send(UpdateRequest(m_Documents[0], 6));
    EXPECT_TRUE(WaitForLog("No package newer than the installed version was found")) << LogText();
    EXPECT_EQ(Placeholders().size(), 1u);
    // The fourth entry joins the three earlier ones, and a job that found nothing new counts as
    // completed, not as failed.
    EXPECT_TRUE(WaitForStates(std::vector<std::string>(4, "Completed"))) << LogText();
}

TEST_F(AutoUpdateTransferE2E, UnsignedAlteredAndRenamedPackagesAreNotStored) {
    LoadUpdate();
    // Every version here is above 4300, so each package passes the comparison with the installed
    // version and is refused for its signature alone.
    const struct {
        const char* pszName;
        int iFault; // 0 no signature, 1 altered byte, 2 renamed
    } cases[] = {{"dat-4320.zip", 0}, {"dat-4321.zip", 1}, {"dat-4322.zip", 2}};
    for (const auto& c : cases) {
        const std::filesystem::path package = m_Share.Path(c.pszName);
        if (c.iFault == 2) {
            // The package is signed as dat-4300.zip and then moved together with its signature.
            // The bytes still match what was signed, so the refusal has to come from the new name:
            // an older package must not pass as version 4322.
            ASSERT_NO_FATAL_FAILURE(MakeSignedPackage(m_Work.Path("dat-4300.zip")));
            std::filesystem::rename(m_Work.Path("dat-4300.zip"), package);
            std::filesystem::rename(m_Work.Path("dat-4300.zip.sig"), package.string() + ".sig");
        } else {
            // Case 0 passes false and gets no signature file; case 1 passes true and is altered
            // afterwards.
            ASSERT_NO_FATAL_FAILURE(MakeSignedPackage(package, c.iFault != 0));
        }
        if (c.iFault == 1) {
            // The change comes after signing and keeps the length. In the text after the four
            // leading bytes, offset 10 is the "g" of "package", so "package" turns into "packaXe"
            // and a single byte no longer fits the signature.
            std::fstream file(package, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(10);
            file.put('X');
        }
        // Taken before the request, so that the wait below looks at console lines written from
        // here on.
        const size_t from = m_pServer->ConsoleLineCount();
        Send(UpdateRequest(m_Documents[0], 6));
        EXPECT_TRUE(Wait(
            std::string(kTask) + "The package's signature is missing or does not verify: " + c.pszName, from))
            << m_pServer->ConsoleLog();
        // Both downloaded copies are deleted; the site's own files stay.
        const std::filesystem::path dest = m_Work.Path("dest-network");
        // The message may appear before the files are deleted, so their absence is polled for up
        // to about 10 seconds instead of being checked once.
        for (int n = 0; n < 100 && std::filesystem::exists(dest / c.pszName); ++n)
            std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(std::filesystem::exists(dest / c.pszName)) << c.pszName;
        EXPECT_FALSE(std::filesystem::exists(dest / (std::string(c.pszName) + ".sig"))) << c.pszName;
        EXPECT_TRUE(std::filesystem::exists(package));
        // Each case must find its own package alone on the share. A leftover from the previous
        // case would give the next job a second candidate.
        std::filesystem::remove(package);
        std::filesystem::remove(package.string() + ".sig");
    }
    EXPECT_TRUE(Placeholders().empty());
    // The alerts are sent separately from the console messages and may arrive later. The loop ends
    // at three and the exact comparison after it also notices one too many.
    for (int n = 0; n < 100 && EventsSent().size() < 3; ++n)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(EventsSent(), (std::vector<int>{0x719, 0x719, 0x719}));
    const std::string refused = "The package's signature is missing or does not verify";
    // The log entries are waited for in the same way, because the earlier waits in the loop looked
    // at the console and not at the log.
    for (int n = 0; n < 100 && LogLinesWith(refused) < 3; ++n)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(LogLinesWith(refused), 3u) << LogText();
    EXPECT_TRUE(WaitForStates(std::vector<std::string>(3, "Failed"))) << LogText();
}

// The FTP server sends the first bytes of a package, then holds the connection.
class AutoUpdateStallE2E : public AutoUpdateTransferE2E {
  protected:
    FtpServerOptions FtpOptions() override {
        FtpServerOptions options = AutoUpdateTransferE2E::FtpOptions();
        // A package from MakeSignedPackage is 4121 bytes for this name, so stopping after 100
        // leaves the transfer well short of its end: it can finish neither by success nor by a
        // closed connection.
        options.stallAfter = 100;
        return options;
    }
};

TEST_F(AutoUpdateStallE2E, QuitDuringAStallEndsTheJobAtOnceWithTheStopStatus) {
    ASSERT_NO_FATAL_FAILURE(MakeSignedPackage(m_Site.Path("pub/dat-4312.zip")));
    LoadUpdate();
    // The anonymous document goes straight to the FTP server. Through squid the stall would be
    // seen by the proxy first.
    Send(UpdateRequest(m_Documents[1], 6));
    ASSERT_TRUE(WaitForLog("Downloading the signature package")) << LogText();
    // The log line announces the download before the data has come. The pause lets the transfer
    // receive its first bytes and reach the stall, so that the quit meets a waiting transfer.
    std::this_thread::sleep_for(500ms);
    const size_t quit = m_pServer->ConsoleLineCount();
    MQHANDLE queue = NULLHANDLE;
    // The task listens on a message queue of this name; opening it from the test and putting a
    // quit message there tells the task to stop while its transfer is held.
    ASSERT_EQ(MQOpen("MQ$TALVEXUPDATE", 0, &queue), NOERROR);
    // Started directly before the quit message, so the measured time is the reaction to it.
    const auto start = std::chrono::steady_clock::now();
    MQPutQuitMsg(queue);
    MQClose(queue, 0);
    // The wait allows 20 seconds although the limit below is 3. A slow reaction is then still
    // observed and reported as too slow, not as a missing message.
    ASSERT_TRUE(WaitForLog("The task is stopping", 20s)) << LogText();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(Wait(std::string(kTask) + "Terminated", quit)) << m_pServer->ConsoleLog();
    // The part of the package received before the stall must not have reached the database.
    EXPECT_TRUE(Placeholders().empty());
}

class AutoUpdateShortWaitE2E : public AutoUpdateStallE2E {
  protected:
    AutoUpdateShortWaitE2E() { m_lTimescale = 400; } // a 9 s transfer wait
};

TEST_F(AutoUpdateShortWaitE2E, AStalledTransferEndsAfterItsWaitAndTheLibraryIsUnloaded) {
    ASSERT_NO_FATAL_FAILURE(MakeSignedPackage(m_Site.Path("pub/dat-4312.zip")));
    LoadUpdate();
    // The process exists once LoadUpdate has returned, and its id is needed while the transfer
    // hangs, so it is taken between the two.
    const pid_t pid = TaskPid();
    ASSERT_GT(pid, 0);
    Send(UpdateRequest(m_Documents[1], 6));
    ASSERT_TRUE(WaitForLog("Downloading the signature package")) << LogText();
    // The library has to be seen loaded during the transfer first. Otherwise the later check for
    // its absence would also pass if the search looked for the wrong name.
    EXPECT_TRUE(LibraryLoaded(pid));
    ASSERT_TRUE(WaitForLog("The transfer did not end in time", 60s)) << LogText();
    // The thread ended after the library shut its sockets, so the library went with it.
    for (int n = 0; n < 50 && LibraryLoaded(pid); ++n)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(LibraryLoaded(pid));
    EXPECT_TRUE(Placeholders().empty());
    EXPECT_EQ(EventsSent(), (std::vector<int>{0x719}));

    // The next transfer runs again (and stalls again).
    const size_t before = LogLinesWith("The transfer did not end in time");
    Send(UpdateRequest(m_Documents[1], 8));
    for (int n = 0; n < 600 && LogLinesWith("The transfer did not end in time") == before; ++n)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(LogLinesWith("The transfer did not end in time"), before + 1);
}

} // namespace

namespace {

// A signature update from the network path with install after transfer: the package is unpacked
// and its DAT files go into the engine directory.
class AutoUpdateInstallE2E : public AutoUpdateTransferE2E {
  protected:
    // Starts neither the FTP server nor squid, so both pointers stay null here. The script runs in
    // the engine directory, which makes "../ran.txt" a file of the work directory. It writes to
    // ran.tmp and renames it, so a test that sees ran.txt finds it complete.
    void StartServers() override {
        // The program run after the resume writes where it ran and its arguments.
        std::ofstream(m_Work.Path("after.sh"))
            << "#!/bin/sh\n{ pwd; echo \"$@\"; } > ../ran.tmp\nmv ../ran.tmp ../ran.txt\n";
        // A newly written file has no execute permission, and without it the task could not start
        // the script.
        std::filesystem::permissions(m_Work.Path("after.sh"), std::filesystem::perms::owner_all);
    }
    // The program text has two blanks between its arguments on purpose: the test expects them to
    // arrive as two separate arguments and not as one text with the blanks kept.
    std::vector<Items> Documents() override {
        return {With(Common("N", m_Work.Path("dest-install")),
                     {{"NetworkPath", {m_Share.Path("")}},
                      {"UpdAfterXferFlag", {"1"}},
                      {"RunProgAfterUpdFlag", {"1"}},
                      {"ProgramToRun", {m_Work.Path("after.sh") + " -q  now"}},
                      {"ProgramRunStage", {"A"}}})};
    }
    // dat-<version>.zip on the share, written by the archive libraries and signed.
    // dat-<version>.zip stored in the update database as if an earlier job had fetched it.
    void StoreDatPackage(const std::string& version,
                         const std::vector<std::pair<std::string, std::string>>& files) {
        // Goes by way of the share: the package is built and signed there, stored from there and
        // then removed. What remains is the document in the update database.
        ASSERT_NO_FATAL_FAILURE(MakeDatPackage(version, files));
        const std::string name = "dat-" + version + ".zip";
        DBHANDLE hDb = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxupdate.nsf", &hDb), NOERROR);
        // The directory is passed with its trailing slash and the file name separately. The
        // signature is not named, but it must lie beside the package when the package is stored.
        EXPECT_EQ(AU_StorePlaceholder(hDb, 1, 1, CVH_UT_String((m_Share.Path("") + "/").c_str()),
                                      CVH_UT_String(name.c_str()), CVH_UT_String()),
                  NOERROR);
        NSFDbClose(hDb);
        // If the files stayed, a job using the network path would find this version there, and a
        // test could not tell a stored package from a transferred one.
        std::filesystem::remove(m_Share.Path(name));
        std::filesystem::remove(m_Share.Path(name + ".sig"));
    }
    // Builds a package that can really be unpacked, unlike MakeSignedPackage. The members are
    // written to a directory of their own per version, packed there by the archive library, and
    // the result is copied to the share and signed at that place.
    void MakeDatPackage(const std::string& version,
                        const std::vector<std::pair<std::string, std::string>>& files) {
        const std::filesystem::path dir = m_Work.Path("build-" + version);
        std::filesystem::create_directories(dir);
        std::string list;
        for (const auto& [name, contents] : files) {
            std::ofstream(dir / name, std::ios::binary) << contents;
            // The library takes the members as one text with a slash after each name: txscan32.dat
            // and readme.txt become "txscan32.dat/readme.txt/".
            list += name + "/";
        }
        CVH_UT_ArchiveLib archive;
        // The archive functions come from a library loaded at run time, so Load has to succeed
        // before the package is created, and Unload follows when it is done.
        ASSERT_EQ(archive.Load(), NOERROR);
        CVH_UT_String strName;
        ASSERT_EQ(archive.CreateDatPackage(CVH_UT_String((dir.string() + "/").c_str()),
                                           CVH_UT_String(version.c_str()), CVH_UT_String(list.c_str()),
                                           &strName),
                  NOERROR);
        archive.Unload();
        const std::string name = "dat-" + version + ".zip";
        // The copy fails if the share already holds a file of this name, so a version can be made
        // again once the earlier one has been removed. Signing comes afterwards, on the copy,
        // which puts the signature beside the file the task will read.
        std::filesystem::copy_file(dir / name, m_Share.Path(name));
        std::string error;
        ASSERT_TRUE(pkgsign::SignFile(Package("package.pem"), m_Share.Path(name), &error)) << error;
    }
};

TEST_F(AutoUpdateInstallE2E, ASignedPackageIsUnpackedAndItsSignatureFilesInstalled) {
    const std::filesystem::path engine = m_Work.Path("engine");
    std::filesystem::create_directories(engine);
    // The old content differs from the shipped file, so the later comparison can tell a replaced
    // file from an untouched one. keep.dat is the counterpart that must survive.
    std::ofstream(engine / "txscan32.dat", std::ios::binary) << "old signatures";
    std::ofstream(engine / "keep.dat", std::ios::binary) << "not in the package";
    // The engine library and its second signature file are the real ones, because after the
    // install the scanners resume and the task reports the version of the engine it loads from
    // this directory.
    for (const char* pszName : {"txscan32.so", "txextra1.dat"})
        std::filesystem::copy_file(std::string(TALVEX_BIN_DIR "/engine/") + pszName, engine / pszName);
    const std::string fresh = Contents(TALVEX_BIN_DIR "/engine/txscan32.dat");
    // The shipped signature file is packed so that the real engine can load the result. readme.txt
    // is there to show that a member which is not a DAT file is unpacked but not installed.
    ASSERT_NO_FATAL_FAILURE(MakeDatPackage("4312", {{"txscan32.dat", fresh}, {"readme.txt", "notes"}}));
    LoadUpdate();
    Send(UpdateRequest(m_Documents[0], 6));
    ASSERT_TRUE(WaitForStates({"Completed"})) << LogText() << m_pServer->ConsoleLog();
    for (const char* pszLine :
         {"Signature package fetched and stored: 4312, platform 1", "Unpacking the update package",
          "Installing the files into the engine directory"})
        EXPECT_EQ(LogLinesWith(pszLine), 1u) << pszLine << "\n" << LogText();
    // The resume published the versions of the engine now installed.
    EXPECT_NE(m_pServer->ConsoleLog().find(std::string(kTask) + "Engine version "), std::string::npos)
        << m_pServer->ConsoleLog();
    // Only the DAT files of a signature package are installed; the rest of the engine stays.
    EXPECT_EQ(Contents(engine / "txscan32.dat"), fresh);
    EXPECT_EQ(Contents(engine / "keep.dat"), "not in the package");
    EXPECT_FALSE(std::filesystem::exists(engine / "readme.txt"));
    // The package, its signature and the unpacked files are gone from the destination.
    const std::filesystem::path dest = m_Work.Path("dest-install");
    // The unpacked members are checked as well as the package, since both pass through the
    // destination directory during an install.
    for (const char* pszName : {"dat-4312.zip", "dat-4312.zip.sig", "txscan32.dat", "readme.txt"})
        EXPECT_FALSE(std::filesystem::exists(dest / pszName)) << pszName;
    EXPECT_EQ(Placeholders().size(), 1u);
    EXPECT_TRUE(EventsSent().empty());
    // The program ran in the engine directory with the rest of its text as arguments.
    const std::filesystem::path ran = m_Work.Path("ran.txt");
    // The program runs as a process of its own and may finish after the job's state is written.
    for (int n = 0; n < 100 && !std::filesystem::exists(ran); ++n)
        std::this_thread::sleep_for(100ms);
    // The first line is the directory the script ran in, compared in canonical form because the
    // temporary path may contain links. The second shows the arguments: "-q  now" was split at the
    // blanks and echo joined the two parts with one blank.
    EXPECT_EQ(Contents(ran), std::filesystem::canonical(engine).string() + "\n-q now\n");
}

// An engine file that cannot be replaced fails the install: the job fails, the alert goes out.
TEST_F(AutoUpdateInstallE2E, ATargetThatCannotBeReplacedFailsTheJobAndIsAlerted) {
    const std::filesystem::path engine = m_Work.Path("engine");
    std::filesystem::create_directories(engine / "txscan32.dat"); // a directory: cannot be replaced
    ASSERT_NO_FATAL_FAILURE(MakeDatPackage("4312", {{"txscan32.dat", "new"}}));
    LoadUpdate();
    Send(UpdateRequest(m_Documents[0], 6));
    ASSERT_TRUE(WaitForStates({"Failed"})) << LogText() << m_pServer->ConsoleLog();
    // The obstacle is still a directory: the failed install did not remove it to make room for the
    // file.
    EXPECT_TRUE(std::filesystem::is_directory(engine / "txscan32.dat"));
    EXPECT_GE(LogLinesWith("A package file could not be copied"), 1u) << LogText();
    for (int n = 0; n < 100 && EventsSent().empty(); ++n)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(EventsSent(), (std::vector<int>{0x719}));
    // The destination is cleared after a failed install just as after a successful one.
    EXPECT_FALSE(std::filesystem::exists(m_Work.Path("dest-install") + "/dat-4312.zip"));
    EXPECT_FALSE(std::filesystem::exists(m_Work.Path("ran.txt"))); // nothing was installed
}

// A failed install reinstalls the stored package of the installed version (4300) and resumes; the
// job still fails and the alert goes out.
TEST_F(AutoUpdateInstallE2E, AFailedInstallReinstallsTheStoredPackageOfTheInstalledVersion) {
    const std::filesystem::path engine = m_Work.Path("engine");
    std::filesystem::create_directories(engine / "extra.dat"); // a directory: cannot be replaced
    // Three different contents tell the outcomes apart: "damaged" if nothing was written,
    // "signatures 4312" if the failed install was left in place, and "signatures 4300" if the
    // stored package was put back.
    std::ofstream(engine / "txscan32.dat", std::ios::binary) << "damaged";
    // The stored version has to equal the recorded 4300, because that is the version the task
    // looks for when it goes back.
    ASSERT_NO_FATAL_FAILURE(StoreDatPackage("4300", {{"txscan32.dat", "signatures 4300"}}));
    ASSERT_NO_FATAL_FAILURE(
        MakeDatPackage("4312", {{"extra.dat", "new"}, {"txscan32.dat", "signatures 4312"}}));
    LoadUpdate();
    Send(UpdateRequest(m_Documents[0], 6));
    // The successful reinstall does not change the result of the job: the requested update was not
    // installed, so the state is Failed.
    ASSERT_TRUE(WaitForStates({"Failed"})) << LogText() << m_pServer->ConsoleLog();
    EXPECT_EQ(LogLinesWith("Reinstalling the stored package of the installed version"), 1u) << LogText();
    EXPECT_EQ(Contents(engine / "txscan32.dat"), "signatures 4300");
    for (int n = 0; n < 100 && EventsSent().empty(); ++n)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(EventsSent(), (std::vector<int>{0x719}));
    // Both packages stay stored; the destination holds none of them.
    EXPECT_EQ(Placeholders().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(m_Work.Path("dest-install") + "/dat-4300.zip"));
}

// Transfer method 3: the newest stored package is installed when it is newer than the installed
// version 4300; a store whose newest is 4300 has nothing newer, which is no error.
class AutoUpdateStoredE2E : public AutoUpdateInstallE2E {
  protected:
    std::vector<Items> Documents() override {
        // Names no source at all, neither a network nor an FTP path. What the job can install is
        // what the test put into the update database with StoreDatPackage or AU_StorePlaceholder.
        return {With(Common("S", m_Work.Path("dest-stored")), {{"UpdAfterXferFlag", {"1"}}})};
    }
};

// An action profile's request (0x1E with the profile's universal id): the action and its note id.
std::vector<BYTE> ProfileRequest(int iAction, NOTEID NoteID) {
    DBHANDLE hDb = NULLHANDLE;
    EXPECT_EQ(NSFDbOpen("talvex/vhxconfig.nsf", &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
    // Number items are set through a pointer to a double, so both integers are converted into
    // named variables whose addresses can be passed.
    const double dAction = iAction, dNoteID = NoteID;
    NSFItemSetNumber(hNote, "PRF_Action", &dAction);
    NSFItemSetNumber(hNote, "PRF_NID", &dNoteID);
    EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    ORIGINATORID oid{};
    // The originator id is read after the note was written. Its File and Note parts together form
    // the universal id, while its remaining parts, which change with each revision, are left out.
    NSFNoteGetInfo(hNote, _NOTE_OID, &oid);
    NSFNoteClose(hNote);
    NSFDbClose(hDb);
    const UNID unid{oid.File, oid.Note};
    // The request is 26 bytes: the code in byte 0, the 16 bytes of the universal id in bytes 2 to
    // 17, and zeros in the rest. The offset of 2 is part of the message layout and must stay.
    std::vector<BYTE> request(26, 0);
    request[0] = 0x1E;
    std::memcpy(request.data() + 2, &unid, sizeof unid);
    return request;
}

// A profile's transfer-only request (action 3) fetches and stores the package of a document that
// asks for its install, and installs nothing: the package stays in the destination directory.
TEST_F(AutoUpdateInstallE2E, ATransferOnlyProfileStoresThePackageAndInstallsNothing) {
    const std::filesystem::path engine = m_Work.Path("engine");
    std::filesystem::create_directories(engine);
    std::ofstream(engine / "txscan32.dat", std::ios::binary) << "signatures 4300";
    ASSERT_NO_FATAL_FAILURE(MakeDatPackage("4312", {{"txscan32.dat", "signatures 4312"}}));
    // The profile refers to the same document that other tests install from, with its install and
    // program flags set. What keeps the job from installing is the action in the profile.
    const std::vector<BYTE> request = ProfileRequest(3, m_Documents[0]);
    LoadUpdate();
    Send(request);
    ASSERT_TRUE(WaitForStates({"Completed"})) << LogText() << m_pServer->ConsoleLog();
    EXPECT_EQ(LogLinesWith("Signature package fetched and stored: 4312, platform 1"), 1u) << LogText();
    // The unpacking message is absent, so the job stopped after storing and did not merely fail to
    // replace the file.
    EXPECT_EQ(LogLinesWith("Unpacking the update package"), 0u) << LogText();
    EXPECT_EQ(Contents(engine / "txscan32.dat"), "signatures 4300");
    EXPECT_TRUE(std::filesystem::exists(m_Work.Path("dest-install/dat-4312.zip")));
    EXPECT_EQ(Placeholders().size(), 1u);
    // The document's program belongs to the install, so it must not run when nothing was
    // installed.
    EXPECT_FALSE(std::filesystem::exists(m_Work.Path("ran.txt")));
}

TEST_F(AutoUpdateStoredE2E, TheNewestStoredPackageIsInstalledWhenItIsNewer) {
    const std::filesystem::path engine = m_Work.Path("engine");
    std::filesystem::create_directories(engine);
    std::ofstream(engine / "txscan32.dat", std::ios::binary) << "signatures 4300";
    // The text in the package differs from the text in the engine directory although both stand
    // for 4300. If the job installed a version that is not newer, the file would read "stored
    // 4300".
    ASSERT_NO_FATAL_FAILURE(StoreDatPackage("4300", {{"txscan32.dat", "stored 4300"}}));
    LoadUpdate();
    Send(UpdateRequest(m_Documents[0], 6));
    ASSERT_TRUE(WaitForStates({"Completed"})) << LogText() << m_pServer->ConsoleLog();
    EXPECT_EQ(LogLinesWith("No package newer than the installed version was found"), 1u) << LogText();
    EXPECT_EQ(Contents(engine / "txscan32.dat"), "signatures 4300");

    // The second package is stored while the task is running, so the job must look into the
    // database at each request. The recorded version is still 4300, which makes 4312 newer.
    ASSERT_NO_FATAL_FAILURE(StoreDatPackage("4312", {{"txscan32.dat", "stored 4312"}}));
    Send(UpdateRequest(m_Documents[0], 6));
    ASSERT_TRUE(WaitForStates({"Completed", "Completed"})) << LogText() << m_pServer->ConsoleLog();
    // One extraction over both requests: the first job decided by the version and did not extract
    // the 4300 package.
    EXPECT_EQ(LogLinesWith("Extracting a stored package"), 1u) << LogText();
    EXPECT_EQ(Contents(engine / "txscan32.dat"), "stored 4312");
    EXPECT_FALSE(std::filesystem::exists(m_Work.Path("dest-stored") + "/dat-4312.zip"));
    EXPECT_EQ(Placeholders().size(), 2u);
}

// A stored package whose file no longer fits its signature is checked again right before it is
// unpacked: refused with its alert, nothing unpacked or installed.
TEST_F(AutoUpdateStoredE2E, AStoredPackageThatNoLongerVerifiesIsNeitherUnpackedNorInstalled) {
    const std::filesystem::path engine = m_Work.Path("engine");
    std::filesystem::create_directories(engine);
    std::ofstream(engine / "txscan32.dat", std::ios::binary) << "signatures 4300";
    ASSERT_NO_FATAL_FAILURE(MakeDatPackage("4312", {{"txscan32.dat", "stored 4312"}}));
    {
        // The surrounding block closes the stream, so the change is on disk before the package is
        // stored. StoreDatPackage cannot be used here because the byte has to change between
        // signing and storing.
        std::fstream file(m_Share.Path("dat-4312.zip"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(10); // the member's time: the archive still unpacks
        file.put('X');
    }
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/vhxupdate.nsf", &hDb), NOERROR);
    // Storing succeeds although the file no longer fits its signature, so the refusal has to come
    // from the job that later takes the package out of the database.
    EXPECT_EQ(AU_StorePlaceholder(hDb, 1, 1, CVH_UT_String((m_Share.Path("") + "/").c_str()),
                                  CVH_UT_String("dat-4312.zip"), CVH_UT_String()),
              NOERROR);
    NSFDbClose(hDb);
    LoadUpdate();
    Send(UpdateRequest(m_Documents[0], 6));
    ASSERT_TRUE(WaitForStates({"Failed"})) << LogText() << m_pServer->ConsoleLog();
    EXPECT_GE(LogLinesWith("The package's signature is missing or does not verify"), 1u) << LogText();
    // The absent message shows that the job ended before the install step, so the unchanged engine
    // file is not the result of a failed copy followed by a restore.
    EXPECT_EQ(LogLinesWith("Installing the files into the engine directory"), 0u) << LogText();
    EXPECT_EQ(Contents(engine / "txscan32.dat"), "signatures 4300");
    for (const char* pszName : {"dat-4312.zip", "dat-4312.zip.sig", "txscan32.dat"})
        EXPECT_FALSE(std::filesystem::exists(m_Work.Path("dest-stored/") + pszName)) << pszName;
    for (int n = 0; n < 100 && EventsSent().empty(); ++n)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(EventsSent(), (std::vector<int>{0x719}));
}

// Job 4 through an action profile: the package of the placeholder document the profile names is
// installed, even one older than the installed version.
TEST_F(AutoUpdateStoredE2E, AProfileInstallsThePackageOfItsPlaceholderDocument) {
    const std::filesystem::path engine = m_Work.Path("engine");
    std::filesystem::create_directories(engine);
    std::ofstream(engine / "txscan32.dat", std::ios::binary) << "signatures 4300";
    // 4200 is below the recorded 4300. The search for newer packages would pass it over, so its
    // installation proves that the document named in the profile was taken.
    ASSERT_NO_FATAL_FAILURE(StoreDatPackage("4200", {{"txscan32.dat", "stored 4200"}}));
    NOTEID Placeholder = 0;
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/vhxupdate.nsf", &hDb), NOERROR);
    // The store holds a single package, so a search for the newest gives its note id, although
    // that version is older than the installed one.
    EXPECT_EQ(AU_FindStoredPackage(hDb, AU_SEARCH_NEWEST, 1, 1, CVH_UT_String(), &Placeholder, nullptr),
              NOERROR);
    NSFDbClose(hDb);
    ASSERT_NE(Placeholder, 0u);

    // The profile: action 2 (install a stored package) and the placeholder's note id.
    std::vector<BYTE> request;
    // The variable is declared outside because the macro runs its statement in a block of its own,
    // and a declaration inside would end there.
    ASSERT_NO_FATAL_FAILURE(request = ProfileRequest(2, Placeholder));

    LoadUpdate();
    Send(request);
    ASSERT_TRUE(WaitForStates({"Completed"})) << LogText() << m_pServer->ConsoleLog();
    EXPECT_EQ(Contents(engine / "txscan32.dat"), "stored 4200");
    EXPECT_EQ(LogLinesWith("Signature package fetched and stored: 4200, platform 1"), 1u) << LogText();
}

} // namespace

namespace {

// Platforms 1 and 2: the first pass installs its package, the second only fetches and stores the
// other platform's.  What the other platform has is what the store holds, so a later job does not
// fetch it again.
class AutoUpdatePlatformsE2E : public AutoUpdateInstallE2E {
  protected:
    std::vector<Items> Documents() override {
        // Written out in full instead of being built on Common, which already sets SelectPlatform
        // to the single value "1". The two values here become a text list.
        return {{{"TransferMethod", {"N"}},
                 {"DATEngineUpdSwitch", {"D"}},
                 {"SelectPlatform", {"1", "2"}},
                 {"DestinationPath", {m_Work.Path("dest-platforms")}},
                 {"NetworkPath", {m_Share.Path("")}},
                 {"UpdAfterXferFlag", {"1"}}}};
    }
};

TEST_F(AutoUpdatePlatformsE2E, AnotherPlatformsPackageIsStoredOnceAndNotInstalled) {
    const std::filesystem::path engine = m_Work.Path("engine");
    std::filesystem::create_directories(engine);
    std::ofstream(engine / "txscan32.dat", std::ios::binary) << "signatures 4300";
    ASSERT_NO_FATAL_FAILURE(MakeDatPackage("4312", {{"txscan32.dat", "signatures 4312"}}));
    // The package for platform 2 is a .tar file and carries the higher version. Platform 1 must
    // not take it for its own update, and since it is not to be unpacked, the plain bytes of
    // MakeSignedPackage are enough.
    ASSERT_NO_FATAL_FAILURE(MakeSignedPackage(m_Share.Path("dat-4320.tar")));
    LoadUpdate();
    Send(UpdateRequest(m_Documents[0], 6));
    // Both platforms belong to one request and share one log entry, so a single state is expected.
    ASSERT_TRUE(WaitForStates({"Completed"})) << LogText() << m_pServer->ConsoleLog();
    EXPECT_EQ(Contents(engine / "txscan32.dat"), "signatures 4312");
    EXPECT_EQ(LogLinesWith("Signature package fetched and stored: 4312, platform 1"), 1u) << LogText();
    EXPECT_EQ(LogLinesWith("Signature package fetched and stored: 4320, platform 2"), 1u) << LogText();
    // One install for two fetched packages: the second pass ends after storing.
    EXPECT_EQ(LogLinesWith("Installing the files into the engine directory"), 1u) << LogText();
    EXPECT_FALSE(std::filesystem::exists(m_Work.Path("dest-platforms/dat-4320.tar")));
    EXPECT_EQ(Placeholders().size(), 2u);

    Send(UpdateRequest(m_Documents[0], 6));
    ASSERT_TRUE(WaitForStates({"Completed", "Completed"})) << LogText() << m_pServer->ConsoleLog();
    // The count covers both requests. It stays at 1 because the second job compares platform 2
    // with the 4320 already in the store and not with the version of the installed engine.
    EXPECT_EQ(LogLinesWith("Signature package fetched and stored: 4320, platform 2"), 1u)
        << "fetched once: " << LogText();
    EXPECT_GE(LogLinesWith("No package newer than the installed version was found"), 1u) << LogText();
    EXPECT_EQ(Placeholders().size(), 2u);
}

} // namespace

namespace {

// An FTP signature update with the installed package (4300) stored: the signed DELTA.INI and
// patches of the loopback FTP server bring it up to date, and the package the task builds from
// the patched files, sealed under the installation's key, is stored and installed.
class AutoUpdateIncrementalE2E : public AutoUpdateInstallE2E {
  protected:
    void StartServers() override {
        // The inherited method writes the script and starts no server, so the FTP server is added
        // here. Squid is not started, which is why the document below uses a direct, anonymous
        // logon.
        AutoUpdateInstallE2E::StartServers();
        m_pFtp = std::make_unique<FtpTestServer>(FtpOptions(), m_Work.Path(""));
        ASSERT_TRUE(m_pFtp->Running());
    }
    std::vector<Items> Documents() override {
        return {With(Common("F", m_Work.Path("dest-ftp")), {{"FTPPath", {m_pFtp->HostSetting() + "/pub"}},
                                                            {"UseAnonFTPFlag", {"1"}},
                                                            {"UpdAfterXferFlag", {"1"}}})};
    }
    // The signed package of the installed version, stored as the job that fetched it left it.
    void StoreInstalledPackage(uint32_t version = 4300,
                               const SignatureFiles& files = {{"names.dat", "names of 4300"},
                                                              {"keep.dat", "kept"}}) {
        // The package is written to the share and left there. That does not disturb the jobs of
        // this fixture, whose document reads from the FTP site.
        testsupport::WriteSignaturePackage(m_Share.Path(""), version, files, Package("package.pem"));
        const std::string name = "dat-" + std::to_string(version) + ".zip";
        DBHANDLE hDb = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxupdate.nsf", &hDb), NOERROR);
        EXPECT_EQ(AU_StorePlaceholder(hDb, 1, 1, CVH_UT_String((m_Share.Path("") + "/").c_str()),
                                      CVH_UT_String(name.c_str()), CVH_UT_String()),
                  NOERROR);
        NSFDbClose(hDb);
    }
    // Patches 4300 to 4301 and 4301 (or the base given) to 4302, and DELTA.INI's chain of both.
    void PublishChain(uint32_t secondBase) {
        const std::string site = m_Site.Path("pub/");
        testsupport::WriteSignaturePatch(site + "pkgw4301.upd", 4300, 4301, {{"names.dat", "names of 4301"}},
                                         Package("package.pem"));
        // The base decides whether the chain holds: with 4301 the second patch continues where the
        // first ended, with any other number it does not fit the files reached so far. It changes
        // names.dat again and adds a file, so the result shows which patches were applied.
        testsupport::WriteSignaturePatch(site + "pkgw4302.upd", secondBase, 4302,
                                         {{"names.dat", "names of 4302"}, {"added.dat", "new in 4302"}},
                                         Package("package.pem"));
        // For an installed 4300 the patch table gives 1 as the first step. The resolver names the
        // file of each step, so steps 1 to LatestIncremental (2) are pkgw4301.upd and
        // pkgw4302.upd, which lead to CurrentVersion 4302.
        std::ofstream(site + "delta.ini") << "[Contents]\nCurrentVersion=4302\nLatestIncremental=2\n"
                                             "[Multiple Patch Table]\n4300=1\n"
                                             "[Incremental Resolver]\n1=pkgw4301.upd\n2=pkgw4302.upd\n";
        // Signed last, since the signature has to cover the complete text of the chain.
        testsupport::SignTestFile(Package("package.pem"), site + "delta.ini");
    }
    void ExpectStored(const std::string& version, const std::string& names) {
        // Without this flag a store that lacks the version would pass, because none of the checks
        // inside the loop would run.
        bool bFound = false;
        for (const Placeholder& p : Placeholders()) {
            if (p.version != version)
                continue;
            bFound = true;
            // The second attachment is read next, so a wrong count has to end the helper here.
            // Callers wrap the call so that the test ends as well.
            ASSERT_EQ(p.files.size(), 2u);
            EXPECT_EQ(p.files[1].size(), 65u) << "the seal's text: 64 hex digits and a line end";
        }
        EXPECT_TRUE(bFound) << version;
        // Checks that the installed scan.dat carries the same version as the stored package, so
        // the store and the engine directory cannot drift apart unnoticed.
        EXPECT_EQ(testsupport::ScanDatVersion(m_Work.Path("engine/scan.dat")), std::stoul(version));
        EXPECT_EQ(Contents(m_Work.Path("engine/names.dat")), names);
    }
};

TEST_F(AutoUpdateIncrementalE2E, AChainOfSignedPatchesIsAppliedAndItsPackageStoredAndInstalled) {
    // The engine directory starts empty, so each file found there later was put there by the
    // install.
    std::filesystem::create_directories(m_Work.Path("engine"));
    ASSERT_NO_FATAL_FAILURE(StoreInstalledPackage());
    ASSERT_NO_FATAL_FAILURE(PublishChain(4301));
    LoadUpdate();
    Send(UpdateRequest(m_Documents[0], 6));
    ASSERT_TRUE(WaitForStates({"Completed"})) << LogText() << m_pServer->ConsoleLog();
    for (const char* pszLine : {"Fetching the incremental signature update",
                                "Signature files brought up to version 4302 by the incremental update",
                                "Signature package fetched and stored: 4302, platform 1"})
        EXPECT_EQ(LogLinesWith(pszLine), 1u) << pszLine << "\n" << LogText();
    // "Downloading" is also the start of the message for a full package, so a count of zero shows
    // that the patches replaced the full transfer.
    EXPECT_EQ(LogLinesWith("Downloading"), 0u) << "no full download: " << LogText();
    ASSERT_NO_FATAL_FAILURE(ExpectStored("4302", "names of 4302"));
    EXPECT_EQ(Contents(m_Work.Path("engine/added.dat")), "new in 4302");
    // Neither patch contains keep.dat. Its presence shows that the new package was built from the
    // files of the stored 4300 package and not from the patches alone.
    EXPECT_EQ(Contents(m_Work.Path("engine/keep.dat")), "kept");
    EXPECT_EQ(Placeholders().size(), 2u);
    // Neither the destination nor the work directory keeps package files.
    for (const char* pszName : {"dest-ftp/dat-4302.zip", "dest-ftp/dat-4302.zip.mac", "dest-ftp/dat-4300.zip",
                                "temp/pkgw4301.upd", "temp/delta.ini", "temp/scan.dat"})
        EXPECT_FALSE(std::filesystem::exists(m_Work.Path(pszName))) << pszName;
    EXPECT_TRUE(EventsSent().empty());
}

// The second patch was made for another base: the version reached is 4301, the one applied.
TEST_F(AutoUpdateIncrementalE2E, ARejectedLaterPatchLeavesTheVersionActuallyReached) {
    std::filesystem::create_directories(m_Work.Path("engine"));
    ASSERT_NO_FATAL_FAILURE(StoreInstalledPackage());
    // The second patch expects files of 4299, while the first has brought them to 4301, so the
    // chain stops after one step.
    ASSERT_NO_FATAL_FAILURE(PublishChain(4299));
    LoadUpdate();
    Send(UpdateRequest(m_Documents[0], 6));
    // Reaching 4301 is still an update, so the job completes although CurrentVersion in DELTA.INI
    // names 4302.
    ASSERT_TRUE(WaitForStates({"Completed"})) << LogText() << m_pServer->ConsoleLog();
    EXPECT_EQ(LogLinesWith("Signature files brought up to version 4301 by the incremental update"), 1u)
        << LogText();
    ASSERT_NO_FATAL_FAILURE(ExpectStored("4301", "names of 4301"));
    // added.dat comes with the second patch alone; if it were present, part of the rejected patch
    // would have been applied.
    EXPECT_FALSE(std::filesystem::exists(m_Work.Path("engine/added.dat")));
}

// Without the installed version's package nothing can be patched: the full download follows.
TEST_F(AutoUpdateIncrementalE2E, WithoutTheInstalledPackageTheWholePackageIsDownloaded) {
    std::filesystem::create_directories(m_Work.Path("engine"));
    // The same valid chain as in the first test of this fixture, so the missing stored package is
    // the one reason why it is not used.
    ASSERT_NO_FATAL_FAILURE(PublishChain(4301));
    testsupport::WriteSignaturePackage(m_Site.Path("pub"), 4312, {{"names.dat", "names of 4312"}},
                                       Package("package.pem"));
    LoadUpdate();
    Send(UpdateRequest(m_Documents[0], 6));
    ASSERT_TRUE(WaitForStates({"Completed"})) << LogText() << m_pServer->ConsoleLog();
    // The incremental step must not even begin, as opposed to beginning and then failing.
    EXPECT_EQ(LogLinesWith("Fetching the incremental signature update"), 0u) << LogText();
    EXPECT_EQ(LogLinesWith("Signature package fetched and stored: 4312, platform 1"), 1u) << LogText();
    EXPECT_EQ(testsupport::ScanDatVersion(m_Work.Path("engine/scan.dat")), 4312u);
}

// The same update of the real engine, installed in the work directory: the patch carries a scan.dat
// of 4322 and signature files of DAT 4325.  The version recorded and named when the scanners resume is
// the one the engine loads from its signature file; scan.dat only names how far the patches went.
class AutoUpdateIncrementalEngineE2E : public AutoUpdateIncrementalE2E {
  protected:
    // Deliberately different from the 4322 in scan.dat. With equal numbers the test could not tell
    // which of the two files the recorded version was taken from.
    static constexpr uint32_t kLoadedDat = 4325;

    void SetUp() override {
        // The engine has to be in place before the base class starts the server, because the
        // configuration manager reads the installed version from it on starting.
        std::filesystem::copy(TALVEX_BIN_DIR "/engine", m_Work.Path("engine"),
                              std::filesystem::copy_options::recursive);
        AutoUpdateIncrementalE2E::SetUp();
    }
    // The shipped signature files, moved to the DAT version unless it is 0.
    static SignatureFiles ShippedFiles(uint32_t version) {
        // The order of the names is part of the result: the test takes element 0 as txscan32.dat.
        SignatureFiles files;
        for (const char* pszName : {"txscan32.dat", "txextra1.dat"}) {
            const std::string shipped = Contents(std::string(TALVEX_BIN_DIR "/engine/") + pszName);
            files.emplace_back(pszName, version == 0 ? shipped : SignatureFileOf(shipped, version));
        }
        return files;
    }
    void PublishPatch() {
        const std::string site = m_Site.Path("pub/");
        // Moves both signature files to 4325 but calls itself a patch from 4321 to 4322, which
        // creates the two different version numbers of this test.
        testsupport::WriteSignaturePatch(site + "pkgw4322.upd", 4321, 4322, ShippedFiles(kLoadedDat),
                                         Package("package.pem"));
        // A chain of one step: 4321 starts at step 1, which is also the last.
        std::ofstream(site + "delta.ini") << "[Contents]\nCurrentVersion=4322\nLatestIncremental=1\n"
                                             "[Multiple Patch Table]\n4321=1\n"
                                             "[Incremental Resolver]\n1=pkgw4322.upd\n";
        testsupport::SignTestFile(Package("package.pem"), site + "delta.ini");
    }
    std::string ServerDocumentText(const char* pszItem) {
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen("talvex/vhxconfig.nsf", &hDb), NOERROR);
        std::string value;
        testsupport::ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID) {
            char szForm[64] = {}, szServer[64] = {}, szValue[64] = {};
            NSFItemGetText(hNote, "Form", szForm, sizeof szForm);
            NSFItemGetText(hNote, "ServerName", szServer, sizeof szServer);
            // The length returned by NSFItemGetText limits the copy, so an item that is missing
            // gives an empty string. The same is returned when no document matches.
            if (std::string(szForm) == "VHXConfig" && std::string(szServer) == "Srv1")
                value.assign(szValue, NSFItemGetText(hNote, pszItem, szValue, sizeof szValue));
            return true;
        });
        NSFDbClose(hDb);
        return value;
    }
};

TEST_F(AutoUpdateIncrementalEngineE2E, TheRecordedDatVersionIsTheOneTheEngineLoads) {
    // The installed package: the shipped files under their own DAT version, which the manager records
    // from the engine at its start.
    ASSERT_NO_FATAL_FAILURE(StoreInstalledPackage(4321, ShippedFiles(0)));
    ASSERT_NO_FATAL_FAILURE(PublishPatch());
    // The returned console position is kept for the version line, which the resume writes at the
    // end of the job.
    const size_t from = LoadUpdate();
    Send(UpdateRequest(m_Documents[0], 6));
    ASSERT_TRUE(WaitForStates({"Completed"})) << LogText() << m_pServer->ConsoleLog();
    EXPECT_EQ(LogLinesWith("Signature files brought up to version 4322 by the incremental update"), 1u)
        << LogText();
    EXPECT_EQ(testsupport::ScanDatVersion(m_Work.Path("engine/scan.dat")), 4322u);
    // The engine directory now holds the 4325 file, so the 4322 in scan.dat beside it really
    // contradicts what the engine loads.
    EXPECT_EQ(Contents(m_Work.Path("engine/txscan32.dat")), ShippedFiles(kLoadedDat)[0].second);
    // The text is a pattern, hence the escaped dots. The engine's 4325 is printed as 4.3.25; a
    // version taken from scan.dat would read 4.3.22 in that notation.
    EXPECT_TRUE(Wait(std::string(kTask) + "Engine version [0-9.]+, signature file version 4\\.3\\.25,", from))
        << m_pServer->ConsoleLog();
    // The server document holds the same dotted form, replacing whatever was recorded there before
    // the job.
    EXPECT_EQ(ServerDocumentText("SS_CurrentDATVersion"), "4.3.25");
}

} // namespace

namespace {

// An anti-spam update (job 6) from the network path: the signed rule package replaces the rules
// of the anti-spam engine directory, with a backup, and registers spamdhost again; the
// configuration manager is told once, after the resume.  A failed install is restored.
class AutoUpdateSpamE2E : public AutoUpdateTransferE2E {
  protected:
    // These members of the base describe the server to be started and the log to be read, so they
    // are set before SetUp. The log and item names let WaitForStates and LogLinesWith work on the
    // anti-spam log without changes.
    AutoUpdateSpamE2E() {
        m_strProducts = "3";
        m_ExtraIni = {"TALVEX_ZBX_CONFIGDB=zbxconfig.nsf", "TALVEX_ZBX_REPOSITORY=zbxrepo.nsf",
                      "TALVEX_ZBX_ENGINE_PATH=" + m_Work.Path("antispam")};
        m_ExtraFixtures = {"antispamconfig.json"};
        m_strLogDb = "talvex/zbxrepo.nsf";
        m_strStatusItem = "AU_Status";
        m_strStateItem = "AU_RunningStatus";
    }
    // Prepares an installed anti-spam engine in the place of the FTP server and squid: rules,
    // libraries, the log database and the COM registration. The files come first, since the
    // registration needs the library to be there.
    void StartServers() override {
        const std::filesystem::path engine = m_Work.Path("antispam");
        std::filesystem::create_directories(engine);
        std::filesystem::copy(TALVEX_BIN_DIR "/antispam/Rules", engine / "Rules",
                              std::filesystem::copy_options::recursive);
        for (const char* pszName : {"libspamassassin.so", "spamdhost.so"})
            std::filesystem::copy_file(std::string(TALVEX_BIN_DIR "/antispam/") + pszName, engine / pszName);
        // A marker for both outcomes: after a successful update it must be gone from the rules and
        // present in the backup, and after a failed one it must be back in its place.
        std::ofstream(engine / "Rules" / "old_local.cf") << "# a rule file the package no longer has\n";
        // The task writes its anti-spam log here and LogText reads from it, so the database must
        // exist before the first job.
        ASSERT_EQ(NSFDbCreate("talvex/zbxrepo.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        // The path ends in .dll although the file copied above is spamdhost.so. The test later
        // expects the .so path in the registry.
        ASSERT_TRUE(AU_RegisterComServer("/", (engine / "spamdhost.dll").string(), TRUE));
        ASSERT_NO_FATAL_FAILURE(SetSpamTransfer());
    }
    // The anti-spam settings are in the server document that SetSpamTransfer fills, so m_Documents
    // stays empty and must not be indexed in tests of this fixture.
    std::vector<Items> Documents() override { return {}; }
    void SetSpamTransfer() {
        DBHANDLE hDb = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/zbxconfig.nsf", &hDb), NOERROR);
        int iFound = 0;
        auto setTransfer = [&](NOTEHANDLE hNote, NOTEID) {
            char szForm[64] = {}, szServer[64] = {};
            NSFItemGetText(hNote, "Form", szForm, sizeof szForm);
            NSFItemGetText(hNote, "ServerName", szServer, sizeof szServer);
            // This database holds the server name in its canonical form, with CN= and O=, unlike
            // the short "Srv1" matched in vhxconfig.nsf.
            if (std::string(szForm) == "ServerDoc" && std::string(szServer) == "CN=Srv1/O=Org1") {
                const std::string temp = m_Work.Path("spamtemp"), share = m_Share.Path("");
                NSFItemSetText(hNote, "US_TransferMethod", "L", MAXWORD);
                NSFItemSetText(hNote, "US_TempPath", temp.c_str(), MAXWORD);
                NSFItemSetText(hNote, "US_NetworkPath", share.c_str(), MAXWORD);
                EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
                ++iFound;
            }
            return true;
        };
        ASSERT_EQ(testsupport::ForEachDocument(hDb, setTransfer), NOERROR);
        NSFDbClose(hDb);
        // Fatal, because without a changed document the job would have no source and every test of
        // the fixture would fail for that reason.
        ASSERT_EQ(iFound, 1);
    }
    // Writes a real archive, so the members can be unpacked, and signs it when it is complete.
    // Tests that need a damaged package alter the file after this call.
    void PublishRules(const std::vector<txarc::testing::ArchiveMember>& members) {
        txarc::testing::WriteArchive(m_Share.Path("rul-9999.zip"), txarc::testing::ArchiveFormat::Zip,
                                     members);
        testsupport::SignTestFile(Package("package.pem"), m_Share.Path("rul-9999.zip"));
    }
    static std::vector<BYTE> SpamRequest() {
        // Two code bytes followed by six zeros. Unlike the update and profile requests it refers
        // to no document.
        std::vector<BYTE> message(8, 0);
        message[0] = 0x33;
        message[1] = 0x01;
        return message;
    }
    // Accepts names with a subdirectory, such as "Rules/local.cf", relative to the installed
    // anti-spam engine.
    std::filesystem::path Engine(const std::string& name) const { return m_Work.Path("antispam/" + name); }
};

TEST_F(AutoUpdateSpamE2E, ASignedRulePackageReplacesTheRulesAndTheManagerIsToldOnce) {
    // One member for each treatment: a rule file to install, a rule file that is left out, the COM
    // server library, and a file that is neither rule nor library.
    PublishRules({{"local.cf", "score TALVEX_TEST_RULE 1.0\n"},
                  {"regression_tests.cf", "# not for servers\n"},
                  {"spamdhost.so", Contents(TALVEX_BIN_DIR "/antispam/spamdhost.so")},
                  {"readme", "notes"}});
    LoadUpdate();
    Send(SpamRequest());
    ASSERT_TRUE(WaitForStates({"Completed"})) << LogText() << m_pServer->ConsoleLog();
    EXPECT_EQ(Contents(Engine("Rules/local.cf")), "score TALVEX_TEST_RULE 1.0\n");
    for (const char* pszName : {"Rules/regression_tests.cf", "Rules/old_local.cf", "Rules/readme", "readme"})
        EXPECT_FALSE(std::filesystem::exists(Engine(pszName))) << pszName;
    // The old rule file was moved aside and not just deleted, which is what a restore depends on.
    EXPECT_TRUE(std::filesystem::exists(Engine("aubackup/old_local.cf")));
    EXPECT_EQ(LogLinesWith("Unregistering the installed anti-spam COM server"), 1u) << LogText();
    EXPECT_EQ(LogLinesWith("Registering the anti-spam COM server"), 1u) << LogText();
    // Registered again in the server's registry, from the engine directory.
    HKEY hKey = nullptr;
    // COM keeps the path of an in-process server as the default value of this key. The key was
    // already written by StartServers, so the two log counts above are what shows that it was
    // registered anew.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\" SPAMDHOST_CLSID_TEXT "\\InprocServer32", 0, KEY_READ,
                            &hKey),
              ERROR_SUCCESS);
    char szPath[512] = {};
    // One byte less than the zeroed buffer, so the text ends in a null character even if the
    // stored value has none.
    DWORD dwSize = sizeof szPath - 1;
    // The null value name asks for the default value. If the read failed, szPath would stay empty
    // and the comparison below would fail.
    RegQueryValueExA(hKey, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(szPath), &dwSize);
    RegCloseKey(hKey);
    // Both sides are resolved first, so links or a different spelling of the same directory do not
    // matter.
    EXPECT_EQ(std::filesystem::weakly_canonical(szPath),
              std::filesystem::weakly_canonical(Engine("spamdhost.so")));
    EXPECT_EQ(LogLinesWith("The configuration manager was told of the new anti-spam rules"), 1u) << LogText();
    EXPECT_TRUE(EventsSent().empty());
}

// A rule package that does not fit its signature is refused before anything is paused or changed.
TEST_F(AutoUpdateSpamE2E, ARulePackageThatDoesNotVerifyChangesNothing) {
    PublishRules({{"local.cf", "score TALVEX_TEST_RULE 1.0\n"}, {"spamdhost.so", "not the server"}});
    {
        // The byte is changed after PublishRules has signed the archive, and the block closes the
        // file before the job reads it.
        std::fstream file(m_Share.Path("rul-9999.zip"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(10);
        file.put('X');
    }
    const std::string before = Contents(Engine("Rules/old_local.cf"));
    LoadUpdate();
    Send(SpamRequest());
    ASSERT_TRUE(WaitForStates({"Failed"})) << LogText() << m_pServer->ConsoleLog();
    EXPECT_EQ(Contents(Engine("Rules/old_local.cf")), before);
    EXPECT_NE(Contents(Engine("Rules/local.cf")), "score TALVEX_TEST_RULE 1.0\n");
    // The package carried a text under the name of the library, so this would show at once if the
    // package had been installed despite its signature.
    EXPECT_EQ(Contents(Engine("spamdhost.so")), Contents(TALVEX_BIN_DIR "/antispam/spamdhost.so"));
    // With the refusal before the pause, neither the unregistering nor the message to the manager
    // takes place. This separates the case from a failed install, where the manager is told.
    EXPECT_EQ(LogLinesWith("Unregistering the installed anti-spam COM server"), 0u) << LogText();
    EXPECT_EQ(LogLinesWith("The configuration manager was told of the new anti-spam rules"), 0u) << LogText();
    EXPECT_TRUE(std::filesystem::exists(m_Share.Path("rul-9999.zip")));
    for (int n = 0; n < 100 && EventsSent().empty(); ++n)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(EventsSent(), (std::vector<int>{0x719}));
}

TEST_F(AutoUpdateSpamE2E, AFailedInstallIsRestoredFromTheBackup) {
    std::filesystem::create_directories(Engine("extra.so")); // a directory: cannot be replaced
    // local.cf can be installed while extra.so cannot, so the install fails with part of the work
    // possibly done, which the restore then has to undo.
    PublishRules({{"local.cf", "score TALVEX_TEST_RULE 1.0\n"}, {"extra.so", "library"}});
    const std::string before = Contents(Engine("Rules/old_local.cf"));
    LoadUpdate();
    Send(SpamRequest());
    ASSERT_TRUE(WaitForStates({"Failed"})) << LogText() << m_pServer->ConsoleLog();
    // The file is not in the package, so it can have come back from the backup alone if the
    // install had already removed it.
    EXPECT_EQ(Contents(Engine("Rules/old_local.cf")), before) << "restored";
    EXPECT_NE(Contents(Engine("Rules/local.cf")), "score TALVEX_TEST_RULE 1.0\n");
    EXPECT_EQ(LogLinesWith("Reinstalling the stored package of the installed version"), 1u) << LogText();
    // The manager is told once here too, although the job failed: the rules were replaced and
    // restored, and the resume ends with the message in both cases.
    EXPECT_EQ(LogLinesWith("The configuration manager was told of the new anti-spam rules"), 1u) << LogText();
    for (int n = 0; n < 100 && EventsSent().empty(); ++n)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(EventsSent(), (std::vector<int>{0x719}));
}

} // namespace
