// Include and exclude entries as tables: their grammar and normal form, the exclusion test, the
// server test, the precedence and conflicts of include records, the error items written back, the
// budget values of the server-specific document, and which configuration covers a path.
#include "index_fixture.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "codes/VH_Codes.h"

namespace {

using indextest::Doc;
using indextest::IndexTest;
using indextest::Native;
using indextest::Texts;

CVH_UT_String S(const std::string& str) {
    return CVH_UT_String(str.c_str());
}

struct EntryCase {
    std::string entry, path, file;
    DWORD subdirectories;
};

// A "/+" at the end sets the subdirectory flag and is cut off, backslashes become "/", and what
// follows [NOTESDATA] is lowered while the marker and the text before it keep their case. A file
// name is told by a dot and three characters, which is why "a.nsf" is a file and "archive.db" a
// directory.
TEST(IncludeEntry, FormsAndNormalForm) {
    const std::vector<EntryCase> cases = {
        {"[NOTESDATA]/Mail/+", "[NOTESDATA]/mail", "", 1},
        {"[NOTESDATA]\\Mail\\Sub\\+", "[NOTESDATA]/mail/sub", "", 1},
        {"[NOTESDATA]/Mail/A.NSF", "[NOTESDATA]/mail", "a.nsf", 0},
        {"[NOTESDATA]/mail/archive.db", "[NOTESDATA]/mail/archive.db", "", 0}, // a two-character extension
        {"[NOTESDATA]/Mail", "[NOTESDATA]/mail", "", 0},
        {"[NOTESDATA]/Mail/", "[NOTESDATA]/mail", "", 0},
        {"[NOTESDATA]", "[NOTESDATA]", "", 0},
        {"[NOTESDATA]/+", "[NOTESDATA]", "", 1},
        {"Names.NSF", "names.nsf", "names.nsf", 0}, // a file name without "/" is both
        {"D:/X[NOTESDATA]/Y", "D:/X[NOTESDATA]/y", "", 0},
        {"/Srv/Data/Mail", "/srv/data/mail", "", 0},
        {"a.b", "a.b", "", 0}, // shorter than four characters is never a file name
    };
    for (const EntryCase& c : cases) {
        CVH_UT_String strPath, strFile;
        // 7 is neither expected value, so a parser that leaves the flag unset fails the test.
        DWORD dwSub = 7;
        CVH_CM_LocalCache::ParseIncExcEntry(S(c.entry), &strPath, &strFile, &dwSub);
        EXPECT_EQ(Native(strPath), c.path) << c.entry;
        EXPECT_EQ(Native(strFile), c.file) << c.entry;
        EXPECT_EQ(dwSub, c.subdirectories) << c.entry;
    }
}

// A plain directory excludes only the databases directly in it; "/+" takes in the tree below. The
// slash before "+" matters: "[NOTESDATA]/mail/+" doesn't reach "mailbox", but "[NOTESDATA]/mai+"
// is a bare prefix and does match "mail". An empty value excludes nothing.
TEST(IncludeEntry, ExclusionByDatabaseDirectoryOrTree) {
    struct Case {
        std::string value, path;
        BOOL excluded;
    };
    const std::vector<Case> cases = {
        {"[NOTESDATA]/mail/a.nsf", "[NOTESDATA]/mail/a.nsf", TRUE},
        {"[NOTESDATA]/Mail/A.nsf", "[NOTESDATA]/mail/a.nsf", TRUE},
        {"[NOTESDATA]\\mail\\a.nsf", "[NOTESDATA]/mail/a.nsf", TRUE},
        {"[NOTESDATA]/mail", "[NOTESDATA]/mail/a.nsf", TRUE},
        {"[NOTESDATA]/mail", "[NOTESDATA]/mail/sub/a.nsf", FALSE},
        {"[NOTESDATA]/mail/+", "[NOTESDATA]/mail/a.nsf", TRUE},
        {"[NOTESDATA]/mail/+", "[NOTESDATA]/mail/sub/a.nsf", TRUE},
        {"[NOTESDATA]/mail/+", "[NOTESDATA]/mailbox/a.nsf", FALSE},
        {"[NOTESDATA]/mai+", "[NOTESDATA]/mail/a.nsf", TRUE},
        {"[NOTESDATA]/mail/b.nsf", "[NOTESDATA]/mail/a.nsf", FALSE},
        {"", "[NOTESDATA]/mail/a.nsf", FALSE},
    };
    for (const Case& c : cases) {
        CVH_UT_String strValue = S(c.value);
        // The item is built from an array of pointers, so every case is tested as a list of one
        // entry.
        CVH_UT_String* values[] = {&strValue};
        CVH_CM_Item item(S("DatabaseNamesToExclude"), CM_ITEM_TEXTLIST, values, 1);
        EXPECT_EQ(CVH_CM_LocalCache::IsPathExcluded(S(c.path), CVH_UT_String(), &item), c.excluded)
            << c.value << " against " << c.path;
    }
}

class ServerNameTest : public IndexTest {
  protected:
    void SetUp() override { StartInstance("1"); }
};

// The canonical, abbreviated and common forms all denote the server, whatever their case and with
// spaces around them. Another organisation or an extra level, as in "Srv1/Sales/Org1", makes it a
// different server even though the common name is the same.
TEST_F(ServerNameTest, OneTestForEveryNameThatMayDenoteThisServer) {
    struct Case {
        std::string name;
        BOOL ours;
    };
    const std::vector<Case> cases = {
        {"CN=Srv1/O=Org1", TRUE}, {"cn=srv1/o=ORG1", TRUE},   {"Srv1/Org1", TRUE},  {"SRV1", TRUE},
        {" Srv1 ", TRUE},         {"CN=Srv1/O=Org2", FALSE},  {"Srv1/Org2", FALSE}, {"CN=Srv2/O=Org1", FALSE},
        {"Srv2", FALSE},          {"Srv1/Sales/Org1", FALSE}, {"", FALSE},
    };
    CVH_CM_ServerIdentity server;
    ASSERT_EQ(server.Load(), NOERROR);
    EXPECT_EQ(Native(server.Canonical()), "cn=srv1/o=org1");
    EXPECT_EQ(Native(server.Abbreviated()), "srv1/org1");
    EXPECT_EQ(Native(server.Common()), "srv1");
    for (const Case& c : cases) {
        // 2 is neither TRUE nor FALSE, so the comparison below also shows that Denotes has written
        // its result.
        BOOL bOurs = 2;
        EXPECT_EQ(server.Denotes(S(c.name), &bOurs), NOERROR) << c.name;
        EXPECT_EQ(bOurs, c.ours) << c.name;
    }
    // A server with a flat name.
    ASSERT_EQ(server.Set(S("Srv1")), NOERROR);
    // With no organisation of its own, the server is not denoted by a hierarchical name that
    // merely shares its common part.
    for (const Case& c : std::vector<Case>{{"srv1", TRUE}, {"CN=Srv1/O=Org1", FALSE}}) {
        BOOL bOurs = 2;
        EXPECT_EQ(server.Denotes(S(c.name), &bOurs), NOERROR);
        EXPECT_EQ(bOurs, c.ours) << c.name;
    }
}

// The number is cut to a whole one before it is judged: 7.9 gives 7, while 0.5 becomes 0 and is
// refused just as 0 is. -1 gives 0xFFFFFFFF, a count the served list won't reach in practice. The
// value may also be text, as "12" is. A refused or missing value leaves the default budget.
TEST_F(ServerNameTest, BudgetOfTheServerSpecificDocument) {
    struct Case {
        std::vector<std::pair<std::string, double>> numbers;
        std::vector<std::pair<std::string, std::string>> texts;
        STATUS result;
        DWORD budget;
    };
    const std::vector<Case> cases = {
        {{{"SS_MaxCMMemory", -1}}, {}, NOERROR, 0xFFFFFFFF},
        {{{"SS_MaxCMMemory", 0.5}}, {}, VHERR_CM_BAD_BUDGET, CM_DEFAULT_BUDGET},
        {{{"SS_MaxCMMemory", 0}}, {}, VHERR_CM_BAD_BUDGET, CM_DEFAULT_BUDGET},
        {{{"SS_MaxCMMemory", 7.9}}, {}, NOERROR, 7},
        {{}, {{"SS_MaxCMMemory", "12"}}, NOERROR, 12},
        {{}, {}, VHERR_CM_BAD_BUDGET, CM_DEFAULT_BUDGET},
    };
    CreateConfigDb();
    DBHANDLE hDb = CreateDb("budget.nsf");
    for (const Case& c : cases) {
        // Each case gets a new cache; otherwise a budget accepted in one case could still stand
        // when the next is refused.
        CVH_CM_LocalCache cache(m_pMessages.get());
        ASSERT_EQ(cache.OpenDatabases(), NOERROR);
        ASSERT_EQ(cache.InitialiseConfig(&m_Scheduler), NOERROR);
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        NSFItemSetText(hNote, "Form", "VHXConfig", MAXWORD);
        NSFItemSetText(hNote, "SS_ServerName", "Srv1", MAXWORD);
        for (const auto& [name, value] : c.numbers)
            NSFItemSetNumber(hNote, name.c_str(), &value);
        for (const auto& [name, value] : c.texts)
            NSFItemSetText(hNote, name.c_str(), value.c_str(), MAXWORD);
        // The note has to be saved before its id is read, because a new note gets its id from the
        // update. The cache then reads the saved document through a database object of its own.
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(hNote, _NOTE_ID, &id);
        NSFNoteClose(hNote);
        CVH_UT_Db db;
        ASSERT_EQ(db.Open(S("budget.nsf")), NOERROR);
        CVH_UT_Note note;
        ASSERT_EQ(CVH_CM_LocalCache::GetNoteInfo(&db, id, &note, nullptr), NOERROR);
        EXPECT_EQ(cache.AddSSConfig(id, &note), c.result) << id;
        EXPECT_EQ(cache.GetBudget(), c.budget) << id;
        // A document with a refused budget is not remembered as the server's configuration, so the
        // id stays 0.
        EXPECT_EQ(cache.GetServerConfigNoteID(), c.result == NOERROR ? id : 0u);
        EXPECT_EQ(Ini("TALVEX_VHX_EXCLUDE_READS"),
                  c.result == NOERROR ? "0" : Ini("TALVEX_VHX_EXCLUDE_READS"));
    }
    // The count covers the whole table. Only the last case lacks the item; the values that are
    // present but refused must not give this message.
    EXPECT_EQ(ConsoleCount("the configuration document has no item SS_MaxCMMemory"), 1u);
    EXPECT_EQ(Ini("TALVEX_APPLNS_EXCLUDE"), "*NONE*");
}

// One configuration of a path case: name (the walk order), include and exclude entries; "{D}"
// stands for the data directory.
struct Config {
    std::string name;
    Texts includes;
    Texts excludes = {};
};
// Each lookup is made against all the configurations of the case together, so one case can show
// both who wins a path and what is left uncovered.
struct PathCase {
    std::string title;
    std::vector<Config> configs;
    std::vector<std::pair<std::string, std::string>> lookups; // path, covering configuration ("" none)
};
// GoogleTest finds this by argument type and prints the title for a failed case instead of the raw
// bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.title;
}

class PathTest : public IndexTest, public ::testing::WithParamInterface<PathCase> {
  protected:
    void SetUp() override {
        StartInstance("1");
        WriteFixture("names.json");
    }
};

// Saves one on-access document for each configuration, builds the index once, then looks up every
// path. An empty name in a lookup stands for note id 0, meaning that no configuration covers the
// path.
TEST_P(PathTest, TheCoveringConfigurationIsFound) {
    const PathCase& c = GetParam();
    DBHANDLE hDb = CreateConfigDb();
    std::map<std::string, NOTEID> ids;
    for (const Config& config : c.configs) {
        // Takes the list by value, so the shared test parameter stays unchanged. The first "{D}"
        // in each entry is replaced, its three characters giving way to the data directory of this
        // run.
        auto spelled = [this](Texts entries) {
            for (std::string& entry : entries)
                if (size_t at = entry.find("{D}"); at != std::string::npos)
                    entry.replace(at, 3, DataDir());
            return entries;
        };
        ids[config.name] = OnAccess(hDb, config.name, spelled(config.includes), spelled(config.excludes));
    }
    ASSERT_EQ(Build(), NOERROR);
    for (const auto& [path, name] : c.lookups)
        EXPECT_EQ(ByPath(path), name.empty() ? 0u : ids[name]) << path << " should be " << name;
}

// The part before "!" names the server: nothing there means all servers, and an entry without "!"
// is not taken. In ThisServersFileEntryPurgesAllServersFiles, A's all-servers record for
// mail/a.nsf goes as soon as B's own apps/+ is checked, because either kind of entry purges both
// lists. The last two cases differ in what follows a conflict: after the refused directory B still
// gets apps/+, after the refused file it doesn't.
INSTANTIATE_TEST_SUITE_P(
    Precedence, PathTest,
    ::testing::Values(
        PathCase{"AllServersEntryGivesWayToThisServers",
                 {{"A", {"![NOTESDATA]/mail/+"}}, {"B", {"Srv1![NOTESDATA]/mail/+"}}},
                 {{"mail/a.nsf", "B"}}},
        PathCase{"AllServersEntryAfterThisServersIsNotTaken",
                 {{"A", {"Srv1![NOTESDATA]/apps/+"}}, {"B", {"![NOTESDATA]/mail/+"}}},
                 {{"mail/a.nsf", ""}, {"apps/x/y.nsf", "A"}}},
        PathCase{"ThisServersFileEntryPurgesAllServersFiles",
                 {{"A", {"![NOTESDATA]/mail/a.nsf"}}, {"B", {"CN=Srv1/O=Org1![NOTESDATA]/apps/+"}}},
                 {{"mail/a.nsf", ""}, {"apps/x/y.nsf", "B"}}},
        PathCase{"GroupsApplyByMembership",
                 {{"A", {"Talvex Servers![NOTESDATA]/apps/+"}}, {"B", {"Namesakes![NOTESDATA]/mail/+"}}},
                 {{"apps/x/y.nsf", "A"}, {"mail/a.nsf", ""}}},
        PathCase{"OtherServersEntriesAreNotTaken",
                 {{"A", {"Srv2![NOTESDATA]/mail/+", "mail/+", "CN=Srv1/O=Org2![NOTESDATA]/apps/+"}}},
                 {{"mail/a.nsf", ""}, {"apps/x/y.nsf", ""}}},
        PathCase{"DataDirectorySpelledOut", {{"A", {"Srv1!{D}/Mail/+"}}}, {{"mail/a.nsf", "A"}}},
        PathCase{"DirectoryWithoutSubdirectories",
                 {{"A", {"Srv1![NOTESDATA]/mail"}}},
                 {{"mail/a.nsf", "A"}, {"mail/sub/a.nsf", ""}}},
        PathCase{"DirectoryWithSubdirectories",
                 {{"A", {"Srv1![NOTESDATA]/mail/+"}}},
                 {{"mail/sub/a.nsf", "A"}, {"MAIL\\SUB/A.NSF", "A"}}},
        PathCase{"AnExcludedDatabaseGoesToTheParentTree",
                 {{"A", {"Srv1![NOTESDATA]/mail/+"}, {"Srv1![NOTESDATA]/mail/a.nsf"}},
                  {"B", {"Srv1![NOTESDATA]/+"}}},
                 {{"mail/a.nsf", "B"}, {"mail/b.nsf", "A"}, {"apps/x/y.nsf", "B"}}},
        PathCase{"AnExclusionOfAllServersTakesOutOnlyTheDatabaseItNames",
                 {{"A", {"![NOTESDATA]/+"}, {"![NOTESDATA]/excluded.nsf"}}},
                 {{"excluded.nsf", ""}, {"EXCLUDED.NSF", ""}, {"docs.nsf", "A"}, {"mail/a.nsf", "A"}}},
        PathCase{"AnExclusionSpelledOutInAnotherCaseTakesOutOnlyItsDatabase",
                 {{"A", {"Srv1![NOTESDATA]/+"}, {"Srv1!{D}/Excluded.NSF", "Srv1!{D}\\Mail\\B.nsf"}}},
                 {{"excluded.nsf", ""}, {"mail/b.nsf", ""}, {"docs.nsf", "A"}, {"mail/a.nsf", "A"}}},
        PathCase{"AnExclusionOfADatabaseNotYetCreatedKeepsTheIncludes",
                 {{"A", {"![NOTESDATA]/+"}, {"![NOTESDATA]/later.nsf"}}},
                 {{"later.nsf", ""}, {"docs.nsf", "A"}, {"mail/a.nsf", "A"}}},
        PathCase{"AFileEntryWinsWithoutTheExclusionTest",
                 {{"A",
                   {"Srv1![NOTESDATA]/mail/+", "Srv1![NOTESDATA]/mail/b.nsf"},
                   {"Srv1![NOTESDATA]/mail/b.nsf"}},
                  {"B", {"Srv1![NOTESDATA]/mail/a.nsf"}}},
                 {{"mail/a.nsf", "B"}}},
        PathCase{"TheDataDirectoryItself",
                 {{"A", {"Srv1![NOTESDATA]"}}},
                 {{"names.nsf", "A"}, {"mail/a.nsf", ""}}},
        PathCase{"TheDataDirectoryTree",
                 {{"A", {"Srv1![NOTESDATA]/+"}}},
                 {{"names.nsf", "A"}, {"mail/a.nsf", "A"}}},
        PathCase{"ATwoCharacterExtensionNamesADirectory",
                 {{"A", {"Srv1![NOTESDATA]/mail/archive.db"}}},
                 {{"mail/archive.db/x.nsf", "A"}, {"mail/archive.db", ""}}},
        PathCase{
            "ASecondEntryForTheSameDirectoryIsRefused",
            {{"A", {"Srv1![NOTESDATA]/mail/+"}}, {"B", {"Srv1![NOTESDATA]/mail", "Srv1![NOTESDATA]/apps/+"}}},
            {{"mail/a.nsf", "A"}, {"apps/x/y.nsf", "B"}}},
        PathCase{"ASecondEntryForTheSameFileEndsTheDocumentsEntries",
                 {{"A", {"Srv1![NOTESDATA]/mail/a.nsf"}},
                  {"B", {"Srv1![NOTESDATA]/mail/a.nsf", "Srv1![NOTESDATA]/apps/+"}}},
                 {{"mail/a.nsf", "A"}, {"apps/x/y.nsf", ""}}}));

// Keeps the database handle, so that the tests can read back and change the very documents the
// index writes to.
class ErrorItemsTest : public IndexTest {
  protected:
    void SetUp() override {
        StartInstance("1");
        WriteFixture("names.json");
        m_hDb = CreateConfigDb();
    }
    // A missing item counts as having no entries, so the tests see "item removed" as an empty
    // list. Entries are read into 64 bytes, ample for texts such as "10#1".
    Texts Items(NOTEID id, const char* pszItem) {
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(m_hDb, id, 0, &hNote), NOERROR);
        Texts texts;
        for (WORD i = 0, n = NSFItemGetTextListEntries(hNote, pszItem); i < n; ++i) {
            char sz[64] = {};
            NSFItemGetTextListEntry(hNote, pszItem, i, sz, sizeof sz - 1);
            texts.push_back(sz);
        }
        NSFNoteClose(hNote);
        return texts;
    }
    // Reads the note's modification time from the database without opening the note, so that
    // asking can't change it.
    TIMEDATE Modified(NOTEID id) {
        TIMEDATE modified{};
        NSFDbGetNoteInfo(m_hDb, id, nullptr, &modified, nullptr);
        return modified;
    }
    // The old item is deleted first because NSFItemAppendTextList would otherwise add to its
    // values.
    void Replace(NOTEID id, const char* pszItem, const Texts& values) {
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(m_hDb, id, 0, &hNote), NOERROR);
        NSFItemDelete(hNote, pszItem, WORD(std::strlen(pszItem)));
        for (const std::string& value : values)
            NSFItemAppendTextList(hNote, pszItem, value.c_str(), MAXWORD, TRUE);
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NSFNoteClose(hNote);
    }
    DBHANDLE m_hDb = NULLHANDLE;
};

// B's second entry repeats the directory that A already holds. It has index 1 in the filtered list
// and number 2 in the document, and the conflict code is written as 5, hence "2#5". The first
// entry, apps/+, keeps its record because a directory conflict skips only itself.
TEST_F(ErrorItemsTest, AnEntryAnEarlierDocumentCoversIsWrittenBackOnceAndGoesWhenFixed) {
    OnAccess(m_hDb, "A", {"Srv1![NOTESDATA]/mail/+"});
    const NOTEID b = OnAccess(m_hDb, "B", {"Srv1![NOTESDATA]/apps/+", "Srv1![NOTESDATA]/mail/+"});
    ASSERT_EQ(Build(), NOERROR);
    EXPECT_EQ(Items(b, "IncludeErrorFromCM"), Texts{"2#5"});
    EXPECT_EQ(Items(b, "ExcludeErrorFromCM"), Texts{});
    EXPECT_EQ(ByPath("apps/x/y.nsf"), b) << "its other entries are still taken";
    EXPECT_EQ(ConsoleCount("The include and exclude lists of the configuration B have errors:"), 1u);
    EXPECT_EQ(ConsoleCount("1 include entries are refused"), 1u);
    EXPECT_EQ(ConsoleCount("exclude entries are refused"), 0u);

    // Indexed again unchanged, the document is not written again.
    const TIMEDATE before = Modified(b);
    ASSERT_EQ(m_pCache->RebuildIndex(), NOERROR);
    const TIMEDATE after = Modified(b);
    // TIMEDATE is a plain struct without a comparison operator, so the bytes are compared. Equal
    // times show that the rebuild left the document unsaved.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(Items(b, "IncludeErrorFromCM"), Texts{"2#5"});

    Replace(b, "OA_DatabaseNames", {"Srv1![NOTESDATA]/apps/+"});
    // The old entry has to go before the rebuild. While its key is indexed, PutUnserved turns the
    // new entry away and AddScanConfig returns before it reaches the error items, so "2#5" would
    // stay in the corrected document.
    EXPECT_TRUE(m_pCache->DeleteConfigFromMap(b, 1));
    ASSERT_EQ(m_pCache->RebuildIndex(), NOERROR);
    EXPECT_EQ(Items(b, "IncludeErrorFromCM"), Texts{});
    EXPECT_EQ(ByPath("apps/x/y.nsf"), b);
}

// The include list has ten entries: other/+ is 1, none1 is 2, the seven for Srv2 are 3 to 9 and
// none2 is 10. Only three are kept, so none2 has index 2 there but is reported under its own
// number, 10. Sorted as text, "10#1" comes before "2#1" because "1" is less than "2".
TEST_F(ErrorItemsTest, ErrorsOfBothListsAreSortedAsTextUnderTheDocumentsOwnNumbers) {
    Texts includes = {"Srv1![NOTESDATA]/other/+", "Srv1![NOTESDATA]/none1"};
    for (int i = 3; i <= 9; ++i)
        includes.push_back("Srv2![NOTESDATA]/srv2/+"); // not this server's: not kept, still counted
    includes.push_back("Srv1![NOTESDATA]/none2");
    // The excluded directory lies outside the includes that count here, since the srv2/+ entries
    // belong to another server. It gets its own code, 3, and is numbered within its own list.
    const NOTEID c = OnAccess(m_hDb, "C", includes, {"CN=Srv1/O=Org1![NOTESDATA]/srv2"});
    ASSERT_EQ(Build(), NOERROR);
    EXPECT_EQ(Items(c, "IncludeErrorFromCM"), (Texts{"10#1", "2#1"}));
    EXPECT_EQ(Items(c, "ExcludeErrorFromCM"), Texts{"1#3"});
    // other/+ is a good entry, but a single refused include entry keeps MakeIncludeRecords from
    // being called for the document.
    EXPECT_EQ(ByPath("other/a.nsf"), 0u) << "a document with errors in its lists makes no records";
    EXPECT_EQ(ConsoleCount("2 include entries are refused"), 1u);
    EXPECT_EQ(ConsoleCount("1 exclude entries are refused"), 1u);
}

// Only errors of the include list hold back the records. Here later.nsf doesn't exist yet, so the
// exclude entry is refused as "1#1" while "![NOTESDATA]/+" still gets its record and covers
// docs.nsf.
TEST_F(ErrorItemsTest, ARefusedExcludeEntryIsWrittenBackAndTheIncludesStillHoldTheirRecords) {
    const NOTEID a = OnAccess(m_hDb, "A", {"![NOTESDATA]/+"}, {"![NOTESDATA]/later.nsf"});
    ASSERT_EQ(Build(), NOERROR);
    EXPECT_EQ(Items(a, "ExcludeErrorFromCM"), Texts{"1#1"});
    EXPECT_EQ(Items(a, "IncludeErrorFromCM"), Texts{});
    EXPECT_EQ(ConsoleCount("1 exclude entries are refused"), 1u);
    EXPECT_EQ(ByPath("docs.nsf"), a);
    // Refusing the entry doesn't lift the exclusion: the path stays uncovered although the tree
    // around it belongs to A.
    EXPECT_EQ(ByPath("later.nsf"), 0u) << "still excluded once it is made";
}

// The document is saved with error items already in it, as an earlier pass would have left them.
// It has no exclude list, which is allowed, and its include list is correct, so both items must go
// although there is nothing to report.
TEST_F(ErrorItemsTest, ACorrectListLosesTheErrorItemsItStillCarries) {
    const NOTEID d = Save(m_hDb, Doc{{{"Form", "ODSConfig"}, {"ConfigName", "D"}, {"OD_ScanEnabled", "1"}},
                                     {{"OD_DatabaseNames", {"Srv1![NOTESDATA]/mail/+"}},
                                      {"IncludeErrorFromCM", {"1#1"}},
                                      {"ExcludeErrorFromCM", {"1#3"}}}});
    ASSERT_EQ(Build(), NOERROR);
    EXPECT_EQ(Items(d, "IncludeErrorFromCM"), Texts{});
    EXPECT_EQ(Items(d, "ExcludeErrorFromCM"), Texts{});
    // With no refused entries PopulateErrorFields returns before its first console line, even
    // though it has changed the document.
    EXPECT_EQ(ConsoleCount("have errors"), 0u);
    // The on-demand document has a kept include entry, so its schedule flag stays 1 and it is the
    // only one the scheduler receives.
    EXPECT_EQ(m_Scheduler.built, std::vector<NOTEID>{d});
}

} // namespace
