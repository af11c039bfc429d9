// The log document and its finding entries against exact lines; the file line of objects inside
// containers; the limit of findings per note; dump names and temporary names.
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include "session_fixture.h"
#include "codes/VH_Codes.h"

namespace {

using scantest::Config;
using scantest::ScanSessionTest;

// Tests log findings on a CVH_NS_ScanData, finish the session, and compare the items of the log
// document read back from the database. The document is looked for only after Finish, so logging
// has to be complete by then.
class EntriesTest : public ScanSessionTest {
  protected:
    void SetUp() override {
        ScanSessionTest::SetUp();
        // The note ID given here comes back in LogNoteID as hexadecimal text without leading
        // zeros, "1F2".
        s_ = &Start(config_, &script_, 0x1F2);
    }
    // Finishes the session, so call it once, after the last finding is logged. EXPECT does not
    // stop the function, hence the empty list when there is no document to index.
    std::vector<std::string> Details() {
        s_->Finish(0);
        auto docs = LogDocuments();
        EXPECT_EQ(docs.size(), 1u);
        return docs.empty() ? std::vector<std::string>{} : docs[0]["LogExceptionDetails"];
    }
    // Builds the fixed start of a detail line: message text, colon, then the tabs that align the
    // value. Most expected lines append their value to it.
    std::string Label(WORD message, int tabs) { return Text(message) + ":" + std::string(tabs, '\t'); }
    Config config_{};
    scripted::Script script_;
    CVH_NS_ScanSessionTestAccess* s_ = nullptr;
};

TEST_F(EntriesTest, VirusFindingLinesAndTheFirstDetailsOnce) {
    CVH_NS_ScanData object;
    object.m_strObjectName = object.m_strSourceName = "mail.zip";
    // The first component of the inner path is dropped and the rest is lowercased, so the file
    // line shows "docs/a.com".
    object.m_strVirusInnerPath = "x/docs/A.COM";
    object.m_strVirusName = "Bad.A";
    object.m_dwScanStatus = VH_STATUS_NOT_CLEANED;
    ASSERT_EQ(s_->LogVirus(object), NOERROR);
    object.m_strVirusName = "Bad.B";
    // Setting the class name adds one line to the second group, between the virus name and the
    // status.
    object.m_strOLEClassName = "Word.Document";
    ASSERT_EQ(s_->LogVirus(object), NOERROR);
    s_->Finish(1);
    auto docs = LogDocuments();
    ASSERT_EQ(docs.size(), 1u);
    auto& doc = docs[0];
    // Two findings of the same kind leave a single type value, while the details get a full group
    // for each.
    EXPECT_EQ(doc["LogExceptionType"], std::vector<std::string>{"0"});
    // A group runs from the kind of finding through file, virus and status to a line holding one
    // space. That last line separates the groups, and the limit test counts by it.
    std::vector<std::string> group1 = {Label(0x337B, 1) + Text(0x337C),
                                       Label(0x3386, 1) + "mail.zip (docs/a.com)", Label(0x3388, 1) + "Bad.A",
                                       Label(0x3394, 2) + Text(0x3399), " "};
    std::vector<std::string> group2 = {
        Label(0x337B, 1) + Text(0x337C), Label(0x3386, 1) + "mail.zip (docs/a.com)",
        Label(0x3388, 1) + "Bad.B",      Label(0x338A, 1) + "Word.Document",
        Label(0x3394, 2) + Text(0x3399), " "};
    std::vector<std::string> expected = group1;
    expected.insert(expected.end(), group2.begin(), group2.end());
    EXPECT_EQ(doc["LogExceptionDetails"], expected);
    EXPECT_EQ(doc["LogNoteID"], std::vector<std::string>{"1F2"});
    EXPECT_EQ(doc["LogDATVersion"], std::vector<std::string>{"4.3.21"});
    EXPECT_EQ(doc["LogEngineVersion"], std::vector<std::string>{"4.3.21 engine"});
    EXPECT_EQ(doc["LogTypeOfScan"], std::vector<std::string>{"1"});
    EXPECT_EQ(doc["LogAction"], std::vector<std::string>{"2"});
    EXPECT_EQ(doc["UnprocessedRecord"], std::vector<std::string>{"(LogEntry)"});
    EXPECT_EQ(doc["LogServer"], std::vector<std::string>{"CN=Srv1/O=Org1"});
    EXPECT_EQ(doc["LogActionTaken"], std::vector<std::string>{"1"});
    EXPECT_TRUE(doc["LogQuarantineID"].empty());
    EXPECT_TRUE(doc["LogFailureReason"].empty());
    EXPECT_EQ(doc["LogJobId"], std::vector<std::string>{std::string(32, '0')});
}

// In the expected brackets stands the path inside the container, preceded by the source name when
// that differs from the object's. With "x/docs/A.DOC", source "mail.zip" gives "docs/a.doc" and
// source "tmp.zip" gives "tmp.zip/docs/a.doc". The path "a.exe/a.exe" leaves just "a.exe" after
// its first component, and the name is not repeated. The last row has backslashes and stray
// separators at both ends: "tmp" is dropped and the rest is joined with slashes.
TEST_F(EntriesTest, FileLineOfObjectsInContainers) {
    struct Row {
        const char *object, *source, *inner, *shown;
    } rows[] = {
        {"mail.zip", "mail.zip", "x/docs/A.DOC", "mail.zip (docs/a.doc)"},
        {"mail.zip", "tmp.zip", "x/docs/A.DOC", "mail.zip (tmp.zip/docs/a.doc)"},
        {"a.exe", "a.exe", "a.exe/a.exe", "a.exe"},
        {"a.exe", "a.exe", "", "a.exe"},
        {"a.exe", "b.exe", "", "a.exe (b.exe)"},
        {"m.zip", "m.zip", "\\\\tmp\\vhx1.zip\\in\\B.TXT\\", "m.zip (vhx1.zip/in/b.txt)"},
    };
    for (const Row& row : rows) {
        CVH_NS_ScanData object;
        object.m_strObjectName = row.object;
        object.m_strSourceName = row.source;
        object.m_strVirusInnerPath = row.inner;
        object.m_strVirusName = "V";
        ASSERT_EQ(s_->LogVirus(object), NOERROR);
    }
    // A named MIME leaf: the engine's first file inside the mail it was handed as is the leaf.
    for (const char* pszInner : {"dummy.com/s__t.com", "dummy.com/S__T.ZIP/docs/A.DOC", ""}) {
        // For such a leaf two leading components go, the mail's and the leaf's own:
        // "dummy.com/S__T.ZIP/docs/A.DOC" leaves "docs/a.doc", and "dummy.com/s__t.com" leaves
        // nothing to put in brackets.
        CVH_NS_ScanData leaf(VH_OBJ_MIME_FILE);
        leaf.m_strObjectName = leaf.m_strSourceName = "s.zip";
        leaf.m_strVirusInnerPath = pszInner;
        leaf.m_strVirusName = "V";
        ASSERT_EQ(s_->LogVirus(leaf), NOERROR);
    }
    // Neither object has a name. The HTML part is still shown as "/ html", while the plain file
    // gets no file line at all, so eleven findings give ten lines.
    CVH_NS_ScanData html(VH_OBJ_MIME_HTML), attachment(VH_OBJ_FILE);
    ASSERT_EQ(s_->LogVirus(html), NOERROR);
    ASSERT_EQ(s_->LogVirus(attachment), NOERROR);
    std::vector<std::string> fileLines;
    // Keeps only the lines starting with the file label and strips it, so the comparison does not
    // depend on the other lines of each group.
    for (const std::string& line : Details())
        if (line.rfind(Label(0x3386, 1), 0) == 0)
            fileLines.push_back(line.substr(Label(0x3386, 1).size()));
    EXPECT_EQ(fileLines,
              (std::vector<std::string>{"mail.zip (docs/a.doc)", "mail.zip (tmp.zip/docs/a.doc)", "a.exe",
                                        "a.exe", "a.exe (b.exe)", "m.zip (vhx1.zip/in/b.txt)", "s.zip",
                                        "s.zip (docs/a.doc)", "s.zip", "/ html"}));
}

TEST_F(EntriesTest, NotScannedTimeOutBlockAndSourceLines) {
    CVH_NS_ScanData object;
    object.m_strObjectName = object.m_strSourceName = "a.zip";
    object.m_dwNotScannedReason = VH_NOTSCANNED_PASSWORD;
    ASSERT_EQ(s_->LogCorrupt(object, 0), NOERROR);
    // The same object is logged again with another exception kind. For a time-out the virus name
    // is left out, so "ignored" must not turn up in the second group.
    object.m_dwExceptionKind = VH_EXC_TIMEOUT;
    object.m_strVirusName = "ignored";
    object.m_dwScanStatus = VH_STATUS_QUARANTINED;
    ASSERT_EQ(s_->LogVirus(object), NOERROR);
    CVH_NS_ScanData block(VH_OBJ_BLOCKED);
    // A status with no text of its own: its line is expected to hold just the label and the tabs.
    block.m_dwScanStatus = 7;
    // The two numbers appear in reverse order of the arguments: 2 on the first line, 3 on the
    // second.
    ASSERT_EQ(s_->LogBlock(block, 3, 2, VH_EXC_NUMBER), NOERROR);
    // The record starts with three DWORDs, 12 bytes: the number of lines, the number of the first
    // one, and the line number shown under label 0x338B. With 3, 8 and 10 the lines are numbered
    // 8, 9 and 10.
    std::string record(12, '\0');
    DWORD head[3] = {3, 8, 10};
    std::memcpy(record.data(), head, sizeof head);
    // The lines follow the head directly, each ended by a NUL that has to be appended explicitly,
    // because appending a C string leaves it out.
    for (const char* line : {"a = 1", "b = 2", "c = 3"})
        record += std::string(line) + '\0';
    CVH_NS_ScanData formula(VH_OBJ_FORMULA);
    formula.m_dwExceptionKind = VH_EXC_FORMULA;
    ASSERT_EQ(s_->LogSource(formula, record.data()), NOERROR);
    std::vector<std::string> expected = {Label(0x337B, 1) + Text(0x339E),
                                         Label(0x3386, 1) + "a.zip",
                                         Label(0x3394, 2) + Text(0x339A),
                                         " ",
                                         Label(0x337B, 1) + Text(0x33B0),
                                         Label(0x3386, 1) + "a.zip",
                                         Label(0x3394, 2) + Text(0x3398),
                                         " ",
                                         Label(0x337B, 1) + Text(0x338D),
                                         Label(0x338F, 2) + "2",
                                         Label(0x3390, 2) + "3",
                                         Label(0x3394, 2),
                                         " ",
                                         Label(0x337B, 1) + Text(0x337F),
                                         Label(0x338B, 2) + "10",
                                         "\t\t" + Text(0x338C) + "8:\ta = 1",
                                         "\t\t" + Text(0x338C) + "9:\tb = 2",
                                         "\t\t" + Text(0x338C) + "10:\tc = 3",
                                         Label(0x3394, 2) + Text(0x3397),
                                         " "};
    s_->Finish(0);
    auto docs = LogDocuments();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["LogExceptionDetails"], expected);
    // Four groups were logged but three types are kept, so this list cannot be matched to the
    // groups by index.
    EXPECT_EQ(docs[0]["LogExceptionType"], (std::vector<std::string>{"9", "6", "3"}));
}

TEST_F(EntriesTest, TheTwoHundredAndFirstFindingIsRefused) {
    CVH_NS_ScanData object;
    object.m_strObjectName = object.m_strSourceName = "a.com";
    object.m_strVirusName = "V";
    // ASSERT ends the test at the first refusal, and the index printed tells how many findings
    // were accepted before it.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(s_->LogVirus(object), NOERROR) << i;
    EXPECT_EQ(s_->LogVirus(object), VHERR_TOO_MANY_FINDINGS);
    size_t groups = 0;
    // Each group ends in one line of a single space, so adding up the matches counts the groups.
    // The refused finding must have left none of its lines behind.
    for (const std::string& line : Details())
        groups += line == " ";
    EXPECT_EQ(groups, 200u);
}

TEST_F(EntriesTest, FailureReasonOnlyWithActionEight) {
    CVH_NS_ScanData object;
    object.m_strVirusName = "V";
    ASSERT_EQ(s_->LogVirus(object), NOERROR);
    s_->Finish(9);
    auto docs = LogDocuments();
    ASSERT_EQ(docs.size(), 1u);
    // The two items differ: the action is present and holds one empty text, while the failure
    // reason has no value at all.
    EXPECT_EQ(docs[0]["LogActionTaken"], std::vector<std::string>{""});
    EXPECT_TRUE(docs[0]["LogFailureReason"].empty());
}

TEST_F(ScanSessionTest, MissingLogDatabaseFailsOnceAndWritesNothing) {
    // The variable is set before Start, so the session has the unusable database name from the
    // beginning.
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_LOGDB"), CVH_UT_String("nosuch.nsf"));
    Config config{};
    scripted::Script script;
    auto& s = Start(config, &script);
    CVH_NS_ScanData object;
    // The first attempt reports the error and sets the failed state. The second returns NOERROR
    // without logging, so one missing database does not make every later finding fail.
    EXPECT_NE(s.LogVirus(object), NOERROR);
    EXPECT_TRUE(s.LogFailed());
    EXPECT_EQ(s.LogVirus(object), NOERROR);
    EXPECT_FALSE(s.LogBegun());
    EXPECT_TRUE(LogDocuments().empty());
}

// The name is cut after the last slash or backslash, then pairs of dots, colons and control
// characters are removed; single dots stay. "a..b.txt" becomes "ab.txt", and "c:evil" keeps its c
// because a colon is not a separator. If nothing is left, as with "dir\" or "....", the name is
// "object".
TEST(DumpNames, OnlyTheLastComponentWithoutDotsOrControls) {
    struct Row {
        const char *name, *dump;
    } rows[] = {
        {"x.com", "x.com"},
        {"..\\..\\x.com", "x.com"},
        {"../../etc/passwd", "passwd"},
        {"..", "object"},
        {"dir\\", "object"},
        {"", "object"},
        {"a..b.txt", "ab.txt"},
        {"c:evil\x01.doc", "cevil.doc"},
        {"....", "object"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(MakeDumpFileName(CVH_UT_String(row.name)).GetNative(), row.dump) << row.name;
}

// The names returned are those of files that already exist, which is what keeps two callers from
// getting the same one. The test checks this first one call at a time, then with threads
// competing.
TEST_F(ScanSessionTest, TemporaryNamesAreCreatedExclusivelyWithTheExtension) {
    CVH_UT_String dir(scanDir_.c_str());
    dir.ToBackslashes();
    std::string a = MakeTempFileName(dir, CVH_UT_String("vhx"), CVH_UT_String("doc")).GetNative();
    std::string b = MakeTempFileName(dir, CVH_UT_String("vhx"), CVH_UT_String("doc")).GetNative();
    std::string c = MakeTempFileName(dir, CVH_UT_String("vhx"), CVH_UT_String("473")).GetNative();
    // An extension holding path parts is reduced to "x", so the file stays in the given directory.
    std::string d = MakeTempFileName(dir, CVH_UT_String("vhx"), CVH_UT_String("../../x")).GetNative();
    // The pattern wants a backslash, the prefix, exactly four uppercase hexadecimal digits and one
    // of the three extensions used above.
    std::regex form(R"(.*\\vhx[0-9A-F]{4}\.(doc|473|x))");
    for (const std::string& name : {a, b, c, d}) {
        EXPECT_TRUE(std::regex_match(name, form)) << name;
        std::string path = name;
        // The name comes back with backslashes; std::filesystem needs slashes to find the file.
        std::replace(path.begin(), path.end(), '\\', '/');
        EXPECT_TRUE(std::filesystem::exists(path)) << name;
    }
    EXPECT_NE(a, b);
    // No ".tmp" reservations are left behind.
    for (const auto& entry : std::filesystem::directory_iterator(scanDir_))
        EXPECT_NE(entry.path().extension(), ".tmp");
    // In a directory that does not exist no file can be created, and the answer is an empty name.
    EXPECT_TRUE(MakeTempFileName(CVH_UT_String((scanDir_ + "/none").c_str()), CVH_UT_String("vhx"),
                                 CVH_UT_String("doc"))
                    .IsEmpty());
    std::set<std::string> names;
    std::mutex lock;
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // Called outside the lock on purpose for the test: the eight threads really
                // compete for names, and the mutex guards only the set.
                std::string name =
                    MakeTempFileName(dir, CVH_UT_String("vhx"), CVH_UT_String("com")).GetNative();
                std::lock_guard guard(lock);
                EXPECT_TRUE(names.insert(name).second) << name;
            }
        });
    // All threads are joined before the set is read without the lock; 8 threads of 50 names must
    // give 400 different ones.
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(names.size(), 400u);
}

} // namespace
