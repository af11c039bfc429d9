// The readers of an update job's settings over auto-update documents built in memory: the edge cases
// of each item, Linux paths beside drive-letter ones, and the library's length limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "testsupport/temp_dir.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

using Items = std::map<std::string, std::vector<std::string>>;

// Builds a configuration document from a plain map, so a test can write its items as literals. A
// map holds a name once and iterates in name order, so items are appended alphabetically, whatever
// order the test wrote them in, and duplicate names cannot be expressed.
class Document {
  public:
    // A name with exactly one value becomes a text item; any other count becomes a text list. So
    // {"1"} is a text while {"1", "2", ""} is a list of three, its empty last text included.
    explicit Document(const Items& items) {
        for (const auto& [name, values] : items) {
            std::vector<CVH_UT_String> texts;
            for (const std::string& value : values)
                texts.emplace_back(value.c_str());
            // Addresses are taken only once texts has its final size. Filling both vectors in one
            // loop would leave earlier pointers dangling as soon as emplace_back moved the strings
            // to a larger block.
            std::vector<CVH_UT_String*> pointers;
            for (CVH_UT_String& text : texts)
                pointers.push_back(&text);
            // The texts and the pointer array live for one round of the loop, while the readers
            // look at the document only after the constructor has returned.
            m_Config.AppendItem(new CVH_CM_Item(CVH_UT_String(name.c_str()),
                                                values.size() == 1 ? CM_ITEM_TEXT : CM_ITEM_TEXTLIST,
                                                pointers.data(), static_cast<WORD>(pointers.size())));
        }
    }
    // The pointer leads into this object, so the Document must outlive the call that reads it. The
    // tests therefore keep it in a named local.
    CVH_CM_Config* Get() { return &m_Config; }

  private:
    CVH_CM_Config m_Config;
};

// Turns a stored path or text into a std::string, so that the checks compare contents and a
// failure prints both sides.
std::string Native(const CVH_UT_String& str) {
    return AU_Native(str);
}

// Runs the whole update-document reader. A test starts from a document that reads without error
// and changes or removes single items, so a differing result comes from that change.
class UpdateSettingsTest : public ::testing::Test {
  protected:
    // A complete network-path document whose destination lies in the test's directory.
    Items Base() const {
        // Read unchanged, these give transfer method 1, update kind 1 and the platform list 1, 0.
        // The destination must differ from the "engine" directory that Read passes, since that one
        // is refused.
        return {{"TransferMethod", {"N"}},
                {"DATEngineUpdSwitch", {"D"}},
                {"SelectPlatform", {"1"}},
                {"DestinationPath", {m_Dir.Path("dest")}},
                {"NetworkPath", {"/srv/packages"}}};
    }
    // The engine directory is handed over only as a path; nothing here creates it. The document
    // lasts just for this call, so what the checks need must be in pSettings by the time it
    // returns.
    STATUS Read(const Items& items, CVH_AU_UpdateSettings* pSettings) {
        Document document(items);
        return AU_ReadUpdateDocument(document.Get(), CVH_UT_String(m_Dir.Path("engine").c_str()), pSettings);
    }
    // GoogleTest builds a new fixture for each test, so directories made by one test are not met
    // by another. The rows of a single test do share this one.
    testsupport::TempDir m_Dir{"au-settings"};
};

// Letter case matters differently per item: "N" gives method 1 and "n" method 3, while "d" is
// simply not "D" and so selects kind 2. Platform texts are read as leading digits, so "3x" counts
// as 3.
TEST_F(UpdateSettingsTest, MethodKindAndPlatforms) {
    // The changes column is laid over Base(). The platforms column includes the closing 0, so the
    // row with five platforms needs six entries in wPlatforms; a sixth platform would leave no
    // place for that 0 and expects 0x37A8.
    const struct {
        const char* pszName;
        Items changes;
        STATUS expected;
        WORD wMethod, wKind;
        std::vector<WORD> platforms;
    } cases[] = {
        {"network", {}, NOERROR, 1, 1, {1, 0}},
        {"lower-case n takes the stored packages", {{"TransferMethod", {"n"}}}, NOERROR, 3, 1, {1, 0}},
        {"anything but D is the engine", {{"DATEngineUpdSwitch", {"d"}}}, NOERROR, 1, 2, {1, 0}},
        {"list ends at an empty text", {{"SelectPlatform", {"1", "2", ""}}}, NOERROR, 1, 1, {1, 2, 0}},
        {"digits up to the first other", {{"SelectPlatform", {"3x"}}}, NOERROR, 1, 1, {3, 0}},
        {"five platforms",
         {{"SelectPlatform", {"1", "2", "3", "4", "5"}}},
         NOERROR,
         1,
         1,
         {1, 2, 3, 4, 5, 0}},
        {"six platforms are refused", {{"SelectPlatform", {"1", "2", "3", "4", "5", "1"}}}, 0x37A8, 1, 1, {}},
    };
    for (const auto& c : cases) {
        Items items = Base();
        for (const auto& [name, values] : c.changes)
            items[name] = values;
        CVH_AU_UpdateSettings settings;
        EXPECT_EQ(Read(items, &settings), c.expected) << c.pszName;
        // After a refusal only the status is compared. The method, kind and platforms written in
        // such a row are not checked.
        if (c.expected != NOERROR)
            continue;
        EXPECT_EQ(settings.wTransferMethod, c.wMethod) << c.pszName;
        EXPECT_EQ(settings.wUpdateKind, c.wKind) << c.pszName;
        // The loop runs over the expected list with its final 0, so it also proves that the stored
        // list ends there. Entries behind the 0 are not looked at.
        for (size_t i = 0; i < c.platforms.size(); ++i)
            EXPECT_EQ(settings.wPlatforms[i], c.platforms[i]) << c.pszName << " " << i;
    }
}

// Taking one item out of a complete document ties the status to that item. The transfer method and
// the update switch share 0x378D, so the status alone does not tell these two apart.
TEST_F(UpdateSettingsTest, MissingItems) {
    const struct {
        const char* pszItem;
        STATUS expected;
    } cases[] = {{"TransferMethod", 0x378D},
                 {"DATEngineUpdSwitch", 0x378D},
                 {"SelectPlatform", 0x37A8},
                 {"DestinationPath", 0x37A2},
                 {"NetworkPath", VHERR_AU_NO_NETWORK_PATH}};
    for (const auto& c : cases) {
        Items items = Base();
        items.erase(c.pszItem);
        CVH_AU_UpdateSettings settings;
        EXPECT_EQ(Read(items, &settings), c.expected) << c.pszItem;
    }
}

// Accepted spellings are stored with one trailing "/", whether the item ended in nothing, "/" or
// "\". Server shares, a relative name, the bare root and a bare drive are refused with 0x37A2, the
// engine directory with 0x37B0.
TEST_F(UpdateSettingsTest, DestinationPath) {
    const std::string dest = m_Dir.Path("dest");
    const std::string engine = m_Dir.Path("engine");
    std::string upperEngine = engine;
    // The upper-cased engine path must get the same 0x37B0 as the exact one, which shows that the
    // comparison ignores case. The cast matters because toupper is undefined for negative char
    // values.
    for (char& ch : upperEngine)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const struct {
        std::string value;
        STATUS expected;
        std::string stored;
    } cases[] = {
        {dest, NOERROR, dest + "/"},
        {dest + "/", NOERROR, dest + "/"},
        {dest + "\\", NOERROR, dest + "/"},
        {"\\\\server\\share", 0x37A2, ""},
        {"//server/share", 0x37A2, ""},
        {"Updates", 0x37A2, ""},
        {"/", 0x37A2, ""},
        {"D:\\", 0x37A2, ""},
        {engine, 0x37B0, ""},
        {upperEngine, 0x37B0, ""},
        {m_Dir.Path("no/such/parent"), 0x37A2, ""},
    };
    for (const auto& c : cases) {
        Items items = Base();
        items["DestinationPath"] = {c.value};
        CVH_AU_UpdateSettings settings;
        EXPECT_EQ(Read(items, &settings), c.expected) << c.value;
        // Checked for refused rows too: a refused path must leave strDestination empty, so it
        // cannot be picked up later as a destination.
        EXPECT_EQ(Native(settings.strDestination), c.stored) << c.value;
    }
    // The test never makes this directory, so the reader did. It makes the last level only:
    // "no/such/parent", whose parent is absent, is refused.
    EXPECT_TRUE(std::filesystem::is_directory(dest)) << "created";
    // Asks the path check directly, without reading a document. A directory below a drive counts
    // as absolute, and forward slashes are accepted after the drive letter.
    EXPECT_TRUE(AU_IsAbsoluteDirectory(CVH_UT_String("D:/Updates")));
}

// The run flag governs the other program items. Without it a stage of "A" has no effect; with it a
// missing program is an error, and a missing stage means before resume.
TEST_F(UpdateSettingsTest, InstallFlagAndProgram) {
    const struct {
        const char* pszName;
        Items changes;
        STATUS expected;
        DWORD bInstall, bRun, bAfterResume;
    } cases[] = {
        {"no flags", {}, NOERROR, 0, 0, 0},
        {"install", {{"UpdAfterXferFlag", {"1"}}}, NOERROR, 1, 0, 0},
        {"install only with 1", {{"UpdAfterXferFlag", {"Y"}}}, NOERROR, 0, 0, 0},
        {"program before resume",
         {{"RunProgAfterUpdFlag", {"1"}}, {"ProgramToRun", {"/bin/true -x"}}},
         NOERROR,
         0,
         1,
         0},
        {"lower-case a is after resume",
         {{"RunProgAfterUpdFlag", {"1"}}, {"ProgramToRun", {"/bin/true"}}, {"ProgramRunStage", {"a"}}},
         NOERROR,
         0,
         1,
         1},
        {"program missing", {{"RunProgAfterUpdFlag", {"1"}}}, 0x37A0, 0, 1, 0},
        {"program unread without the flag", {{"ProgramRunStage", {"A"}}}, NOERROR, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Items items = Base();
        for (const auto& [name, values] : c.changes)
            items[name] = values;
        CVH_AU_UpdateSettings settings;
        EXPECT_EQ(Read(items, &settings), c.expected) << c.pszName;
        // The flags are compared after failures as well. In the row without a program the status
        // is 0x37A0 and bRunProgram is already 1, so the flag is stored before the program is
        // looked for.
        EXPECT_EQ(settings.bInstallAfterTransfer, c.bInstall) << c.pszName;
        EXPECT_EQ(settings.bRunProgram, c.bRun) << c.pszName;
        EXPECT_EQ(settings.bRunAfterResume, c.bAfterResume) << c.pszName;
    }
}

// Calls the network reader on its own, with a document holding nothing but the path. Backslashes
// must come out as "/", so the share spelling is stored in the same form as the Linux ones.
TEST(TransferSettings, NetworkPathGetsItsTrailingSeparator) {
    for (const char* pszValue : {"/srv/dats", "/srv/dats/", "\\\\server\\share\\dats"}) {
        Document document(Items{{"NetworkPath", {pszValue}}});
        CVH_AU_UpdateSettings settings;
        // ASSERT leaves the test on a failed read, before back() is called on a string that may be
        // empty.
        ASSERT_EQ(AU_ReadNetworkSettings(document.Get(), &settings), NOERROR);
        const std::string stored = Native(settings.strNetworkPath);
        EXPECT_EQ(stored.back(), '/') << pszValue;
        EXPECT_EQ(stored.find('\\'), std::string::npos) << pszValue;
    }
}

// The expected fields show the order of reading: server and directory, then the login, then the
// proxy host and its port. An error stops there and keeps what was already stored, so a bad port
// still leaves server, directory and proxy host filled.
TEST(TransferSettings, FtpAndProxyItems) {
    const std::string longText(255, 'x');
    // Each text is far below the 255 characters of the other too-long rows. It is the user and
    // password together, once encoded, that exceed the limit, and the row still expects port 3128
    // to be stored.
    const std::string credentials(100, 'u');
    const struct {
        const char* pszName;
        Items items;
        STATUS expected;
        const char *pszServer, *pszDirectory;
        DWORD bAnonymous, bProxy;
        const char* pszProxyHost;
        WORD wPort;
    } cases[] = {
        {"server only",
         {{"FTPPath", {"ftpserver"}}, {"UseAnonFTPFlag", {"1"}}},
         NOERROR,
         "ftpserver",
         "/",
         1,
         0,
         "",
         0},
        {"backslashes",
         {{"FTPPath", {"ftpserver\\pub"}}, {"UseAnonFTPFlag", {"1"}}},
         NOERROR,
         "ftpserver",
         "/pub/",
         1,
         0,
         "",
         0},
        {"named",
         {{"FTPPath", {"127.0.0.1:2121/pub/dats"}}, {"FTPUserName", {"update"}}},
         NOERROR,
         "127.0.0.1:2121",
         "/pub/dats/",
         0,
         0,
         "",
         0},
        {"no path", {{"UseAnonFTPFlag", {"1"}}}, 0x37A3, "", "", 0, 0, "", 0},
        {"Y is not anonymous",
         {{"FTPPath", {"s/d"}}, {"UseAnonFTPFlag", {"Y"}}},
         0x37A4,
         "s",
         "/d/",
         0,
         0,
         "",
         0},
        {"proxy host with its slashes dropped",
         {{"FTPPath", {"s"}},
          {"UseAnonFTPFlag", {"1"}},
          {"UseProxyFlag", {"1"}},
          {"ProxyHost", {"//proxyhost"}},
          {"ProxyPort", {"8080"}}},
         NOERROR,
         "s",
         "/",
         1,
         1,
         "proxyhost",
         8080},
        {"no proxy host",
         {{"FTPPath", {"s"}}, {"UseAnonFTPFlag", {"1"}}, {"UseProxyFlag", {"1"}}},
         0x37A5,
         "s",
         "/",
         1,
         1,
         "",
         0},
        {"port not all digits",
         {{"FTPPath", {"s"}},
          {"UseAnonFTPFlag", {"1"}},
          {"UseProxyFlag", {"1"}},
          {"ProxyHost", {"p"}},
          {"ProxyPort", {"80a"}}},
         0x37A6,
         "s",
         "/",
         1,
         1,
         "p",
         0},
        {"port too large",
         {{"FTPPath", {"s"}},
          {"UseAnonFTPFlag", {"1"}},
          {"UseProxyFlag", {"1"}},
          {"ProxyHost", {"p"}},
          {"ProxyPort", {"65536"}}},
         0x37A6,
         "s",
         "/",
         1,
         1,
         "p",
         0},
        {"server too long for the library",
         {{"FTPPath", {longText}}, {"UseAnonFTPFlag", {"1"}}},
         0x37D3,
         "",
         "",
         0,
         0,
         "",
         0},
        {"user too long for the library",
         {{"FTPPath", {"s"}}, {"FTPUserName", {longText}}},
         0x37D3,
         "s",
         "/",
         0,
         0,
         "",
         0},
        {"proxy credentials whose encoding is too long",
         {{"FTPPath", {"s"}},
          {"UseAnonFTPFlag", {"1"}},
          {"UseProxyFlag", {"1"}},
          {"ProxyHost", {"p"}},
          {"ProxyPort", {"3128"}},
          {"ProxyUserName", {credentials}},
          {"ProxyPassword", {credentials}}},
         0x37D3,
         "s",
         "/",
         1,
         1,
         "p",
         3128},
    };
    for (const auto& c : cases) {
        Document document(c.items);
        CVH_AU_UpdateSettings settings;
        EXPECT_EQ(AU_ReadFtpSettings(document.Get(), &settings), c.expected) << c.pszName;
        EXPECT_EQ(Native(settings.strFtpServer), c.pszServer) << c.pszName;
        EXPECT_EQ(Native(settings.strFtpDirectory), c.pszDirectory) << c.pszName;
        EXPECT_EQ(settings.bAnonymous, c.bAnonymous) << c.pszName;
        EXPECT_EQ(settings.bUseProxy, c.bProxy) << c.pszName;
        EXPECT_EQ(Native(settings.strProxyHost), c.pszProxyHost) << c.pszName;
        EXPECT_EQ(settings.wProxyPort, c.wPort) << c.pszName;
    }
}

} // namespace

namespace {

// Covers the other reader, whose items begin with "US_" and use their own letters: "L" here gives
// the method 1 that "N" gives in an update document.
class SpamSettingsTest : public ::testing::Test {
  protected:
    Items Base() const {
        return {{"US_TransferMethod", {"L"}},
                {"US_TempPath", {m_Dir.Path("spamtemp")}},
                {"US_NetworkPath", {"/srv/rules"}}};
    }
    testsupport::TempDir m_Dir{"au-spam-settings"};
};

// The method is stored first, so later errors still show 1, while an unknown letter leaves 0.
// Unlike the update document's "n", a lower-case "l" is refused. An empty network path counts as a
// missing one.
TEST_F(SpamSettingsTest, TheServerDocumentsTransferItems) {
    const std::string engine = m_Dir.Path("zbx");
    std::string upperEngine = engine;
    for (char& ch : upperEngine)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The engine row changes both the case and the trailing separator of the path and must still
    // be recognised, with 0x37C6 rather than the 0x37C5 of an unusable path.
    const struct {
        const char* pszName;
        Items changes;
        STATUS expected;
        WORD wMethod;
    } cases[] = {
        {"network", {}, NOERROR, 1},
        {"FTP",
         {{"US_TransferMethod", {"F"}}, {"US_FTPPath", {"host/rules"}}, {"US_AnonymousFTP", {"1"}}},
         NOERROR,
         2},
        {"lower-case l", {{"US_TransferMethod", {"l"}}}, 0x378D, 0},
        {"relative temporary path", {{"US_TempPath", {"temp"}}}, 0x37C5, 1},
        {"server share", {{"US_TempPath", {"\\\\server\\share"}}}, 0x37C5, 1},
        {"temporary path is the engine directory", {{"US_TempPath", {upperEngine + "/"}}}, 0x37C6, 1},
        {"no network path", {{"US_NetworkPath", {""}}}, VHERR_AU_NO_NETWORK_PATH, 1},
    };
    for (const auto& c : cases) {
        Items items = Base();
        for (const auto& [name, values] : c.changes)
            items[name] = values;
        Document document(items);
        CVH_AU_UpdateSettings settings;
        EXPECT_EQ(AU_ReadSpamServerDocument(document.Get(), CVH_UT_String(engine.c_str()), 0, &settings),
                  c.expected)
            << c.pszName;
        EXPECT_EQ(settings.wTransferMethod, c.wMethod) << c.pszName;
        // The document has no items for kind, platform or installation. The reader supplies them
        // itself: the spam rules kind, platform 1 and installation after the transfer. The
        // temporary path becomes the destination.
        if (c.expected == NOERROR) {
            EXPECT_EQ(settings.wUpdateKind, AU_KIND_SPAM_RULES);
            EXPECT_EQ(settings.wPlatforms[0], 1);
            EXPECT_EQ(settings.bInstallAfterTransfer, 1u);
            EXPECT_EQ(Native(settings.strDestination), m_Dir.Path("spamtemp") + "/");
        }
    }
}

// A fraction is cut off, so 8080.7 gives 8080. Zero, a missing item and 70000 are errors that
// leave the port 0; merely narrowing 70000 to a WORD would have given 4464, a port that looks
// valid.
TEST_F(SpamSettingsTest, TheProxyPortIsANumberItem) {
    const struct {
        std::vector<double> port;
        STATUS expected;
        WORD wPort;
    } cases[] = {{{8080}, NOERROR, 8080},
                 {{8080.7}, NOERROR, 8080},
                 {{0}, 0x37A6, 0},
                 {{70000}, 0x37A6, 0},
                 {{}, 0x37A6, 0}};
    for (const auto& c : cases) {
        Document document(Items{{"US_TransferMethod", {"F"}},
                                {"US_TempPath", {m_Dir.Path("spamtemp")}},
                                {"US_FTPPath", {"host"}},
                                {"US_AnonymousFTP", {"1"}},
                                {"US_ProxyServer", {"1"}},
                                {"US_ProxyHost", {"proxy"}}});
        // Document can build only text items, so the number is appended here by hand. An empty
        // vector stands for a document without the port item, and the failure message then prints
        // -1.
        if (!c.port.empty())
            document.Get()->AppendItem(
                new CVH_CM_Item(CVH_UT_String("US_ProxyPort"), CM_ITEM_NUMBER, c.port.data(), 1));
        CVH_AU_UpdateSettings settings;
        EXPECT_EQ(
            AU_ReadSpamServerDocument(document.Get(), CVH_UT_String(m_Dir.Path("zbx").c_str()), 0, &settings),
            c.expected)
            << (c.port.empty() ? -1 : c.port[0]);
        EXPECT_EQ(settings.wProxyPort, c.wPort);
    }
}

// Goes through three installations in turn: an existing engine directory, one that is not there
// (0x37D1) and no configured path at all (0x33CB). The blocks end each temporary instance before
// the next one is set up.
TEST_F(SpamSettingsTest, TheBackupDirectoryIsMadeBelowTheEngineDirectory) {
    // The engine directory has to exist beforehand, since only "aubackup" below it is made.
    std::filesystem::create_directories(m_Dir.Path("zbx"));
    {
        testsupport::TempInstance instance({{"TALVEX_ZBX_ENGINE_PATH", m_Dir.Path("zbx") + "/"}});
        CVH_UT_String strEngine;
        ASSERT_EQ(AU_PrepareSpamBackupDirectory(&strEngine), NOERROR);
        // The configured path ends in "/", the returned one does not.
        EXPECT_EQ(Native(strEngine), m_Dir.Path("zbx"));
        EXPECT_TRUE(std::filesystem::is_directory(m_Dir.Path("zbx/aubackup")));
    }
    {
        testsupport::TempInstance instance({{"TALVEX_ZBX_ENGINE_PATH", m_Dir.Path("missing/zbx")}});
        CVH_UT_String strEngine;
        EXPECT_EQ(AU_PrepareSpamBackupDirectory(&strEngine), 0x37D1);
    }
    testsupport::TempInstance instance;
    CVH_UT_String strEngine;
    EXPECT_EQ(AU_PrepareSpamBackupDirectory(&strEngine), 0x33CB);
}

} // namespace
