// The file-system helpers: configured paths, database names, the first-block reader, link files,
// the pattern delete and the file search, on fixture trees in temporary directories.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <set>
#include "base/fs/CVH_UT_Directory.h"
#include "tests/fixtures/dir_fixture.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

using namespace dirfixture;
using testsupport::TempInstance;

namespace {

// Exercises the path, file, link and search helpers on real files, with the tree for a case built
// below the data directory of the test's own temporary instance. The string-only helpers are
// checked in plain TEST cases that need no instance. Where a rule has many inputs, a table of
// cases is walked by one loop that prints the input or case name on failure. Several lookups
// differ from the name on disk in separators or letter case, so they pass only if the helper finds
// the real name itself.
class DirectoryTest : public ::testing::Test {
  protected:
    TempInstance m_Instance;
    // Members are built in the order they are declared, so the instance must stay above this line,
    // which asks it for its directory.
    std::string m_strData = m_Instance.dataDir();
};

TEST_F(DirectoryTest, FormatDirectoryStringPlaceholderAndPlus) {
    const std::string D = Backslashes(m_strData);
    // For "[NOTESDATA]\mail\+" with bDropPlus the placeholder becomes D, the "+" goes and then the
    // separator before it, leaving D\mail and TRUE. Without bDropPlus the "+" stays at the end and
    // so protects that separator: "/dbs/+" becomes "\dbs\+", still with TRUE. The placeholder
    // matches in upper case only.
    struct Case {
        const char* pszInput;
        BOOL bDropPlus;
        std::string strExpected;
        BOOL bHadPlus;
    } cases[] = {
        {"[NOTESDATA]\\mail\\", TRUE, D + "\\mail", FALSE},
        {"[NOTESDATA]/mail/", FALSE, D + "\\mail", FALSE},
        {"[NOTESDATA]", TRUE, D, FALSE},
        {"[NOTESDATA]mail", TRUE, D + "mail", FALSE}, // no separator is put in between
        {"[notesdata]\\mail", TRUE, "[notesdata]\\mail", FALSE},
        {"[NOTESDATA]\\mail\\+", TRUE, D + "\\mail", TRUE},
        {"/dbs/+", TRUE, "\\dbs", TRUE},
        {"/dbs/+", FALSE, "\\dbs\\+", TRUE},
        {"\\dbs\\\\", TRUE, "\\dbs", FALSE},
        {"+", TRUE, "", TRUE},
        {"", TRUE, "", FALSE},
    };
    for (const Case& c : cases) {
        // The call rewrites its argument in place, so each case gets a new string.
        CVH_UT_String strPath(c.pszInput);
        BOOL bHadPlus = CVH_UT_Directory::FormatDirectoryString(&strPath, c.bDropPlus);
        EXPECT_EQ(Native(strPath), c.strExpected) << c.pszInput << " dropPlus " << c.bDropPlus;
        EXPECT_EQ(bHadPlus, c.bHadPlus) << c.pszInput;
    }
}

TEST(DirectoryNames, NotesDatabaseByTheLastThreeCharacters) {
    // Trailing separators are skipped, then the last three characters are compared in any letter
    // case. No dot is required, so "MAILNSF" and "nsf/" count as databases, while "ns" is too
    // short.
    struct Case {
        const char* pszPath;
        BOOL bDatabase;
    } cases[] = {
        {"\\data\\mail\\x.nsf", TRUE},
        {"/data/x.NS4", TRUE},
        {"x.nsf\\\\", TRUE},
        {"template.ntf", TRUE},
        {"MAILNSF", TRUE},
        {"x.ns5", FALSE},
        {"nsf/", TRUE},
        {"ns", FALSE},
        {"", FALSE},
        {"/data/mail", FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVH_UT_Directory::IsNotesDatabase(S(c.pszPath)), c.bDatabase) << c.pszPath;
}

TEST(DirectoryNames, StripAndSplit) {
    // All trailing separators go, except that a path of nothing but separators keeps one, so the
    // root does not turn into an empty path: "///" gives "\".
    struct StripCase {
        const char* pszIn;
        const char* pszOut;
    } strips[] = {{"", ""}, {"/a/b//", "\\a\\b"}, {"a\\b\\", "a\\b"}, {"/", "\\"}, {"///", "\\"}, {"a", "a"}};
    for (const StripCase& c : strips)
        EXPECT_EQ(Native(CVH_UT_Directory::StripTrailingSeparators(S(c.pszIn))), c.pszOut) << c.pszIn;

    // The root keeps its separator as the directory part, which tells "/x.nsf" (directory "\")
    // from the bare "x.nsf" (empty directory). A trailing separator means an empty name.
    struct SplitCase {
        const char* pszIn;
        const char* pszDirectory;
        const char* pszName;
    } splits[] = {
        {"/data/mail/x.nsf", "\\data\\mail", "x.nsf"},
        {"\\data\\x.nsf", "\\data", "x.nsf"},
        {"x.nsf", "", "x.nsf"},
        {"/x.nsf", "\\", "x.nsf"},
        {"/data/mail/", "\\data\\mail", ""},
    };
    for (const SplitCase& c : splits) {
        // The starting text shows whether the name was written: for "/data/mail/" it must be
        // emptied, not left alone.
        CVH_UT_String strName("unchanged");
        EXPECT_EQ(Native(CVH_UT_Directory::SplitPath(S(c.pszIn), &strName)), c.pszDirectory) << c.pszIn;
        EXPECT_EQ(Native(strName), c.pszName) << c.pszIn;
    }
}

TEST_F(DirectoryTest, ExistenceTakesEitherSeparatorAndAnyCase) {
    MakeDir(m_strData + "/Mail/Sub");
    WriteFile(m_strData + "/Mail/x.nsf", "db");

    EXPECT_TRUE(CVH_UT_Directory::DirectoryExists(S(Backslashes(m_strData) + "\\mail\\SUB")));
    EXPECT_TRUE(CVH_UT_Directory::DirectoryExists(S(m_strData + "/MAIL/X.NSF"))) << "a file counts too";
    EXPECT_FALSE(CVH_UT_Directory::DirectoryExists(S(m_strData + "/nothing")));
    EXPECT_FALSE(CVH_UT_Directory::DirectoryExists(S("")));

    struct stat st;
    ASSERT_EQ(CVH_UT_Directory::Stat(S(m_strData + "\\mail"), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(CVH_UT_Directory::Stat(S(m_strData + "\\mail\\x.NSF"), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(CVH_UT_Directory::Stat(S(m_strData + "\\none"), &st), -1);
    // errno belongs to the last failing call, so this check has to stay right behind the Stat that
    // failed.
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(DirectoryTest, PathExistsIsFalseOnlyForAbsence) {
    EXPECT_FALSE(CVH_UT_Directory::PathExists(S(m_strData + "/none")));
    EXPECT_TRUE(CVH_UT_Directory::PathExists(S(m_strData)));
    // A name too long to be examined is not known to be absent.
    std::string strLong = m_strData + "/" + std::string(300, 'n');
    // A name of 300 characters is over the usual limit of 255, so the lookup fails for a reason
    // other than absence. DirectoryExists answers TRUE only for what it could find, PathExists
    // answers FALSE only for what is known to be missing, and so the two disagree here.
    EXPECT_FALSE(CVH_UT_Directory::DirectoryExists(S(strLong)));
    EXPECT_TRUE(CVH_UT_Directory::PathExists(S(strLong)));
}

TEST_F(DirectoryTest, NotesDataDirectoryAndCurrentDirectory) {
    EXPECT_EQ(Native(CVH_UT_Directory::GetNotesDataDirectory()), m_strData);

    // The working directory belongs to the whole process. It is saved here and put back below, or
    // later tests would start inside this test's tree.
    CVH_UT_String strBefore;
    CVH_UT_Directory::GetCurrentDirectory(&strBefore);
    ASSERT_FALSE(strBefore.IsEmpty());
    MakeDir(m_strData + "/Here");
    EXPECT_TRUE(CVH_UT_Directory::SetCurrentDirectory(S(Backslashes(m_strData) + "\\here")));
    CVH_UT_String strNow;
    CVH_UT_Directory::GetCurrentDirectory(&strNow);
    // The path comes back as the disk spells it, "Here" with forward slashes, not as it was passed
    // in.
    EXPECT_EQ(Native(strNow), m_strData + "/Here");
    EXPECT_FALSE(CVH_UT_Directory::SetCurrentDirectory(S(m_strData + "/none")));
    EXPECT_TRUE(CVH_UT_Directory::SetCurrentDirectory(strBefore));

    CVH_UT_Directory::GetCurrentDirectory(nullptr); // only traces
    CVH_UT_String strLocked;
    // GetBuffer locks the string until ReleaseBuffer; in between, the call must leave it alone,
    // which is why it is still empty at the end.
    ASSERT_NE(strLocked.GetBuffer(10), nullptr);
    CVH_UT_Directory::GetCurrentDirectory(&strLocked); // locked: only traces
    strLocked.ReleaseBuffer();
    EXPECT_TRUE(strLocked.IsEmpty());
}

// One file content with the result and the texts that ReadLines must give for it.
struct ReadCase {
    const char* pszName;
    std::string strContent;
    BOOL bRead;
    const char* pszFirst;
    const char* pszOthers; // nullptr: the output is not touched
};

TEST_F(DirectoryTest, ReadLinesTakesTheFirstLineAndTheEndedFurtherLines) {
    // The first line is trimmed; further lines are not, count only when a line feed ends them, and
    // are joined with ", ". So "a\n\nb\n" has the further lines "" and "b" and gives ", b", while
    // an unended "third" is dropped. The ctrl-z literal is written in two pieces because "\x1Ac"
    // would be read as one longer hex escape.
    const ReadCase cases[] = {
        {"third not ended", "  first \r\nsecond\r\nthird", TRUE, "first", "second"},
        {"third ended", "first\r\nsecond\r\nthird\r\n", TRUE, "first", "second, third"},
        {"leading line feed", "\nx\n", TRUE, "", "x"},
        {"empty line", "a\n\nb\n", TRUE, "a", ", b"},
        {"lines not trimmed", "a\n b \n", TRUE, "a", " b "},
        {"one line", "\t only \r\n", TRUE, "only", ""},
        {"no line feed", "only", TRUE, "only", nullptr},
        {"ctrl-z ends the file",
         "a\nb\n\x1A"
         "c\n",
         TRUE, "a", "b"},
        {"empty", "", FALSE, "", nullptr},
    };
    for (const ReadCase& c : cases) {
        std::string strFile = m_strData + "/read.txt";
        WriteFile(strFile, c.strContent);
        CVH_UT_Directory dir;
        CVH_UT_String strFirst("untouched");
        CVH_UT_String strOthers("untouched");
        EXPECT_EQ(dir.ReadLines(S(strFile), &strFirst, &strOthers), c.bRead) << c.pszName;
        // After a failed read the output texts are not compared, so the texts in that row have no
        // effect.
        if (!c.bRead)
            continue;
        EXPECT_EQ(Native(strFirst), c.pszFirst) << c.pszName;
        EXPECT_EQ(Native(strOthers), c.pszOthers ? c.pszOthers : "untouched") << c.pszName;
        // The file was closed again: the object takes the next one.
        EXPECT_FALSE(dir.Close()) << c.pszName;
    }
}

TEST_F(DirectoryTest, ReadLinesLooksAtTheFirstBlockOnly) {
    std::string strContent = "head\n";
    // Adds 3090 bytes: 10 lines of 6, 90 of 7 and 300 of 8. That is well past the first block,
    // which would be 1040 bytes at four bytes a character.
    for (int i = 0; i < 400; ++i)
        strContent += "line" + std::to_string(i) + "\n";
    WriteFile(m_strData + "/long.txt", strContent);
    CVH_UT_Directory dir;
    CVH_UT_String strFirst;
    CVH_UT_String strOthers;
    ASSERT_TRUE(dir.ReadLines(S(m_strData + "\\LONG.txt"), &strFirst, &strOthers));
    EXPECT_EQ(Native(strFirst), "head");
    // The further lines that the first block holds whole, and not one more.
    std::string strBlock = strContent.substr(0, 260 * CVH_String::NativeMaxCharBytes());
    std::string strExpected;
    size_t uStart = strBlock.find('\n') + 1;
    // Starts behind the line feed of "head". A line cut by the end of the block has no line feed
    // in it, so the search fails there and the cut line is left out, as ReadLines must do.
    for (size_t uEnd; (uEnd = strBlock.find('\n', uStart)) != std::string::npos; uStart = uEnd + 1)
        strExpected += (strExpected.empty() ? "" : ", ") + strBlock.substr(uStart, uEnd - uStart);
    EXPECT_EQ(Native(strOthers), strExpected);
    EXPECT_EQ(Native(strOthers).find("line399"), std::string::npos);
}

TEST_F(DirectoryTest, OpenReadSeekCloseOnOneFile) {
    WriteFile(m_strData + "/f.txt", "ab\r\ncd");
    CVH_UT_Directory dir;
    char szBuffer[16] = {};
    // With no file open, Read and Seek return 0 and Close returns FALSE.
    EXPECT_EQ(dir.Read(szBuffer, sizeof szBuffer), 0) << "no file open";
    EXPECT_EQ(dir.Seek(1, SEEK_SET), 0);
    EXPECT_FALSE(dir.Close());
    CVH_UT_String strName = S(m_strData + "/F.TXT");
    ASSERT_TRUE(dir.Open(strName, 0));
    EXPECT_FALSE(dir.Open(strName, 0)) << "one file at a time";
    // The file has 6 bytes; text mode turns "\r\n" into one "\n", so 5 arrive.
    EXPECT_EQ(dir.Read(szBuffer, sizeof szBuffer), 5) << "text mode by default";
    EXPECT_EQ(std::string(szBuffer, 5), "ab\ncd");
    EXPECT_EQ(dir.Seek(1, SEEK_SET), 1);
    EXPECT_TRUE(dir.Close());
    CVH_UT_String strMissing = S(m_strData + "/none.txt");
    EXPECT_FALSE(dir.Open(strMissing, 0));
}

TEST_F(DirectoryTest, ResolveLinkReplacesAMissingDirectoryByItsLinkTarget) {
    TempDir target;
    // The directory "mail" does not exist, so "mail.dir" beside it is read instead. Its first line
    // takes the place of the directory and the rest of the path is appended: mail/x.nsf becomes
    // x.nsf below the target. The second line plays no part.
    WriteFile(m_strData + "/mail.dir", target.Path() + "\r\nsecond\r\n");
    CVH_UT_Directory dir;
    CVH_UT_String strResolved;
    ASSERT_TRUE(dir.ResolveLink(S(m_strData + "/mail/x.nsf"), &strResolved));
    EXPECT_EQ(Native(strResolved), Backslashes(target.Path() + "/x.nsf"));
    ASSERT_TRUE(dir.ResolveLink(S(m_strData + "\\mail\\"), &strResolved));
    EXPECT_EQ(Native(strResolved), Backslashes(target.Path()));
    // The output may be null when only the answer is wanted.
    EXPECT_TRUE(dir.ResolveLink(S(m_strData + "/mail"), nullptr));

    // A directory that exists wins over a link file of the same name, so "real.dir" must be
    // ignored although its target is usable.
    MakeDir(m_strData + "/real");
    WriteFile(m_strData + "/real.dir", target.Path() + "\n");
    EXPECT_FALSE(dir.ResolveLink(S(m_strData + "/real/x.nsf"), &strResolved)) << "exists: no link";
    EXPECT_FALSE(dir.ResolveLink(S(m_strData + "/nolink/x.nsf"), &strResolved));
}

TEST_F(DirectoryTest, ReadLinkRecordFillsTheFieldsWithinTheirWidths) {
    TempDir target;
    WriteFile(m_strData + "/a.dir", target.Path() + "\nmore\nlines\n");
    LINKFILE_RECORD record{};
    // The caller supplies the path inside the record; the call fills in the remaining fields.
    std::strcpy(record.szFilePath, (m_strData + "/A.DIR").c_str());
    CVH_UT_Directory dir;
    ASSERT_TRUE(dir.ReadLinkRecord(&record));
    EXPECT_STREQ(record.szFirstLine, target.Path().c_str());
    EXPECT_STREQ(record.szOtherLines, "more, lines");
    EXPECT_EQ(record.bFirstLineIsPath, 1);

    // A first line that names nothing leaves the flag as the caller gave it.
    std::string strLong(400, 'x');
    WriteFile(m_strData + "/b.dir", strLong + "\n" + std::string(100, 'y') + "\n");
    LINKFILE_RECORD longRecord{};
    std::strcpy(longRecord.szFilePath, (m_strData + "/b.dir").c_str());
    // 7 is neither 0 nor 1, so it would show any write to the flag.
    longRecord.bFirstLineIsPath = 7;
    ASSERT_TRUE(dir.ReadLinkRecord(&longRecord));
    // The line of 400 characters is cut to 255, which leaves the last byte of a 256-byte field for
    // the terminator.
    EXPECT_EQ(std::strlen(longRecord.szFirstLine), 255u);
    EXPECT_EQ(longRecord.bFirstLineIsPath, 7);

    LINKFILE_RECORD empty{};
    EXPECT_FALSE(dir.ReadLinkRecord(&empty)) << "no file path";
    WriteFile(m_strData + "/c.dir", "\nsecond\n");
    std::strcpy(empty.szFilePath, (m_strData + "/c.dir").c_str());
    EXPECT_FALSE(dir.ReadLinkRecord(&empty)) << "an empty first line";
}

TEST_F(DirectoryTest, DeleteFilesVisitsOnlyMatchingSubdirectories) {
    // The pattern decides about directories as well as files. "sub.tmp" and "only.tmp" match and
    // are entered, "other" does not, so its f.tmp survives although the file name matches. An
    // entered directory is removed only if it ends up empty.
    std::string B = m_strData + "/del";
    WriteFile(B + "/a.tmp", "x");
    WriteFile(B + "/b.txt", "x");
    WriteFile(B + "/sub.tmp/c.tmp", "x");
    WriteFile(B + "/sub.tmp/d.txt", "x");
    WriteFile(B + "/only.tmp/e.tmp", "x");
    WriteFile(B + "/other/f.tmp", "x");

    // The trailing separator and the upper-case pattern must make no difference to what is
    // deleted.
    CVH_UT_String strDirectory = S(Backslashes(B) + "\\");
    CVH_UT_String strPattern("*.TMP");
    EXPECT_TRUE(CVH_UT_Directory::DeleteFiles(&strDirectory, &strPattern, TRUE));
    EXPECT_FALSE(fs::exists(B + "/a.tmp"));
    EXPECT_TRUE(fs::exists(B + "/b.txt"));
    EXPECT_FALSE(fs::exists(B + "/sub.tmp/c.tmp"));
    EXPECT_TRUE(fs::exists(B + "/sub.tmp/d.txt")) << "a directory that is not empty stays";
    EXPECT_FALSE(fs::exists(B + "/only.tmp")) << "emptied, then removed";
    EXPECT_TRUE(fs::exists(B + "/other/f.tmp")) << "its name does not match";
    EXPECT_TRUE(fs::exists(B));

    CVH_UT_String strEmpty;
    EXPECT_FALSE(CVH_UT_Directory::DeleteFiles(&strEmpty, &strPattern, TRUE));
    EXPECT_FALSE(CVH_UT_Directory::DeleteFiles(&strDirectory, &strEmpty, TRUE));
    // Finding nothing to delete still counts as success; only an empty directory or pattern is
    // refused.
    CVH_UT_String strNoMatch("*.none");
    EXPECT_TRUE(CVH_UT_Directory::DeleteFiles(&strDirectory, &strNoMatch, FALSE));
}

TEST_F(DirectoryTest, FileFindWalksOneSearch) {
    WriteFile(m_strData + "/find/Big.nsf", std::string(1000, 'b'));
    MakeDir(m_strData + "/find/Sub");
    CVH_UT_FileFind finder;
    EXPECT_EQ(finder.FindFirst(S("")), VHERR_MISSING_ARGUMENT);
    EXPECT_EQ(finder.FindFirst(S(m_strData + "\\find\\*.none")), VHERR_FIND_FAILED);
    EXPECT_FALSE(finder.FindNext());
    EXPECT_EQ(finder.GetAttributes(), 0u) << "nothing found";

    // The same finder is used again after a failed search. "*.*" also matches names without a dot,
    // such as "Sub".
    ASSERT_EQ(finder.FindFirst(S(m_strData + "\\FIND\\*.*")), NOERROR);
    // Sets, because the order in which a directory lists its entries is not fixed.
    std::set<std::string> names;
    std::set<std::string> dots;
    // FindFirst already stands on the first entry, so the body runs before FindNext; a plain while
    // loop would lose that entry.
    do {
        CVH_UT_String strName;
        finder.GetFileName(&strName);
        names.insert(Native(strName));
        if (finder.IsDotDirectory())
            dots.insert(Native(strName));
        if (Native(strName) == "Big.nsf") {
            EXPECT_FALSE(finder.IsDirectory());
            EXPECT_EQ(finder.GetSize(), 1000u);
        }
        if (Native(strName) == "Sub") {
            EXPECT_TRUE(finder.IsDirectory());
            EXPECT_FALSE(finder.IsDotDirectory());
        }
    } while (finder.FindNext());
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "Big.nsf", "Sub"}));
    EXPECT_EQ(dots, (std::set<std::string>{".", ".."}));
    EXPECT_FALSE(finder.FindNext()) << "closed at the end";

    // Close frees the find data, so the name comes back empty instead of repeating the last entry.
    finder.Close();
    CVH_UT_String strName("x");
    finder.GetFileName(&strName);
    EXPECT_TRUE(strName.IsEmpty());
    EXPECT_FALSE(finder.IsDirectory());
}

} // namespace
