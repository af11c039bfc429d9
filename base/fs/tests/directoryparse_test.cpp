// The data-directory walker on fixture trees: placeholders, "+", link files (also in loops), the
// rows of the error table and the console lines.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>
#include "base/fs/CVH_UT_DirectoryParse.h"
#include "base/diag/CVH_UT_Messages.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "tests/fixtures/dir_fixture.h"
#include "tests/fixtures/msgdrv_fixture.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

using namespace dirfixture;
using testsupport::TempInstance;

namespace {

// Drives the directory walker end to end: fixture files and link files are laid out, BuildLists or
// one of its helpers runs, and the rows, the marked places and the console log are compared. The
// small message catalogue here supplies the texts of the console lines. SetUp builds it first,
// then the instance whose settings name its directory, then the message object and the walker that
// writes through it. The path tree is kept by the walker, so marks made earlier in a test still
// count in later calls.
const char kCatalogue[] = "3300 | common | Out of memory\n"
                          "3765 | config manager | CM:\n"
                          "3797 | config manager | Cannot read the link file\n"
                          "37A0 | config manager | %s the link file %s is not usable\n";

using Row = std::tuple<DWORD, WORD, WORD>; // list, entry, code

class DirectoryParseTest : public ::testing::Test {
  protected:
    // The order matters: the instance settings take the path of the message files, and the walker
    // takes a pointer to the message object. A failed ASSERT here keeps the test body from running
    // with null members.
    void SetUp() override {
        ASSERT_TRUE(msgfixture::BuildDrv(m_MsgFiles, kCatalogue, m_MsgFiles.Path("messages.drv")));
        m_pInstance =
            std::make_unique<TempInstance>(testsupport::IniLines{{"TALVEX_COMMON_PATH", m_MsgFiles.Path()},
                                                                 {"TALVEX_DBDIRECTORY", "talvex"},
                                                                 {"TALVEX_VHX_CONFIGDB", "cfg.nsf"},
                                                                 {"TALVEX_ZBX_REPOSITORY", "Repo.nsf"}});
        D = m_pInstance->dataDir();
        m_pMessages = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_CM, TRUE, TRUE);
        ASSERT_EQ(m_pMessages->GetStatus(), MSGFILE_VALID);
        m_pParse = std::make_unique<CVH_UT_DirectoryParse>(m_pMessages.get());
        ASSERT_NE(m_pParse->GetTree(), nullptr);
    }

    // Runs BuildLists on the texts and returns its rows.
    std::vector<Row> Build(const std::vector<std::string>& first, const std::vector<std::string>& second,
                           STATUS expected = NOERROR) {
        std::vector<CVH_UT_String> firstTexts, secondTexts;
        for (const auto& text : first)
            firstTexts.push_back(S(text));
        for (const auto& text : second)
            secondTexts.push_back(S(text));
        // Pointers are taken only after both text vectors are complete. Taking them while the
        // vectors still grow would leave them dangling as soon as push_back moves the strings.
        std::vector<CVH_UT_String*> firstList, secondList;
        for (auto& text : firstTexts)
            firstList.push_back(&text);
        for (auto& text : secondTexts)
            secondList.push_back(&text);
        INCEXC_ERROR table[INCEXC_MAX_ROWS] = {};
        WORD wRows = 0;
        EXPECT_EQ(m_pParse->BuildLists(firstList, secondList, table, &wRows), expected);
        // Only the rows counted by wRows are copied, so tests compare content, order and number of
        // rows at once.
        std::vector<Row> rows;
        for (WORD w = 0; w < wRows; ++w)
            rows.emplace_back(table[w].dwList, table[w].wEntry, table[w].wCode);
        // The callers' entries are left as they were.
        for (size_t i = 0; i < first.size(); ++i)
            EXPECT_EQ(Native(firstTexts[i]), first[i]);
        return rows;
    }

    BOOL Covered(const std::string& path, DWORD dwKind) {
        return m_pParse->GetTree()->IsCovered(S(path), dwKind);
    }

    std::vector<std::string> Paths() {
        std::vector<std::string> paths;
        for (const DIRTREE_PATH& record : m_pParse->GetTree()->GetPathList())
            paths.push_back(record.strPath);
        return paths;
    }

    // Lower case, as the tree gives its places.
    static std::string Place(std::string path) {
        // The parameter is an unsigned char because tolower is undefined for negative values,
        // which bytes of non-ASCII path names can have as plain char.
        std::transform(path.begin(), path.end(), path.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return Backslashes(path);
    }

    std::vector<std::string> ConsoleLines() {
        std::vector<std::string> lines;
        std::string text = ReadFile(D + "/console.log");
        size_t start = 0;
        // Only text ended by a line feed becomes a line; an unfinished rest at the end is left
        // out.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    // Counts lines, not occurrences: a line that holds the text twice adds one.
    size_t ConsoleCount(const std::string& part) {
        size_t count = 0;
        for (const std::string& line : ConsoleLines())
            if (line.find(part) != std::string::npos)
                ++count;
        return count;
    }

    // Members are destroyed from the last to the first. The walker therefore goes before the
    // message object, which it uses but does not own, and the message files go last.
    msgfixture::TempDir m_MsgFiles;
    std::unique_ptr<TempInstance> m_pInstance;
    std::string D;
    std::unique_ptr<CVH_UT_MsgString> m_pMessages;
    std::unique_ptr<CVH_UT_DirectoryParse> m_pParse;
};

constexpr DWORD DIR = DIRTREE_KIND_DIRECTORY;
constexpr DWORD DB = DIRTREE_KIND_DATABASE;

TEST_F(DirectoryParseTest, DataDirectoryWithPlusFollowsTheLinkFilesBelowIt) {
    TempDir t1, t2;
    // The link file in "sub" is found by the "+" search and marks t1 together with its
    // subdirectories. t1 itself is not searched, so "two.dir" in it is never read and t2 stays
    // unmarked.
    WriteFile(D + "/sub/one.DIR", t1.Path() + "\r\n");
    WriteFile(t1 / "two.dir", t2.Path() + "\n");
    WriteFile(D + "/bad.dir", "/no/such/target\n");

    EXPECT_EQ(Build({"[NOTESDATA]+"}, {}), std::vector<Row>{});
    EXPECT_TRUE(Covered(D + "/mail/deep/x.nsf", DB));
    EXPECT_TRUE(Covered(t1 / "deep/x.nsf", DB)) << "a link target is marked with its subdirectories";
    EXPECT_FALSE(Covered(t2.Path(), DIR)) << "a target is not searched for further link files";
    EXPECT_EQ(Paths(), (std::vector<std::string>{Place(D), Place(t1.Path())}));
    // An unusable link file met during the search gives a console line but no row. The text is
    // catalogue entry 37A0 with "CM:" and the path in its two places.
    EXPECT_EQ(ConsoleCount("CM: the link file " + Backslashes(D) + "\\bad.dir is not usable"), 1u);
}

TEST_F(DirectoryParseTest, AnEntryNamingALinkFileMarksItsTarget) {
    TempDir t1;
    // The blanks around the path and the slash at its end must both go before the target is
    // usable.
    WriteFile(D + "/x.dir", "  " + t1.Path() + "/ \n");
    WriteFile(D + "/empty.dir", "");
    WriteFile(D + "/gone.dir", "/no/such/target\n");

    // No rows although two link files are unusable: the entries themselves exist, so they are not
    // missing paths. The empty file gives a console line, the missing target is passed over
    // silently.
    EXPECT_EQ(Build({D + "/x.dir", D + "/empty.dir", D + "/gone.dir"}, {}), std::vector<Row>{});
    EXPECT_TRUE(Covered(t1 / "x.nsf", DB));
    EXPECT_FALSE(Covered(t1 / "sub/x.nsf", DB)) << "without + only the target itself";
    EXPECT_EQ(Paths(), std::vector<std::string>{Place(t1.Path())});
    EXPECT_EQ(ConsoleCount("Vorholt Domino: Cannot read the link file - " + Backslashes(D) + "\\empty.dir"),
              1u);
    EXPECT_EQ(ConsoleCount("gone.dir"), 0u) << "a missing target gives no line";
}

TEST_F(DirectoryParseTest, ADatabaseBehindALinkedDirectoryIsMarkedAsADatabase) {
    TempDir maildbs;
    WriteFile(maildbs / "x.nsf", "db");
    WriteFile(D + "/mail.dir", Backslashes(maildbs.Path()) + "\r\n");

    // "mail" is missing, so its link file supplies the directory. The tree gets the place the path
    // leads to, not the text of the entry, and its kind is that of the final name, a database.
    EXPECT_EQ(Build({"[NOTESDATA]/mail/x.nsf"}, {}), std::vector<Row>{});
    auto list = m_pParse->GetTree()->GetPathList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].strPath, Place(maildbs / "x.nsf"));
    EXPECT_EQ(list[0].dwKind, static_cast<DWORD>(DB));
}

TEST_F(DirectoryParseTest, EachErrorCodeUnderItsEntry) {
    TempDir outside;
    MakeDir(D + "/a/b");
    MakeDir(D + "/c");
    WriteFile(D + "/c/y.nsf", "db");
    WriteFile(D + "/readme.txt", "text");

    // Sorted, the names come as *.nsf, a+, a/b, c, c/y.nsf, none, readme.txt, so rows appear for
    // entries 1, 4, 6, 0 and 2. wEntry is the position in the caller's list, not in the sorted
    // one. The order also puts a directory before what lies below it, so a+ is marked by the time
    // a/b is checked.
    std::vector<std::string> first = {
        D + "/none",       // 0: missing
        D + "/*.nsf",      // 1: a wildcard is no path
        D + "/readme.txt", // 2: neither database nor link file
        D + "/a+",         // 3
        D + "/a/b",        // 4: below a directory with its subdirectories
        D + "/c",          // 5
        D + "/c/y.nsf",    // 6: a database in a directory marked without +
    };
    // Entry 1 lies in the set and gets a row only for being written like a first-list entry. Entry
    // 2 names the same place, but that comparison respects letter case, so "A+" gets none. Entry 4
    // shows that a missing path is reported as missing even where its directory is marked.
    std::vector<std::string> second = {
        outside.Path(),  // 0: outside the set
        D + "/a+",       // 1: written as a first-list entry
        D + "/A+",       // 2: the same place written differently
        D + "/missing",  // 3: not there
        D + "/c/zz.nsf", // 4: not there, but where it would be covered
    };
    // Rows come in the order of the work: the sorted first list, the second list, the equality check.
    std::vector<Row> expected = {
        {1, 1, INCEXC_PATH_NOT_FOUND}, {1, 4, INCEXC_ALREADY_INCLUDED}, {1, 6, INCEXC_DIRECTORY_MARKED},
        {1, 0, INCEXC_PATH_NOT_FOUND}, {1, 2, INCEXC_PATH_NOT_FOUND},   {0, 0, INCEXC_NOT_INCLUDED},
        {0, 3, INCEXC_PATH_NOT_FOUND}, {0, 4, INCEXC_PATH_NOT_FOUND},   {0, 1, INCEXC_SAME_AS_FIRST},
    };
    EXPECT_EQ(Build(first, second), expected);
}

TEST_F(DirectoryParseTest, EntriesResolvingToOnePathAreHandledAsTheFirst) {
    TempDir maildbs;
    WriteFile(maildbs / "x.nsf", "db");
    WriteFile(D + "/mail.dir", maildbs.Path() + "\n");
    std::string viaLink = "[NOTESDATA]/mail/x.nsf";
    std::string direct = Backslashes(maildbs / "x.nsf");

    // The work list holds the first entry's text twice, the second entry's text not at all.
    EXPECT_EQ(Build({viaLink, direct}, {viaLink, direct}),
              (std::vector<Row>{{0, 0, INCEXC_SAME_AS_FIRST}, {0, 0, INCEXC_SAME_AS_FIRST}}));
}

TEST_F(DirectoryParseTest, AFullTableStopsTheWork) {
    std::vector<std::string> missing;
    // Starting at 1000 gives all names four digits, up to 1100, so sorting by text keeps the
    // numeric order. The first 100 entries fill rows 0 to 99, the 101st finds no room, and the
    // last row therefore belongs to entry 99.
    for (int i = 0; i < 101; ++i)
        missing.push_back(D + "/none" + std::to_string(1000 + i));
    auto rows = Build(missing, {}, VHERR_INCEXC_TABLE_FULL);
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.back(), (Row{1, 99, INCEXC_PATH_NOT_FOUND}));

    // The count goes on from where the caller left it.
    CVH_UT_String strMissing = S(D + "/none");
    std::vector<CVH_UT_String*> first = {&strMissing, &strMissing};
    INCEXC_ERROR table[INCEXC_MAX_ROWS] = {};
    // Two missing entries fill rows 5 and 6, which leaves the count at 7; rows before 5 belong to
    // the caller.
    WORD wRows = 5;
    EXPECT_EQ(m_pParse->BuildLists(first, {}, table, &wRows), NOERROR);
    EXPECT_EQ(wRows, 7);
    EXPECT_EQ(table[6].wEntry, 0) << "both under the first of the equal entries";
    // Row 99 is the last free one: the first entry takes it, the second finds the table full, and
    // the count stops at 100.
    wRows = 99;
    EXPECT_EQ(m_pParse->BuildLists(first, {}, table, &wRows), VHERR_INCEXC_TABLE_FULL);
    EXPECT_EQ(wRows, 100);
}

TEST_F(DirectoryParseTest, LinkFilesInALoopEnd) {
    TempDir t1;
    // a.dir leads from D to t1 and b.dir leads from t1 back to D. Both directories are searched
    // because both are entries with "+", yet the call must return and list each place once. The
    // second list lies in the set, and "D+" is written differently from "[NOTESDATA]+", so no row
    // appears there either.
    WriteFile(D + "/a.dir", t1.Path() + "\n");
    WriteFile(t1 / "b.dir", D + "\n");

    EXPECT_EQ(Build({"[NOTESDATA]+", t1.Path() + "+"}, {D + "+", t1.Path()}), std::vector<Row>{});
    std::vector<std::string> paths = Paths();
    // Only which places are listed matters here, not their order, so both sides are sorted.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> expected = {Place(D), Place(t1.Path())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
}

TEST_F(DirectoryParseTest, ADirectoryThatLeadsBackUpIsSearchedOnce) {
    MakeDir(D + "/sub");
    // The symbolic link makes D reachable again as sub/up. Its real path is already in the set of
    // searched directories, so the walk stops there; a second pass would meet bad.dir again and
    // write a second console line.
    ASSERT_EQ(symlink(D.c_str(), (D + "/sub/up").c_str()), 0);
    WriteFile(D + "/bad.dir", "/no/such/target\n");

    DWORD dwSearched = 0;
    EXPECT_EQ(m_pParse->ScanForLinks(D.c_str(), TRUE, TRUE, &dwSearched), NOERROR);
    EXPECT_EQ(dwSearched, 1u);
    EXPECT_EQ(ConsoleCount("bad.dir is not usable"), 1u);
}

TEST_F(DirectoryParseTest, ResolvePathResults) {
    TempDir maildbs;
    WriteFile(maildbs / "x.nsf", "db");
    WriteFile(D + "/mail.dir", maildbs.Path() + "\n");
    WriteFile(D + "/broken.dir", "");
    CVH_UT_String strResolved;

    // With FALSE as the last argument the result is about existence, with TRUE about coverage by
    // the tree. The link file is found although "MAIL" is written in another letter case.
    EXPECT_EQ(m_pParse->ResolvePath(S(D + "/MAIL/x.nsf"), &strResolved, FALSE), RESOLVE_EXISTS);
    EXPECT_EQ(Native(strResolved), Backslashes(maildbs / "x.nsf"));
    EXPECT_EQ(m_pParse->ResolvePath(S(D + "/mail/none.nsf"), &strResolved, FALSE), RESOLVE_MISSING);
    // broken.dir exists but is empty, which is told apart from a path with no link file at all.
    EXPECT_EQ(m_pParse->ResolvePath(S(D + "/broken/x.nsf"), &strResolved, FALSE), RESOLVE_BAD_LINK);
    EXPECT_EQ(m_pParse->ResolvePath(S(D + "/mail"), &strResolved, TRUE), RESOLVE_NOT_COVERED);
    // Marking the target is enough: the database reached through the link is checked under its
    // resolved path, which lies directly in the marked directory.
    m_pParse->GetTree()->MarkPath(S(maildbs.Path()), DIR);
    EXPECT_EQ(m_pParse->ResolvePath(S(D + "/mail/x.nsf"), &strResolved, TRUE), RESOLVE_COVERED);
    // Outside the data directory only the path itself may be a link.
    EXPECT_EQ(m_pParse->ResolvePath(S(D + "/mail"), &strResolved, FALSE), RESOLVE_EXISTS);
    EXPECT_EQ(Native(strResolved), Backslashes(maildbs.Path()));

    // A sibling whose name starts like the data directory is not below it.
    std::string sibling = D + "base";
    MakeDir(sibling);
    // Works as a scope guard: the sibling lies beside the data directory, and the deleter removes
    // it however the test ends. It keeps a pointer into the string, so "sibling" must be declared
    // first and stay unchanged. The error_code form keeps remove_all from throwing inside a
    // deleter.
    std::unique_ptr<const char, void (*)(const char*)> cleanup(sibling.c_str(), [](const char* p) {
        std::error_code ignored;
        fs::remove_all(p, ignored);
    });
    EXPECT_EQ(m_pParse->ResolvePath(S(sibling), &strResolved, FALSE), RESOLVE_EXISTS);
    EXPECT_EQ(Native(strResolved), Backslashes(sibling));
}

TEST_F(DirectoryParseTest, ReadLinkFileTargets) {
    TempDir target;
    WriteFile(D + "/slash.dir", target.Path() + "/\n");
    WriteFile(D + "/file.dir", D + "/plain.txt\n");
    WriteFile(D + "/plain.txt", "x");
    CVH_UT_String strTarget;
    // 0 means success here, the reverse of the BOOL helpers; a target that is no directory and a
    // missing link file both give 1.
    EXPECT_EQ(m_pParse->ReadLinkFile(S(D + "/slash.dir"), &strTarget), 0);
    EXPECT_EQ(Native(strTarget), Backslashes(target.Path())) << "one trailing separator removed";
    EXPECT_EQ(m_pParse->ReadLinkFile(S(D + "/file.dir"), &strTarget), 1) << "the target must be a directory";
    EXPECT_EQ(m_pParse->ReadLinkFile(S(D + "/none.dir"), &strTarget), 1);
}

TEST_F(DirectoryParseTest, ProductDatabasesAreMarkedBelowTheDataDirectory) {
    // The names come from the settings made in SetUp: "talvex" below the data directory, holding
    // cfg.nsf and Repo.nsf. This test creates neither file, so marking must not depend on their
    // existence. The directory itself is not marked, hence other.nsf stays uncovered.
    m_pParse->ExcludeProductDatabases();
    EXPECT_TRUE(Covered(D + "/talvex/cfg.nsf", DB));
    EXPECT_TRUE(Covered(D + "/TALVEX/repo.nsf", DB));
    EXPECT_FALSE(Covered(D + "/talvex/other.nsf", DB));
}

TEST(DirectoryParseStatics, TableEntriesAndLists) {
    INCEXC_ERROR table[INCEXC_MAX_ROWS] = {};
    // The last two arguments are the code and then the entry, the other way round from the fields
    // of INCEXC_ERROR: 6 is the code, 42 the entry. Rows run from 0 to 99, so row 100 below is
    // refused.
    EXPECT_TRUE(CVH_UT_DirectoryParse::SetTableEntry(table, 99, 1, 6, 42));
    EXPECT_EQ(table[99].dwList, 1u);
    EXPECT_EQ(table[99].wEntry, 42);
    EXPECT_EQ(table[99].wCode, 6);
    EXPECT_FALSE(CVH_UT_DirectoryParse::SetTableEntry(table, 100, 1, 6, 42));

    CVH_UT_String a("C:\\Data\\Mail");
    std::vector<CVH_UT_String*> list = {&a};
    // Separators compare as equal whatever the flag says; the flag decides about letter case
    // alone.
    EXPECT_TRUE(CVH_UT_DirectoryParse::IsInList(list, CVH_UT_String("c:/data/mail"), FALSE));
    EXPECT_FALSE(CVH_UT_DirectoryParse::IsInList(list, CVH_UT_String("c:/data/mail"), TRUE));
    EXPECT_TRUE(CVH_UT_DirectoryParse::IsInList(list, CVH_UT_String("C:/Data/Mail"), TRUE));

    CVH_UT_DirectoryParse parse(nullptr);
    // AddEntry returns the new count, so the index for GetEntry is one less. With all 50 places
    // taken it returns 0xFFFF, which no count can reach.
    for (WORD w = 0; w < DIRPARSE_MAX_ENTRIES; ++w)
        EXPECT_EQ(parse.AddEntry(w, 1), w + 1);
    EXPECT_EQ(parse.AddEntry(1, 1), 0xFFFF);
    ASSERT_NE(parse.GetEntry(49), nullptr);
    EXPECT_EQ(parse.GetEntry(49)->wFirst, 49);
    EXPECT_EQ(parse.GetEntry(50), nullptr);
    // After this the old indexes give null, so pointers taken from GetEntry before must not be
    // used again.
    parse.FreeEntries();
    EXPECT_EQ(parse.GetEntry(0), nullptr);
}

} // namespace
