// The database finder over a data directory tree: what it queues, in which cases it skips, its
// throttle and the end of its list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>
#include "scantasks/ondemand/CVH_OD_Finder.h"
#include "testsupport/temp_instance.h"

namespace {

namespace fs = std::filesystem;

// Lays out a small tree of files in a temporary data directory, runs the finder over it and
// compares what it queued. Tests either call SetSearch and then FindDatabases directly, or go
// through Start and Wait, which also puts an end mark in the list. Drain empties the queue into
// lower-case paths, and Set builds the expected ones in the same form, so that plain text
// comparison is enough. Names such as a.nsf.bak and readme.txt are in the tree to be left out.
class ODFinderTest : public ::testing::Test {
  protected:
    ODFinderTest() : m_strRoot(m_Instance.dataDir() + "/tree") {
        for (const char* pszFile : {"a.nsf", "old.ns4", "OLD2.NS4", "tmpl.ntf", "a.nsf.bak", "readme.txt",
                                    "mail/x.nsf", "mail/skip.nsf", "mail/sub/y.nsf", "other/z.nsf"}) {
            const fs::path path = fs::path(m_strRoot) / pszFile;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "x";
        }
    }

    std::string Path(const std::string& strRelative) const {
        // An empty name gives the root with a closing backslash, which is how the tests ask for
        // the whole tree.
        std::string str = m_strRoot + "/" + strRelative;
        std::replace(str.begin(), str.end(), '/', '\\');
        return str;
    }

    // Everything queued, in order, the end mark included; in lower case, as database names are
    // matched without regard to case.
    static std::vector<std::string> Drain(CVH_OD_Finder& rFinder) {
        std::vector<std::string> paths;
        std::string str;
        // The first Take that fails ends the loop, so after Start a test has to Wait first, or it
        // could miss paths queued later.
        while (rFinder.Take(&str))
            paths.push_back(Lower(str));
        return paths;
    }

    static std::string Lower(std::string str) {
        for (char& c : str)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return str;
    }

    std::set<std::string> Set(std::initializer_list<const char*> relative) const {
        std::set<std::string> set;
        // A name that begins with '<' is the end mark and stays as written; other names become
        // full paths.
        for (const char* psz : relative)
            set.insert(psz[0] == '<' ? std::string(psz) : Lower(Path(psz)));
        return set;
    }

    // Has to stay above m_strRoot: members are built in the order of their declaration, and the
    // root is made from this instance's data directory.
    testsupport::TempInstance m_Instance;
    std::string m_strRoot;
};

TEST_F(ODFinderTest, QueuesEachDatabaseOnceAndNeverAnExcludedOne) {
    CVH_UT_DirTree exclusions;
    exclusions.MarkPath(CVH_UT_String(Path("mail/skip.nsf").c_str()), DIRTREE_KIND_DATABASE);
    CVH_OD_Finder finder([] { return FALSE; });
    finder.SetSearch(&exclusions, FALSE);
    // Overlapping places: the tree with its subdirectories, then one of them again.
    finder.FindDatabases(Path(""), 1, DIRTREE_KIND_DIRECTORY);
    finder.FindDatabases(Path("mail"), 1, DIRTREE_KIND_DIRECTORY);
    finder.FindDatabases(Path("other/z.nsf"), 0, DIRTREE_KIND_DATABASE);
    const std::vector<std::string> paths = Drain(finder);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
              Set({"a.nsf", "old.ns4", "OLD2.NS4", "mail/x.nsf", "mail/sub/y.nsf", "other/z.nsf"}));
    // The set above hides duplicates, so the count is checked apart: mail/x.nsf, mail/sub/y.nsf
    // and other/z.nsf are each reached twice.
    EXPECT_EQ(paths.size(), 6u) << "nothing twice";
}

TEST_F(ODFinderTest, TemplatesOnlyInADesignScanAndNoSubdirectoriesWithoutTheFlag) {
    CVH_UT_DirTree exclusions;
    CVH_UT_DirTree includes;
    includes.SetSubdirectories(0);
    includes.MarkPath(CVH_UT_String(Path("").c_str()), DIRTREE_KIND_DIRECTORY);
    CVH_OD_Finder finder([] { return FALSE; });
    ASSERT_EQ(finder.Start(includes.GetPathList(), &exclusions, TRUE), NOERROR);
    finder.Wait();
    EXPECT_FALSE(finder.IsRunning());
    std::vector<std::string> paths = Drain(finder);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), "<end>") << "the end mark closes the list";
    paths.pop_back();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
              Set({"a.nsf", "old.ns4", "OLD2.NS4", "tmpl.ntf"}));

    CVH_UT_DirTree fresh;
    // Drain emptied the queue, so what is read next comes from this second run of the same finder.
    ASSERT_EQ(finder.Start(includes.GetPathList(), &fresh, FALSE), NOERROR);
    finder.Wait();
    paths = Drain(finder);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
              Set({"a.nsf", "old.ns4", "OLD2.NS4", "<end>"}))
        << "a data scan leaves templates";
}

TEST_F(ODFinderTest, ThrottleWaitsInSecondStepsUntilTheWalkCatchesUpOrTheScanStops) {
    std::atomic<BOOL> bStopped{FALSE};
    // Captured by reference, so that the stop set further down reaches a finder that is already
    // built.
    CVH_OD_Finder finder([&] { return bStopped.load(); });
    std::vector<DWORD> waits;
    CVH_UT_DirTree exclusions;
    finder.SetSearch(&exclusions, FALSE);
    for (int i = 0; i < 22; ++i) {
        const std::string strName = "many/db" + std::to_string(100 + i) + ".nsf";
        fs::create_directories(fs::path(m_strRoot) / "many");
        std::ofstream(fs::path(m_strRoot) / strName) << "x";
    }
    // The walk takes one path on every wait: 22 queued wait twice before 20 are left.
    finder.SetSleep([&](DWORD dwMs) {
        waits.push_back(dwMs);
        std::string str;
        finder.Take(&str);
    });
    finder.FindDatabases(Path("many"), 0, DIRTREE_KIND_DIRECTORY);
    // 22 - 20 = 2 waits, as each one takes a single path off.
    EXPECT_EQ(waits, std::vector<DWORD>({1000, 1000}));
    EXPECT_EQ(finder.Count(), 20u);
    EXPECT_FALSE(finder.Throttle()) << "20 queued: no wait";

    // A stop ends the wait at once, and with it the search.
    finder.SetSleep([&](DWORD) { bStopped = TRUE; });
    finder.FindDatabases(Path(""), 1, DIRTREE_KIND_DIRECTORY);
    // 20 paths are left from before, and the tree holds seven databases not searched for yet; a
    // search that ignored the stop would pass this bound.
    EXPECT_LE(finder.Count(), 21u + 1u);
    EXPECT_TRUE(finder.Throttle());
}

} // namespace
