// The include/exclude tree: what marking does to the set and which places it then covers.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "base/fs/CVH_UT_DirTree.h"

namespace {

// MarkPath takes no subdirectory argument, so the setting has to be on the tree before the path is
// marked. Each call sets it anew, which keeps one mark's choice from carrying over into the next.
void Mark(CVH_UT_DirTree& tree, const char* pszPath, DWORD dwKind, DWORD dwSubdirectories) {
    tree.SetSubdirectories(dwSubdirectories);
    tree.MarkPath(CVH_UT_String(pszPath), dwKind);
}

BOOL Covered(CVH_UT_DirTree& tree, const char* pszPath, DWORD dwKind) {
    return tree.IsCovered(CVH_UT_String(pszPath), dwKind);
}

// Reduces the records to their paths. Comparing the whole vector checks order and duplicates as
// well as content.
std::vector<std::string> Paths(CVH_UT_DirTree& tree) {
    std::vector<std::string> paths;
    for (const DIRTREE_PATH& record : tree.GetPathList())
        paths.push_back(record.strPath);
    return paths;
}

constexpr DWORD DIR = DIRTREE_KIND_DIRECTORY;
constexpr DWORD DB = DIRTREE_KIND_DATABASE;

struct CoverCase {
    const char* pszPath;
    DWORD dwKind;
    BOOL bCovered;
};

// EXPECT_EQ lets the remaining cases run after a mismatch, and the setting and path in the output
// tell which row failed.
void ExpectCover(CVH_UT_DirTree& tree, const std::vector<CoverCase>& cases, const char* pszSetting) {
    for (const CoverCase& c : cases)
        EXPECT_EQ(Covered(tree, c.pszPath, c.dwKind), c.bCovered) << pszSetting << ": " << c.pszPath;
}

TEST(DirTree, ADirectoryWithSubdirectoriesCoversEverythingBelowIt) {
    CVH_UT_DirTree tree;
    Mark(tree, "/c:/data/mail", DIR, 1);
    EXPECT_EQ(tree.GetResult(), 0u);
    // The first mark already reaches below mail, so this one is reported as included and must
    // leave no second entry in the path list.
    Mark(tree, "/c:/data/mail/sub", DIR, 0);
    EXPECT_EQ(tree.GetResult(), static_cast<DWORD>(DIRTREE_RESULT_INCLUDED));
    ExpectCover(tree,
                {{"/c:/data/mail/sub/x.nsf", DB, TRUE},
                 {"/c:/data/mail/sub/deeper", DIR, TRUE},
                 {"/c:/data/mail", DIR, TRUE},
                 {"/c:/data/other", DIR, FALSE},
                 {"/c:/data/x.nsf", DB, FALSE}},
                "mail+");
    EXPECT_EQ(Paths(tree), (std::vector<std::string>{"c:\\data\\mail"}));
}

TEST(DirTree, ADirectoryWithoutSubdirectoriesCoversItsOwnDatabases) {
    CVH_UT_DirTree tree;
    Mark(tree, "/c:/data/mail", DIR, 0);
    // With the setting at 0 the mark reaches the directory itself and the databases directly in
    // it: mail/x.nsf is covered, mail/sub/x.nsf is not.
    ExpectCover(tree,
                {{"/c:/data/mail/x.nsf", DB, TRUE},
                 {"/c:/data/mail/sub/x.nsf", DB, FALSE},
                 {"/c:/data/mail/sub", DIR, FALSE},
                 {"/c:/data/mail", DIR, TRUE}},
                "mail");
    // The directory mark covers this database already, so the tree answers with a result code
    // instead of a plain 0.
    Mark(tree, "/c:/data/mail/x.nsf", DB, 0);
    EXPECT_EQ(tree.GetResult(), static_cast<DWORD>(DIRTREE_RESULT_DIR_MARKED));
}

TEST(DirTree, MarkingAWaypointWithSubdirectoriesDropsWhatWasBelow) {
    CVH_UT_DirTree tree;
    Mark(tree, "/c:/data/mail/sub/x.nsf", DB, 0);
    // The database mark made mail and sub mere steps on the way to x.nsf. Marking mail with
    // subdirectories makes the deeper mark redundant, so mail alone is listed.
    Mark(tree, "/c:/data/mail", DIR, 1);
    EXPECT_EQ(tree.GetResult(), 0u);
    EXPECT_EQ(Paths(tree), (std::vector<std::string>{"c:\\data\\mail"}));
    EXPECT_EQ(Paths(tree), (std::vector<std::string>{"c:\\data\\mail"}))
        << "a second call lists each place once";
}

TEST(DirTree, MarkingAWaypointWithoutSubdirectoriesLeavesItUnmarked) {
    CVH_UT_DirTree tree;
    Mark(tree, "/c:/data/mail/sub/x.nsf", DB, 0);
    // Without subdirectories this mark must not take hold on a step that leads to a deeper mark:
    // y.nsf directly in mail stays uncovered and the database below keeps its own mark.
    Mark(tree, "/c:/data/mail", DIR, 0);
    ExpectCover(tree, {{"/c:/data/mail/y.nsf", DB, FALSE}, {"/c:/data/mail/sub/x.nsf", DB, TRUE}},
                "waypoint");
    EXPECT_EQ(Paths(tree), (std::vector<std::string>{"c:\\data\\mail\\sub\\x.nsf"}));
}

TEST(DirTree, NothingGoesBelowADatabase) {
    CVH_UT_DirTree tree;
    Mark(tree, "/c:/data/x.nsf", DB, 0);
    // The path runs through x.nsf, which is marked as a database, so it is turned down and the
    // list stays as it was.
    Mark(tree, "/c:/data/x.nsf/inner", DIR, 1);
    EXPECT_EQ(tree.GetResult(), static_cast<DWORD>(DIRTREE_RESULT_BELOW_DATABASE));
    EXPECT_EQ(Paths(tree), (std::vector<std::string>{"c:\\data\\x.nsf"}));
    ExpectCover(tree, {{"/c:/data/x.nsf", DB, TRUE}, {"/c:/data/y.nsf", DB, FALSE}}, "x.nsf");
}

TEST(DirTree, CaseAndSeparatorsDoNotMatter) {
    CVH_UT_DirTree tree;
    Mark(tree, "C:\\Data\\Mail", DIR, 0);
    // Case, slash direction and the trailing slash all differ from the first call, yet both must
    // reach the same node.
    Mark(tree, "c:/data/MAIL/", DIR, 1);
    EXPECT_EQ(Paths(tree), (std::vector<std::string>{"c:\\data\\mail"})) << "one node, marked once";
    ExpectCover(tree, {{"/C:/DATA/Mail/X.NSF", DB, TRUE}, {"\\c:\\data\\mail", DIR, TRUE}}, "mixed");

    // A rooted path without a drive keeps its root slash in the list.
    CVH_UT_DirTree linux;
    Mark(linux, "\\srv\\Data\\Mail", DIR, 1);
    ExpectCover(linux, {{"/srv/data/mail/x.nsf", DB, TRUE}}, "rooted");
    EXPECT_EQ(Paths(linux), (std::vector<std::string>{"\\srv\\data\\mail"}));
}

TEST(DirTree, ThePathListGoesParentsFirstInInsertionOrder) {
    CVH_UT_DirTree tree;
    Mark(tree, "/c:/b", DIR, 0);
    Mark(tree, "/c:/a", DIR, 0);
    Mark(tree, "/c:/b/z.nsf", DB, 0);
    EXPECT_EQ(tree.GetResult(), static_cast<DWORD>(DIRTREE_RESULT_DIR_MARKED));
    // The mark on b has no subdirectories, so inner needs an entry of its own. It is marked after
    // a but listed before it, because children follow their parent.
    Mark(tree, "/c:/b/inner", DIR, 1);
    Mark(tree, "/d:/x.nsf", DB, 0);
    auto list = tree.GetPathList();
    // ASSERT stops the test here on a wrong size, since the indexing below would otherwise run
    // past the end. Five marks give four entries because b already covers z.nsf.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].strPath, "c:\\b");
    EXPECT_EQ(list[1].strPath, "c:\\b\\inner");
    EXPECT_EQ(list[1].dwSubdirectories, 1u);
    EXPECT_EQ(list[2].strPath, "c:\\a");
    EXPECT_EQ(list[3].strPath, "d:\\x.nsf");
    EXPECT_EQ(list[3].dwKind, static_cast<DWORD>(DB));
}

TEST(DirTree, IsMarkedOnlyForMarkedNodes) {
    CVH_UT_DirTree tree;
    Mark(tree, "/c:/data/mail", DIR, 0);
    EXPECT_TRUE(tree.IsMarked("/c:/data/mail"));
    // This directory exists in the tree only as a step towards mail, which does not count as
    // marked.
    EXPECT_FALSE(tree.IsMarked("/c:/data"));
    EXPECT_FALSE(tree.IsMarked("/c:")) << "a top-level path is never marked";
    EXPECT_FALSE(tree.IsMarked("/c:/data/none"));
}

} // namespace
