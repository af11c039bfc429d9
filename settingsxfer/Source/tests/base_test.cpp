// The export and import base and its special-field rules.
#include "settings_fixture.h"

#include "settingsxfer/Source/CVH_EI_ExportImport.h"
#include "settingsxfer/Source/VH_EI_Trace.h"

#include "testsupport/temp_dir.h"

namespace {

using namespace settingstest;

// The objects trace as the library does; their records go to a file of the test's own.
class TestTraceLog : public ::testing::Environment {
  public:
    // GoogleTest calls this before the first test runs, so the path is set before a test creates
    // an object that traces.
    void SetUp() override { EI_TraceLog().m_strFilePath = dir_.Path("trace.log"); }

  private:
    // A member, so that the directory lasts as long as the environment and with it the whole run.
    testsupport::TempDir dir_{"settingsxfer-trace"};
};
::testing::Environment* const kTestTraceLog = ::testing::AddGlobalTestEnvironment(new TestTraceLog);

// Go does nothing here; the tests call the methods of the base class directly.
class Base : public CVH_EI_ExportImport {
  public:
    explicit Base(WORD mode = 1) : CVH_EI_ExportImport(mode) {}
    STATUS Go() override { return NOERROR; }
};

// By these cases a final star needs at least two characters: "$*" takes "$Revisions" but not "$A",
// and "OA_*" takes "oa_xy" but not "oa_x". A star elsewhere is an ordinary character, so "S*e"
// equals "s*E" and not "Sxe". Letters compare without case, two empty texts match, and a null on
// either side gives 0.
TEST(WildcardMatch, OnlyAFinalStarIsAWildcardForOneOrMoreCharacters) {
    struct Case {
        const char* pattern;
        const char* text;
        int match;
    } cases[] = {
        {"$*", "$Revisions", 1},
        {"$*", "$UpdatedBy", 1},
        {"$*", "$A", 0},
        {"$*", "$", 0},
        {"*", "ab", 1},
        {"*", "a", 0},
        {"ServerName", "servername", 1},
        {"ServerName", "ServerNames", 0},
        {"S*e", "Sxe", 0},
        {"S*e", "s*E", 1},
        {"OA_*", "oa_xy", 1},
        {"OA_*", "oa_x", 0},
        {"", "", 1},
        {nullptr, "x", 0},
        {"x", nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CVH_EI_ExportImport::WildcardMatch(c.pattern, c.text), c.match)
            << (c.pattern ? c.pattern : "NULL") << " / " << (c.text ? c.text : "NULL");
    }
}

// Under the debug mask every comparison is traced; under the usual one the decisions are kept per
// name, and must be the same, also after the table changes.
class SpecialFields : public ::testing::TestWithParam<uint32_t> {
  protected:
    // The mask belongs to the one trace log that the tests share, so it is saved here and put back
    // in TearDown; otherwise later tests would run under this parameter.
    void SetUp() override {
        saved_ = EI_TraceLog().m_dwLevelMask;
        EI_TraceLog().m_dwLevelMask = GetParam();
    }
    void TearDown() override { EI_TraceLog().m_dwLevelMask = saved_; }

  private:
    uint32_t saved_ = 0;
};

// Runs once for each mask. One object keeps the first table throughout and the other changes to
// the server table, so the same question can be put to both.
TEST_P(SpecialFields, TablesDecideWhatIsLeftOutAndReplaced) {
    Base all;
    all.SetSpeicalFields(g_SpecialFieldsAllDocuments);
    Base servers;
    servers.SetSpeicalFields(g_SpecialFieldsAllDocuments);
    // Asked before the table changes, so that a decision for this name may already be kept. The
    // same name must give 0 further down, which fails if SetSpeicalFields leaves old decisions in
    // place.
    EXPECT_EQ(servers.IgnoreField("OA_BanContentList"), 1);
    servers.SetSpeicalFields(g_SpecialFieldsServerDocuments); // the second table replaces the first
    for (const char* field : {"$Revisions", "$Fields", "cLotusScriptChoices", "SaveOptions"}) {
        EXPECT_EQ(all.IgnoreField(field), 1) << field;
        EXPECT_EQ(servers.IgnoreField(field), 1) << field;
    }
    EXPECT_EQ(all.IgnoreField("$A"), 0);
    // The second question may be answered from the kept decision, and a kept 0 must remain a 0.
    EXPECT_EQ(all.IgnoreField("$A"), 0) << "asked twice";
    for (const char* field : {"OA_BanContentList", "od_bancontentlist"}) {
        EXPECT_EQ(all.IgnoreField(field), 1) << field;
        EXPECT_EQ(servers.IgnoreField(field), 0) << field;
    }
    // The form is left out by the server table alone, and again without regard to case.
    EXPECT_EQ(all.IgnoreForm("OASConfig"), 0);
    EXPECT_EQ(servers.IgnoreForm("oasconfig"), 1);
    EXPECT_EQ(all.IgnoreForm("(ActionProfile)"), 1);
    EXPECT_EQ(all.IgnoreForm("SS_ServerName"), 0) << "field rows never match forms";
    std::string value = "Alpha";
    EXPECT_EQ(all.ReplaceFieldValue("SS_ServerName", &value), 1);
    EXPECT_EQ(value, "%SERVERNAME%");
    value = "Alpha";
    EXPECT_EQ(all.ReplaceFieldValue("servername", &value), 1);
    // Set back to "Alpha" because the replacement above changed it. The next two calls find no
    // row, and the check after them shows that a refusal leaves the text untouched.
    value = "Alpha";
    EXPECT_EQ(all.ReplaceFieldValue("ServerNames", &value), 0);
    EXPECT_EQ(all.ReplaceFieldValue("Description", &value), 0);
    EXPECT_EQ(value, "Alpha");
    // A null table takes away the rules for fields and for replacements alike: both names below
    // gave 1 before.
    all.SetSpeicalFields(nullptr);
    EXPECT_EQ(all.IgnoreField("$Revisions"), 0);
    EXPECT_EQ(all.ReplaceFieldValue("SS_ServerName", &value), 0);
}

INSTANTIATE_TEST_SUITE_P(TraceMasks, SpecialFields, ::testing::Values(0xFFFFFFFFu, 448u));

// Five names give three keys: "ALPHA" and "beta" count as duplicates, and the spelling that came
// first is kept.
TEST(SectionKey, NamesOnceInOrderAndParsedOneByOne) {
    Base base;
    for (const char* name : {"Alpha", "Beta", "ALPHA", "Gamma", "beta"}) {
        EXPECT_EQ(base.AddSectionKey(name), NOERROR);
    }
    EXPECT_EQ(base.GetValue("General", "Section Key"), "Alpha|Beta|Gamma");
    // The argument 1 starts at the first name and 0 goes on to the next. Three more calls after
    // "Alpha" give "Beta", "Gamma" and, past the end, an empty text.
    std::vector<std::string> parsed = {base.ParseSectionKey(1)};
    for (int i = 0; i < 3; ++i) {
        parsed.push_back(base.ParseSectionKey(0));
    }
    EXPECT_EQ(parsed, (std::vector<std::string>{"Alpha", "Beta", "Gamma", ""}));

    Base one;
    one.AddSectionKey("Only");
    EXPECT_EQ(one.GetValue("General", "Section Key"), "Only");

    Base gap;
    // An empty element also comes back as an empty text, with "B" still to follow, so an empty
    // answer alone does not prove the end of the list.
    gap.AddEntry(CIniEntry("general", "section key", "A||B"));
    EXPECT_EQ(gap.ParseSectionKey(1), "A");
    EXPECT_EQ(gap.ParseSectionKey(0), "");
    EXPECT_EQ(gap.ParseSectionKey(0), "B");
    // A list read from a file is checked for duplicates as well.
    gap.AddSectionKey("b");
    // "b" was found as "B" and added nothing; "C" is new and goes to the end behind one bar. The
    // empty element between the bars stays.
    gap.AddSectionKey("C");
    EXPECT_EQ(gap.GetValue("general", "section key"), "A||B|C");
}

// Versions compare as texts, not as numbers: "4" is refused because '4' sorts after '0', and
// "000a" and "000A" because letters sort after '4'. Section and key are found without regard to
// case.
TEST(FileVersion, AcceptsUpToTheTextOrder0004) {
    const std::pair<const char*, bool> cases[] = {{"0003", true}, {"0004", true},  {"0005", false},
                                                  {"4", false},   {"000a", false}, {"000A", false}};
    for (const auto& [version, supported] : cases) {
        Base base;
        base.AddEntry(CIniEntry("GENERAL", "file version", version));
        EXPECT_EQ(base.IsFileVersionSupported(), supported) << version;
    }
    // With no version at all, or one in another section, the file counts as unsupported.
    Base empty;
    EXPECT_FALSE(empty.IsFileVersionSupported());
    Base noGeneral;
    noGeneral.AddEntry(CIniEntry("Other", "File Version", "0001"));
    EXPECT_FALSE(noGeneral.IsFileVersionSupported());
}

// The file half comes before the note half, and within each half the second word precedes the
// first, every word as eight digits: AB and C give 000000AB0000000C. DwordToHexText does not pad,
// so 0x3300 stays four digits.
TEST(TextHelpers, UnidAndHexTexts) {
    UNID unid{};
    unid.File.Innards[0] = 0xC;
    unid.File.Innards[1] = 0xAB;
    unid.Note.Innards[0] = 1;
    unid.Note.Innards[1] = 0;
    std::string text;
    EXPECT_EQ(CVH_EI_ExportImport::UnidToText(unid, &text), 1u);
    EXPECT_EQ(text, "000000AB0000000C0000000000000001");
    CVH_EI_ExportImport::DwordToHexText(0x3300, &text);
    EXPECT_EQ(text, "3300");
}

TEST(GeneralSection, ThreeKeysOrNoneForAnEmptyProduct) {
    Base base;
    // Refused before anything is added, which the null First confirms.
    EXPECT_EQ(base.WriteGeneralSection("", "5.3.0"), 0x3300);
    EXPECT_EQ(base.First(), nullptr);
    EXPECT_EQ(base.WriteGeneralSection("Product", "5.3.0"), NOERROR);
    EXPECT_EQ(base.GetValue("General", "File Version"), "0004");
    EXPECT_EQ(base.Last()->key, "File Version");
}

using Session = SettingsInstance;

// Mode 1 turns both "CN=Alpha/O=Org" and "Alpha/Org" into "Alpha"; mode 0 keeps the name whole.
TEST_F(Session, TargetServerIsCutToItsCommonNameOnlyInMode1) {
    const std::tuple<WORD, const char*, const char*> cases[] = {{1, "CN=Alpha/O=Org", "Alpha"},
                                                                {0, "CN=Alpha/O=Org", "CN=Alpha/O=Org"},
                                                                {1, "Alpha", "Alpha"},
                                                                {1, "Alpha/Org", "Alpha"}};
    for (const auto& [mode, name, target] : cases) {
        Base base(mode);
        // The session must be open before SetTargetServer, since the name is cut in that call; the
        // last case sets it without a session and keeps it whole.
        ASSERT_EQ(base.InitialiseSession(kDatabase, "", DataPath("s.ini"), 1), NOERROR);
        base.SetTargetServer(name);
        EXPECT_EQ(base.TargetServer(), target) << name;
        EXPECT_EQ(base.UninitialiseSession(), NOERROR);
    }
    Base outside;
    outside.SetTargetServer("CN=Alpha/O=Org"); // without a session the name stays whole
    EXPECT_EQ(outside.TargetServer(), "CN=Alpha/O=Org");
}

TEST_F(Session, ListOfServersNamesEachServerDocument) {
    Base base;
    ASSERT_EQ(base.InitialiseSession(kDatabase, "", DataPath("s.ini"), 1), NOERROR);
    // Start values that no correct answer gives, so a call that wrote nothing would be noticed.
    std::string list = "unchanged";
    DWORD count = 99;
    EXPECT_EQ(base.GetListOfServers(&list, &count, "|"), NOERROR);
    EXPECT_EQ(list, "Srv1|Srv2");
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(base.UninitialiseSession(), NOERROR);
    // Succeeds without a session but writes nothing: the list is still that of the first call.
    EXPECT_EQ(base.GetListOfServers(&list, &count, "|"), NOERROR);
    EXPECT_EQ(list, "Srv1|Srv2") << "without a session the outputs stay";
}

TEST_F(Session, OpenAndCloseReportTheirStatuses) {
    Base base;
    // An empty settings file name is refused with the library's own status, 0x3300.
    EXPECT_EQ(base.InitialiseSession(kDatabase, "", "", 1), 0x3300);
    EXPECT_NE(base.InitialiseSession("missing.nsf", "", DataPath("s.ini"), 1), NOERROR);
    EXPECT_EQ(base.UninitialiseSession(), NOERROR) << "no handle: the session still ends";
    // The failed open left no database, so there is nothing to close and the call says so with
    // 0x3302.
    EXPECT_EQ(base.CloseDatabase(), 0x3302);
    Base longPath;
    // A database path of 256 characters is refused with 0x3300 too, the status of a bad argument.
    EXPECT_EQ(longPath.InitialiseSession(std::string(256, 'a'), "", DataPath("s.ini"), 1), 0x3300);
    longPath.UninitialiseSession();
    Base remote;
    STATUS status = remote.InitialiseSession(kDatabase, "CN=Elsewhere/O=Org9", DataPath("s.ini"), 1);
    EXPECT_NE(status, NOERROR);
    // A status below 0x3300 comes from the runtime; the library's own statuses in these tests
    // start at that number.
    EXPECT_LT(status, 0x3300) << "another instance's server gives the runtime's status";
    remote.UninitialiseSession();
}

} // namespace
