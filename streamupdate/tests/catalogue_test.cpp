// Catalogue and manifest text rules, version ranges and the selection of a run under a clock of the
// test's own.
#include <gtest/gtest.h>

#include "streamupdate/src/archives.h"
#include "streamupdate/src/catalogue.h"
#include "streamupdate/src/local_files.h"
#include "streamupdate/src/state_store.h"
#include "streamupdate/src/text_lines.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"

namespace flowupd {
namespace {

std::string Describe(const Catalogue& catalogue) {
    std::string text;
    for (const auto& a : catalogue) {
        text += "[" + a->name + "] f=" + a->filename + " p=" + std::to_string(a->period) + " e=";
        for (auto& r : a->engineRanges)
            text += r + ";";
        text += " r=";
        for (auto& r : a->ruleRanges)
            text += r + ";";
        text += " v=";
        for (auto& r : a->provides)
            text += r + ";";
        text += "\n";
    }
    return text;
}

struct Fixture {
    testsupport::WinInstance win;
    StreamingUpdateAppInfo app;
    StreamingUpdateSettings settings;
    Session session;
    uint32_t clock = 1000000;
    Fixture() {
        app.applicationName = "CatTest";
        app.engineVersion = "4";
        app.ruleSetVersion = "7";
        session.app = &app;
        session.settings = &settings;
        session.now = [this] { return clock; };
    }
};

TEST(CatalogueText, LineAndKeyRules) {
    Fixture f;
    struct Case {
        const char* what;
        std::string text;
        bool parsed;
        std::string catalogue;
    } cases[] = {
        {"no line end", "[a]", false, ""},
        {"last line without line end is not read", "[a]\r\nfilename=x.zip\r\nperiod=5", true,
         "[a] f=x.zip p=0 e= r= v=\n"},
        {"CR, LF and runs of both, blanks, tabs and #", "\n\r\n  [a]\r\r\t# filename=no\n\tfilename=a.zip\n",
         true, "[a] f=a.zip p=0 e= r= v=\n"},
        {"keys before the first section are ignored", "filename=x\n[a]\n", true, "[a] f= p=0 e= r= v=\n"},
        {"key prefixes: rules counts as rule, baseurl too",
         "[a]\nrules=1\nbaseurl = 2\nengineering=3\nperiodic=45min\nprovidesx=p\n", true,
         "[a] f= p=45 e=3; r=1;2; v=p;\n"},
        {"values after = and blanks; trailing blanks stay", "[a]\nfilename = = x y.zip  \n", true,
         "[a] f=x y.zip   p=0 e= r= v=\n"},
        {"ranges split at commas and blanks, lines add up", "[a]\nengine=3-5, 7+\nengine= ,,9\nrule\n", true,
         "[a] f= p=0 e=3-5;7+;9; r= v=\n"},
        {"[ without ] keeps the section open", "[a]\n[b\nfilename=a.zip\n[c]x]\nperiod=2\n", true,
         "[a] f=a.zip p=0 e= r= v=\n[c]x] f= p=2 e= r= v=\n"},
        {"no section", "# only\n", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseCatalogue(f.session, c.text), c.parsed) << c.what;
        EXPECT_EQ(Describe(f.session.catalogue), c.catalogue) << c.what;
    }
    EXPECT_THROW(ParseCatalogue(f.session, "[a]\nfilename=  \n"), MalformedLine);
    EXPECT_THROW(ParseCatalogue(f.session, "[a]\nperiod\n"), MalformedLine);
}

TEST(CatalogueText, VersionRanges) {
    struct Case {
        const char* version;
        const char* range;
        bool in;
    } cases[] = {{"4", "3-5", true}, {"6", "3-5", false},  {"9", "7+", true},
                 {"6", "7+", false}, {"4.2.1", "4", true}, {"5", "4", false},
                 {"x", "0", true},   {"3", "3-", false},   {"2147483647", "7+", true}};
    for (const auto& c : cases)
        EXPECT_EQ(VersionInRange(c.version, c.range), c.in) << c.version << " in " << c.range;
    EXPECT_TRUE(VersionInRanges("4", {"3-5", "7+"}));
    EXPECT_FALSE(VersionInRanges("6", {"3-5", "7+"}));
    EXPECT_FALSE(VersionInRanges("6", {}));
}

TEST(ManifestText, ItemsAndValues) {
    Fixture f;
    testsupport::TempDir dir("flowupd-manifest");
    std::string text =
        "# items\r\n[spam]\r\n filename=spam.cf\r\ninstallation=rules/spam\r\nversion = 3\r\n"
        "md5sum=abc\r\nsha256sum=def\r\ndependency=engine:5+, core\r\ndependency=x\r\n[b]\nfilename=b\n";
    ReplaceFile(dir / "manifest.ini", Bytes(text.begin(), text.end()));
    UpdateArchive archive;
    ASSERT_TRUE(ParseManifest(f.session, dir / "manifest.ini", archive));
    ASSERT_EQ(archive.items.size(), 2u);
    const ManifestItem& item = archive.items[0];
    EXPECT_EQ(item.name, "spam");
    EXPECT_EQ(item.file, "spam.cf");
    EXPECT_EQ(item.installation, "rules/spam");
    EXPECT_EQ(item.version, "3");
    EXPECT_EQ(item.md5sum, "abc");
    EXPECT_EQ(item.sha256sum, "def");
    EXPECT_EQ(item.dependencies, (std::vector<std::string>{"engine:5+", "core", "x"}));
    for (const char* line : {"filename=", "installation", "version= ", "md5sum=\t"}) {
        std::string bad = std::string("[a]\n") + line + "\n";
        ReplaceFile(dir / "bad.ini", Bytes(bad.begin(), bad.end()));
        EXPECT_THROW(ParseManifest(f.session, dir / "bad.ini", archive), MalformedLine) << line;
    }
    EXPECT_FALSE(ParseManifest(f.session, dir / "absent.ini", archive));
}

TEST(ManifestText, PathsFromTheSiteAreRefused) {
    Fixture f;
    testsupport::TempDir dir("flowupd-paths");
    ReplaceFile(dir / "a.cf", Bytes{'x'});
    UpdateArchive archive;
    archive.items.push_back(
        {"a", "a.cf", "", "1", "", "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881", {}});
    EXPECT_TRUE(CheckManifestItems(f.session, dir.Path(), archive));
    struct Case {
        std::string file, installation;
    } refused[] = {
        {"../x", ""},   {"a/b", ""},         {"..", ""}, {"a.cf", "/etc"}, {"a.cf", "spam/../../x"},
        {"a.cf", ".."}, {"a.cf", "x\\..\\y"}};
    for (const auto& c : refused) {
        UpdateArchive bad = archive;
        bad.items[0].file = c.file;
        bad.items[0].installation = c.installation;
        EXPECT_FALSE(CheckManifestItems(f.session, dir.Path(), bad)) << c.file << " " << c.installation;
    }
    UpdateArchive noSum = archive;
    noSum.items[0].sha256sum.clear();
    EXPECT_FALSE(CheckManifestItems(f.session, dir.Path(), noSum));
    UpdateArchive wrongMd5 = archive;
    wrongMd5.items[0].md5sum = "00000000000000000000000000000000";
    EXPECT_FALSE(CheckManifestItems(f.session, dir.Path(), wrongMd5));
}

TEST(Selection, PeriodsRangesAndConfiguration) {
    Fixture f;
    static std::vector<std::string> calls;
    calls.clear();
    f.settings.notifier2 = [](const char* text) { calls.push_back(std::string("2:") + text); };
    f.settings.notifier3 = [](int32_t period) { calls.push_back("3:" + std::to_string(period)); };
    ASSERT_TRUE(ParseCatalogue(f.session, "[CONFIGURATION]\nfilename=host.cfg\nperiod=15\n"
                                          "[due]\nfilename=due.zip\nperiod=60\nengine=3-5\nrule=7+\n"
                                          "[recent]\nfilename=recent.zip\nperiod=60\nengine=4\nrule=7\n"
                                          "[noperiod]\nfilename=np.zip\nengine=4\nrule=7\n"
                                          "[engine]\nfilename=e.zip\nperiod=1\nengine=5+\nrule=7\n"));
    WriteStateDword("CatTest", "U:recent", f.clock - 59 * 60);
    WriteStateDword("CatTest", "U:due", f.clock - 60 * 60);
    EXPECT_TRUE(IsCheckDue(f.session, *f.session.catalogue[1]));
    EXPECT_FALSE(IsCheckDue(f.session, *f.session.catalogue[2]));
    EXPECT_FALSE(IsCheckDue(f.session, *f.session.catalogue[3]));
    f.clock += 60;
    EXPECT_TRUE(IsCheckDue(f.session, *f.session.catalogue[2]));
    f.clock -= 60;
    // No site: the due archive's fetch fails, and a failed fetch fails the run.
    f.session.internetOpen = false;
    EXPECT_FALSE(ProcessCatalogue(f.session));
    EXPECT_EQ(calls, (std::vector<std::string>{"2:host.cfg", "3:15"}));
    uint32_t u = 0;
    EXPECT_TRUE(ReadStateDword("CatTest", "U:due", u));
    EXPECT_EQ(u, f.clock - 3600); // no install recorded
}

TEST(Selection, DependenciesAndProvides) {
    Fixture f;
    ASSERT_TRUE(ParseCatalogue(f.session, "[a]\nfilename=a.zip\nperiod=1\nengine=4\nrule=7\n"
                                          "[b]\nfilename=b.zip\nperiod=0\nprovides=core, extra\n"
                                          "[c]\nfilename=c.zip\nprovides=other\n"));
    DownloadList list{f.session.catalogue[0].get()};
    list[0]->items.push_back({"spam", "spam.cf", "", "3", "", "", {"core:2+"}});
    f.session.ruleSetChanged = false;
    EXPECT_TRUE(AddDependencies(f.session, 0, list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->name, "b");
    EXPECT_FALSE(AddDependencies(f.session, 0, list)); // already in the list
    EXPECT_FALSE(CheckDependencies(f.session, list[0]->items[0], list));
    list[1]->items.push_back({"core", "core.cf", "", "2", "", "", {}});
    EXPECT_TRUE(CheckDependencies(f.session, list[0]->items[0], list));
    list[1]->items[0].version = "1";
    EXPECT_FALSE(CheckDependencies(f.session, list[0]->items[0], list));
    // An installed version meets it, unless the rule set changed.
    WriteStateString("CatTest", "V:core", "5");
    EXPECT_TRUE(CheckDependencies(f.session, list[0]->items[0], list));
    f.session.ruleSetChanged = true;
    EXPECT_FALSE(CheckDependencies(f.session, list[0]->items[0], list));
}

TEST(Selection, SpecMatching) {
    struct Case {
        const char* item;
        const char* spec;
        bool match;
    } cases[] = {{"engine:5", "engine:5+", true},  {"engine:7", "engine:5+", true},
                 {"engine:4", "engine:5+", false}, {"engine:7", "engine:5", false},
                 {"ENGINE:5", "engine:5", true},   {"core:0", "core:0+", true},
                 {"core:9", "core:0+", true},      {"other:5", "engine:5", false}};
    for (const auto& c : cases)
        EXPECT_EQ(SpecMatches(c.item, c.spec), c.match) << c.item << " " << c.spec;
}

TEST(InstallState, ForgettingMissingAndAllInstalls) {
    Fixture f;
    testsupport::TempDir dir("flowupd-state");
    ReplaceFile(dir / "present.cf", Bytes{'x'});
    WriteStateString("CatTest", "P:present", dir / "present.cf");
    WriteStateString("CatTest", "V:present", "1");
    WriteStateString("CatTest", "P:gone", dir / "gone.cf");
    WriteStateString("CatTest", "V:gone", "1");
    WriteStateDword("CatTest", "U:gone", 5);
    WriteStateString("CatTest", "Etag", "kept");
    ForgetMissingInstalls(f.session);
    std::string text;
    EXPECT_TRUE(ReadStateString("CatTest", "V:present", text));
    EXPECT_FALSE(ReadStateString("CatTest", "V:gone", text));
    EXPECT_FALSE(ReadStateString("CatTest", "P:gone", text));
    EXPECT_FALSE(ReadStateString("CatTest", "U:gone", text));
    ForgetInstallState(f.session);
    EXPECT_FALSE(ReadStateString("CatTest", "V:present", text));
    EXPECT_TRUE(ReadStateString("CatTest", "Etag", text));
    EXPECT_EQ(text, "kept");
}

} // namespace
} // namespace flowupd
